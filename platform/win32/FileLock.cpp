// Target locks on Windows. A lock is a named mutex (see FileInternal.h), which is owned by the
// thread that took it, as the contract asks. A save also takes a byte lock (LockFileEx) on the
// target it opens for writing, so that saves of one file exclude each other.
#include "platform/win32/FileLock.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/File.h"
#include "platform/win32/FileSupport.h"
#include "platform/win32/SaveGroup.h"
#include "platform/win32/Wide.h"

namespace {

const double kDefaultTimeout = 10.0;
// A name that changes under every try is given up on rather than chased for ever.
const int kMaxTries = 20;
// The save lock's byte: no file reaches it, so locking it never stands in a reader's way.
const DWORD kLockOffsetHigh = 0x40000000;

// The locks this thread holds, made at its first and deleted with its last. A thread_local
// with a destructor is not safe here: with emulated thread-local storage the storage goes at
// the thread's end before the destructor runs, which then reads and frees what another thread
// may have been given meanwhile. A pointer has nothing to run.
thread_local std::vector<CTargetLock*>* t_pHeld = nullptr;

DWORD LockTimeoutMilliseconds() {
  const char* lpszValue = std::getenv("PELMORIC_LOCK_TIMEOUT");
  double dSeconds = kDefaultTimeout;
  if (lpszValue != nullptr && *lpszValue != '\0') {
    char* lpszEnd = nullptr;
    double dValue = std::strtod(lpszValue, &lpszEnd);
    if (*lpszEnd == '\0' && dValue >= 0) dSeconds = dValue;
  }
  return dSeconds * 1000.0 >= 4e9 ? INFINITE - 1 : static_cast<DWORD>(dSeconds * 1000.0);
}

std::wstring UpperCase(std::wstring wstr) {
  if (!wstr.empty()) ::CharUpperBuffW(&wstr[0], static_cast<DWORD>(wstr.size()));
  return wstr;
}

// A short name for the mutex: "Local\pelmoric-lock-" and a 64-bit hash of the key.
std::wstring MutexName(const std::wstring& wstrKey) {
  unsigned long long qwHash = 14695981039346656037ull;
  for (wchar_t ch : wstrKey) {
    qwHash ^= static_cast<unsigned long long>(ch);
    qwHash *= 1099511628211ull;
  }
  wchar_t wszHash[17];
  std::swprintf(wszHash, 17, L"%016llx", qwHash);
  return std::wstring(L"Local\\pelmoric-lock-") + wszHash;
}

}  // namespace

std::wstring LockKeyOfHandle(HANDLE h) {
  DWORD dwNeeded = ::GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
  if (dwNeeded == 0) return std::wstring();
  std::wstring wstr(dwNeeded, L'\0');
  DWORD dwLength = ::GetFinalPathNameByHandleW(h, &wstr[0], dwNeeded, FILE_NAME_NORMALIZED);
  if (dwLength == 0 || dwLength >= dwNeeded) return std::wstring();
  wstr.resize(dwLength);
  return UpperCase(wstr);
}

std::shared_ptr<CTargetLock> FindHeldLock(const std::wstring& wstrKey) {
  if (wstrKey.empty() || t_pHeld == nullptr) return nullptr;
  for (CTargetLock* pLock : *t_pHeld)
    if (pLock->wstrKey == wstrKey) return pLock->shared_from_this();
  return nullptr;
}

namespace {

// What the path names now: its key and the file, if any. False when it cannot be resolved.
bool Resolve(const std::wstring& wstrPath, CTargetLock& lock) {
  HANDLE h =
      ::CreateFileW(wstrPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    lock.wstrKey = LockKeyOfHandle(h);
    lock.bExisted = ::GetFileInformationByHandle(h, &lock.info) != 0;
    ::CloseHandle(h);
  } else if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
    lock.wstrKey = UpperCase(wstrPath);  // a new file: its name as it will be created
  }
  return !lock.wstrKey.empty();
}

}  // namespace

std::shared_ptr<CTargetLock> LockTarget(const std::wstring& wstrPath, LPCSTR lpszPath, BOOL bWait) {
  const ULONGLONG qwDeadline = ::GetTickCount64() + (bWait ? LockTimeoutMilliseconds() : 0);
  for (int nTry = 0; nTry < kMaxTries; ++nTry) {
    auto pLock = std::make_shared<CTargetLock>();
    if (!Resolve(wstrPath, *pLock)) return nullptr;
    // The target's replacement waiting in this thread's save group goes in place first: the
    // lock is taken for the text that follows it.
    if (pLock->bExisted ? CommitGroupHolding(pLock->info) : CommitGroupCreating(pLock->wstrKey))
      continue;
    pLock->hMutex = ::CreateMutexW(nullptr, FALSE, MutexName(pLock->wstrKey).c_str());
    if (pLock->hMutex == nullptr) return nullptr;
    const ULONGLONG qwNow = ::GetTickCount64();
    const DWORD dwLeft = qwNow < qwDeadline ? static_cast<DWORD>(qwDeadline - qwNow) : 0;
    DWORD dwWait = ::WaitForSingleObject(pLock->hMutex, dwLeft);
    // WAIT_ABANDONED: a run that held it ended without releasing it; the lock is ours now.
    if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED)
      throw CFileException(CFileException::lockViolation, -1, CString(lpszPath));
    pLock->bOwned = true;
    // The run this one waited for may have put a new file under the name: the lock is for the
    // file the name refers to now, or, when the name now leads elsewhere, taken there instead.
    CTargetLock now;
    if (!Resolve(wstrPath, now)) return pLock;
    if (now.wstrKey == pLock->wstrKey) {
      pLock->bExisted = now.bExisted;
      pLock->info = now.info;
      return pLock;
    }
  }
  throw CFileException(CFileException::sharingViolation, -1, CString(lpszPath));
}

CFileLock::CFileLock(LPCSTR lpszPath, BOOL bWait) {
  // A path that cannot be resolved is not locked: the load or save reports its error.
  m_pLock = LockTarget(LongPathFrom(lpszPath), lpszPath, bWait);
  if (!m_pLock) return;
  if (t_pHeld == nullptr) t_pHeld = new std::vector<CTargetLock*>;
  t_pHeld->push_back(m_pLock.get());
}

CFileLock::~CFileLock() {
  if (!m_pLock || t_pHeld == nullptr) return;
  std::vector<CTargetLock*>& vecHeld = *t_pHeld;
  for (size_t i = vecHeld.size(); i-- > 0;) {
    if (vecHeld[i] == m_pLock.get()) {
      vecHeld.erase(vecHeld.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  if (vecHeld.empty()) {
    delete t_pHeld;
    t_pHeld = nullptr;
  }
}

void CheckHeldLock(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info, const std::string& strPath,
                   bool bRead) {
  std::shared_ptr<CTargetLock> pLock = FindHeldLock(LockKeyOfHandle(h));
  if (pLock == nullptr) return;
  const BY_HANDLE_FILE_INFORMATION& was = pLock->info;
  const bool bWritten = was.nFileSizeHigh != info.nFileSizeHigh ||
                        was.nFileSizeLow != info.nFileSizeLow ||
                        ::CompareFileTime(&was.ftLastWriteTime, &info.ftLastWriteTime) != 0;
  if (!pLock->bExisted || !SameFile(was, info) || (!bRead && bWritten)) {
    ::CloseHandle(h);
    ThrowChanged(strPath);
  }
  if (bRead) pLock->info = info;
}

// The readers' lock: the byte after the save lock's, shared by readers, taken alone by a rewrite
// in place, waiting up to the lock timeout.
void LockReaders(HANDLE h, DWORD dwFlags, const std::string& strPath) {
  const ULONGLONG qwDeadline = ::GetTickCount64() + LockTimeoutMilliseconds();
  DWORD dwSleep = 1;
  for (;;) {
    OVERLAPPED ov = {};
    ov.Offset = 1;
    ov.OffsetHigh = kLockOffsetHigh;
    if (::LockFileEx(h, dwFlags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) return;
    if (::GetLastError() != ERROR_LOCK_VIOLATION) return;  // no such locks here: unlocked
    if (::GetTickCount64() >= qwDeadline)
      throw CFileException(CFileException::lockViolation, -1, CString(strPath.c_str()));
    ::Sleep(dwSleep);
    dwSleep = dwSleep < 20 ? dwSleep * 2 : 20;
  }
}

void LockForReading(HANDLE h, const std::string& strPath) { LockReaders(h, 0, strPath); }

bool TryLockForReading(HANDLE h) {
  OVERLAPPED ov = {};
  ov.Offset = 1;
  ov.OffsetHigh = kLockOffsetHigh;
  // A filesystem without such locks has no rewrite to wait for either.
  return ::LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov) ||
         ::GetLastError() != ERROR_LOCK_VIOLATION;
}

void LockForRewriting(HANDLE h, const std::string& strPath) {
  LockReaders(h, LOCKFILE_EXCLUSIVE_LOCK, strPath);
}

bool TryLockForSave(HANDLE h) {
  OVERLAPPED ov = {};
  ov.OffsetHigh = kLockOffsetHigh;
  return ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov) != 0;
}

void UnlockForSave(HANDLE h) {
  OVERLAPPED ov = {};
  ov.OffsetHigh = kLockOffsetHigh;
  ::UnlockFileEx(h, 0, 1, 0, &ov);
}

// Another save of the same file may hold the lock and then put a new file in its place: once
// the lock is ours, the name must still refer to the file locked, else the new file is opened
// and locked instead.
HANDLE OpenAndLockTarget(CFileState& s, const std::wstring& wstrPath,
                         BY_HANDLE_FILE_INFORMATION& info) {
  for (;;) {
    HANDLE h = OpenExisting(wstrPath, GENERIC_READ | GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE) Throw(::GetLastError(), wstrPath, s.strPath);
    RequireRegular(h, s.strPath, info);
    OVERLAPPED ov = {};
    ov.OffsetHigh = kLockOffsetHigh;
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
      DWORD dwError = ::GetLastError();
      ::CloseHandle(h);
      Throw(dwError, wstrPath, s.strPath);
    }
    HANDLE hNow = OpenExisting(wstrPath, 0);
    BY_HANDLE_FILE_INFORMATION infoNow;
    bool bSame = hNow != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(hNow, &infoNow) &&
                 SameFile(info, infoNow);
    if (hNow != INVALID_HANDLE_VALUE) ::CloseHandle(hNow);
    if (bSame) return h;
    ::CloseHandle(h);
  }
}
