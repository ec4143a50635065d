#include "platform/System.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/win32/Wide.h"

char AfxGetPathSeparator() { return '\\'; }

void AfxSetBinaryStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

CString AfxGetSystemErrorText(long lError) {
  return CString(SystemMessage(static_cast<DWORD>(lError)).c_str());
}

BOOL IsErrorTerminal() { return ::_isatty(::_fileno(stderr)) ? TRUE : FALSE; }

int CountProcessors() {
  DWORD_PTR dwProcess = 0, dwSystem = 0;
  int nCount = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &dwProcess, &dwSystem))
    for (; dwProcess != 0; dwProcess &= dwProcess - 1) ++nCount;
  if (nCount > 0) return nCount;
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

BOOL GetFileIdentity(const CString& strPath, CString& strIdentity) {
  HANDLE h = ::CreateFileW(LongPathFrom(strPath.str()).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  BY_HANDLE_FILE_INFORMATION info;
  BOOL bOk = ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  if (!bOk) return FALSE;
  unsigned long long qwIndex =
      (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  strIdentity =
      CString((std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(qwIndex)).c_str());
  return TRUE;
}
