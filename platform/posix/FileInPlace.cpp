// The rewrite in place, for a target with several hard links or in a folder that takes no new
// file: the new length is reserved first, and the old bytes go back when a write fails.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/FileInternal.h"

namespace {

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

}  // namespace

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

void WriteInPlace(CFileState& s, const char* lpData, DWORD dwCount) {
  // No signal may stop the rewrite half way; a failure puts the old bytes back.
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

void CloseInPlace(CFileState& s) {
  CSignalBlock block;
  if (::ftruncate(s.fd, static_cast<off_t>(s.qwWritten)) != 0) FailInPlace(s, errno, true);
  if (::fsync(s.fd) != 0) FailInPlace(s, errno, true);
  int fd = s.fd;
  s.fd = -1;
  if (!CloseChecked(fd)) Throw(errno, s.strTarget, s.strPath);
}

void DropInPlace(CFileState& s) {
  CSignalBlock block;
  RestoreInPlace(s);
  ::close(s.fd);
}
