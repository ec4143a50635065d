// The safe replacement: a temporary file beside the target is written, flushed with
// FlushFileBuffers, takes the target's attributes and is put in place with ReplaceFileW (or
// MoveFileExW where ReplaceFileW cannot apply), after checking that the target's name still
// refers to the file that was opened.
#include <windows.h>

#include <mutex>
#include <string>

#include "platform/win32/FileInternal.h"
#include "platform/win32/Wide.h"

namespace {

// The attributes a replacement takes over from its target, whatever ReplaceFileW keeps itself.
const DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A new temporary file beside the target: ".Foo.h.pelmoric-XXXXXX".
HANDLE CreateTempFile(const std::wstring& wstrTarget, std::wstring& wstrTemp, DWORD& dwError) {
  std::wstring::size_type nSlash = wstrTarget.find_last_of(L"\\/");
  std::wstring wstrFolder = wstrTarget.substr(0, nSlash + 1);
  std::wstring wstrName = wstrTarget.substr(nSlash + 1);
  static unsigned long long s_qwCounter = 0;
  for (int nTry = 0; nTry < 100; ++nTry) {
    unsigned long long qwRandom = (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32) ^
                                  ::GetTickCount64() ^ (++s_qwCounter * 0x9E3779B97F4A7C15ull);
    wchar_t wszSuffix[7];
    const wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < 6; ++i) {
      wszSuffix[i] = kLetters[qwRandom % 36];
      qwRandom /= 36;
    }
    wszSuffix[6] = L'\0';
    wstrTemp = wstrFolder + L"." + wstrName + kTempInfix + wszSuffix;
    HANDLE h = ::CreateFileW(wstrTemp.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    dwError = ::GetLastError();
    if (dwError != ERROR_FILE_EXISTS && dwError != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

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

void OpenForReplacing(CFileState& s) {
  std::wstring wstrPath = LongPathFrom(s.strPath);
  DWORD dwAttributes = ::GetFileAttributesW(wstrPath.c_str());
  bool bExists = dwAttributes != INVALID_FILE_ATTRIBUTES;
  if (!bExists) {
    DWORD dwError = ::GetLastError();
    if (dwError != ERROR_FILE_NOT_FOUND) Throw(dwError, wstrPath, s.strPath);
    // A missing folder: the new file could not be made either.
    if (!IsFolder(FolderOf(wstrPath))) Throw(ERROR_PATH_NOT_FOUND, wstrPath, s.strPath);
  }
  if (bExists && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) ThrowNotRegular(s.strPath);
  // A read-only file is not replaced behind its owner's back.
  if (bExists && (dwAttributes & FILE_ATTRIBUTE_READONLY))
    Throw(ERROR_ACCESS_DENIED, wstrPath, s.strPath);

  s.wstrTarget = wstrPath;
  // A new file where this thread locked an existing one: the name has changed since.
  if (!bExists) {
    const CTargetLock* pLock = FindHeldLock(UpperCaseKey(wstrPath));
    if (pLock != nullptr && pLock->bExisted) ThrowChanged(s.strPath);
  }
  HANDLE hTarget = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (bExists) {
    UndoUnfinishedRewrite(wstrPath, s.strPath);
    hTarget = OpenAndLockTarget(s, wstrPath, info);
    CheckHeldLock(hTarget, info, s.strPath);
    s.infoTarget = info;
    s.wstrTarget = FinalPathOf(hTarget, wstrPath);
    // Other names of the file must see the new content: only a rewrite in place keeps them.
    if (info.nNumberOfLinks > 1) {
      StartInPlace(s, hTarget, info);
      return;
    }
  }

  // Runs on this target wait for this thread's lock: a temporary file of the target that is
  // there now was left by a run that was killed.
  if (FindHeldLock(hTarget != INVALID_HANDLE_VALUE ? LockKeyOfHandle(hTarget)
                                                   : UpperCaseKey(wstrPath)) != nullptr)
    RemoveStaleTempFiles(s.wstrTarget);
  std::wstring wstrTemp;
  DWORD dwError = 0;
  HANDLE hTemp = CreateTempFile(s.wstrTarget, wstrTemp, dwError);
  if (hTemp == INVALID_HANDLE_VALUE) {
    // The folder takes no new file, but the target itself may be written.
    if (bExists && dwError == ERROR_ACCESS_DENIED) {
      StartInPlace(s, hTarget, info);
      return;
    }
    if (hTarget != INVALID_HANDLE_VALUE) ::CloseHandle(hTarget);
    Throw(dwError, s.wstrTarget, s.strPath);
  }
  RegisterTempFile(wstrTemp);
  s.mode = EMode::replace;
  s.hFile = hTemp;
  s.hTarget = hTarget;
  s.bNewFile = !bExists;
  s.dwAttributes = bExists ? dwAttributes & kKeptAttributes : 0;
  s.wstrTemp = wstrTemp;
}

void CheckReplacing(const std::string& strPath) {
  std::wstring wstrPath = LongPathFrom(strPath);
  DWORD dwAttributes = ::GetFileAttributesW(wstrPath.c_str());
  if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
    DWORD dwError = ::GetLastError();
    if (dwError != ERROR_FILE_NOT_FOUND) Throw(dwError, wstrPath, strPath);
    if (!IsFolder(FolderOf(wstrPath))) Throw(ERROR_PATH_NOT_FOUND, wstrPath, strPath);
  } else {
    if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ThrowNotRegular(strPath);
    if (dwAttributes & FILE_ATTRIBUTE_READONLY) Throw(ERROR_ACCESS_DENIED, wstrPath, strPath);
    HANDLE h = OpenExisting(wstrPath, GENERIC_READ | GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE) Throw(::GetLastError(), wstrPath, strPath);
    BY_HANDLE_FILE_INFORMATION info;
    RequireRegular(h, strPath, info);
    ::CloseHandle(h);
  }
  // The folder must take the temporary file; one that is gone at once writes nothing.
  std::wstring wstrTemp;
  DWORD dwError = 0;
  HANDLE hTemp = CreateTempFile(wstrPath, wstrTemp, dwError);
  if (hTemp == INVALID_HANDLE_VALUE) {
    if (dwAttributes != INVALID_FILE_ATTRIBUTES && dwError == ERROR_ACCESS_DENIED) return;
    Throw(dwError, wstrPath, strPath);
  }
  ::CloseHandle(hTemp);
  ::DeleteFileW(wstrTemp.c_str());
}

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

void CommitReplacement(CFileState& s) {
  auto fail = [&s](DWORD dwError) {
    AbandonReplacement(s);
    Throw(dwError, s.wstrTarget, s.strPath);
  };
  if (!::FlushFileBuffers(s.hFile)) fail(::GetLastError());
  HANDLE h = s.hFile;
  s.hFile = INVALID_HANDLE_VALUE;
  if (!::CloseHandle(h)) fail(::GetLastError());
  if (s.dwAttributes != 0 && !::SetFileAttributesW(s.wstrTemp.c_str(), s.dwAttributes))
    fail(::GetLastError());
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
