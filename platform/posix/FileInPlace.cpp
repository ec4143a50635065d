// The rewrite in place, for a target with several hard links or in a folder that takes no new
// file: the old text goes to a journal first (or, where no journal can be made, stays in
// memory), the new length is reserved before a byte is overwritten, and the old text goes
// back when a write fails. A run that dies half way leaves the journal to the next run.
#include "platform/posix/FileInPlace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/FileSupport.h"
#include "platform/posix/FileViews.h"
#include "platform/posix/Journal.h"
#include "platform/posix/Signals.h"

namespace {

// Puts the old text back after a failed rewrite; false when it could not be restored.
bool RestoreInPlace(CFileState& s) {
  if (s.fdJournal >= 0) return RestoreFromJournal(s);
  bool bOk = WriteAllAt(s.fd, s.vecOld.data(), s.vecOld.size(), 0);
  bOk =
      RetryOnEintr([&s] { return ::ftruncate(s.fd, static_cast<off_t>(s.vecOld.size())); }) == 0 &&
      bOk;
  return SyncChecked(s.fd) && bOk;
}

// Ends a rewrite that failed or was dropped: the target gets its old text back and the
// journal goes, unless the old text could not be put back, when it stays for the next run.
void UndoInPlace(CFileState& s, bool bTouched) {
  bool bRestored = bTouched ? RestoreInPlace(s)
                            // Nothing was overwritten, but a reservation may have grown the file.
                            : RetryOnEintr([&s] {
                                return ::ftruncate(s.fd, static_cast<off_t>(s.qwOldLength));
                              }) == 0;
  if (s.fdJournal >= 0) {
    if (bRestored) {
      RemoveJournal(s);
    } else {
      ::close(s.fdJournal);
      s.fdJournal = -1;
    }
  }
  ::close(s.fd);
  s.fd = -1;
}

[[noreturn]] void FailInPlace(CFileState& s, int nErrno, bool bTouched) {
  UndoInPlace(s, bTouched);
  s.bFailed = true;
  Throw(nErrno, s.strTarget, s.strPath);
}

}  // namespace

void StartInPlace(CFileState& s, int fdTarget, bool bReadable) {
  s.mode = EMode::inPlace;
  s.fd = fdTarget;
  // A text mapped from the file keeps its bytes while they are overwritten.
  PrivatizeViews(s.stTarget);
  BeginSave();
  s.bSaveOpen = true;
  // Without the old bytes a failed rewrite could not be undone.
  if (!bReadable) {
    ::close(fdTarget);
    s.fd = -1;
    Throw(EACCES, s.strTarget, s.strPath);
  }
  s.qwOldLength = static_cast<unsigned long long>(s.stTarget.st_size);
  bool bRead;
  try {
    bRead = WriteJournal(s) || ReadAllAt0(fdTarget, s.qwOldLength, s.vecOld);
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
  if (s.fdJournal < 0) s.qwOldLength = s.vecOld.size();
}

void WriteInPlace(CFileState& s, const char* lpData, DWORD dwCount) {
  // No signal may stop the rewrite half way in this thread; a failure puts the old text back.
  CSignalBlock block;
  unsigned long long qwEnd = s.qwWritten + dwCount;
  if (dwCount > 0) {
    int nErrno;
    do {
      nErrno = ::posix_fallocate(s.fd, 0, static_cast<off_t>(qwEnd));
    } while (nErrno == EINTR);
    if (nErrno != 0) FailInPlace(s, nErrno, s.qwWritten > 0);
  }
  if (!WriteAllAt(s.fd, lpData, dwCount, static_cast<off_t>(s.qwWritten)))
    FailInPlace(s, errno, true);
  if (RetryOnEintr([&] { return ::ftruncate(s.fd, static_cast<off_t>(qwEnd)); }) != 0)
    FailInPlace(s, errno, true);
  s.hashNew.Add(lpData, dwCount);
  s.qwWritten = qwEnd;
}

void CloseInPlace(CFileState& s) {
  CSignalBlock block;
  if (RetryOnEintr([&s] { return ::ftruncate(s.fd, static_cast<off_t>(s.qwWritten)); }) != 0)
    FailInPlace(s, errno, true);
  // The journal says the new text is complete before the target is made durable: a run that
  // finds it then keeps a target that holds that text whole, and restores any other.
  if (s.fdJournal >= 0 && !CompleteJournal(s)) FailInPlace(s, errno, true);
  if (!SyncChecked(s.fd)) FailInPlace(s, errno, true);
  int fd = s.fd;
  s.fd = -1;
  if (s.fdJournal >= 0) RemoveJournal(s);
  if (!CloseChecked(fd)) Throw(errno, s.strTarget, s.strPath);
}

void DropInPlace(CFileState& s) {
  CSignalBlock block;
  UndoInPlace(s, true);
}
