/*
 * Does with the Win32 API what the tests ask of processes, files and the environment. RunProcess
 * joins the command line, has EnvironmentBlock compose the variables, starts the program with
 * inheritable pipe ends and lets ReadUntilExit poll both pipes through ReadAvailable until the
 * program has ended. File times pass between FILETIME and seconds or nanoseconds since 1970 by way
 * of kEpochDifference. CVariableSetting changes the process environment that EnvironmentBlock
 * copies, so programs started during its life see the change.
 */
#include "tests/support/Process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "platform/win32/Wide.h"

namespace {

// Seconds between 1601, where FILETIME counts from in 100 ns steps, and 1970.
const long long kEpochDifference = 11644473600LL;

// Names match whole and without regard to case, as Windows treats them: "Path=C:\x" matches
// "PATH", both 4 long, while "PATHEXT=.EXE" does not.
bool SameName(const std::wstring& wstrEntry, const std::wstring& wstrName) {
  size_t nEquals = wstrEntry.find(L'=', 1);  // "=C:=C:\..." entries start with "="
  if (nEquals == std::wstring::npos || nEquals != wstrName.size()) return false;
  return ::_wcsnicmp(wstrEntry.c_str(), wstrName.c_str(), nEquals) == 0;
}

// Skips a leading "=" like SameName, so "=C:=C:\dir" gives "=C:".
std::wstring NameOf(const std::wstring& wstrEntry) {
  size_t nEquals = wstrEntry.find(L'=', 1);
  return nEquals == std::wstring::npos ? wstrEntry : wstrEntry.substr(0, nEquals);
}

// The environment block: the caller's, less vecUnset and what vecEnv gives, then vecEnv.
std::wstring EnvironmentBlock(const std::vector<std::string>& vecEnv,
                              const std::vector<std::string>& vecUnset) {
  // Names from both lists are dropped from the inherited entries, so a variable in vecEnv appears
  // only with its new value.
  std::vector<std::wstring> vecDropped;
  for (const std::string& s : vecUnset) vecDropped.push_back(WideFromNarrow(s));
  for (const std::string& s : vecEnv) vecDropped.push_back(NameOf(WideFromNarrow(s)));
  std::wstring wstrBlock;
  wchar_t* lpwszStrings = ::GetEnvironmentStringsW();
  // The strings lie one after another, each with its terminator; an empty one ends the list.
  for (const wchar_t* lpwsz = lpwszStrings; *lpwsz != L'\0'; lpwsz += std::wcslen(lpwsz) + 1) {
    std::wstring wstrEntry(lpwsz);
    bool bDropped = false;
    for (const std::wstring& wstrName : vecDropped)
      bDropped = bDropped || SameName(wstrEntry, wstrName);
    if (!bDropped) wstrBlock += wstrEntry + L'\0';
  }
  ::FreeEnvironmentStringsW(lpwszStrings);
  for (const std::string& s : vecEnv) wstrBlock += WideFromNarrow(s) + L'\0';
  // A second terminator ends the block: "A=1", NUL, "B=2", NUL, NUL.
  wstrBlock += L'\0';
  return wstrBlock;
}

// Reads what the pipe holds now; false once it is broken (every writer gone).
bool ReadAvailable(HANDLE h, std::string& strOut) {
  DWORD dwAvailable = 0;
  // Peeking tells the number of waiting bytes without blocking, whereas ReadFile on an empty pipe
  // would wait for a writer.
  if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &dwAvailable, nullptr)) return false;
  while (dwAvailable > 0) {
    char buf[65536];
    DWORD dwRead = 0;
    // Never asks for more than is known to be there, so the read does not wait: 100000 bytes come
    // as 65536 and then 34464.
    if (!::ReadFile(h, buf, dwAvailable < sizeof buf ? dwAvailable : sizeof buf, &dwRead, nullptr))
      return false;
    strOut.append(buf, dwRead);
    dwAvailable -= dwRead;
  }
  return true;
}

// Reads both pipes until the program has ended and they are empty. A process the program
// started may hold the pipes open long after (Wine's desktop process does), so the end of the
// program, not the end of the pipes, ends the reading.
void ReadUntilExit(HANDLE hProcess, HANDLE hOut, HANDLE hErr, std::string& strOut,
                   std::string& strErr) {
  bool bOutOpen = true, bErrOpen = true;
  for (;;) {
    // Asked before the reads, not after: what the program wrote before its end is then in the
    // pipes and is fetched below. Asked afterwards, output written between the read and the end
    // would be lost.
    bool bExited = ::WaitForSingleObject(hProcess, 0) == WAIT_OBJECT_0;
    if (bOutOpen) bOutOpen = ReadAvailable(hOut, strOut);
    if (bErrOpen) bErrOpen = ReadAvailable(hErr, strErr);
    if (bExited || (!bOutOpen && !bErrOpen)) return;
    ::WaitForSingleObject(hProcess, 5);
  }
}

}  // namespace

CProcessResult RunProcess(const std::vector<std::string>& vecArgv, const std::string& strWorkDir,
                          const std::vector<std::string>& vecEnv,
                          const std::vector<std::string>& vecUnset) {
  CProcessResult result;
  std::string strCommandLine = "\"" + vecArgv[0] + "\"";
  for (size_t i = 1; i < vecArgv.size(); ++i) strCommandLine += " " + vecArgv[i];

  // Handles made with sa can be inherited, as the program's three standard streams must be. The
  // read ends lose this below and stay with this process.
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE hOutRead, hOutWrite, hErrRead, hErrWrite;
  if (!::CreatePipe(&hOutRead, &hOutWrite, &sa, 0) ||
      !::CreatePipe(&hErrRead, &hErrWrite, &sa, 0)) {
    result.strError = "CreatePipe: " + SystemMessage(::GetLastError());
    return result;
  }
  ::SetHandleInformation(hOutRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(hErrRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE hNull = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = hNull;
  si.hStdOutput = hOutWrite;
  si.hStdError = hErrWrite;
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write into the command line, so it gets a modifiable string.
  std::wstring wstrCommandLine = WideFromNarrow(strCommandLine);
  std::wstring wstrEnvironment = EnvironmentBlock(vecEnv, vecUnset);
  std::wstring wstrWorkDir = WideFromNarrow(strWorkDir);
  std::wstring wstrProgram = WideFromNarrow(vecArgv[0]);
  BOOL bStarted = FALSE;
  DWORD dwError = 0;
  // Under Wine a start now and then fails with an internal error while many programs start at
  // once (a parallel test run); it is tried again a few times before it counts.
  for (int nTry = 0; nTry < 5; ++nTry) {
    // The TRUE lets the program inherit the standard handles in si. CREATE_UNICODE_ENVIRONMENT is
    // needed because the block holds wide characters.
    bStarted = ::CreateProcessW(wstrProgram.c_str(), &wstrCommandLine[0], nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT, &wstrEnvironment[0],
                                wstrWorkDir.c_str(), &si, &pi);
    // Kept at once, since the calls that follow may change the last error before it is reported.
    dwError = ::GetLastError();
    if (bStarted || dwError != ERROR_INTERNAL_ERROR) break;
    ::Sleep(100 * (nTry + 1));
  }
  ::CloseHandle(hOutWrite);
  ::CloseHandle(hErrWrite);
  if (hNull != INVALID_HANDLE_VALUE) ::CloseHandle(hNull);
  if (!bStarted) {
    ::CloseHandle(hOutRead);
    ::CloseHandle(hErrRead);
    result.strError = "cannot run " + vecArgv[0] + ": " + SystemMessage(dwError);
    return result;
  }
  // Our copies of the write ends are closed by now; with them open, neither pipe would ever count
  // as broken.
  ReadUntilExit(pi.hProcess, hOutRead, hErrRead, result.strStdout, result.strStderr);
  ::CloseHandle(hOutRead);
  ::CloseHandle(hErrRead);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD dwExit = 0;
  ::GetExitCodeProcess(pi.hProcess, &dwExit);
  // A crash code turns negative here: 0xC0000005 becomes -1073741819.
  result.nExitStatus = static_cast<int>(dwExit);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  return result;
}

std::string MakeTempFolder(const std::string& strPrefix, std::string& strError,
                           const std::string& strBase) {
  std::string strFolder = strBase;
  if (strFolder.empty()) {
    wchar_t wszTemp[MAX_PATH + 1];
    // On success the length leaves out the terminator; a result above MAX_PATH is the size a
    // larger buffer would need.
    DWORD dwLength = ::GetTempPathW(MAX_PATH + 1, wszTemp);
    if (dwLength == 0 || dwLength > MAX_PATH) {
      strError = "GetTempPathW: " + SystemMessage(::GetLastError());
      return std::string();
    }
    strFolder = NarrowFromWide(std::wstring(wszTemp, dwLength));
  }
  // GetTempPathW ends its path with a backslash, and the join below adds one.
  if (strFolder.back() == '\\') strFolder.pop_back();
  static unsigned s_nCounter = 0;
  for (int nTry = 0; nTry < 100; ++nTry) {
    // The tick count stands still for some milliseconds and the process id does not change, so the
    // counter makes calls and tries in quick succession differ.
    unsigned long long qwRandom = ::GetTickCount64() * 2654435761u +
                                  ::GetCurrentProcessId() * 40503u + ++s_nCounter * 0x9E3779B9u;
    std::string strPath = strFolder + "\\" + strPrefix;
    // Takes base 36 digits, lowest first: 40 gives "e" (4), then "b" (1), then "a" four times.
    for (int i = 0; i < 6; ++i, qwRandom /= 36)
      strPath += "abcdefghijklmnopqrstuvwxyz0123456789"[qwRandom % 36];
    // Creation fails on a name that exists, so success proves the folder is new. Only a taken name
    // is worth another try.
    if (::CreateDirectoryW(WideFromNarrow(strPath).c_str(), nullptr)) return strPath;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      strError = "CreateDirectoryW: " + SystemMessage(::GetLastError());
      return std::string();
    }
  }
  strError = "CreateDirectoryW: no free name";
  return std::string();
}

// Deletes depth first, because RemoveDirectoryW takes only empty folders. Failures are not
// reported; whatever cannot be deleted stays, with the folders above it.
void RemoveTree(const std::string& strPath) {
  std::wstring wstrPath = LongPathFrom(strPath);
  WIN32_FIND_DATAW data;
  HANDLE hFind = ::FindFirstFileW((wstrPath + L"\\*").c_str(), &data);
  if (hFind != INVALID_HANDLE_VALUE) {
    do {
      std::wstring wstrName = data.cFileName;
      // Following these two would lead back into this folder or its parent.
      if (wstrName == L"." || wstrName == L"..") continue;
      // The attributes are reset first because DeleteFileW refuses a read-only file.
      std::wstring wstrChild = wstrPath + L"\\" + wstrName;
      ::SetFileAttributesW(wstrChild.c_str(), FILE_ATTRIBUTE_NORMAL);
      // A folder that is a reparse point, such as a junction, is removed itself and not entered,
      // or the contents of its target would be deleted.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        RemoveTree(NarrowFromWide(wstrChild));
      else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        ::RemoveDirectoryW(wstrChild.c_str());
      else
        ::DeleteFileW(wstrChild.c_str());
    } while (::FindNextFileW(hFind, &data));
    ::FindClose(hFind);
  }
  ::SetFileAttributesW(wstrPath.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::RemoveDirectoryW(wstrPath.c_str());
}

long GetModificationTime(const std::string& strPath) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(LongPathFrom(strPath).c_str(), GetFileExInfoStandard, &data))
    return -1;
  ULARGE_INTEGER li;
  li.LowPart = data.ftLastWriteTime.dwLowDateTime;
  li.HighPart = data.ftLastWriteTime.dwHighDateTime;
  // 116444736010000000 steps are 11644473601 seconds since 1601, which gives 1. Fractions of a
  // second are dropped.
  return static_cast<long>(static_cast<long long>(li.QuadPart / 10000000ULL) - kEpochDifference);
}

bool GetFileStamp(const std::string& strPath, unsigned long long& qwFileId, long long& llMtimeNs) {
  // Access 0 is enough to query metadata, and FILE_FLAG_BACKUP_SEMANTICS lets folders be opened
  // too.
  HANDLE h = ::CreateFileW(LongPathFrom(strPath).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool bOk = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!bOk) return false;
  // Widened before the shift, since moving a 32-bit value by 32 is undefined. High 1 and low 2
  // give 4294967298.
  qwFileId = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  ULARGE_INTEGER li;
  li.LowPart = info.ftLastWriteTime.dwLowDateTime;
  li.HighPart = info.ftLastWriteTime.dwHighDateTime;
  llMtimeNs = static_cast<long long>(li.QuadPart - kEpochDifference * 10000000ULL) * 100;
  return true;
}

bool SetFileTimes(const std::string& strPath, long lSeconds) {
  HANDLE h = ::CreateFileW(LongPathFrom(strPath).c_str(), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ULARGE_INTEGER li;
  // The sum is formed in long long, as long has 32 bits here. For 1 second it gives
  // 116444736010000000.
  li.QuadPart = static_cast<unsigned long long>(lSeconds + kEpochDifference) * 10000000ULL;
  FILETIME ft = {li.LowPart, li.HighPart};
  // The null pointer leaves the creation time alone.
  bool bOk = ::SetFileTime(h, nullptr, &ft, &ft) != 0;
  ::CloseHandle(h);
  return bOk;
}

int SilenceStandardError() {
  // Text buffered so far still reaches the real stream; RestoreStandardError flushes likewise, so
  // silenced text stays silenced.
  std::fflush(stderr);
  int fdNull = ::_open("NUL", _O_WRONLY);
  if (fdNull < 0) return -1;
  int fdSaved = ::_dup(2);
  if (fdSaved >= 0) ::_dup2(fdNull, 2);
  ::_close(fdNull);
  return fdSaved;
}

void RestoreStandardError(int fdSaved) {
  if (fdSaved < 0) return;
  std::fflush(stderr);
  ::_dup2(fdSaved, 2);
  ::_close(fdSaved);
}

bool PathExists(const std::string& strPath) {
  // The attributes are those of a link itself, so a link without a target exists as well.
  return ::GetFileAttributesW(LongPathFrom(strPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Wine's ntdll gives its version; that of Windows has no such function.
bool RunsUnderWine() {
  // This adds no reference to the module, so there is nothing to free.
  HMODULE hNtdll = ::GetModuleHandleW(L"ntdll.dll");
  return hNtdll != nullptr && ::GetProcAddress(hNtdll, "wine_get_version") != nullptr;
}

CVariableSetting::CVariableSetting(const char* lpszName, const char* lpszValue)
    : m_strName(lpszName) {
  // The size counts the terminator: "abc" gives 4 here and 3 from the second call. An empty value
  // gives 1 and then 0, so it still counts as set.
  DWORD dwSize = ::GetEnvironmentVariableA(lpszName, nullptr, 0);
  if (dwSize > 0) {
    std::string strWas(dwSize, '\0');
    DWORD dwLength = ::GetEnvironmentVariableA(lpszName, strWas.data(), dwSize);
    m_bHad = dwLength < dwSize;
    if (m_bHad) m_strWas = strWas.substr(0, dwLength);
  }
  ::SetEnvironmentVariableA(lpszName, lpszValue);
}

// Objects for the same variable must end in reverse order of their creation, or an older value
// comes back last. A null value removes the variable.
CVariableSetting::~CVariableSetting() {
  ::SetEnvironmentVariableA(m_strName.c_str(), m_bHad ? m_strWas.c_str() : nullptr);
}
