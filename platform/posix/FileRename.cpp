// Putting a finished temporary file in its locked target's place (see FileRename.h).
#include "platform/posix/FileRename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/FileSupport.h"

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool StillNamesLockedFile(const CTargetLock& t, struct stat* pOpen) {
  struct stat st;
  if (::fstatat(t.fdDir, t.strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return !t.bExists && errno == ENOENT;
  if (!t.bExists || !SameFile(st, t.stTarget)) return false;
  // The name refers to the locked file, which is held open (so its number is no other file's):
  // the file still has a name, and this look at the name is a look at the file.
  if (pOpen != nullptr) *pOpen = st;
  return true;
}

bool UnchangedSinceRead(const CTargetLock& t, const struct stat& st) {
  const struct stat& r = t.stRead;
  return SameFile(st, r) && st.st_size == r.st_size && st.st_mtim.tv_sec == r.st_mtim.tv_sec &&
         st.st_mtim.tv_nsec == r.st_mtim.tv_nsec && st.st_ctim.tv_sec == r.st_ctim.tv_sec &&
         st.st_ctim.tv_nsec == r.st_ctim.tv_nsec;
}

void RenameOverTarget(const CTargetLock& lock, const std::string& strTempName) {
  // One look at the locked file tells both that it still has a name and that it is unchanged.
  struct stat st;
  if (!StillNamesLockedFile(lock, &st) || (lock.bExists && !UnchangedSinceRead(lock, st)))
    ThrowChanged(lock.strPath);
  int nResult;
  if (lock.bExists) {
    nResult = ::renameat(lock.fdDir, strTempName.c_str(), lock.fdDir, lock.strName.c_str());
  } else {
    // A file made under that name since the check is not overwritten.
    nResult = ::renameat2(lock.fdDir, strTempName.c_str(), lock.fdDir, lock.strName.c_str(),
                          RENAME_NOREPLACE);
    if (nResult != 0 && errno == EINVAL)
      nResult = ::renameat(lock.fdDir, strTempName.c_str(), lock.fdDir, lock.strName.c_str());
    if (nResult != 0 && errno == EEXIST) ThrowChanged(lock.strPath);
  }
  if (nResult != 0) Throw(errno, lock.strTarget, lock.strPath);
}
