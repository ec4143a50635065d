#include "platform/System.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/win32/Wide.h"

char AfxGetPathSeparator() { return '\\'; }

std::vector<CString> AfxGetArguments(int /*argc*/, const char* const* /*argv*/) {
  return AfxSplitCommandLine(NarrowFromWide(::GetCommandLineW()).c_str());
}

void AfxSetBinaryStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}
