#include "platform/System.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/win32/Wide.h"

char AfxGetPathSeparator() { return '\\'; }

void AfxGetArguments(int& argc, const char* const*& argv) {
  static const std::vector<CString> s_vecArgs =
      AfxSplitCommandLine(NarrowFromWide(::GetCommandLineW()).c_str());
  static std::vector<LPCSTR> s_vecArgv;
  s_vecArgv.clear();
  for (const CString& strArg : s_vecArgs) s_vecArgv.push_back(strArg);
  s_vecArgv.push_back(nullptr);
  argc = static_cast<int>(s_vecArgs.size());
  argv = s_vecArgv.data();
}

void AfxSetBinaryStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

CString AfxGetSystemErrorText(long lError) {
  return CString(SystemMessage(static_cast<DWORD>(lError)).c_str());
}
