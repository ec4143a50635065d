// The safe replacement: a temporary file beside the target is written and then put in place
// (FileRename.cpp), after the target is locked and what a killed run left is cleared away.
#include "platform/win32/FileReplace.h"

#include <windows.h>

#include <string>
#include <utility>

#include "platform/win32/FileInPlace.h"
#include "platform/win32/FileLock.h"
#include "platform/win32/FileRename.h"
#include "platform/win32/FileRoots.h"
#include "platform/win32/FileSupport.h"
#include "platform/win32/Journal.h"
#include "platform/win32/SaveGroup.h"
#include "platform/win32/Signals.h"
#include "platform/win32/TempFiles.h"
#include "platform/win32/Wide.h"

namespace {

// The attributes a replacement takes over from its target.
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

// Why the folder of wstrTarget would refuse its temporary file (ERROR_SUCCESS: it would not),
// found without making one.
DWORD WhyNoTempFile(const std::wstring& wstrTarget) {
  std::wstring::size_type nSlash = wstrTarget.find_last_of(L"\\/");
  std::wstring wstrName = L"." + wstrTarget.substr(nSlash + 1) + kTempInfix + L"XXXXXX";
  return WhyFolderRefuses(FolderOf(wstrTarget), wstrName, FILE_ADD_FILE);
}

// The lock key of an existing file's path, as CFileLock makes it.
std::wstring LockKeyOf(const std::wstring& wstrPath) {
  HANDLE h = OpenExisting(wstrPath, 0);
  if (h == INVALID_HANDLE_VALUE) return std::wstring();
  std::wstring wstrKey = LockKeyOfHandle(h);
  ::CloseHandle(h);
  return wstrKey;
}

// Starts the rewrite in place once no reader has the file open (and none can open it until
// the rewrite ends: the lock goes with hTarget).
void StartInPlaceAlone(CFileState& s, HANDLE hTarget, const BY_HANDLE_FILE_INFORMATION& info) {
  try {
    LockForRewriting(hTarget, s.strPath);
  } catch (...) {
    ::CloseHandle(hTarget);
    throw;
  }
  StartInPlace(s, hTarget, info);
}

}  // namespace

void OpenForReplacing(CFileState& s) {
  std::wstring wstrPath = LongPathFrom(s.strPath);
  // A replacement of the file waiting in this thread's save group goes in place first: it
  // holds the target's lock, and this one replaces the text it brings.
  CommitGroupIfPathPending(wstrPath);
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
    std::shared_ptr<CTargetLock> pLock = FindHeldLock(UpperCaseKey(wstrPath));
    if (pLock != nullptr && pLock->bExisted) ThrowChanged(s.strPath);
    RequireFolderBeneathRoots(FolderOf(wstrPath), s.strPath);
  }
  // The save holds the target's lock throughout, as a CFileLock of this thread does.
  s.pLock = FindHeldLock(bExists ? LockKeyOf(wstrPath) : UpperCaseKey(wstrPath));
  if (!s.pLock) s.pLock = LockTarget(wstrPath, s.strPath.c_str());
  HANDLE hTarget = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (bExists) {
    hTarget = OpenAndLockTarget(s, wstrPath, info);
    RequireBeneathRoots(hTarget, s.strPath);
    CheckHeldLock(hTarget, info, s.strPath, false);
    // What a run killed while rewriting it left is put right under the save's lock.
    try {
      RecoverFromJournal(wstrPath, s.strPath, hTarget);
    } catch (...) {
      ::CloseHandle(hTarget);
      throw;
    }
    if (!::GetFileInformationByHandle(hTarget, &info)) {
      DWORD dwError = ::GetLastError();
      ::CloseHandle(hTarget);
      Throw(dwError, wstrPath, s.strPath);
    }
    s.infoTarget = info;
    s.wstrTarget = FinalPathOf(hTarget, wstrPath);
    // Other names of the file must see the new content: only a rewrite in place keeps them.
    if (info.nNumberOfLinks > 1) {
      StartInPlaceAlone(s, hTarget, info);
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
      StartInPlaceAlone(s, hTarget, info);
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
  // Everything is found out by looking, never by making a file: a check run writes nothing.
  std::wstring wstrPath = LongPathFrom(strPath);
  DWORD dwAttributes = ::GetFileAttributesW(wstrPath.c_str());
  if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
    DWORD dwError = ::GetLastError();
    if (dwError != ERROR_FILE_NOT_FOUND) Throw(dwError, wstrPath, strPath);
    if (!IsFolder(FolderOf(wstrPath))) Throw(ERROR_PATH_NOT_FOUND, wstrPath, strPath);
    DWORD dwRefused = WhyNoTempFile(wstrPath);
    if (dwRefused != ERROR_SUCCESS) Throw(dwRefused, wstrPath, strPath);
    return;
  }
  if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ThrowNotRegular(strPath);
  if (dwAttributes & FILE_ATTRIBUTE_READONLY) Throw(ERROR_ACCESS_DENIED, wstrPath, strPath);
  // Opened with the access the save needs, and closed unchanged.
  HANDLE h = OpenExisting(wstrPath, GENERIC_READ | GENERIC_WRITE);
  if (h == INVALID_HANDLE_VALUE) Throw(::GetLastError(), wstrPath, strPath);
  BY_HANDLE_FILE_INFORMATION info;
  RequireRegular(h, strPath, info);
  std::wstring wstrTarget = FinalPathOf(h, wstrPath);
  ::CloseHandle(h);
  // Other names of the file, or a folder that refuses new files, make it a rewrite in place,
  // which needs a place for its journal.
  if (info.nNumberOfLinks <= 1) {
    DWORD dwRefused = WhyNoTempFile(wstrTarget);
    if (dwRefused == ERROR_SUCCESS) return;
    if (dwRefused != ERROR_ACCESS_DENIED) Throw(dwRefused, wstrTarget, strPath);
  }
  CheckJournalPlace(wstrTarget, strPath);
}

void CommitReplacement(CFileState& s) {
  if (SaveGroupIsOpen()) {
    DeferReplacement(s, std::move(s.pLock));
    return;
  }
  PutReplacementInPlace(s);
  s.pLock.reset();
}
