#include "app/Arguments.h"

#include <cstring>

CArguments ParseArguments(int argc, const char* const* argv) {
  CArguments args;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const char* lpszOption = argv[i];
    if (std::strcmp(lpszOption, "--exit-code") == 0) {
      args.bExitCode = TRUE;
    } else if (std::strcmp(lpszOption, "--help") == 0) {
      args.bHelp = TRUE;
    } else if (std::strcmp(lpszOption, "--version") == 0) {
      args.bVersion = TRUE;
    } else {
      args.strError = CString("unknown option ") + lpszOption;
      return args;
    }
  }
  for (int j = i; j < argc; ++j) {
    if (j > i) args.strCommandLine += ' ';
    args.strCommandLine += argv[j];
  }
  return args;
}

int ExitStatus(const CArguments& args, EOutcome outcome) {
  if (!args.bExitCode) return 0;
  switch (outcome) {
    case EOutcome::kSucceeded: return 0;
    case EOutcome::kFailed: return 1;
    default: return 2;
  }
}
