/*
 * Implements CFile over POSIX descriptors. The constructor opens the file and accepts only a
 * regular one, the read and write calls loop until the whole count is moved, and Close gives the
 * descriptor back. The state behind m_pState carries the descriptor and the path, which later
 * failures put into their exceptions. Most system errors go through Throw, which has CauseOf turn
 * errno into one of the causes callers tell apart.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

struct CFile::CState {
  int fd = -1;
  bool bWrite = false;
  std::string strPath;
};

namespace {

// Tells a missing file from a missing directory: ENOENT is fileNotFound only when the
// directory that should hold the file exists.
int CauseOf(int nErrno, const std::string& strPath) {
  switch (nErrno) {
    case ENOENT: {
      std::string::size_type nSlash = strPath.rfind('/');
      // A name without a slash lies in the current directory, so no folder on its path can be
      // missing.
      if (nSlash == std::string::npos) return CFileException::fileNotFound;
      // For "/Foo.h" the slash is at 0 and the part before it would be empty, so the root is named
      // outright.
      std::string strDir = nSlash == 0 ? "/" : strPath.substr(0, nSlash);
      struct stat st;
      if (::stat(strDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return CFileException::fileNotFound;
      return CFileException::badPath;
    }
    case ENOTDIR:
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
    default:
      return CFileException::generic;
  }
}

// The error number comes by value because the stat in CauseOf may overwrite errno before the
// exception is built.
[[noreturn]] void Throw(int nErrno, const std::string& strPath) {
  throw CFileException(CauseOf(nErrno, strPath), nErrno, CString(strPath.c_str()));
}

}  // namespace

CString CFileException::GetReason() const {
  if (m_lOsError > 0) return CString(std::strerror(static_cast<int>(m_lOsError)));
  switch (m_cause) {
    case fileNotFound: return "file not found";
    case badPath: return "path not found";
    case accessDenied: return "access denied";
    case diskFull: return "disk full";
    default: return "file error";
  }
}

CFile::CFile(LPCSTR lpszFileName, UINT nOpenFlags) : m_pState(new CState) {
  m_pState->strPath = lpszFileName;
  m_pState->bWrite = (nOpenFlags & modeWrite) != 0;
  // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer before the file's type
  // could be checked.
  int nFlags = m_pState->bWrite ? (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC)
                                : (O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int fd;
  do {
    fd = ::open(lpszFileName, nFlags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved first, since the calls that follow may change errno. The state is deleted by hand
    // because a constructor that throws never reaches the destructor.
    int nErrno = errno;
    delete m_pState;
    Throw(nErrno, lpszFileName);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int nErrno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    delete m_pState;
    throw CFileException(CFileException::generic, nErrno, CString(lpszFileName));
  }
  m_pState->fd = fd;
}

CFile::~CFile() {
  if (m_pState->fd >= 0) ::close(m_pState->fd);
  delete m_pState;
}

DWORD CFile::GetLength() const {
  struct stat st;
  if (::fstat(m_pState->fd, &st) != 0) Throw(errno, m_pState->strPath);
  // A longer file reports the largest DWORD instead of a length cut to its low 32 bits.
  if (static_cast<unsigned long long>(st.st_size) >= 0xFFFFFFFFull) return 0xFFFFFFFF;
  return static_cast<DWORD>(st.st_size);
}

DWORD CFile::ReadHuge(LPVOID lpBuffer, DWORD dwCount) {
  char* p = static_cast<char*>(lpBuffer);
  DWORD dwDone = 0;
  while (dwDone < dwCount) {
    // One read may return less than asked for, so the loop goes on from dwDone; only a return of 0
    // means the end of the file.
    ssize_t n = ::read(m_pState->fd, p + dwDone, dwCount - dwDone);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CFileException(CFileException::hardIO, errno, CString(m_pState->strPath.c_str()));
    }
    if (n == 0) break;
    dwDone += static_cast<DWORD>(n);
  }
  return dwDone;
}

void CFile::WriteHuge(LPCVOID lpBuffer, DWORD dwCount) {
  const char* p = static_cast<const char*>(lpBuffer);
  DWORD dwDone = 0;
  while (dwDone < dwCount) {
    // A write may take only part of the bytes; the next one starts after those already taken.
    ssize_t n = ::write(m_pState->fd, p + dwDone, dwCount - dwDone);
    if (n < 0) {
      if (errno == EINTR) continue;
      Throw(errno, m_pState->strPath);
    }
    dwDone += static_cast<DWORD>(n);
  }
}

void CFile::Close() {
  int fd = m_pState->fd;
  // Cleared before closing, so that neither the destructor nor a second Close closes a number that
  // may by then belong to another file, even when this close fails.
  m_pState->fd = -1;
  if (fd >= 0 && ::close(fd) != 0) Throw(errno, m_pState->strPath);
}
