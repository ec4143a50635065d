#include "app/Arguments.h"

#include <cstdlib>
#include <cstring>

namespace {

const char kEolOption[] = "--eol=";

BOOL ParseEolMode(LPCSTR lpszValue, EEolMode& eEol) {
  if (std::strcmp(lpszValue, "crlf") == 0) {
    eEol = EEolMode::kCrLf;
  } else if (std::strcmp(lpszValue, "lf") == 0) {
    eEol = EEolMode::kLf;
  } else if (std::strcmp(lpszValue, "auto") == 0) {
    eEol = EEolMode::kAuto;
  } else {
    return FALSE;
  }
  return TRUE;
}

CString InvalidEol(LPCSTR lpszWhere, LPCSTR lpszValue) {
  return CString("invalid value '") + lpszValue + "' for " + lpszWhere + " (use crlf, lf or auto)";
}

}  // namespace

CArguments ParseArguments(int argc, const char* const* argv) {
  CArguments args;
  BOOL bEolGiven = FALSE;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const char* lpszOption = argv[i];
    if (std::strcmp(lpszOption, "--exit-code") == 0) {
      args.bExitCode = TRUE;
    } else if (std::strcmp(lpszOption, "--check") == 0) {
      args.bCheck = TRUE;
    } else if (std::strcmp(lpszOption, "--diff") == 0) {
      args.bCheck = TRUE;
      args.bDiff = TRUE;
    } else if (std::strncmp(lpszOption, kEolOption, sizeof kEolOption - 1) == 0) {
      LPCSTR lpszValue = lpszOption + sizeof kEolOption - 1;
      if (!ParseEolMode(lpszValue, args.eEol)) {
        args.strError = InvalidEol("--eol", lpszValue);
        return args;
      }
      bEolGiven = TRUE;
    } else if (std::strcmp(lpszOption, "--help") == 0) {
      args.bHelp = TRUE;
    } else if (std::strcmp(lpszOption, "--version") == 0) {
      args.bVersion = TRUE;
    } else {
      args.strError = CString("unknown option ") + lpszOption;
      return args;
    }
  }
  // The environment gives only the default: an option given wins, and then its value is not
  // even looked at.
  const char* lpszEnv = std::getenv("PELMORIC_EOL");
  if (!bEolGiven && lpszEnv != nullptr && *lpszEnv != '\0' && !ParseEolMode(lpszEnv, args.eEol)) {
    args.strError = InvalidEol("PELMORIC_EOL", lpszEnv);
    return args;
  }
  for (int j = i; j < argc; ++j) {
    if (j > i) args.strCommandLine += ' ';
    args.strCommandLine += argv[j];
  }
  CRunSettings& settings = RunSettings();
  settings.eEol = args.eEol;
  settings.bCheck = args.bCheck;
  settings.bDiff = args.bDiff;
  return args;
}

int ExitStatus(const CArguments& args, EOutcome outcome) {
  if (args.bCheck) {
    if (outcome != EOutcome::kSucceeded) return 2;
    return RunSettings().bWouldChange ? 1 : 0;
  }
  if (!args.bExitCode) return 0;
  switch (outcome) {
    case EOutcome::kSucceeded:
      return 0;
    case EOutcome::kFailed:
      return 1;
    default:
      return 2;
  }
}
