// CFile on POSIX: opening for reading here; replacing and rewriting in place in their own
// sources. The file layer's parts, each with its header, from the bottom up:
//   FileSupport   errors, paths, retries, whole-range reads and writes, folder syncs
//   Signals       removing temporary files when a signal ends the process
//   TempFiles     the temporary file's lock and the sweep of those whose writer is gone
//   TargetLock    the state of a target resolved once and locked
//   FileRename    the check that a name still refers to its locked file, and the rename
//   SaveGroup     replacements made durable and renamed together; CSaveGroup
//   Journal       the journal that makes a rewrite in place undoable after a crash
//   FileLock      resolving a target once and locking it; CFileLock
//   FileInPlace   the rewrite in place for hard links and closed folders
//   FileReplace   the safe replacement: temporary file, metadata, rename
//   FileState     the state of an open CFile that all of these share
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/Beneath.h"
#include "platform/posix/FileInPlace.h"
#include "platform/posix/FileLock.h"
#include "platform/posix/FileReplace.h"
#include "platform/posix/FileRoots.h"
#include "platform/posix/FileState.h"
#include "platform/posix/FileSupport.h"
#include "platform/posix/Journal.h"
#include "platform/posix/SaveGroup.h"
#include "platform/posix/Signals.h"

namespace {

// The name a path finally leads to, its links followed: where a journal of it would be.
std::string FinalName(const std::string& strPath) {
  struct stat st;
  if (::lstat(strPath.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return strPath;
  char* lpszReal = ::realpath(strPath.c_str(), nullptr);
  if (lpszReal == nullptr) return strPath;
  std::string strReal = lpszReal;
  std::free(lpszReal);
  return strReal;
}

int OpenForReadingAt(int fdDir, const char* lpszName, int nFlags) {
  return RetryOnEintr([&] {
    return ::openat(fdDir, lpszName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | nFlags);
  });
}

// A path this thread has locked is read from the very file that was locked.
void OpenLockedForReading(CFileState& s, const std::shared_ptr<CTargetLock>& pLock) {
  CTargetLock& lock = *pLock;
  if (!lock.bExists) Throw(ENOENT, lock.strTarget, s.strPath);
  // The locked descriptor itself is read where it was opened for reading (reads name their
  // offset, so none is shared); the lock closes it.
  int fd =
      lock.bReadable ? lock.fdFile : OpenForReadingAt(lock.fdDir, lock.strName.c_str(), O_NOFOLLOW);
  if (fd < 0) Throw(errno, lock.strTarget, s.strPath);
  s.fd = fd;
  s.bLockFd = lock.bReadable;
  // Held while the file is open, so that the descriptor is.
  if (s.bLockFd) s.pLock = pLock;
  try {
    // Looked at as it is read: another program may have written it since it was locked.
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != lock.stTarget.st_dev ||
        st.st_ino != lock.stTarget.st_ino) {
      ThrowChanged(s.strPath);
    }
    // No readers' lock: every rewrite in place of this file holds the lock this thread has.
    lock.stRead = st;
    s.stOpened = st;
    s.bOpenedKnown = true;
  } catch (...) {
    if (!s.bLockFd) ::close(fd);
    s.fd = -1;
    s.pLock.reset();
    throw;
  }
  if (ChangesNothing()) {
    s.bRecovered = ReadRecoveredText(lock.fdDir, DirectoryOf(lock.strTarget), lock.strName,
                                     s.strPath, s.vecRecovered, false);
    lock.nAwaitsRecovery = s.bRecovered ? 1 : 0;
  }
}

// Makes s.fd (open on strFinal, the file's own name, in the folder fdDir, or -1 where that
// folder could not be opened: then there is nothing to recover) ready to read: what an
// interrupted rewrite left is put right (or, changing nothing, its text kept) and the readers'
// lock is taken. Closes fdDir.
void ReadUnderReadersLock(CFileState& s, int fdDir, const std::string& strFinal) {
  struct CCloser {
    int fd;
    ~CCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fdDir};
  // The file was opened with no status flag but O_NONBLOCK, which this clears.
  ::fcntl(s.fd, F_SETFL, 0);
  try {
    // Both looks work in the folder the file was opened in, never resolving its path again.
    const std::string strFolder = DirectoryOf(strFinal), strName = NameOf(strFinal);
    auto fnRecover = [&] {
      if (fdDir < 0) return;
      if (ChangesNothing())
        s.bRecovered =
            ReadRecoveredText(fdDir, strFolder, strName, s.strPath, s.vecRecovered, false);
      else if (RecoverFromJournal(fdDir, strFolder, strName, s.strPath))
        s.bOpenedKnown = false;  // the file was put right since it was looked at
    };
    // The look that counts is made under the readers' lock, which no rewrite in place holds
    // then: one cut short has left its journal, and one that would begin during the read waits
    // for its end. Only while a rewrite holds the lock is there a look before the wait, which
    // meets a live writer and fails at once instead of waiting for it.
    if (!TryLockForReading(s.fd)) {
      fnRecover();
      LockForReading(s.fd, s.strPath);
    }
    fnRecover();
  } catch (...) {
    ::close(s.fd);
    s.fd = -1;
    throw;
  }
}

// Opens s.strPath beneath root, strRelative below it: the file the name leads to there, which
// must be a regular file (checked before it is opened). Sets strFinal to its path and, on
// success, fdFolder to the folder that holds it, open. FALSE when the name changed while it was
// looked at, or a pending new file of the group was put in place.
bool OpenBeneathForReading(CFileState& s, const CRoot& root, const std::string& strRelative,
                           std::string& strFinal, int& fdFolder) {
  int fdDir = -1;
  std::string strName, strFolder;
  struct stat st = {};
  int nErrno = ResolveBeneath(root.fdRoot, strRelative, fdDir, strName, strFolder, &st);
  if (nErrno == EXDEV) ThrowOutside(s.strPath);
  if (nErrno == EISDIR) ThrowNotRegular(S_IFDIR, s.strPath);
  if (nErrno != 0) Throw(nErrno, s.strPath, s.strPath);
  struct CCloser {
    int fd;
    ~CCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fdDir};
  strFinal = root.strRoot + (root.strRoot == "/" ? "" : "/") + strFolder +
             (strFolder.empty() ? "" : "/") + strName;
  // The name as the walk found it; looked at again only when it was not found.
  if (st.st_mode == 0 && ::fstatat(fdDir, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    int nMissing = errno;
    struct stat stDir;
    if (nMissing == ENOENT && ::fstat(fdDir, &stDir) == 0 && CommitGroupCreating(stDir, strName))
      return false;
    Throw(nMissing, strFinal, s.strPath);
  }
  if (S_ISLNK(st.st_mode)) return false;
  if (!S_ISREG(st.st_mode)) ThrowNotRegular(st.st_mode, s.strPath);
  int fd = OpenForReadingAt(fdDir, strName.c_str(), O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOENT) return false;
    Throw(errno, strFinal, s.strPath);
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    ThrowNotRegular(st.st_mode, s.strPath);
  }
  if (CommitGroupHolding(st)) {
    ::close(fd);
    return false;
  }
  s.fd = fd;
  s.stOpened = st;
  s.bOpenedKnown = true;
  fdFolder = fdDir;
  closer.fd = -1;
  return true;
}

void OpenForReading(CFileState& s) {
  CommitGroupIfPathPending(s.strPath);
  if (std::shared_ptr<CTargetLock> pLock = HeldLock(s.strPath)) {
    OpenLockedForReading(s, pLock);
    return;
  }
  std::string strRelative;
  if (const CRoot* pRoot = RootOf(s.strPath, strRelative)) {
    std::string strFinal;
    int fdDir = -1;
    for (int nTry = 0; !OpenBeneathForReading(s, *pRoot, strRelative, strFinal, fdDir); ++nTry) {
      if (nTry == 20) ThrowChanged(s.strPath);
    }
    ReadUnderReadersLock(s, fdDir, strFinal);
    return;
  }
  // The type is checked before the open, so that no device is ever opened; O_NONBLOCK covers
  // a FIFO put in its place in between.
  struct stat st;
  if (::stat(s.strPath.c_str(), &st) != 0) {
    // A new file still waiting in the open save group is read once it is in place.
    if (errno == ENOENT && SaveGroupIsOpen()) {
      struct stat stDir;
      if (::stat(DirectoryOf(s.strPath).c_str(), &stDir) == 0 &&
          CommitGroupCreating(stDir, NameOf(s.strPath))) {
        OpenForReading(s);
        return;
      }
    }
    Throw(errno, s.strPath, s.strPath);
  }
  if (!S_ISREG(st.st_mode)) ThrowNotRegular(st.st_mode, s.strPath);
  int fd = OpenForReadingAt(AT_FDCWD, s.strPath.c_str(), 0);
  if (fd < 0) Throw(errno, s.strPath, s.strPath);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    ThrowNotRegular(st.st_mode, s.strPath);
  }
  // A file whose replacement waits in the open save group is read with its new text.
  if (CommitGroupHolding(st)) {
    ::close(fd);
    OpenForReading(s);
    return;
  }
  s.fd = fd;
  s.stOpened = st;
  s.bOpenedKnown = true;
  std::string strFinal = FinalName(s.strPath);
  ReadUnderReadersLock(s, OpenFolderOf(strFinal), strFinal);
}

}  // namespace

CFileState::~CFileState() {
  if (fdTempLock >= 0) ::close(fdTempLock);
  if (fdJournal >= 0) ::close(fdJournal);
  if (bSaveOpen) EndSave();
}

CFile::CFile(LPCSTR lpszFileName, UINT nOpenFlags) : m_pState(new CFileState) {
  m_pState->strPath = lpszFileName;
  try {
    if ((nOpenFlags & modeWrite) && ChangesNothing())
      throw CFileException(CFileException::accessDenied, EROFS, CString(lpszFileName));
    if (nOpenFlags & modeWrite)
      OpenForReplacing(*m_pState);
    else
      OpenForReading(*m_pState);
  } catch (...) {
    delete m_pState;
    throw;
  }
}

CFile::~CFile() {
  CFileState& s = *m_pState;
  switch (s.mode) {
    case EMode::read:
      if (s.fd >= 0 && !s.bLockFd) ::close(s.fd);
      break;
    case EMode::replace:
      if (s.fd >= 0 || !s.strTemp.empty()) AbandonReplacement(s);
      break;
    case EMode::inPlace:
      if (s.fd >= 0) DropInPlace(s);
      break;
  }
  delete m_pState;
}

DWORD CFile::GetLength() const {
  unsigned long long qwLength = m_pState->qwWritten;
  if (m_pState->bRecovered) {
    qwLength = m_pState->vecRecovered.size();
  } else if (m_pState->mode == EMode::read) {
    struct stat st;
    if (::fstat(m_pState->fd, &st) != 0) Throw(errno, m_pState->strPath, m_pState->strPath);
    qwLength = static_cast<unsigned long long>(st.st_size);
  }
  return qwLength >= 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<DWORD>(qwLength);
}

DWORD CFile::ReadHuge(LPVOID lpBuffer, DWORD dwCount) {
  char* lpDest = static_cast<char*>(lpBuffer);
  DWORD dwDone = 0;
  if (m_pState->bRecovered) {
    const std::vector<char>& vec = m_pState->vecRecovered;
    unsigned long long qwLeft =
        vec.size() - std::min<unsigned long long>(vec.size(), m_pState->qwReadOffset);
    dwDone = qwLeft < dwCount ? static_cast<DWORD>(qwLeft) : dwCount;
    if (dwDone > 0) std::memcpy(lpDest, vec.data() + m_pState->qwReadOffset, dwDone);
    m_pState->qwReadOffset += dwDone;
    return dwDone;
  }
  while (dwDone < dwCount) {
    ssize_t n = ::pread(m_pState->fd, lpDest + dwDone, dwCount - dwDone,
                        static_cast<off_t>(m_pState->qwReadOffset));
    if (n < 0) {
      if (errno == EINTR) continue;
      int nErrno = errno;
      throw CFileException(nErrno == EIO ? CFileException::hardIO : CFileException::generic, nErrno,
                           CString(m_pState->strPath.c_str()));
    }
    if (n == 0) break;
    dwDone += static_cast<DWORD>(n);
    m_pState->qwReadOffset += static_cast<unsigned long long>(n);
  }
  return dwDone;
}

void CFile::WriteHuge(LPCVOID lpBuffer, DWORD dwCount) {
  CFileState& s = *m_pState;
  const char* lpData = static_cast<const char*>(lpBuffer);
  if (s.fd < 0 || s.mode == EMode::read) Throw(EBADF, s.strPath, s.strPath);
  if (s.mode == EMode::replace) {
    if (!WriteStartingWriteback(s.fd, lpData, dwCount, s.qwWritten)) {
      int nErrno = errno;
      AbandonReplacement(s);
      Throw(nErrno, s.strTarget, s.strPath);
    }
    s.qwWritten += dwCount;
    return;
  }
  WriteInPlace(s, lpData, dwCount);
}

void CFile::ChangeNothing() { ::ChangeNothing(); }

BOOL CFile::AwaitsRecovery(LPCSTR lpszPath) {
  std::vector<char> vecText;
  // A path this thread has locked is judged by the very file that was locked.
  if (std::shared_ptr<CTargetLock> pLock = HeldLock(lpszPath)) {
    const CTargetLock& lock = *pLock;
    // As it was found when the file was read through the lock, which keeps rewrites off it.
    if (lock.bExists && lock.nAwaitsRecovery >= 0) return lock.nAwaitsRecovery != 0;
    return lock.bExists && ReadRecoveredText(lock.fdDir, DirectoryOf(lock.strTarget), lock.strName,
                                             lpszPath, vecText, true)
               ? TRUE
               : FALSE;
  }
  return ReadRecoveredText(FinalName(lpszPath), lpszPath, vecText, true) ? TRUE : FALSE;
}

void CFile::CheckReplace(LPCSTR lpszPath) {
  // No file has an empty name: the save's rename would fail with ENOENT.
  if (*lpszPath == '\0') Throw(ENOENT, lpszPath, lpszPath);
  CFileState s;
  s.strPath = lpszPath;
  CheckReplacing(s);
}

void CFile::Close() {
  CFileState& s = *m_pState;
  if (s.bFailed) throw CFileException(CFileException::generic, EBADF, CString(s.strPath.c_str()));
  if (s.fd < 0) return;
  switch (s.mode) {
    case EMode::read: {
      int fd = s.fd;
      s.fd = -1;
      if (!s.bLockFd && !CloseChecked(fd)) Throw(errno, s.strPath, s.strPath);
      break;
    }
    case EMode::replace:
      CommitReplacement(s);
      break;
    case EMode::inPlace:
      CloseInPlace(s);
      break;
  }
}
