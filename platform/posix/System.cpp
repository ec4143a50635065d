#include "platform/System.h"

char AfxGetPathSeparator() { return '/'; }

std::vector<CString> AfxGetArguments(int argc, const char* const* argv) {
  std::vector<CString> vecArgs;
  for (int i = 0; i < argc; ++i) vecArgs.emplace_back(argv[i]);
  return vecArgs;
}

void AfxSetBinaryStreams() {}
