// Errors, paths and whole-range reads and writes shared by the POSIX file layer.
#include "platform/posix/FileSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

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

[[noreturn]] void ThrowChanged(const std::string& strPath) {
  throw CFileException(CFileException::sharingViolation, -1, CString(strPath.c_str()));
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

bool WriteStartingWriteback(int fd, const char* lpData, unsigned long long qwCount,
                            unsigned long long qwOffset) {
  // The disk starts on each written chunk while the next one is copied, so that the fsync that
  // follows waits for the last chunks only. A hint: its failure changes nothing, and the fsync
  // reports any error of the writes.
  const unsigned long long kChunk = 8ull << 20;
  while (qwCount > 0) {
    unsigned long long qwChunk = qwCount < kChunk ? qwCount : kChunk;
    if (!WriteAll(fd, lpData, qwChunk)) return false;
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(fd, static_cast<off_t>(qwOffset), static_cast<off_t>(qwChunk),
                      SYNC_FILE_RANGE_WRITE);
#endif
    lpData += qwChunk;
    qwOffset += qwChunk;
    qwCount -= qwChunk;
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

bool CloseChecked(int fd) { return ::close(fd) == 0 || errno == EINTR; }

bool SyncChecked(int fd) {
  return RetryOnEintr([fd] { return ::fsync(fd); }) == 0;
}

namespace {

// Syncs fd, a folder open for reading; one its filesystem cannot sync (EINVAL) counts as synced.
int SyncFolderErrno(int fd) {
  int nErrno = SyncChecked(fd) ? 0 : errno;
  return nErrno == EINVAL ? 0 : nErrno;
}

}  // namespace

int SyncAndCloseFolder(int fd) {
  int nErrno = SyncFolderErrno(fd);
  ::close(fd);
  return nErrno;
}

int SyncFolder(int fdDir, bool bReadable) {
  if (bReadable) return SyncFolderErrno(fdDir);
  int fd =
      RetryOnEintr([fdDir] { return ::openat(fdDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  return fd < 0 ? 0 : SyncAndCloseFolder(fd);
}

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
