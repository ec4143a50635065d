#include "platform/System.h"

#include <cstring>

char AfxGetPathSeparator() { return '/'; }

void AfxGetArguments(int& /*argc*/, const char* const*& /*argv*/) {}

void AfxSetBinaryStreams() {}

CString AfxGetSystemErrorText(long lError) {
  return CString(std::strerror(static_cast<int>(lError)));
}
