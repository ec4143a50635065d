#include "platform/CommandLine.h"

// The shell has cut the arguments already.
void AfxGetArguments(int& /*argc*/, const char* const*& /*argv*/) {}
