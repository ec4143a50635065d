#include "platform/File.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

enum class EMode { read, replace, inPlace };

}  // namespace

struct CFileState {
  EMode mode = EMode::read;
  int fd = -1;        // the file read, the temporary file, or the target rewritten in place
  int fdTarget = -1;  // replace: the old target, whose metadata the new file takes; -1 if new
  bool bNewFile = false;
  bool bFailed = false;  // a replacement was abandoned after a failure
  int nTempSlot = -1;    // the signal handlers' record of strTemp
  std::string strPath;   // as given: exceptions carry it
  std::string strTarget;
  std::string strTemp;
  struct stat stTarget = {};
  std::vector<char> vecOld;  // in place: the old bytes, written back when the rewrite fails
  unsigned long long qwWritten = 0;
};

namespace {

const int kMaxLinks = 40;
const char kTempInfix[] = ".pelmoric-";

std::string DirectoryOf(const std::string& strPath) {
  std::string::size_type nSlash = strPath.rfind('/');
  if (nSlash == std::string::npos) return ".";
  return nSlash == 0 ? "/" : strPath.substr(0, nSlash);
}

std::string NameOf(const std::string& strPath) {
  std::string::size_type nSlash = strPath.rfind('/');
  return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

bool IsDirectory(const std::string& strPath) {
  struct stat st;
  return ::stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT is fileNotFound only when the folder that should hold the file exists.
int CauseOf(int nErrno, const std::string& strExamined) {
  switch (nErrno) {
    case ENOENT:
      return IsDirectory(DirectoryOf(strExamined)) ? CFileException::fileNotFound
                                                   : CFileException::badPath;
    case ENOTDIR:
    case ENAMETOOLONG:
      return CFileException::badPath;
    case EACCES:
    case EPERM:
    case EROFS:
      return CFileException::accessDenied;
    case ENOSPC:
    case EDQUOT:
      return CFileException::diskFull;
    case EMFILE:
    case ENFILE:
      return CFileException::tooManyOpenFiles;
    case EIO:
      return CFileException::hardIO;
    default:
      return CFileException::generic;
  }
}

// strExamined is the path the failing call was given (links followed); the exception names
// the path the caller gave.
[[noreturn]] void Throw(int nErrno, const std::string& strExamined, const std::string& strPath) {
  throw CFileException(CauseOf(nErrno, strExamined), nErrno, CString(strPath.c_str()));
}

// A directory, FIFO or device: refused before anything could block on it.
[[noreturn]] void ThrowNotRegular(mode_t mode, const std::string& strPath) {
  throw CFileException(CFileException::generic, S_ISDIR(mode) ? EISDIR : -1,
                       CString(strPath.c_str()));
}

bool WriteAll(int fd, const char* lpData, unsigned long long qwCount) {
  while (qwCount > 0) {
    size_t nChunk = qwCount > 0x40000000ull ? 0x40000000u : static_cast<size_t>(qwCount);
    ssize_t n = ::write(fd, lpData, nChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    lpData += n;
    qwCount -= static_cast<unsigned long long>(n);
  }
  return true;
}

bool WriteAllAt(int fd, const char* lpData, unsigned long long qwCount, off_t nOffset) {
  while (qwCount > 0) {
    size_t nChunk = qwCount > 0x40000000ull ? 0x40000000u : static_cast<size_t>(qwCount);
    ssize_t n = ::pwrite(fd, lpData, nChunk, nOffset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    lpData += n;
    nOffset += n;
    qwCount -= static_cast<unsigned long long>(n);
  }
  return true;
}

// Closes fd; EINTR still closes it on Linux, so only other errors count.
bool CloseChecked(int fd) { return ::close(fd) == 0 || errno == EINTR; }

// --- Signals while a temporary file exists --------------------------------------------------
// SIGINT, SIGTERM and SIGHUP remove every temporary file still open and then end the process
// as the signal would have. The paths sit in static storage so that the handler reads no heap.

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
const int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
const int kTempSlots = 4;

char g_aszTempPath[kTempSlots][PATH_MAX];
volatile sig_atomic_t g_abTempUsed[kTempSlots];
int g_nTempCount = 0;
struct sigaction g_aOldAction[kSignalCount];
bool g_abHandled[kSignalCount];

extern "C" void RemoveTempFilesAndReraise(int nSignal) {
  for (int i = 0; i < kTempSlots; ++i) {
    if (g_abTempUsed[i]) ::unlink(g_aszTempPath[i]);
  }
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(nSignal, &sa, nullptr);
  ::raise(nSignal);  // delivered as soon as the handler returns
}

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime.
class CSignalBlock {
 public:
  CSignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int nSignal : kSignals) sigaddset(&set, nSignal);
    ::sigprocmask(SIG_BLOCK, &set, &m_setOld);
  }
  ~CSignalBlock() { ::sigprocmask(SIG_SETMASK, &m_setOld, nullptr); }
  CSignalBlock(const CSignalBlock&) = delete;
  CSignalBlock& operator=(const CSignalBlock&) = delete;

 private:
  sigset_t m_setOld;
};

// Records strTemp for the handlers, installing them with the first record. A signal that is
// ignored stays ignored. Returns the slot, or -1 when the path cannot be recorded.
// REQUIRES: the signals are blocked.
int RegisterTempFile(const std::string& strTemp) {
  if (strTemp.size() >= PATH_MAX) return -1;
  int nSlot = 0;
  while (nSlot < kTempSlots && g_abTempUsed[nSlot]) ++nSlot;
  if (nSlot == kTempSlots) return -1;
  std::memcpy(g_aszTempPath[nSlot], strTemp.c_str(), strTemp.size() + 1);
  g_abTempUsed[nSlot] = 1;
  if (g_nTempCount++ == 0) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = RemoveTempFilesAndReraise;
    sigemptyset(&sa.sa_mask);
    for (int nSignal : kSignals) sigaddset(&sa.sa_mask, nSignal);
    for (int i = 0; i < kSignalCount; ++i) {
      g_abHandled[i] = false;
      if (::sigaction(kSignals[i], nullptr, &g_aOldAction[i]) != 0) continue;
      if (!(g_aOldAction[i].sa_flags & SA_SIGINFO) && g_aOldAction[i].sa_handler == SIG_IGN)
        continue;
      g_abHandled[i] = ::sigaction(kSignals[i], &sa, nullptr) == 0;
    }
  }
  return nSlot;
}

// REQUIRES: the signals are blocked.
void UnregisterTempFile(int nSlot) {
  if (nSlot < 0) return;
  g_abTempUsed[nSlot] = 0;
  if (--g_nTempCount == 0) {
    for (int i = 0; i < kSignalCount; ++i) {
      if (g_abHandled[i]) ::sigaction(kSignals[i], &g_aOldAction[i], nullptr);
      g_abHandled[i] = false;
    }
  }
}

// --- Opening ---------------------------------------------------------------------------------

// Follows symbolic links from strPath to the name they finally lead to. bExists tells whether
// that name exists (st then holds its lstat); a missing name in an existing folder is a new file.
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

mode_t CurrentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// ".Foo.h.pelmoric-XXXXXX" beside the target: a dot file that no source pattern matches. A
// long name is shortened so that the temporary name still fits in a directory entry.
std::string TempTemplateFor(const std::string& strTarget) {
  std::string strName = NameOf(strTarget);
  const size_t nExtra = 1 + (sizeof kTempInfix - 1) + 6;
  if (strName.size() + nExtra > NAME_MAX) strName.resize(NAME_MAX - nExtra);
  return DirectoryOf(strTarget) + "/." + strName + kTempInfix + "XXXXXX";
}

// Reads the whole of fd from offset 0 into vecBytes (at most qwSize bytes).
bool ReadAllAt0(int fd, unsigned long long qwSize, std::vector<char>& vecBytes) {
  try {
    vecBytes.resize(static_cast<size_t>(qwSize));
  } catch (const std::bad_alloc&) {
    throw CMemoryException();
  }
  size_t nDone = 0;
  while (nDone < vecBytes.size()) {
    ssize_t n =
        ::pread(fd, vecBytes.data() + nDone, vecBytes.size() - nDone, static_cast<off_t>(nDone));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    nDone += static_cast<size_t>(n);
  }
  vecBytes.resize(nDone);
  return true;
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

}  // namespace

CString CFileException::GetReason() const {
  if (m_lOsError > 0) return CString(std::strerror(static_cast<int>(m_lOsError)));
  switch (m_cause) {
    case fileNotFound:
      return "file not found";
    case badPath:
      return "path not found";
    case accessDenied:
      return "access denied";
    case diskFull:
      return "disk full";
    default:
      return "file error";
  }
}

// --- CFile -----------------------------------------------------------------------------------

namespace {

void OpenForReading(CFileState& s) {
  // The type is checked before the open, so that no device is ever opened; O_NONBLOCK covers
  // a FIFO put in its place in between.
  struct stat st;
  if (::stat(s.strPath.c_str(), &st) != 0) Throw(errno, s.strPath, s.strPath);
  if (!S_ISREG(st.st_mode)) ThrowNotRegular(st.st_mode, s.strPath);
  int fd;
  do {
    fd = ::open(s.strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Throw(errno, s.strPath, s.strPath);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    ThrowNotRegular(st.st_mode, s.strPath);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  s.fd = fd;
}

// Opens the existing target for the check that it may be written, for its metadata and for a
// rewrite in place. Readable too when allowed, so that the old bytes can be kept.
int OpenTarget(CFileState& s, bool& bReadable) {
  int fd;
  int nFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bReadable = true;
  do {
    fd = ::open(s.strTarget.c_str(), O_RDWR | nFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EACCES) {
    bReadable = false;
    do {
      fd = ::open(s.strTarget.c_str(), O_WRONLY | nFlags);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) Throw(errno, s.strTarget, s.strPath);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    ThrowNotRegular(st.st_mode, s.strPath);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  s.stTarget = st;
  return fd;
}

void StartInPlace(CFileState& s, int fdTarget, bool bReadable) {
  s.mode = EMode::inPlace;
  s.fd = fdTarget;
  // Without the old bytes a failed rewrite could not be undone.
  if (!bReadable) {
    ::close(fdTarget);
    s.fd = -1;
    Throw(EACCES, s.strTarget, s.strPath);
  }
  bool bRead;
  try {
    bRead = ReadAllAt0(fdTarget, static_cast<unsigned long long>(s.stTarget.st_size), s.vecOld);
  } catch (...) {
    ::close(fdTarget);
    s.fd = -1;
    throw;
  }
  if (!bRead) {
    int nErrno = errno;
    ::close(fdTarget);
    s.fd = -1;
    Throw(nErrno, s.strTarget, s.strPath);
  }
}

void OpenForReplacing(CFileState& s) {
  struct stat st;
  bool bExists;
  s.strTarget = ResolveLinks(s.strPath, st, bExists);
  if (bExists && !S_ISREG(st.st_mode)) ThrowNotRegular(st.st_mode, s.strPath);

  int fdTarget = -1;
  bool bReadable = false;
  if (bExists) {
    fdTarget = OpenTarget(s, bReadable);
    // Other names of the file must see the new content: only a rewrite in place keeps them.
    if (s.stTarget.st_nlink > 1) {
      StartInPlace(s, fdTarget, bReadable);
      return;
    }
  }

  std::string strTemplate = TempTemplateFor(s.strTarget);
  int fdTemp;
  int nErrno = 0;
  {
    CSignalBlock block;
    do {
      fdTemp = ::mkostemp(&strTemplate[0], O_CLOEXEC);
    } while (fdTemp < 0 && errno == EINTR);
    if (fdTemp < 0)
      nErrno = errno;
    else
      s.nTempSlot = RegisterTempFile(strTemplate);
  }
  if (fdTemp < 0) {
    // The folder takes no new file, but the target itself may be written.
    if (bExists && (nErrno == EACCES || nErrno == EPERM || nErrno == EROFS)) {
      StartInPlace(s, fdTarget, bReadable);
      return;
    }
    if (fdTarget >= 0) ::close(fdTarget);
    Throw(nErrno, s.strTarget, s.strPath);
  }
  s.mode = EMode::replace;
  s.fd = fdTemp;
  s.fdTarget = fdTarget;
  s.bNewFile = !bExists;
  s.strTemp = strTemplate;
}

// Drops a replacement: the temporary file goes, the target was never touched.
void AbandonReplacement(CFileState& s) {
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  if (s.fdTarget >= 0) ::close(s.fdTarget);
  s.fdTarget = -1;
  if (!s.strTemp.empty()) {
    CSignalBlock block;
    ::unlink(s.strTemp.c_str());
    UnregisterTempFile(s.nTempSlot);
    s.nTempSlot = -1;
    s.strTemp.clear();
  }
  s.bFailed = true;
}

// Puts the old bytes back after a failed rewrite in place. Best effort: false when the old
// content could not be restored.
bool RestoreInPlace(CFileState& s) {
  bool bOk = WriteAllAt(s.fd, s.vecOld.data(), s.vecOld.size(), 0);
  bOk = ::ftruncate(s.fd, static_cast<off_t>(s.vecOld.size())) == 0 && bOk;
  return ::fsync(s.fd) == 0 && bOk;
}

[[noreturn]] void FailInPlace(CFileState& s, int nErrno, bool bTouched) {
  if (bTouched)
    RestoreInPlace(s);
  else
    ::ftruncate(s.fd, static_cast<off_t>(s.vecOld.size()));  // a reservation may have grown it
  ::close(s.fd);
  s.fd = -1;
  s.bFailed = true;
  Throw(nErrno, s.strTarget, s.strPath);
}

void CommitReplacement(CFileState& s) {
  auto fail = [&s](int nErrno) {
    AbandonReplacement(s);
    Throw(nErrno, s.strTarget, s.strPath);
  };
  mode_t mode;
  if (s.bNewFile) {
    mode = 0666 & ~CurrentUmask();
  } else {
    mode = s.stTarget.st_mode & 07777;
    // As cp -p does: set-id bits are not given to a file of another owner.
    if (!CopyOwner(s.fd, s.stTarget)) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  if (::fchmod(s.fd, mode) != 0) fail(errno);
  if (!s.bNewFile && !CopyExtendedAttributes(s.fdTarget, s.fd)) fail(errno);
  if (::fsync(s.fd) != 0) fail(errno);
  int fd = s.fd;
  s.fd = -1;
  if (!CloseChecked(fd)) fail(errno);
  {
    CSignalBlock block;
    if (::rename(s.strTemp.c_str(), s.strTarget.c_str()) != 0) fail(errno);
    UnregisterTempFile(s.nTempSlot);
    s.nTempSlot = -1;
    s.strTemp.clear();
  }
  if (s.fdTarget >= 0) ::close(s.fdTarget);
  s.fdTarget = -1;
  // The rename is durable only once the folder is. A folder that cannot be opened or synced
  // on this filesystem (EINVAL) is passed over; the new content is in place in any case.
  int fdDir = ::open(DirectoryOf(s.strTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdDir >= 0) {
    int nErrno = ::fsync(fdDir) == 0 ? 0 : errno;
    ::close(fdDir);
    if (nErrno != 0 && nErrno != EINVAL) Throw(nErrno, s.strTarget, s.strPath);
  }
}

}  // namespace

CFile::CFile(LPCSTR lpszFileName, UINT nOpenFlags) : m_pState(new CFileState) {
  m_pState->strPath = lpszFileName;
  try {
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
      if (s.fd >= 0) ::close(s.fd);
      break;
    case EMode::replace:
      if (s.fd >= 0 || !s.strTemp.empty()) AbandonReplacement(s);
      break;
    case EMode::inPlace:
      if (s.fd >= 0) {
        CSignalBlock block;
        RestoreInPlace(s);
        ::close(s.fd);
      }
      break;
  }
  delete m_pState;
}

DWORD CFile::GetLength() const {
  unsigned long long qwLength = m_pState->qwWritten;
  if (m_pState->mode == EMode::read) {
    struct stat st;
    if (::fstat(m_pState->fd, &st) != 0) Throw(errno, m_pState->strPath, m_pState->strPath);
    qwLength = static_cast<unsigned long long>(st.st_size);
  }
  return qwLength >= 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<DWORD>(qwLength);
}

DWORD CFile::ReadHuge(LPVOID lpBuffer, DWORD dwCount) {
  char* lpDest = static_cast<char*>(lpBuffer);
  DWORD dwDone = 0;
  while (dwDone < dwCount) {
    ssize_t n = ::read(m_pState->fd, lpDest + dwDone, dwCount - dwDone);
    if (n < 0) {
      if (errno == EINTR) continue;
      int nErrno = errno;
      throw CFileException(nErrno == EIO ? CFileException::hardIO : CFileException::generic, nErrno,
                           CString(m_pState->strPath.c_str()));
    }
    if (n == 0) break;
    dwDone += static_cast<DWORD>(n);
  }
  return dwDone;
}

void CFile::WriteHuge(LPCVOID lpBuffer, DWORD dwCount) {
  CFileState& s = *m_pState;
  const char* lpData = static_cast<const char*>(lpBuffer);
  if (s.fd < 0 || s.mode == EMode::read) Throw(EBADF, s.strPath, s.strPath);
  if (s.mode == EMode::replace) {
    if (!WriteAll(s.fd, lpData, dwCount)) {
      int nErrno = errno;
      AbandonReplacement(s);
      Throw(nErrno, s.strTarget, s.strPath);
    }
    s.qwWritten += dwCount;
    return;
  }
  // In place: no signal may stop the rewrite half way; a failure puts the old bytes back.
  CSignalBlock block;
  unsigned long long qwEnd = s.qwWritten + dwCount;
  if (dwCount > 0) {
    int nErrno = ::posix_fallocate(s.fd, 0, static_cast<off_t>(qwEnd));
    if (nErrno != 0) FailInPlace(s, nErrno, s.qwWritten > 0);
  }
  if (!WriteAllAt(s.fd, lpData, dwCount, static_cast<off_t>(s.qwWritten)))
    FailInPlace(s, errno, true);
  if (::ftruncate(s.fd, static_cast<off_t>(qwEnd)) != 0) FailInPlace(s, errno, true);
  s.qwWritten = qwEnd;
}

void CFile::Close() {
  CFileState& s = *m_pState;
  if (s.bFailed) throw CFileException(CFileException::generic, EBADF, CString(s.strPath.c_str()));
  if (s.fd < 0) return;
  switch (s.mode) {
    case EMode::read: {
      int fd = s.fd;
      s.fd = -1;
      if (!CloseChecked(fd)) Throw(errno, s.strPath, s.strPath);
      break;
    }
    case EMode::replace:
      CommitReplacement(s);
      break;
    case EMode::inPlace: {
      CSignalBlock block;
      if (::ftruncate(s.fd, static_cast<off_t>(s.qwWritten)) != 0) FailInPlace(s, errno, true);
      if (::fsync(s.fd) != 0) FailInPlace(s, errno, true);
      int fd = s.fd;
      s.fd = -1;
      if (!CloseChecked(fd)) Throw(errno, s.strTarget, s.strPath);
      break;
    }
  }
}
