/*
 * Cuts the process's command line into words once, in static storage, so the argv handed out
 * outlives the call.
 */
#include "platform/CommandLine.h"

#include <windows.h>

#include "platform/win32/Wide.h"

void AfxGetArguments(int& argc, const char* const*& argv) {
  static const std::vector<CString> s_vecArgs =
      AfxSplitCommandLine(NarrowFromWide(::GetCommandLineW()).c_str());
  static std::vector<LPCSTR> s_vecArgv;
  s_vecArgv.clear();
  for (const CString& strArg : s_vecArgs) s_vecArgv.push_back(strArg);
  // argc leaves out this closing null, as main's does.
  s_vecArgv.push_back(nullptr);
  argc = static_cast<int>(s_vecArgs.size());
  argv = s_vecArgv.data();
}
