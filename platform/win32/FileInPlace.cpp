// The rewrite in place, for a target with several hard links or in a folder that takes no new
// file: the old text goes to a journal first (a rewrite with no journal is refused), the new
// text's length and hash are recorded in it and the new length reserved before a byte is
// overwritten, and the old text goes back when a write fails. The journal stays open, shared
// with nobody, from the start of the rewrite to its end. A run that dies half way leaves the
// journal to the next run. Ctrl-C waits until the rewrite is whole (g_cleanupMutex).
#include "platform/win32/FileInPlace.h"

#include <windows.h>

#include <mutex>

#include "platform/win32/FileSupport.h"
#include "platform/win32/Journal.h"
#include "platform/win32/Signals.h"

namespace {

// Puts the old bytes back after a failed rewrite in place. Best effort: false when the old
// content could not be restored, and the journal then stays for the next open to try again.
bool RestoreInPlace(CFileState& s) {
  bool bOk = WriteAllAt(s.hFile, s.vecOld.data(), s.vecOld.size(), 0);
  bOk = SetLength(s.hFile, s.vecOld.size()) && bOk;
  bOk = FlushFile(s.hFile) && bOk;
  return bOk;
}

// Ends a rewrite that failed or was dropped: the journal goes once the old text is back.
void UndoInPlace(CFileState& s, bool bTouched) {
  // Nothing was overwritten, but a reservation may have grown the file.
  bool bRestored = bTouched ? RestoreInPlace(s) : SetLength(s.hFile, s.vecOld.size());
  if (!bRestored) bRestored = RestoreInPlace(s);
  try {
    if (bRestored) RemoveJournal(s);
  } catch (const CFileException&) {
    // Said already; the failure that brought the rewrite here is the one raised.
  }
  CloseJournal(s);
  ::CloseHandle(s.hFile);
  s.hFile = INVALID_HANDLE_VALUE;
}

[[noreturn]] void FailInPlace(CFileState& s, DWORD dwError, bool bTouched) {
  UndoInPlace(s, bTouched);
  s.bFailed = true;
  Throw(dwError, s.wstrTarget, s.strPath);
}

}  // namespace

void StartInPlace(CFileState& s, HANDLE hTarget, const BY_HANDLE_FILE_INFORMATION& info) {
  s.mode = EMode::inPlace;
  s.hFile = hTarget;
  unsigned long long qwSize =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  try {
    if (!ReadAllAt0(hTarget, qwSize, s.vecOld)) Throw(::GetLastError(), s.wstrTarget, s.strPath);
    s.qwTargetLength = s.vecOld.size();
    // Without the old text on disk, a run killed half way would leave a mix: nothing starts.
    WriteJournal(s, info);
  } catch (...) {
    ::CloseHandle(hTarget);
    s.hFile = INVALID_HANDLE_VALUE;
    throw;
  }
}

void WriteInPlace(CFileState& s, const char* lpData, DWORD dwCount) {
  std::lock_guard<std::mutex> lock(g_cleanupMutex);
  unsigned long long qwEnd = s.qwWritten + dwCount;
  CTextHash hash = s.hashNew;
  hash.Add(lpData, dwCount);
  if (!RecordNewText(s, qwEnd, hash.Value(), false))
    FailInPlace(s, ::GetLastError(), s.qwWritten > 0);
  s.bRecorded = true;
  // The piece's length is reserved first, so that a full disk fails before a byte is
  // overwritten; the old text past it stays until Close cuts the target to the new length.
  if (qwEnd > s.qwTargetLength) {
    if (!SetLength(s.hFile, qwEnd)) FailInPlace(s, ::GetLastError(), s.qwWritten > 0);
    s.qwTargetLength = qwEnd;
  }
  if (!WriteAllAt(s.hFile, lpData, dwCount, s.qwWritten)) FailInPlace(s, ::GetLastError(), true);
  s.hashNew = hash;
  s.qwWritten = qwEnd;
}

void CloseInPlace(CFileState& s) {
  std::lock_guard<std::mutex> lock(g_cleanupMutex);
  // An empty new text cuts the target: that too is recorded first.
  if (!s.bRecorded && !RecordNewText(s, 0, s.hashNew.Value(), false))
    FailInPlace(s, ::GetLastError(), false);
  if (!SetLength(s.hFile, s.qwWritten)) FailInPlace(s, ::GetLastError(), true);
  // Complete only once the target holds the new text durably.
  if (!FlushFile(s.hFile)) FailInPlace(s, ::GetLastError(), true);
  if (!RecordNewText(s, s.qwWritten, s.hashNew.Value(), true))
    FailInPlace(s, ::GetLastError(), true);
  HANDLE h = s.hFile;
  s.hFile = INVALID_HANDLE_VALUE;
  // The journal goes while the target's handle, and with it the save's lock, is still held.
  try {
    RemoveJournal(s);
  } catch (...) {
    ::CloseHandle(h);
    throw;
  }
  if (!::CloseHandle(h)) Throw(::GetLastError(), s.wstrTarget, s.strPath);
}

void DropInPlace(CFileState& s) {
  std::lock_guard<std::mutex> lock(g_cleanupMutex);
  UndoInPlace(s, true);
}
