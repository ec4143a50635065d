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

// A count of jobs from 1 to 4096, digits only.
BOOL ParseJobs(LPCSTR lpszValue, int& nJobs) {
  if (*lpszValue == '\0' || std::strlen(lpszValue) > 4) return FALSE;
  int n = 0;
  for (LPCSTR p = lpszValue; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return FALSE;
    n = n * 10 + (*p - '0');
  }
  if (n < 1 || n > 4096) return FALSE;
  nJobs = n;
  return TRUE;
}

BOOL IsOption(LPCSTR lpszArg) {
  return std::strncmp(lpszArg, "--", 2) == 0 || std::strncmp(lpszArg, "-j", 2) == 0;
}

// What the options of many-request runs allow together; an empty text when all is well.
CString CheckRunOptions(const CArguments& args, BOOL bMoreArguments) {
  if (args.bBatch && args.bTree) return "--batch and --tree cannot be given together";
  if (args.bBatch || args.bTree) {
    if (bMoreArguments) return "no command line may follow --batch or --tree";
    if (args.bBatch && !args.tree.vecIncludes.empty()) return "--include needs --tree";
    if (args.bTree && CString("FGLU").Find(args.tree.chLetter) < 0)
      return "--tree takes the letter F, G, L or U";
    if (args.tree.bClass && (args.tree.chLetter == 'F' || args.tree.chLetter == 'G'))
      return "--tree F and --tree G take no CLASS";
    return CString();
  }
  if (args.bList) return "--list needs --batch or --tree";
  if (!args.tree.vecIncludes.empty()) return "--include needs --tree";
  return CString();
}

}  // namespace

CArguments ParseArguments(int argc, const char* const* argv) {
  CArguments args;
  BOOL bEolGiven = FALSE;
  int i = 1;
  for (; i < argc && IsOption(argv[i]); ++i) {
    const char* lpszOption = argv[i];
    if (std::strcmp(lpszOption, "--") == 0) {
      ++i;
      break;
    }
    if (std::strcmp(lpszOption, "--batch") == 0) {
      if (i + 1 >= argc) {
        args.strError = "--batch needs a FILE";
        return args;
      }
      args.bBatch = TRUE;
      args.strBatchFile = argv[++i];
    } else if (std::strcmp(lpszOption, "--tree") == 0) {
      if (i + 1 >= argc || std::strlen(argv[i + 1]) != 1) {
        args.strError = "--tree needs LETTER [FILE_ROOT OTHER_ROOT [CLASS]]";
        return args;
      }
      args.bTree = TRUE;
      args.tree.chLetter = argv[i + 1][0];
      // No roots: the pairs of the project file.
      if (i + 2 >= argc || argv[i + 2][0] == '-') {
        args.tree.bProjectRoots = TRUE;
        ++i;
        continue;
      }
      if (i + 3 >= argc || argv[i + 3][0] == '-') {
        args.strError = "--tree needs LETTER [FILE_ROOT OTHER_ROOT [CLASS]]";
        return args;
      }
      args.tree.strFileRoot = argv[i + 2];
      args.tree.strOtherRoot = argv[i + 3];
      i += 3;
      if (i + 1 < argc && argv[i + 1][0] != '-') {
        args.tree.bClass = TRUE;
        args.tree.strClassName = argv[++i];
      }
    } else if (std::strncmp(lpszOption, "--include=", 10) == 0) {
      args.tree.vecIncludes.push_back(lpszOption + 10);
    } else if (std::strcmp(lpszOption, "--list") == 0) {
      args.bList = TRUE;
    } else if (std::strncmp(lpszOption, "-j", 2) == 0 ||
               std::strncmp(lpszOption, "--jobs=", 7) == 0) {
      LPCSTR lpszValue = lpszOption[1] == 'j' ? lpszOption + 2 : lpszOption + 7;
      if (lpszOption[1] == 'j' && *lpszValue == '\0') {
        lpszValue = i + 1 < argc ? argv[++i] : "";
      }
      if (!ParseJobs(lpszValue, args.nJobs)) {
        args.strError = CString("invalid number of jobs '") + lpszValue + "' (use 1 to 4096)";
        return args;
      }
    } else if (std::strcmp(lpszOption, "--exit-code") == 0) {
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
      args.bEolOption = TRUE;
    } else if (std::strcmp(lpszOption, "--help") == 0) {
      args.bHelp = TRUE;
    } else if (std::strcmp(lpszOption, "--version") == 0) {
      args.bVersion = TRUE;
    } else if (std::strcmp(lpszOption, "--lsp") == 0) {
      args.bLsp = TRUE;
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
  args.strError = CheckRunOptions(args, i < argc);
  if (!args.strError.IsEmpty()) return args;
  for (int j = i; j < argc; ++j) {
    if (j > i) args.strCommandLine += ' ';
    args.strCommandLine += argv[j];
  }
  return args;
}

CRunContext RunContextOf(const CArguments& args) {
  CRunContext context;
  context.eEol = args.eEol;
  context.bCheck = args.bCheck;
  context.bDiff = args.bDiff;
  return context;
}

int ExitStatus(const CArguments& args, EOutcome outcome, BOOL bWouldChange) {
  if (args.bCheck) {
    if (outcome != EOutcome::kSucceeded) return 2;
    return bWouldChange ? 1 : 0;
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
