#include "platform/System.h"

char AfxGetPathSeparator() { return '/'; }

void AfxGetArguments(int& /*argc*/, const char* const*& /*argv*/) {}

void AfxSetBinaryStreams() {}
