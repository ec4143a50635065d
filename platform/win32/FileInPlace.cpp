// The rewrite in place, for a target with several hard links or in a folder that takes no new
// file: the old text goes to a journal first, the new length is reserved before a byte is
// overwritten, and the old text goes back when a write fails. A run that dies half way leaves
// the journal to the next run. Ctrl-C waits until the rewrite is whole (g_cleanupMutex).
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
  if (bOk) RemoveJournal(s.wstrJournal);
  return bOk;
}

[[noreturn]] void FailInPlace(CFileState& s, DWORD dwError, bool bTouched) {
  if (bTouched || !SetLength(s.hFile, s.vecOld.size()))  // a reservation may have grown it
    RestoreInPlace(s);
  else
    RemoveJournal(s.wstrJournal);
  ::CloseHandle(s.hFile);
  s.hFile = INVALID_HANDLE_VALUE;
  s.bFailed = true;
  Throw(dwError, s.wstrTarget, s.strPath);
}

}  // namespace

void StartInPlace(CFileState& s, HANDLE hTarget, const BY_HANDLE_FILE_INFORMATION& info) {
  s.mode = EMode::inPlace;
  s.hFile = hTarget;
  unsigned long long qwSize =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  bool bRead;
  try {
    bRead = ReadAllAt0(hTarget, qwSize, s.vecOld);
  } catch (...) {
    ::CloseHandle(hTarget);
    s.hFile = INVALID_HANDLE_VALUE;
    throw;
  }
  // Without the old text on disk, a run killed half way would leave a mix: nothing starts.
  if (!bRead || !WriteJournal(s.wstrTarget, info, s.vecOld, s.wstrJournal)) {
    DWORD dwError = ::GetLastError();
    ::CloseHandle(hTarget);
    s.hFile = INVALID_HANDLE_VALUE;
    Throw(dwError, s.wstrTarget, s.strPath);
  }
}

void WriteInPlace(CFileState& s, const char* lpData, DWORD dwCount) {
  std::lock_guard<std::mutex> lock(g_cleanupMutex);
  unsigned long long qwEnd = s.qwWritten + dwCount;
  // The new length is reserved first, so that a full disk fails before a byte is overwritten.
  if (dwCount > 0 && qwEnd > s.vecOld.size() && !SetLength(s.hFile, qwEnd))
    FailInPlace(s, ::GetLastError(), s.qwWritten > 0);
  if (!WriteAllAt(s.hFile, lpData, dwCount, s.qwWritten)) FailInPlace(s, ::GetLastError(), true);
  if (!SetLength(s.hFile, qwEnd)) FailInPlace(s, ::GetLastError(), true);
  s.qwWritten = qwEnd;
}

void CloseInPlace(CFileState& s) {
  std::lock_guard<std::mutex> lock(g_cleanupMutex);
  if (!SetLength(s.hFile, s.qwWritten)) FailInPlace(s, ::GetLastError(), true);
  if (!FlushFile(s.hFile)) FailInPlace(s, ::GetLastError(), true);
  RemoveJournal(s.wstrJournal);
  HANDLE h = s.hFile;
  s.hFile = INVALID_HANDLE_VALUE;
  if (!::CloseHandle(h)) Throw(::GetLastError(), s.wstrTarget, s.strPath);
}

void DropInPlace(CFileState& s) {
  std::lock_guard<std::mutex> lock(g_cleanupMutex);
  RestoreInPlace(s);
  ::CloseHandle(s.hFile);
}
