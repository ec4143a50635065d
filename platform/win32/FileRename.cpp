// Putting a finished temporary file in its target's place (see FileRename.h) with one rename,
// MoveFileExW with REPLACE_EXISTING | WRITE_THROUGH, which the system makes whole or not at all.
// ReplaceFileW is not used: it moves the target away to a name of its own before it moves the
// new file in, and a run ended between the two leaves no file under the target's name (Wine
// shows it; Windows documents the same state for its ERROR_UNABLE_TO_MOVE_REPLACEMENT_2). What
// ReplaceFileW would carry over is given to the temporary file first: the target's attributes,
// its creation time, its access list and its alternate data streams.
#include "platform/win32/FileRename.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/FileSupport.h"
#include "platform/win32/Signals.h"

namespace {

// Whether the target's name still refers to the file opened (or, for a new file, to nothing).
bool NameStillRefersTo(const CFileState& s) {
  HANDLE h =
      ::CreateFileW(s.wstrTarget.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return s.bNewFile;
  BY_HANDLE_FILE_INFORMATION info;
  bool bSame =
      !s.bNewFile && ::GetFileInformationByHandle(h, &info) && SameFile(info, s.infoTarget);
  ::CloseHandle(h);
  return bSame;
}

// The target's access list (DACL), best effort: a file system without one has nothing to give.
void CopyAccessList(const std::wstring& wstrFrom, const std::wstring& wstrTo) {
  DWORD dwNeeded = 0;
  ::GetFileSecurityW(wstrFrom.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &dwNeeded);
  if (dwNeeded == 0) return;
  std::vector<char> vecDescriptor(dwNeeded);
  if (::GetFileSecurityW(wstrFrom.c_str(), DACL_SECURITY_INFORMATION, vecDescriptor.data(),
                         dwNeeded, &dwNeeded))
    ::SetFileSecurityW(wstrTo.c_str(), DACL_SECURITY_INFORMATION, vecDescriptor.data());
}

// The target's alternate data streams ("Foo.h:Zone.Identifier:$DATA"), written into the
// temporary file's. False (GetLastError) when one that exists cannot be copied.
bool CopyAlternateStreams(const std::wstring& wstrFrom, const std::wstring& wstrTo) {
  WIN32_FIND_STREAM_DATA data;
  HANDLE hFind = ::FindFirstStreamW(wstrFrom.c_str(), FindStreamInfoStandard, &data, 0);
  if (hFind == INVALID_HANDLE_VALUE) return true;  // none, or no streams on this file system
  bool bOk = true;
  do {
    const std::wstring wstrStream = data.cStreamName;  // ":NAME:$DATA", or "::$DATA" itself
    if (wstrStream == L"::$DATA") continue;
    bOk = ::CopyFileW((wstrFrom + wstrStream).c_str(), (wstrTo + wstrStream).c_str(), FALSE) != 0;
  } while (bOk && ::FindNextStreamW(hFind, &data));
  DWORD dwError = ::GetLastError();
  ::FindClose(hFind);
  ::SetLastError(dwError);
  return bOk;
}

// MoveFileExW, tried again for a while when the target is open elsewhere: a file that another
// program (a run looking the name up, an indexer, a virus scanner) holds open for a moment
// cannot be replaced meanwhile.
bool MoveWaitingForOpeners(const std::wstring& wstrFrom, const std::wstring& wstrTo,
                           DWORD dwFlags) {
  DWORD dwPause = 1;
  for (DWORD dwWaited = 0;; dwWaited += dwPause, dwPause = dwPause < 64 ? dwPause * 2 : 100) {
    if (::MoveFileExW(wstrFrom.c_str(), wstrTo.c_str(), dwFlags)) return true;
    DWORD dwError = ::GetLastError();
    if ((dwError != ERROR_ACCESS_DENIED && dwError != ERROR_SHARING_VIOLATION) || dwWaited >= 2000)
      return false;
    ::Sleep(dwPause);
    ::SetLastError(dwError);
  }
}

}  // namespace

void AbandonReplacement(CFileState& s) {
  if (s.hFile != INVALID_HANDLE_VALUE) ::CloseHandle(s.hFile);
  s.hFile = INVALID_HANDLE_VALUE;
  if (s.hTarget != INVALID_HANDLE_VALUE) ::CloseHandle(s.hTarget);
  s.hTarget = INVALID_HANDLE_VALUE;
  if (!s.wstrTemp.empty()) {
    RemoveTempFile(s.wstrTemp);
    s.wstrTemp.clear();
  }
  s.bFailed = true;
}

void FinishReplacementFile(CFileState& s) {
  auto fail = [&s](DWORD dwError) {
    AbandonReplacement(s);
    Throw(dwError, s.wstrTarget, s.strPath);
  };
  if (!s.bNewFile && !::SetFileTime(s.hFile, &s.infoTarget.ftCreationTime, nullptr, nullptr))
    fail(::GetLastError());
  if (!FlushFile(s.hFile)) fail(::GetLastError());
  HANDLE h = s.hFile;
  s.hFile = INVALID_HANDLE_VALUE;
  if (!::CloseHandle(h)) fail(::GetLastError());
  if (!s.bNewFile) {
    CopyAccessList(s.wstrTarget, s.wstrTemp);
    if (!CopyAlternateStreams(s.wstrTarget, s.wstrTemp)) fail(::GetLastError());
  }
  if (s.dwAttributes != 0 && !::SetFileAttributesW(s.wstrTemp.c_str(), s.dwAttributes))
    fail(::GetLastError());
}

void RenameReplacement(CFileState& s) {
  DWORD dwError = 0;
  bool bChanged = false;
  {
    std::lock_guard<std::mutex> lock(g_cleanupMutex);
    // The target's handle goes first: a file still open is not replaced.
    if (s.hTarget != INVALID_HANDLE_VALUE) ::CloseHandle(s.hTarget);
    s.hTarget = INVALID_HANDLE_VALUE;
    bChanged = !NameStillRefersTo(s);
    // A new file takes no name that exists by now.
    DWORD dwFlags = MOVEFILE_WRITE_THROUGH | (s.bNewFile ? 0 : MOVEFILE_REPLACE_EXISTING);
    if (!bChanged && !MoveWaitingForOpeners(s.wstrTemp, s.wstrTarget, dwFlags)) {
      dwError = ::GetLastError();
      bChanged = dwError == ERROR_ALREADY_EXISTS || dwError == ERROR_FILE_EXISTS;
    }
    if (bChanged || dwError != 0) {
      ::DeleteFileW(s.wstrTemp.c_str());
      s.bFailed = true;
    }
    ForgetTempFile(s.wstrTemp);
    s.wstrTemp.clear();
  }
  if (bChanged) ThrowChanged(s.strPath);
  if (dwError != 0) Throw(dwError, s.wstrTarget, s.strPath);
}

void PutReplacementInPlace(CFileState& s) {
  FinishReplacementFile(s);
  RenameReplacement(s);
}
