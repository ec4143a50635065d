// The temporary file's lock, and the sweep of temporary files whose writer is gone. A run
// killed by SIGKILL leaves its temporary file behind; the next run on the same target
// removes it, knowing by the lock that no writer still holds it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "platform/posix/FileInternal.h"

namespace {

// The six characters mkostemp puts for XXXXXX: letters and digits.
bool IsTempSuffix(const std::string& strName, size_t nStart) {
  if (strName.size() != nStart + 6) return false;
  for (size_t n = nStart; n < strName.size(); ++n) {
    if (!std::isalnum(static_cast<unsigned char>(strName[n]))) return false;
  }
  return true;
}

// Removes strName in the folder fdDir when it is a regular file that nobody holds locked.
void RemoveIfStale(int fdDir, const std::string& strName) {
  int fd = RetryOnEintr([&] {
    return ::openat(fdDir, strName.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  });
  if (fd < 0) return;
  struct stat st;
  struct stat stName;
  // The name is removed only while it still names the file that was found unlocked.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      RetryOnEintr([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0 &&
      ::fstatat(fdDir, strName.c_str(), &stName, AT_SYMLINK_NOFOLLOW) == 0 &&
      stName.st_dev == st.st_dev && stName.st_ino == st.st_ino) {
    ::unlinkat(fdDir, strName.c_str(), 0);
  }
  ::close(fd);
}

}  // namespace

bool LockTempFile(int fd) {
  return RetryOnEintr([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0;
}

void SweepStaleTempFiles(int fdDir, const std::string& strPrefix) {
  // fdDir may be a path-only descriptor: the folder is opened again to be read.
  int fdList = RetryOnEintr(
      [fdDir] { return ::openat(fdDir, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC); });
  if (fdList < 0) return;
  DIR* pDir = ::fdopendir(fdList);
  if (pDir == nullptr) {
    ::close(fdList);
    return;
  }
  while (dirent* pEntry = ::readdir(pDir)) {
    std::string strName = pEntry->d_name;
    if (strName.compare(0, strPrefix.size(), strPrefix) == 0 &&
        IsTempSuffix(strName, strPrefix.size())) {
      RemoveIfStale(fdList, strName);
    }
  }
  ::closedir(pDir);
}
