// The safe replacement: a private temporary file beside the target takes its metadata, is
// made durable and is renamed over it.
#include "platform/posix/FileReplace.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/posix/FileInPlace.h"
#include "platform/posix/FileLock.h"
#include "platform/posix/FileRename.h"
#include "platform/posix/FileSupport.h"
#include "platform/posix/FileViews.h"
#include "platform/posix/Journal.h"
#include "platform/posix/SaveGroup.h"
#include "platform/posix/Signals.h"
#include "platform/posix/TempFiles.h"

namespace {

// Creates a temporary file with a fresh name in fdDir, as mkostemp does beside a path. A new
// file is made with 0666, so that the umask or the folder's default ACL gives it its mode as
// they would to a shell redirection; a replacement's file is private until it takes the old
// file's metadata. Returns the descriptor, or -1 with errno set.
int CreateTempIn(int fdDir, const std::string& strName, bool bNewFile, std::string& strTempName) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string strPrefix = TempPrefixFor(strName);
  for (int nTry = 0; nTry < 100; ++nTry) {
    unsigned char abRandom[6];
    int nRandom =
        RetryOnEintr([&] { return static_cast<int>(::getrandom(abRandom, sizeof abRandom, 0)); });
    if (nRandom != sizeof abRandom) return -1;
    strTempName = strPrefix;
    for (unsigned char b : abRandom) strTempName += kLetters[b % (sizeof kLetters - 1)];
    int fd = RetryOnEintr([&] {
      return ::openat(fdDir, strTempName.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bNewFile ? 0666 : 0600);
    });
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// --- Keeping the old file's metadata ---------------------------------------------------------

// Gives fdNew the owner and group of st where this process may; TRUE when both were kept.
bool CopyOwner(int fdNew, const struct stat& st) {
  if (::fchown(fdNew, st.st_uid, st.st_gid) == 0) return true;
  if (::fchown(fdNew, static_cast<uid_t>(-1), st.st_gid) == 0) return st.st_uid == ::geteuid();
  return false;
}

// Copies every extended attribute (ACLs and security labels among them) from fdOld to fdNew.
// A filesystem without them, or an attribute this process may not set, is passed over.
// Returns false with errno set on any other failure.
bool CopyExtendedAttributes(int fdOld, int fdNew) {
  std::vector<char> vecNames;
  for (;;) {
    ssize_t nSize = ::flistxattr(fdOld, nullptr, 0);
    if (nSize < 0) return errno == ENOTSUP || errno == EOPNOTSUPP;
    if (nSize == 0) return true;
    vecNames.resize(static_cast<size_t>(nSize));
    nSize = ::flistxattr(fdOld, vecNames.data(), vecNames.size());
    if (nSize >= 0) {
      vecNames.resize(static_cast<size_t>(nSize));
      break;
    }
    if (errno != ERANGE) return false;
  }
  std::vector<char> vecValue;
  for (size_t nName = 0; nName < vecNames.size(); nName += std::strlen(&vecNames[nName]) + 1) {
    const char* lpszName = &vecNames[nName];
    ssize_t nSize;
    for (;;) {
      nSize = ::fgetxattr(fdOld, lpszName, nullptr, 0);
      if (nSize < 0) break;
      vecValue.resize(static_cast<size_t>(nSize));
      nSize = ::fgetxattr(fdOld, lpszName, vecValue.data(), vecValue.size());
      if (nSize >= 0 || errno != ERANGE) break;
    }
    if (nSize < 0) {
      if (errno == ENODATA) continue;  // removed since it was listed
      return false;
    }
    if (::fsetxattr(fdNew, lpszName, vecValue.data(), static_cast<size_t>(nSize), 0) != 0 &&
        errno != ENOTSUP && errno != EOPNOTSUPP && errno != EPERM) {
      return false;
    }
  }
  return true;
}

// The file's access ACL: a file without one has only its permission bits.
const char kAccessAcl[] = "system.posix_acl_access";

// A new file in a folder with a default ACL is given that ACL; a replacement carries exactly
// the old file's instead, so the inherited one goes before the old file's attributes come.
bool DropInheritedAcl(int fdOld, int fdNew) {
  if (::fgetxattr(fdOld, kAccessAcl, nullptr, 0) >= 0 || errno != ENODATA) return true;
  return ::fremovexattr(fdNew, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP ||
         errno == EOPNOTSUPP;
}

// Opens the locked existing target for writing, for its metadata and for a rewrite in place,
// relative to its folder. Readable too when allowed, so that the old bytes can be kept. The
// open is the check that this process may write the file, as the system judges an open for
// writing (permissions and ACLs, a read-only or immutable file, a running program, the
// security modules); the name it opens is checked to refer to the locked file.
int OpenLockedTarget(CFileState& s, bool& bReadable) {
  const CTargetLock& lock = *s.pLock;
  int nFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  auto open = [&](int nAccess) {
    return RetryOnEintr(
        [&] { return ::openat(lock.fdDir, lock.strName.c_str(), nAccess | nFlags); });
  };
  // This process's own read lease on a mapped view of the file would stop this open.
  ReleaseViewLeases(lock.stTarget);
  bReadable = true;
  int fd = open(O_RDWR);
  if (fd < 0 && errno == EACCES) {
    bReadable = false;
    fd = open(O_WRONLY);
  }
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOENT) ThrowChanged(s.strPath);
    Throw(errno, s.strTarget, s.strPath);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_dev != lock.stTarget.st_dev ||
      st.st_ino != lock.stTarget.st_ino) {
    ::close(fd);
    ThrowChanged(s.strPath);
  }
  // Still O_NONBLOCK: a replacement only reads its metadata, a rewrite in place clears it.
  s.stTarget = st;
  return fd;
}

// The lock on the target: this thread's, else one taken for this replacement.
void LockForReplacing(CFileState& s) {
  CommitGroupIfPathPending(s.strPath);
  s.pLock = HeldLock(s.strPath);
  if (!s.pLock) s.pLock = LockTarget(s.strPath);
  s.strTarget = s.pLock->strTarget;
}

// Whether a replacement could take the target's place: the folder takes a new file (else a
// rewrite in place may). Checked without making one.
bool FolderTakesNewFile(const CTargetLock& lock, int& nErrno) {
  if (::faccessat(lock.fdDir, ".", W_OK | X_OK, AT_EACCESS) == 0) return true;
  nErrno = errno;
  return false;
}

// Starts the rewrite in place once no reader has the file open (and none can open it until
// the rewrite ends: the lock goes with fdTarget).
void StartInPlaceAlone(CFileState& s, int fdTarget, bool bReadable) {
  // Opened with no status flag but O_NONBLOCK, which this clears.
  ::fcntl(fdTarget, F_SETFL, 0);
  try {
    LockForRewriting(fdTarget, s.strPath);
  } catch (...) {
    ::close(fdTarget);
    throw;
  }
  StartInPlace(s, fdTarget, bReadable);
}

}  // namespace

void OpenForReplacing(CFileState& s) {
  // A test hook: the end-to-end tests stop a run here, between its load and its save, to change
  // the target under it. Nothing else sets this variable.
  if (std::getenv("PELMORIC_TEST_STOP_BEFORE_SAVE") != nullptr) ::raise(SIGSTOP);
  LockForReplacing(s);
  const CTargetLock& lock = *s.pLock;
  if (!lock.bExists && !StillNamesLockedFile(lock)) ThrowChanged(s.strPath);

  // What a run killed during a replacement of this target left goes first.
  SweepStaleTempFiles(lock.fdDir, TempPrefixFor(lock.strName), lock.bDirReadable);

  int fdTarget = -1;
  bool bReadable = false;
  if (lock.bExists) {
    fdTarget = OpenLockedTarget(s, bReadable);
    // Another program (an editor saving in place) wrote the file since it was read: its text
    // stays, and nothing is written.
    if (!UnchangedSinceRead(lock, s.stTarget)) {
      ::close(fdTarget);
      ThrowChanged(s.strPath);
    }
    // Other names of the file must see the new content: only a rewrite in place keeps them.
    if (s.stTarget.st_nlink > 1) {
      StartInPlaceAlone(s, fdTarget, bReadable);
      return;
    }
  }

  std::string strTempName;
  int fdTemp;
  int nErrno = 0;
  {
    CSignalBlock block;
    CTempCreation creation;
    fdTemp = CreateTempIn(lock.fdDir, lock.strName, !lock.bExists, strTempName);
    // A sweep that found the new file before its lock removes it: another one is made.
    while (fdTemp >= 0 && !LockTempFile(fdTemp)) {
      ::close(fdTemp);
      fdTemp = CreateTempIn(lock.fdDir, lock.strName, !lock.bExists, strTempName);
    }
    if (fdTemp < 0) {
      nErrno = errno;
    } else {
      s.strTemp = DirectoryOf(s.strTarget) + "/" + strTempName;
      s.nTempSlot = RegisterTempFile(s.strTemp);
      s.fdTempLock = ::fcntl(fdTemp, F_DUPFD_CLOEXEC, 0);
    }
  }
  // A new file of another owner or group would take the target from them (and in a sticky
  // folder the rename would be refused): the target is rewritten in place instead, keeping both.
  if (fdTemp >= 0 && lock.bExists && !CopyOwner(fdTemp, s.stTarget)) {
    CSignalBlock block;
    ::close(fdTemp);
    ::unlinkat(lock.fdDir, strTempName.c_str(), 0);
    ::close(s.fdTempLock);
    s.fdTempLock = -1;
    UnregisterTempFile(s.nTempSlot);
    s.nTempSlot = -1;
    s.strTemp.clear();
    StartInPlaceAlone(s, fdTarget, bReadable);
    return;
  }
  if (fdTemp < 0) {
    // The folder takes no new file, but the target itself may be written.
    if (lock.bExists && (nErrno == EACCES || nErrno == EPERM || nErrno == EROFS)) {
      StartInPlaceAlone(s, fdTarget, bReadable);
      return;
    }
    if (fdTarget >= 0) ::close(fdTarget);
    Throw(nErrno, s.strTarget, s.strPath);
  }
  s.mode = EMode::replace;
  s.fd = fdTemp;
  s.fdTarget = fdTarget;
  s.bNewFile = !lock.bExists;
  s.strTempName = strTempName;
}

void CheckReplacing(CFileState& s) {
  LockForReplacing(s);
  const CTargetLock& lock = *s.pLock;
  int nErrno = 0;
  if (!lock.bExists) {
    if (!StillNamesLockedFile(lock)) ThrowChanged(s.strPath);
    if (!FolderTakesNewFile(lock, nErrno)) Throw(nErrno, s.strTarget, s.strPath);
    return;
  }
  bool bReadable;
  int fdTarget = OpenLockedTarget(s, bReadable);
  ::close(fdTarget);
  // A rewrite in place, for several links or a folder that takes no new file, needs the old
  // bytes, and a place for the journal.
  if (s.stTarget.st_nlink > 1 || !FolderTakesNewFile(lock, nErrno)) {
    if (!bReadable) Throw(EACCES, s.strTarget, s.strPath);
    CheckJournalPlace(s);
  }
}

void AbandonReplacement(CFileState& s) {
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  if (s.fdTarget >= 0) ::close(s.fdTarget);
  s.fdTarget = -1;
  if (!s.strTemp.empty()) {
    CSignalBlock block;
    ::unlinkat(s.pLock->fdDir, s.strTempName.c_str(), 0);
    UnregisterTempFile(s.nTempSlot);
    s.nTempSlot = -1;
    s.strTemp.clear();
  }
  if (s.fdTempLock >= 0) ::close(s.fdTempLock);
  s.fdTempLock = -1;
  s.bFailed = true;
}

void CommitReplacement(CFileState& s) {
  auto fail = [&s](int nErrno) {
    AbandonReplacement(s);
    Throw(nErrno, s.strTarget, s.strPath);
  };
  // A new file keeps the mode it was made with; a replacement takes the old file's exactly.
  if (!s.bNewFile) {
    if (!DropInheritedAcl(s.fdTarget, s.fd)) fail(errno);
    if (::fchmod(s.fd, s.stTarget.st_mode & 07777) != 0) fail(errno);
    if (!CopyExtendedAttributes(s.fdTarget, s.fd)) fail(errno);
  }
  if (SaveGroupIsOpen()) {
    int fd = s.fd;
    s.fd = -1;
    if (!CloseChecked(fd)) fail(errno);
    if (s.fdTarget >= 0) ::close(s.fdTarget);
    s.fdTarget = -1;
    // The group keeps the target locked until the rename, and the temporary file too, so that
    // no sweep takes it for one that a killed run left.
    DeferReplacement(s.pLock, s.strTempName, s.nTempSlot, s.fdTempLock);
    s.fdTempLock = -1;
    s.nTempSlot = -1;
    s.strTemp.clear();
    return;
  }
  if (!SyncChecked(s.fd)) fail(errno);
  int fd = s.fd;
  s.fd = -1;
  if (!CloseChecked(fd)) fail(errno);
  {
    CSignalBlock block;
    try {
      RenameOverTarget(*s.pLock, s.strTempName);
    } catch (const CFileException&) {
      AbandonReplacement(s);
      throw;
    }
    UnregisterTempFile(s.nTempSlot);
    s.nTempSlot = -1;
    s.strTemp.clear();
  }
  if (s.fdTempLock >= 0) ::close(s.fdTempLock);
  s.fdTempLock = -1;
  if (s.fdTarget >= 0) ::close(s.fdTarget);
  s.fdTarget = -1;
  // The rename is durable only once the folder is; the new content is in place in any case.
  int nErrno = SyncFolder(s.pLock->fdDir, s.pLock->bDirReadable);
  if (nErrno != 0) Throw(nErrno, s.strTarget, s.strPath);
}
