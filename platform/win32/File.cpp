#include "platform/File.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/FileInternal.h"
#include "platform/win32/Wide.h"

// The file layer with Windows means. Paths go to the wide functions in their long form
// ("\\?\C:\..."), so that no MAX_PATH limit applies. A replacement is a temporary file in the
// target's folder, written, flushed with FlushFileBuffers and put in place with ReplaceFileW,
// which keeps the target's attributes, ACLs and alternate data streams (MoveFileExW with
// REPLACE_EXISTING | WRITE_THROUGH where ReplaceFileW cannot apply). A target with several
// hard links is rewritten in place. Saves of one target exclude each other through a lock
// (LockFileEx) on a byte far past any file's end, so that readers are never refused.

namespace {

enum class EMode { read, replace, inPlace };

}  // namespace

struct CFileState {
  EMode mode = EMode::read;
  HANDLE hFile = INVALID_HANDLE_VALUE;    // the file read, the temporary file, or the target
  HANDLE hTarget = INVALID_HANDLE_VALUE;  // replace: the old target, locked; none if new
  bool bNewFile = false;
  DWORD dwAttributes = 0;                      // replace: the target's, which the new file takes
  bool bFailed = false;                        // a replacement was abandoned after a failure
  BY_HANDLE_FILE_INFORMATION infoTarget = {};  // replace: the file the target name refers to
  std::string strPath;                         // as given: exceptions carry it
  std::wstring wstrTarget;
  std::wstring wstrTemp;
  std::vector<char> vecOld;  // in place: the old bytes, written back when the rewrite fails
  std::wstring wstrJournal;  // in place: where the old bytes are kept on disk meanwhile
  unsigned long long qwWritten = 0;
};

namespace {

const wchar_t kTempInfix[] = L".pelmoric-";
// The attributes a replacement takes over from its target, whatever ReplaceFileW keeps itself.
const DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// The lock's byte: no file reaches it, so locking it never stands in a reader's way.
const DWORD kLockOffsetHigh = 0x40000000;

std::wstring FolderOf(const std::wstring& wstrPath) {
  std::wstring::size_type nSlash = wstrPath.find_last_of(L"\\/");
  return nSlash == std::wstring::npos ? L"." : wstrPath.substr(0, nSlash);
}

// The lock key of a name that does not exist yet (see FileLock.cpp).
std::wstring UpperCaseKey(std::wstring wstr) {
  if (!wstr.empty()) ::CharUpperBuffW(&wstr[0], static_cast<DWORD>(wstr.size()));
  return wstr;
}

bool IsFolder(const std::wstring& wstrPath) {
  DWORD dwAttributes = ::GetFileAttributesW(wstrPath.c_str());
  return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// ERROR_FILE_NOT_FOUND is fileNotFound only when the folder that should hold the file exists.
int CauseOf(DWORD dwError, const std::wstring& wstrExamined) {
  switch (dwError) {
    case ERROR_FILE_NOT_FOUND:
      return IsFolder(FolderOf(wstrExamined)) ? CFileException::fileNotFound
                                              : CFileException::badPath;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_FILENAME_EXCED_RANGE:
      return CFileException::badPath;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return CFileException::accessDenied;
    case ERROR_SHARING_VIOLATION:
      return CFileException::sharingViolation;
    case ERROR_LOCK_VIOLATION:
      return CFileException::lockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return CFileException::diskFull;
    case ERROR_TOO_MANY_OPEN_FILES:
      return CFileException::tooManyOpenFiles;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
      return CFileException::hardIO;
    default:
      return CFileException::generic;
  }
}

// wstrExamined is the path the failing call was given; the exception names the path the
// caller gave.
[[noreturn]] void Throw(DWORD dwError, const std::wstring& wstrExamined,
                        const std::string& strPath) {
  throw CFileException(CauseOf(dwError, wstrExamined), static_cast<long>(dwError),
                       CString(strPath.c_str()));
}

// A folder or a device: refused before anything could block on it.
[[noreturn]] void ThrowNotRegular(const std::string& strPath) {
  throw CFileException(CFileException::generic, -1, CString(strPath.c_str()));
}

// The name no longer refers to the file that was read (or, for a new file, to nothing).
[[noreturn]] void ThrowChanged(const std::string& strPath) {
  throw CFileException(CFileException::sharingViolation, -1, CString(strPath.c_str()));
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// A path this thread has locked must still name the file it named then: the lock was taken for
// that file's text.
void CheckHeldLock(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info, const std::string& strPath) {
  const CTargetLock* pLock = FindHeldLock(LockKeyOfHandle(h));
  if (pLock != nullptr && (!pLock->bExisted || !SameFile(pLock->info, info))) {
    ::CloseHandle(h);
    ThrowChanged(strPath);
  }
}

bool SeekTo(HANDLE h, unsigned long long qwOffset) {
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(qwOffset);
  return ::SetFilePointerEx(h, li, nullptr, FILE_BEGIN) != 0;
}

bool SetLength(HANDLE h, unsigned long long qwLength) {
  return SeekTo(h, qwLength) && ::SetEndOfFile(h) != 0;
}

bool WriteAllAt(HANDLE h, const char* lpData, unsigned long long qwCount,
                unsigned long long qwOffset) {
  return SeekTo(h, qwOffset) && WriteAllBytes(h, lpData, qwCount);
}

bool ReadAllAt0(HANDLE h, unsigned long long qwSize, std::vector<char>& vecBytes) {
  vecBytes.resize(static_cast<size_t>(qwSize));
  if (!SeekTo(h, 0)) return false;
  unsigned long long qwDone = 0;
  while (qwDone < qwSize) {
    DWORD dwChunk =
        qwSize - qwDone > 0x40000000ull ? 0x40000000u : static_cast<DWORD>(qwSize - qwDone);
    DWORD dwRead = 0;
    if (!::ReadFile(h, vecBytes.data() + qwDone, dwChunk, &dwRead, nullptr)) return false;
    if (dwRead == 0) break;
    qwDone += dwRead;
  }
  vecBytes.resize(static_cast<size_t>(qwDone));
  return true;
}

// --- Ctrl-C and console close while a temporary file exists --------------------------------
// The console's control handler runs on a thread of its own while the program goes on. It
// takes g_cleanupMutex, which a rewrite in place and the putting in place of a replacement
// hold throughout, removes every temporary file still registered and lets the default handler
// end the process, with the mutex still held so that nothing else is written.

std::mutex g_cleanupMutex;
std::vector<std::wstring>* g_pTempFiles = nullptr;  // guarded by g_cleanupMutex

BOOL WINAPI RemoveTempFilesAndExit(DWORD /*dwCtrlType*/) {
  g_cleanupMutex.lock();
  if (g_pTempFiles != nullptr)
    for (const std::wstring& wstrTemp : *g_pTempFiles) ::DeleteFileW(wstrTemp.c_str());
  return FALSE;
}

void RegisterTempFile(const std::wstring& wstrTemp) {
  std::lock_guard<std::mutex> lock(g_cleanupMutex);
  if (g_pTempFiles == nullptr) {
    g_pTempFiles = new std::vector<std::wstring>;
    ::SetConsoleCtrlHandler(RemoveTempFilesAndExit, TRUE);
  }
  g_pTempFiles->push_back(wstrTemp);
}

// Forgets the temporary file. REQUIRES: g_cleanupMutex is held.
void ForgetTempFile(const std::wstring& wstrTemp) {
  if (g_pTempFiles == nullptr) return;
  for (size_t i = 0; i < g_pTempFiles->size(); ++i) {
    if ((*g_pTempFiles)[i] == wstrTemp) {
      g_pTempFiles->erase(g_pTempFiles->begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void RemoveTempFile(const std::wstring& wstrTemp) {
  std::lock_guard<std::mutex> lock(g_cleanupMutex);
  ::DeleteFileW(wstrTemp.c_str());
  ForgetTempFile(wstrTemp);
}

// --- Opening ---------------------------------------------------------------------------------

HANDLE OpenExisting(const std::wstring& wstrPath, DWORD dwAccess) {
  return ::CreateFileW(wstrPath.c_str(), dwAccess,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Checks what h refers to: a file on disk, not a folder. Closes it and raises otherwise.
void RequireRegular(HANDLE h, const std::string& strPath, BY_HANDLE_FILE_INFORMATION& info) {
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::CloseHandle(h);
    ThrowNotRegular(strPath);
  }
}

void OpenForReading(CFileState& s) {
  std::wstring wstrPath = LongPathFrom(s.strPath);
  DWORD dwAttributes = ::GetFileAttributesW(wstrPath.c_str());
  if (dwAttributes == INVALID_FILE_ATTRIBUTES) Throw(::GetLastError(), wstrPath, s.strPath);
  if (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ThrowNotRegular(s.strPath);
  UndoUnfinishedRewrite(wstrPath, s.strPath);
  HANDLE h = OpenExisting(wstrPath, GENERIC_READ);
  if (h == INVALID_HANDLE_VALUE) Throw(::GetLastError(), wstrPath, s.strPath);
  BY_HANDLE_FILE_INFORMATION info;
  RequireRegular(h, s.strPath, info);
  CheckHeldLock(h, info, s.strPath);
  s.hFile = h;
}

// The path of the file h finally refers to, links followed, in the long form.
std::wstring FinalPathOf(HANDLE h, const std::wstring& wstrFallback) {
  DWORD dwNeeded = ::GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED);
  if (dwNeeded == 0) return wstrFallback;
  std::wstring wstr(dwNeeded, L'\0');
  DWORD dwLength = ::GetFinalPathNameByHandleW(h, &wstr[0], dwNeeded, FILE_NAME_NORMALIZED);
  if (dwLength == 0 || dwLength >= dwNeeded) return wstrFallback;
  wstr.resize(dwLength);
  return wstr;
}

// Opens the existing target for writing and locks it. Another save of the same file may hold
// the lock and then put a new file in its place: once the lock is ours, the name must still
// refer to the file locked, else the new file is opened and locked instead.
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

// Removes ".Foo.h.pelmoric-XXXXXX" files beside the target. One that a live run has open
// cannot be removed (it is open without sharing) and stays.
void RemoveStaleTempFiles(const std::wstring& wstrTarget) {
  std::wstring::size_type nSlash = wstrTarget.find_last_of(L"\\/");
  const std::wstring wstrFolder = wstrTarget.substr(0, nSlash + 1);
  const std::wstring wstrPrefix = L"." + wstrTarget.substr(nSlash + 1) + kTempInfix;
  WIN32_FIND_DATAW data;
  HANDLE hFind = ::FindFirstFileW((wstrFolder + wstrPrefix + L"??????").c_str(), &data);
  if (hFind == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring wstrName = data.cFileName;
    if (wstrName.size() == wstrPrefix.size() + 6 &&
        wstrName.compare(0, wstrPrefix.size(), wstrPrefix) == 0)
      ::DeleteFileW((wstrFolder + wstrName).c_str());
  } while (::FindNextFileW(hFind, &data));
  ::FindClose(hFind);
}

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

// --- Finishing -------------------------------------------------------------------------------

// Drops a replacement: the temporary file goes, the target was never touched.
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

// Puts the old bytes back after a failed rewrite in place. Best effort: false when the old
// content could not be restored, and the journal then stays for the next open to try again.
bool RestoreInPlace(CFileState& s) {
  bool bOk = WriteAllAt(s.hFile, s.vecOld.data(), s.vecOld.size(), 0);
  bOk = SetLength(s.hFile, s.vecOld.size()) && bOk;
  bOk = ::FlushFileBuffers(s.hFile) != 0 && bOk;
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

bool NameStillRefersTo(const CFileState& s);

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

CFile::CFile(LPCSTR lpszFileName, UINT nOpenFlags) : m_pState(new CFileState) {
  m_pState->strPath = lpszFileName;
  try {
    if (nOpenFlags & modeWrite)
      OpenForReplacing(*m_pState);
    else
      OpenForReading(*m_pState);
  } catch (...) {
    delete m_pState;
    throw;
  }
}

CFile::~CFile() {
  CFileState& s = *m_pState;
  switch (s.mode) {
    case EMode::read:
      if (s.hFile != INVALID_HANDLE_VALUE) ::CloseHandle(s.hFile);
      break;
    case EMode::replace:
      if (s.hFile != INVALID_HANDLE_VALUE || !s.wstrTemp.empty()) AbandonReplacement(s);
      break;
    case EMode::inPlace:
      if (s.hFile != INVALID_HANDLE_VALUE) {
        std::lock_guard<std::mutex> lock(g_cleanupMutex);
        RestoreInPlace(s);
        ::CloseHandle(s.hFile);
      }
      break;
  }
  delete m_pState;
}

void CFile::CheckReplace(LPCSTR lpszPath) {
  const std::string strPath = lpszPath;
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

DWORD CFile::GetLength() const {
  unsigned long long qwLength = m_pState->qwWritten;
  if (m_pState->mode == EMode::read) {
    LARGE_INTEGER li;
    if (!::GetFileSizeEx(m_pState->hFile, &li))
      Throw(::GetLastError(), LongPathFrom(m_pState->strPath), m_pState->strPath);
    qwLength = static_cast<unsigned long long>(li.QuadPart);
  }
  return qwLength >= 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<DWORD>(qwLength);
}

DWORD CFile::ReadHuge(LPVOID lpBuffer, DWORD dwCount) {
  char* lpDest = static_cast<char*>(lpBuffer);
  DWORD dwDone = 0;
  while (dwDone < dwCount) {
    DWORD dwChunk = dwCount - dwDone > 0x40000000u ? 0x40000000u : dwCount - dwDone;
    DWORD dwRead = 0;
    if (!::ReadFile(m_pState->hFile, lpDest + dwDone, dwChunk, &dwRead, nullptr)) {
      DWORD dwError = ::GetLastError();
      int nCause = CauseOf(dwError, std::wstring());
      throw CFileException(nCause == CFileException::hardIO ? nCause : CFileException::generic,
                           static_cast<long>(dwError), CString(m_pState->strPath.c_str()));
    }
    if (dwRead == 0) break;
    dwDone += dwRead;
  }
  return dwDone;
}

void CFile::WriteHuge(LPCVOID lpBuffer, DWORD dwCount) {
  CFileState& s = *m_pState;
  const char* lpData = static_cast<const char*>(lpBuffer);
  if (s.hFile == INVALID_HANDLE_VALUE || s.mode == EMode::read)
    Throw(ERROR_INVALID_HANDLE, LongPathFrom(s.strPath), s.strPath);
  if (s.mode == EMode::replace) {
    if (!WriteAllBytes(s.hFile, lpData, dwCount)) {
      DWORD dwError = ::GetLastError();
      AbandonReplacement(s);
      Throw(dwError, s.wstrTarget, s.strPath);
    }
    s.qwWritten += dwCount;
    return;
  }
  // In place: Ctrl-C waits until the rewrite is whole; a failure puts the old bytes back.
  std::lock_guard<std::mutex> lock(g_cleanupMutex);
  unsigned long long qwEnd = s.qwWritten + dwCount;
  // The new length is reserved first, so that a full disk fails before a byte is overwritten.
  if (dwCount > 0 && qwEnd > s.vecOld.size() && !SetLength(s.hFile, qwEnd))
    FailInPlace(s, ::GetLastError(), s.qwWritten > 0);
  if (!WriteAllAt(s.hFile, lpData, dwCount, s.qwWritten)) FailInPlace(s, ::GetLastError(), true);
  if (!SetLength(s.hFile, qwEnd)) FailInPlace(s, ::GetLastError(), true);
  s.qwWritten = qwEnd;
}

void CFile::Close() {
  CFileState& s = *m_pState;
  if (s.bFailed)
    throw CFileException(CFileException::generic, ERROR_INVALID_HANDLE, CString(s.strPath.c_str()));
  if (s.hFile == INVALID_HANDLE_VALUE) return;
  switch (s.mode) {
    case EMode::read: {
      HANDLE h = s.hFile;
      s.hFile = INVALID_HANDLE_VALUE;
      if (!::CloseHandle(h)) Throw(::GetLastError(), LongPathFrom(s.strPath), s.strPath);
      break;
    }
    case EMode::replace:
      CommitReplacement(s);
      break;
    case EMode::inPlace: {
      std::lock_guard<std::mutex> lock(g_cleanupMutex);
      if (!SetLength(s.hFile, s.qwWritten)) FailInPlace(s, ::GetLastError(), true);
      if (!::FlushFileBuffers(s.hFile)) FailInPlace(s, ::GetLastError(), true);
      RemoveJournal(s.wstrJournal);
      HANDLE h = s.hFile;
      s.hFile = INVALID_HANDLE_VALUE;
      if (!::CloseHandle(h)) Throw(::GetLastError(), s.wstrTarget, s.strPath);
      break;
    }
  }
}
