// Putting a finished temporary file in its target's place (see FileRename.h). ReplaceFileW
// keeps the target's attributes, ACLs and alternate data streams; MoveFileExW with
// REPLACE_EXISTING | WRITE_THROUGH stands in where ReplaceFileW cannot apply.
#include "platform/win32/FileRename.h"

#include <windows.h>

#include <mutex>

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
  if (!FlushFile(s.hFile)) fail(::GetLastError());
  HANDLE h = s.hFile;
  s.hFile = INVALID_HANDLE_VALUE;
  if (!::CloseHandle(h)) fail(::GetLastError());
  if (s.dwAttributes != 0 && !::SetFileAttributesW(s.wstrTemp.c_str(), s.dwAttributes))
    fail(::GetLastError());
}

void RenameReplacement(CFileState& s) {
  DWORD dwError = 0;
  bool bChanged = false;
  {
    std::lock_guard<std::mutex> lock(g_cleanupMutex);
    // The target's handle goes first: ReplaceFileW opens the file itself to take its place.
    if (s.hTarget != INVALID_HANDLE_VALUE) ::CloseHandle(s.hTarget);
    s.hTarget = INVALID_HANDLE_VALUE;
    bChanged = !NameStillRefersTo(s);
    bool bDone = !bChanged && !s.bNewFile &&
                 ::ReplaceFileW(s.wstrTarget.c_str(), s.wstrTemp.c_str(), nullptr,
                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    // Without a backup name, a ReplaceFileW that failed leaves the temporary file under its
    // own name: the plain rename still applies. A new file takes no name that exists by now.
    DWORD dwFlags = MOVEFILE_WRITE_THROUGH | (s.bNewFile ? 0 : MOVEFILE_REPLACE_EXISTING);
    if (!bChanged && !bDone && !::MoveFileExW(s.wstrTemp.c_str(), s.wstrTarget.c_str(), dwFlags)) {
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
