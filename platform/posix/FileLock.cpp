// Resolving a target once and locking it. The path is opened as the system resolves it, so that
// its rules for links in shared folders hold; the folder that holds the file is kept open and
// the file's name there is checked to refer to the file opened, so that every later step can
// work relative to that folder on that very file. Locks are flock() locks: they belong to the
// open file, so that two threads of one process exclude each other as two processes do.
#include "platform/posix/FileLock.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>

#include "platform/posix/Beneath.h"
#include "platform/posix/FileRename.h"
#include "platform/posix/FileRoots.h"
#include "platform/posix/FileSupport.h"
#include "platform/posix/Journal.h"
#include "platform/posix/SaveGroup.h"
#include "platform/posix/TempFiles.h"

namespace {

const int kMaxLinks = 40;
// A name that changes under every try is given up on rather than chased for ever.
const int kMaxTries = 20;
const double kDefaultTimeout = 10.0;

// The locks this thread holds, so that locking the same file or folder again shares the lock
// instead of waiting for itself, in the order they were taken, each with what a look-up compares
// (none of which changes while the lock lives), so that a look-up takes hold only of the lock
// it finds. A lock that its last owner let go is passed over, and leaves the list now and then.
struct CHeld {
  std::weak_ptr<CTargetLock> pLock;
  std::string strPath;
  bool bFile;  // fdFile, on the file dev, ino
  dev_t dev;
  ino_t ino;
  bool bNameLock;  // fdNameLock, on strName in the folder devDir, inoDir
  dev_t devDir;
  ino_t inoDir;
  std::string strName;
};
thread_local std::vector<CHeld> t_vecHeld;
thread_local size_t t_nHeldAfterSweep = 0;

void RememberHeld(const std::shared_ptr<CTargetLock>& pLock) {
  if (t_vecHeld.size() >= 2 * t_nHeldAfterSweep + 16) {
    t_vecHeld.erase(std::remove_if(t_vecHeld.begin(), t_vecHeld.end(),
                                   [](const CHeld& held) { return held.pLock.expired(); }),
                    t_vecHeld.end());
    t_nHeldAfterSweep = t_vecHeld.size();
  }
  const CTargetLock& t = *pLock;
  t_vecHeld.push_back({pLock, t.strPath, t.fdFile >= 0, t.stTarget.st_dev, t.stTarget.st_ino,
                       t.fdNameLock >= 0, t.stDir.st_dev, t.stDir.st_ino, t.strName});
}

// The first live lock of this thread that fnMatches.
template <typename F>
std::shared_ptr<CTargetLock> FindHeld(F fnMatches) {
  for (const CHeld& held : t_vecHeld) {
    if (!fnMatches(held)) continue;
    if (std::shared_ptr<CTargetLock> pHeld = held.pLock.lock()) return pHeld;
  }
  return nullptr;
}

// Follows symbolic links from strPath to the name they finally lead to. bExists tells whether
// that name exists (st then holds its lstat); a missing name in an existing folder is a new file.
// Only the name is taken from here: the file itself is what the system opened.
std::string ResolveLinks(const std::string& strPath, struct stat& st, bool& bExists) {
  std::string strCurrent = strPath;
  for (int nLinks = 0;; ++nLinks) {
    if (::lstat(strCurrent.c_str(), &st) != 0) {
      int nErrno = errno;
      if (nErrno == ENOENT && IsDirectory(DirectoryOf(strCurrent))) {
        bExists = false;
        return strCurrent;
      }
      Throw(nErrno, strCurrent, strPath);
    }
    if (!S_ISLNK(st.st_mode)) {
      bExists = true;
      return strCurrent;
    }
    if (nLinks == kMaxLinks) Throw(ELOOP, strCurrent, strPath);
    std::vector<char> vecLink(PATH_MAX);
    ssize_t nLength;
    while ((nLength = ::readlink(strCurrent.c_str(), vecLink.data(), vecLink.size())) >= 0 &&
           static_cast<size_t>(nLength) == vecLink.size()) {
      vecLink.resize(vecLink.size() * 2);
    }
    if (nLength < 0) Throw(errno, strCurrent, strPath);
    std::string strLink(vecLink.data(), static_cast<size_t>(nLength));
    strCurrent = strLink[0] == '/' ? strLink : DirectoryOf(strCurrent) + "/" + strLink;
  }
}

double LockTimeout() {
  const char* lpszValue = std::getenv("PELMORIC_LOCK_TIMEOUT");
  if (lpszValue == nullptr || *lpszValue == '\0') return kDefaultTimeout;
  char* lpszEnd = nullptr;
  double dSeconds = std::strtod(lpszValue, &lpszEnd);
  return *lpszEnd == '\0' && dSeconds >= 0 ? dSeconds : kDefaultTimeout;
}

double Now() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int OpenRetrying(const char* lpszPath, int nFlags) {
  return RetryOnEintr([&] { return ::open(lpszPath, nFlags); });
}

// Opens the folder for reading where this user may, so that the sweep of stale temporary files
// and the sync after a rename use this descriptor; else path-only, which a folder that may only
// be searched allows.
void OpenFolder(CTargetLock& t) {
  t.strName = NameOf(t.strTarget);
  const std::string strFolder = DirectoryOf(t.strTarget);
  t.fdDir = OpenRetrying(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  t.bDirReadable = t.fdDir >= 0;
  if (t.fdDir < 0) t.fdDir = OpenRetrying(strFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (t.fdDir < 0 || ::fstat(t.fdDir, &t.stDir) != 0) Throw(errno, t.strTarget, t.strPath);
}

// Opens what t.strPath names beneath root, strRelative below it, as OpenTarget does.
bool OpenTargetBeneath(CTargetLock& t, const CRoot& root, const std::string& strRelative) {
  std::string strFolder;
  struct stat st = {};
  int nErrno = ResolveBeneath(root.fdRoot, strRelative, t.fdDir, t.strName, strFolder, &st);
  if (nErrno == EXDEV) ThrowOutside(t.strPath);
  if (nErrno == EISDIR) ThrowNotRegular(S_IFDIR, t.strPath);
  if (nErrno != 0) Throw(nErrno, t.strPath, t.strPath);
  t.strTarget = root.strRoot + (root.strRoot == "/" ? "" : "/") + strFolder +
                (strFolder.empty() ? "" : "/") + t.strName;
  if (::fstat(t.fdDir, &t.stDir) != 0) Throw(errno, t.strTarget, t.strPath);
  // The name as the walk found it; looked at again only when it was not found.
  if (st.st_mode == 0 && ::fstatat(t.fdDir, t.strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) Throw(errno, t.strTarget, t.strPath);
    return true;  // a new file
  }
  if (S_ISLNK(st.st_mode)) return false;  // made a link since it was followed
  if (!S_ISREG(st.st_mode)) ThrowNotRegular(st.st_mode, t.strPath);
  const int nFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  auto open = [&](int nAccess) {
    return RetryOnEintr([&] { return ::openat(t.fdDir, t.strName.c_str(), nAccess | nFlags); });
  };
  t.bReadable = true;
  t.fdFile = open(O_RDONLY);
  if (t.fdFile < 0 && errno == EACCES) {
    t.bReadable = false;
    t.fdFile = open(O_WRONLY);
  }
  if (t.fdFile < 0) {
    if (errno == ENOENT || errno == ELOOP) return false;
    Throw(errno, t.strTarget, t.strPath);
  }
  if (::fstat(t.fdFile, &t.stTarget) != 0 || !S_ISREG(t.stTarget.st_mode))
    ThrowNotRegular(t.stTarget.st_mode, t.strPath);
  // Opened with no status flag but O_NONBLOCK, which this clears.
  ::fcntl(t.fdFile, F_SETFL, 0);
  t.bExists = true;
  return true;
}

// Opens what t.strPath names. FALSE when the name changed while it was looked at.
bool OpenTarget(CTargetLock& t) {
  std::string strRelative;
  if (const CRoot* pRoot = RootOf(t.strPath, strRelative))
    return OpenTargetBeneath(t, *pRoot, strRelative);
  struct stat st;
  struct stat stLink;
  bool bExists;
  // The type is checked before the open, so that no device or FIFO is ever opened; O_NONBLOCK
  // covers one put in its place in between. A name that is no link is its own final name: one
  // look settles both (a link put in its place before the open is found when the lock checks
  // the name, and the path is resolved again). A name that cannot be looked at fails as it
  // would when followed.
  const bool bLooked = ::lstat(t.strPath.c_str(), &st) == 0;
  const bool bPlain = bLooked && !S_ISLNK(st.st_mode);
  if (!bPlain && (!bLooked || ::stat(t.strPath.c_str(), &st) != 0)) {
    if (errno != ENOENT) Throw(errno, t.strPath, t.strPath);
    t.strTarget = ResolveLinks(t.strPath, stLink, bExists);
    if (bExists) return false;
    OpenFolder(t);
    return true;
  }
  if (!S_ISREG(st.st_mode)) ThrowNotRegular(st.st_mode, t.strPath);
  const int nFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  t.bReadable = true;
  t.fdFile = OpenRetrying(t.strPath.c_str(), O_RDONLY | nFlags);
  if (t.fdFile < 0 && errno == EACCES) {
    t.bReadable = false;
    t.fdFile = OpenRetrying(t.strPath.c_str(), O_WRONLY | nFlags);
  }
  if (t.fdFile < 0) {
    if (errno == ENOENT) return false;
    Throw(errno, t.strPath, t.strPath);
  }
  if (::fstat(t.fdFile, &t.stTarget) != 0 || !S_ISREG(t.stTarget.st_mode))
    ThrowNotRegular(t.stTarget.st_mode, t.strPath);
  // Opened with no status flag but O_NONBLOCK, which this clears.
  ::fcntl(t.fdFile, F_SETFL, 0);
  t.bExists = true;
  if (bPlain) {
    t.strTarget = t.strPath;
  } else {
    t.strTarget = ResolveLinks(t.strPath, stLink, bExists);
    if (!bExists) return false;
  }
  OpenFolder(t);
  return true;
}

// Calls fnTry until it takes its lock or dDeadline passes: fnTry returns 0 when it has the lock
// or the filesystem has no such locks (the file is then left unlocked, as other programs leave
// it), else -1 with errno set (EWOULDBLOCK or EAGAIN: held by another). FALSE when the time ran
// out.
template <typename F>
bool TryUntil(F fnTry, double dDeadline) {
  long nSleepNs = 500000;
  for (;;) {
    if (fnTry() == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK && errno != EAGAIN && errno != EACCES) return true;
    double dLeft = dDeadline - Now();
    if (dLeft <= 0) return false;
    long nWaitNs = std::min(nSleepNs, static_cast<long>(dLeft * 1e9) + 1);
    timespec ts = {0, nWaitNs};
    ::nanosleep(&ts, nullptr);
    nSleepNs = std::min(nSleepNs * 2, 20000000L);
  }
}

// Takes fd's run lock, trying until dDeadline. FALSE when the time ran out.
bool LockUntil(int fd, double dDeadline) {
  return TryUntil([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }, dDeadline);
}

// The byte the readers' lock is taken on: far past the end of any file, so that it stands in
// the way of no read or write of the file's bytes.
const off_t kReadersLockByte = off_t(1) << 62;

// One try at the readers' lock of fd (F_RDLCK shared, F_WRLCK alone), as TryUntil's fnTry.
int TryReaders(int fd, short nType) {
  struct flock lock = {};
  lock.l_type = nType;
  lock.l_whence = SEEK_SET;
  lock.l_start = kReadersLockByte;
  lock.l_len = 1;
  int nResult = ::fcntl(fd, F_OFD_SETLK, &lock);
  // A filesystem without these locks: the file stays unlocked.
  if (nResult != 0 && (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP)) return 0;
  return nResult;
}

// Takes the readers' lock of fd, waiting up to the timeout.
void LockReaders(int fd, short nType, const std::string& strPath) {
  auto fnTry = [fd, nType] { return TryReaders(fd, nType); };
  if (!TryUntil(fnTry, Now() + LockTimeout()))
    throw CFileException(CFileException::lockViolation, -1, CString(strPath.c_str()));
}
// The lock of this thread on the file that st describes, or, for a new file (strName not
// empty), on the name strName in the folder that st describes.
std::shared_ptr<CTargetLock> HeldOn(const struct stat& st, const std::string& strName) {
  return FindHeld([&](const CHeld& held) {
    return !strName.empty() ? held.bNameLock && held.devDir == st.st_dev &&
                                  held.inoDir == st.st_ino && held.strName == strName
                            : held.bFile && held.dev == st.st_dev && held.ino == st.st_ino;
  });
}

// Locks the name of a new target: its name lock file, made when missing and kept only while
// the name still refers to the file locked (another run removes it when it lets go). FALSE
// when the time ran out. A folder that takes no such file leaves the new file unlocked, as it
// will take no new file either.
bool LockName(CTargetLock& t, double dDeadline) {
  t.strNameLock = NameLockFor(t.strName);
  // A process that changes nothing makes no name lock: it waits only for one that is there.
  const int nCreate = ChangesNothing() ? 0 : O_CREAT;
  for (;;) {
    int fd = RetryOnEintr([&] {
      return ::openat(t.fdDir, t.strNameLock.c_str(),
                      O_RDONLY | nCreate | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    });
    if (fd < 0) return true;
    if (!LockUntil(fd, dDeadline)) {
      ::close(fd);
      return false;
    }
    struct stat stLock;
    struct stat stName;
    if (::fstat(fd, &stLock) == 0 &&
        ::fstatat(t.fdDir, t.strNameLock.c_str(), &stName, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(stLock, stName)) {
      t.fdNameLock = fd;
      t.bOwnsNameLock = nCreate != 0;
      return true;
    }
    ::close(fd);
  }
}

bool Lock(CTargetLock& t, double dDeadline) {
  if (t.bExists) {
    if (std::shared_ptr<CTargetLock> pHeld = HeldOn(t.stTarget, std::string())) {
      ::close(t.fdFile);
      t.fdFile = ::fcntl(pHeld->fdFile, F_DUPFD_CLOEXEC, 0);
      t.bReadable = pHeld->bReadable;
      if (t.fdFile < 0) Throw(errno, t.strTarget, t.strPath);
      return true;
    }
    return LockUntil(t.fdFile, dDeadline);
  }
  if (std::shared_ptr<CTargetLock> pHeld = HeldOn(t.stDir, t.strName)) {
    t.fdNameLock = ::fcntl(pHeld->fdNameLock, F_DUPFD_CLOEXEC, 0);
    if (t.fdNameLock < 0) Throw(errno, t.strTarget, t.strPath);
    return true;
  }
  return LockName(t, dDeadline);
}

}  // namespace

std::shared_ptr<CTargetLock> LockTarget(const std::string& strPath, bool bWait) {
  // A path this thread holds locked already shares that lock, as it stands: reads and saves of
  // the path work on the file it holds whatever the name has come to mean, so resolving it
  // again would change nothing. A replacement of it waiting in the open group goes in place
  // first, and the path is then locked anew.
  if (std::shared_ptr<CTargetLock> pHeld = HeldLock(strPath)) {
    if (pHeld->bExists && !CommitGroupHolding(pHeld->stTarget)) return pHeld;
  }
  const double dDeadline = Now() + (bWait ? LockTimeout() : 0.0);
  for (int nTry = 0; nTry < kMaxTries; ++nTry) {
    auto pLock = std::make_shared<CTargetLock>();
    CTargetLock& t = *pLock;
    t.strPath = strPath;
    if (!OpenTarget(t)) continue;
    // A replacement of this very file waiting in the open group goes in place first.
    if (t.bExists ? CommitGroupHolding(t.stTarget) : CommitGroupCreating(t.stDir, t.strName))
      continue;
    if (!Lock(t, dDeadline))
      throw CFileException(CFileException::lockViolation, -1, CString(strPath.c_str()));
    // The file as the lock found it, its name checked to refer to it.
    struct stat stLocked;
    if (!StillNamesLockedFile(t, &stLocked)) continue;
    // What a run killed while rewriting the file in place left is undone before it is read; a
    // file that this changed is looked at again.
    if (t.bExists) {
      t.stTarget = stLocked;
      if (RecoverFromJournal(t.fdDir, DirectoryOf(t.strTarget), t.strName, strPath, &stLocked) &&
          ::fstat(t.fdFile, &t.stTarget) != 0)
        Throw(errno, t.strTarget, strPath);
      t.stRead = t.stTarget;
    }
    RememberHeld(pLock);
    return pLock;
  }
  ThrowChanged(strPath);
}

void LockForReading(int fd, const std::string& strPath) { LockReaders(fd, F_RDLCK, strPath); }

void LockForRewriting(int fd, const std::string& strPath) { LockReaders(fd, F_WRLCK, strPath); }

bool TryLockForReading(int fd) {
  for (;;) {
    if (TryReaders(fd, F_RDLCK) == 0) return true;
    if (errno != EINTR) return errno != EWOULDBLOCK && errno != EAGAIN && errno != EACCES;
  }
}

std::shared_ptr<CTargetLock> HeldLock(const std::string& strPath) {
  return FindHeld([&](const CHeld& held) { return held.strPath == strPath; });
}

CFileLock::CFileLock(LPCSTR lpszPath, BOOL bWait) {
  try {
    m_pLock = LockTarget(lpszPath, bWait != FALSE);
  } catch (const CFileException& e) {
    if (e.m_cause == CFileException::lockViolation || e.m_cause == CFileException::sharingViolation)
      throw;
  }
}

CFileLock::~CFileLock() = default;
