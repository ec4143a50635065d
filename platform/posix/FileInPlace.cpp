// The rewrite in place, for a target with several hard links or in a folder that takes no new
// file: the old text goes to a journal first (a rewrite with no journal is refused), the new
// text's length and hash are recorded in it and the new length reserved before a byte is
// overwritten, and the old text goes back when a write fails. A run that dies half way leaves
// the journal to the next run.
#include "platform/posix/FileInPlace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/FileSupport.h"
#include "platform/posix/FileViews.h"
#include "platform/posix/Journal.h"
#include "platform/posix/Signals.h"

namespace {

// Ends a rewrite that failed or was dropped: the target gets its old text back and the
// journal goes, unless the old text could not be put back, when it stays for the next run.
void UndoInPlace(CFileState& s, bool bTouched) {
  bool bRestored = bTouched ? RestoreFromJournal(s)
                            // Nothing was overwritten, but a reservation may have grown the file.
                            : RetryOnEintr([&s] {
                                return ::ftruncate(s.fd, static_cast<off_t>(s.qwOldLength));
                              }) == 0;
  if (bRestored) {
    try {
      RemoveJournal(s);
    } catch (const CFileException&) {
      // Said already; the failure that brought the rewrite here is the one raised.
    }
  } else {
    ::close(s.fdJournal);
    s.fdJournal = -1;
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
  s.qwTargetLength = s.qwOldLength;
  try {
    WriteJournal(s);
  } catch (...) {
    ::close(fdTarget);
    s.fd = -1;
    throw;
  }
}

void WriteInPlace(CFileState& s, const char* lpData, DWORD dwCount) {
  // No signal may stop the rewrite half way in this thread; a failure puts the old text back.
  CSignalBlock block;
  unsigned long long qwEnd = s.qwWritten + dwCount;
  CTextHash hash = s.hashNew;
  hash.Add(lpData, dwCount);
  if (!RecordNewTextInJournal(s, qwEnd, hash.Value())) FailInPlace(s, errno, s.qwWritten > 0);
  s.bRecorded = true;
  // The piece's length is reserved before it overwrites a byte; the old text past it stays until
  // Close cuts the target to the new length.
  if (qwEnd > s.qwTargetLength) {
    int nErrno;
    do {
      nErrno = ::posix_fallocate(s.fd, 0, static_cast<off_t>(qwEnd));
    } while (nErrno == EINTR);
    if (nErrno != 0) FailInPlace(s, nErrno, s.qwWritten > 0);
    s.qwTargetLength = qwEnd;
  }
  if (!WriteAllAt(s.fd, lpData, dwCount, static_cast<off_t>(s.qwWritten)))
    FailInPlace(s, errno, true);
  s.hashNew = hash;
  s.qwWritten = qwEnd;
}

void CloseInPlace(CFileState& s) {
  CSignalBlock block;
  // An empty new text cuts the target: that too is recorded first.
  if (!s.bRecorded && !RecordNewTextInJournal(s, 0, s.hashNew.Value()))
    FailInPlace(s, errno, false);
  if (RetryOnEintr([&s] { return ::ftruncate(s.fd, static_cast<off_t>(s.qwWritten)); }) != 0)
    FailInPlace(s, errno, true);
  // The journal says the new text is complete only once the target holds it durably: a run
  // that finds a complete journal then knows any other text for a later change.
  if (!SyncChecked(s.fd)) FailInPlace(s, errno, true);
  if (!CompleteJournal(s)) FailInPlace(s, errno, true);
  int fd = s.fd;
  s.fd = -1;
  bool bClosed = CloseChecked(fd);
  int nErrno = errno;
  RemoveJournal(s);
  if (!bClosed) Throw(nErrno, s.strTarget, s.strPath);
}

void DropInPlace(CFileState& s) {
  CSignalBlock block;
  UndoInPlace(s, true);
}
