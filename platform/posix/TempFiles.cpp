// The temporary file's lock, and the sweep of temporary files whose writer is gone. A run
// killed by SIGKILL leaves its temporary file behind; the next run on the same target
// removes it, knowing by the lock that no writer still holds it. Each folder is read once a
// process: a run over a whole tree saves many files in one folder, and what a killed run left
// was there before this one began.
#include "platform/posix/TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <map>
#include <mutex>
#include <utility>

#include "platform/posix/FileSupport.h"

namespace {

// A 64-bit FNV-1a hash of the name, in 16 hexadecimal digits.
std::string NameHash(const std::string& strName) {
  unsigned long long qwHash = 14695981039346656037ull;
  for (unsigned char ch : strName) {
    qwHash ^= ch;
    qwHash *= 1099511628211ull;
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string strHash(16, '0');
  for (int i = 15; i >= 0; --i, qwHash >>= 4)
    strHash[static_cast<size_t>(i)] = kDigits[qwHash & 15];
  return strHash;
}

// The six characters mkostemp puts for XXXXXX (letters and digits), or the name lock's "lock".
bool IsTempSuffix(const std::string& strName, size_t nStart) {
  if (nStart <= strName.size() && strName.compare(nStart, std::string::npos, kLockSuffix) == 0)
    return true;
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

// ".Foo.h.pelmoric-XXXXXX" beside the target: a dot file that no source pattern matches. A
// long name is shortened so that the temporary name still fits in a directory entry, and the
// hash of the whole name follows it, so that two long names that begin alike never share a
// prefix (and a sweep for one never takes the other's files).
std::string TempPrefixFor(const std::string& strName) {
  const size_t nExtra = 1 + (sizeof kTempInfix - 1) + 6;
  if (strName.size() + nExtra <= NAME_MAX) return "." + strName + kTempInfix;
  const std::string strHash = "-" + NameHash(strName);
  return "." + strName.substr(0, NAME_MAX - nExtra - strHash.size()) + strHash + kTempInfix;
}

std::string NameLockFor(const std::string& strName) { return TempPrefixFor(strName) + kLockSuffix; }

bool LockTempFile(int fd) {
  return RetryOnEintr([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0;
}

void SweepStaleTempFiles(int fdDir, const std::string& strPrefix, bool bReadable) {
  // The temporary-looking names of each folder, as the first sweep there found them.
  static std::mutex mutexFolders;
  // A folder is known by its device, inode and birth time (where kept), so that a new folder
  // given the number of a removed one is read afresh.
  using CFolderKey = std::pair<std::pair<dev_t, ino_t>, std::pair<long long, unsigned>>;
  static std::map<CFolderKey, std::vector<std::string>> mapFolders;

  // A path-only descriptor: the folder is opened again to be read.
  int fdList = bReadable ? fdDir : RetryOnEintr([fdDir] {
    return ::openat(fdDir, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  });
  if (fdList < 0) return;
  struct CCloser {
    int fd;
    ~CCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{bReadable ? -1 : fdList};
  struct statx stx;
  if (::statx(fdList, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &stx) != 0) return;
  const bool bBirth = (stx.stx_mask & STATX_BTIME) != 0;
  const CFolderKey key = {{makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino},
                          {bBirth ? stx.stx_btime.tv_sec : 0, bBirth ? stx.stx_btime.tv_nsec : 0}};
  std::lock_guard<std::mutex> lock(mutexFolders);
  auto itFolder = mapFolders.find(key);
  if (itFolder == mapFolders.end()) {
    std::vector<std::string> vecNames;
    // The entries are read from fdList itself, a buffer at a time: a DIR stream would take a
    // second descriptor and look at it three times first.
    alignas(dirent64) char abEntries[32768];
    for (;;) {
      int nRead = RetryOnEintr(
          [&] { return static_cast<int>(::getdents64(fdList, abEntries, sizeof abEntries)); });
      if (nRead <= 0) break;
      for (int nAt = 0; nAt < nRead;) {
        const dirent64* pEntry = reinterpret_cast<const dirent64*>(abEntries + nAt);
        nAt += pEntry->d_reclen;
        if (pEntry->d_name[0] != '.') continue;
        std::string strName = pEntry->d_name;
        size_t nInfix = strName.rfind(kTempInfix);
        if (nInfix != std::string::npos && IsTempSuffix(strName, nInfix + sizeof kTempInfix - 1))
          vecNames.push_back(strName);
      }
    }
    itFolder = mapFolders.emplace(key, vecNames).first;
  }
  std::vector<std::string>& vecNames = itFolder->second;
  for (auto it = vecNames.begin(); it != vecNames.end();) {
    if (it->compare(0, strPrefix.size(), strPrefix) == 0 && IsTempSuffix(*it, strPrefix.size())) {
      RemoveIfStale(fdList, *it);
      it = vecNames.erase(it);  // gone, or held by a writer that will remove it
    } else {
      ++it;
    }
  }
}
