/*
 * Turns the process's arguments and one environment variable into a CArguments, and later an
 * outcome into an exit status. ParseArguments drives the work: it pulls arguments from a
 * CArgumentStream, offers each option first to ParseRunOption and then to ParseModeOption, and
 * gathers the rest as pieces. They report through args.strError: once it holds text, the loop ends
 * and the later steps are skipped. Those steps run in a fixed order: the default line end, the
 * check of options against each other, then the split of the pieces into a request.
 */
#include "app/Arguments.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// An array and not a pointer, so that sizeof gives its size: 7 with the closing NUL, hence 6 for
// the prefix alone.
const char kEolOption[] = "--eol=";

// The match is exact, so "CRLF" and an empty text are refused. On FALSE eEol keeps the value it
// had.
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

// lpszWhere names the source of the bad value, the option or the environment variable, so that the
// user knows which one to correct.
CString InvalidEol(LPCSTR lpszWhere, LPCSTR lpszValue) {
  return CString("invalid value '") + lpszValue + "' for " + lpszWhere + " (use crlf, lf or auto)";
}

// A count of jobs from 1 to 4096, digits only.
BOOL ParseJobs(LPCSTR lpszValue, int& nJobs) {
  // The length is limited before any arithmetic: four digits give at most 9999, so n cannot
  // overflow. Leading zeros count, so "0008" is 8 but "00008" is refused.
  if (*lpszValue == '\0' || std::strlen(lpszValue) > 4) return FALSE;
  int n = 0;
  for (LPCSTR p = lpszValue; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return FALSE;
    n = n * 10 + (*p - '0');
  }
  // A typed 0 is refused here, because 0 in CArguments::nJobs stands for every processor. nJobs is
  // written only after all the tests.
  if (n < 1 || n > 4096) return FALSE;
  nJobs = n;
  return TRUE;
}

// "-" alone is no option, since requests use it as the IGNORED piece. An empty argument fails the
// first test, so the second character is read only where there is one.
BOOL IsOption(LPCSTR lpszArg) { return lpszArg[0] == '-' && lpszArg[1] != '\0'; }

// The arguments, read one at a time; an option takes its operands from the same stream.
struct CArgumentStream {
  int argc;
  const char* const* argv;
  // argv[0] is the program's name, so reading begins at 1.
  int i = 1;
  BOOL More() const { return i < argc; }
  // Does not test for the end: callers ask More() first. Peek() does test, and gives nullptr
  // there.
  LPCSTR Next() { return argv[i++]; }
  LPCSTR Peek() const { return i < argc ? argv[i] : nullptr; }
};

// --tree LETTER [FILE_ROOT OTHER_ROOT [CLASS]]: the arguments that follow it at once. Without
// roots (nothing or an option after the letter), the pairs of the project file.
void ParseTree(CArgumentStream& in, CArguments& args) {
  const char kUsage[] = "--tree needs LETTER [FILE_ROOT OTHER_ROOT [CLASS]]";
  // More() must come first, as strlen takes no null pointer. Only the length is tested here; which
  // letters are allowed is left to CheckRunOptions.
  if (!in.More() || std::strlen(in.Peek()) != 1) {
    args.strError = kUsage;
    return;
  }
  args.bTree = TRUE;
  args.tree.chLetter = in.Next()[0];
  // In "--tree F --list" the option after the letter stays in the stream, and the loop of
  // ParseArguments reads it next.
  if (!in.More() || in.Peek()[0] == '-') {
    args.tree.bProjectRoots = TRUE;
    return;
  }
  // Both roots are needed: "--tree F src" and "--tree F src --list" are usage errors. The count is
  // tested first, so that argv[i + 1] is read only when it lies inside the arguments.
  if (in.argc - in.i < 2 || in.argv[in.i + 1][0] == '-') {
    args.strError = kUsage;
    return;
  }
  args.tree.strFileRoot = in.Next();
  args.tree.strOtherRoot = in.Next();
  // A third operand is CLASS unless it begins with "-". bClass records that it was given, which an
  // empty name would not show.
  if (in.More() && in.Peek()[0] != '-') {
    args.tree.bClass = TRUE;
    args.tree.strClassName = in.Next();
  }
}

// The options of many-request runs; FALSE when lpszOption is none of them.
BOOL ParseRunOption(LPCSTR lpszOption, CArgumentStream& in, CArguments& args) {
  if (std::strcmp(lpszOption, "--batch") == 0) {
    if (!in.More()) {
      args.strError = "--batch needs a FILE";
      // TRUE although the operand is missing: the option is known, and FALSE would make
      // ParseArguments replace this message with "unknown option".
      return TRUE;
    }
    args.bBatch = TRUE;
    // The next argument is taken whatever it begins with, which lets "-" through for standard
    // input.
    args.strBatchFile = in.Next();
  } else if (std::strcmp(lpszOption, "--tree") == 0) {
    ParseTree(in, args);
  } else if (std::strncmp(lpszOption, "--include=", 10) == 0) {
    // Each further --include adds a pattern. It may come before --tree, so whether --tree was
    // given is tested only after all arguments are read.
    args.tree.vecIncludes.push_back(lpszOption + 10);
  } else if (std::strcmp(lpszOption, "--list") == 0) {
    args.bList = TRUE;
  } else if (std::strncmp(lpszOption, "-j", 2) == 0 ||
             std::strncmp(lpszOption, "--jobs=", 7) == 0) {
    // The second character tells the two forms apart: "-j8" skips 2 characters and "--jobs=8"
    // skips 7, and both leave "8".
    LPCSTR lpszValue = lpszOption[1] == 'j' ? lpszOption + 2 : lpszOption + 7;
    // Only a bare "-j" takes its number from the next argument. At the end of the arguments the
    // value becomes "", which ParseJobs refuses; "--jobs=" fails the same way without taking an
    // operand.
    if (lpszOption[1] == 'j' && *lpszValue == '\0') lpszValue = in.More() ? in.Next() : "";
    if (!ParseJobs(lpszValue, args.nJobs))
      args.strError = CString("invalid number of jobs '") + lpszValue + "' (use 1 to 4096)";
  } else {
    return FALSE;
  }
  return TRUE;
}

// The options of every run; FALSE when lpszOption is none of them.
BOOL ParseModeOption(LPCSTR lpszOption, CArguments& args) {
  if (std::strcmp(lpszOption, "--exit-code") == 0) {
    args.bExitCode = TRUE;
  } else if (std::strcmp(lpszOption, "--require-class") == 0) {
    args.bRequireClass = TRUE;
  } else if (std::strcmp(lpszOption, "--check") == 0) {
    args.bCheck = TRUE;
  } else if (std::strcmp(lpszOption, "--diff") == 0) {
    // A diff run is a check run too: code that tests bCheck alone, such as ExitStatus, then covers
    // both.
    args.bCheck = TRUE;
    args.bDiff = TRUE;
  } else if (std::strncmp(lpszOption, kEolOption, sizeof kEolOption - 1) == 0) {
    LPCSTR lpszValue = lpszOption + sizeof kEolOption - 1;
    if (!ParseEolMode(lpszValue, args.eEol)) args.strError = InvalidEol("--eol", lpszValue);
    // Tells ApplyEolDefault to leave the environment alone, even when the option chose auto, which
    // eEol alone could not show.
    args.bEolOption = TRUE;
  } else if (std::strcmp(lpszOption, "--help") == 0 || std::strcmp(lpszOption, "-h") == 0) {
    // Reading goes on after --help, so an unknown option behind it is still a usage error.
    args.bHelp = TRUE;
  } else if (std::strcmp(lpszOption, "--version") == 0 || std::strcmp(lpszOption, "-V") == 0) {
    args.bVersion = TRUE;
  } else if (std::strcmp(lpszOption, "--lsp") == 0) {
    args.bLsp = TRUE;
  } else {
    return FALSE;
  }
  return TRUE;
}

// The environment gives only the default: an option given wins, and then its value is not
// even looked at.
void ApplyEolDefault(CArguments& args) {
  // Unset gives a null pointer. Unset and empty both leave eEol at the kAuto that CArguments
  // starts with.
  const char* lpszEnv = std::getenv("PELMORIC_EOL");
  if (!args.bEolOption && lpszEnv != nullptr && *lpszEnv != '\0' &&
      !ParseEolMode(lpszEnv, args.eEol))
    args.strError = InvalidEol("PELMORIC_EOL", lpszEnv);
}

// What the options of many-request runs allow together; an empty text when all is well.
CString CheckRunOptions(const CArguments& args, BOOL bPieces) {
  // The language server takes its requests from the editor.
  if (args.bLsp && (args.bBatch || args.bTree || args.bList || args.bCheck || bPieces))
    return "--lsp takes no command line, --batch, --tree, --list, --check or --diff";
  if (args.bBatch && args.bTree) return "--batch and --tree cannot be given together";
  if (args.bBatch || args.bTree) {
    if (bPieces) return "no command line may follow --batch or --tree";
    if (args.bBatch && !args.tree.vecIncludes.empty()) return "--include needs --tree";
    // Find gives -1 for a letter not in the text, so A and H, valid in a command line, are refused
    // for a tree.
    if (args.bTree && CString("FGLU").Find(args.tree.chLetter) < 0)
      return "--tree takes the letter F, G, L or U";
    if (args.tree.bClass && (args.tree.chLetter == 'F' || args.tree.chLetter == 'G'))
      return "--tree F and --tree G take no CLASS";
    return CString();
  }
  // Neither --batch nor --tree was given from here on, so the options that only serve them are
  // refused.
  if (args.bList) return "--list needs --batch or --tree";
  if (!args.tree.vecIncludes.empty()) return "--include needs --tree";
  return CString();
}

// One piece alone is a raw command line; several are one piece each.
void SplitRequest(const std::vector<CString>& vecPieces, CArguments& args) {
  // "H x.h - CFoo" in quotes is one piece and is cut here; the same four words unquoted are
  // already cut. No pieces at all, as in a --batch run, take the other branch.
  if (vecPieces.size() == 1) {
    args.eSplit = SplitCommandLine(vecPieces[0], args.request);
  } else {
    args.eSplit = SplitRequestArguments(vecPieces, args.request);
  }
}

}  // namespace

CArguments ParseArguments(int argc, const char* const* argv) {
  CArguments args;
  BOOL bEnded = FALSE;
  std::vector<CString> vecPieces;
  CArgumentStream in{argc, argv};
  // Stops at the first error, so strError names the first bad argument and no later one overwrites
  // it.
  while (in.More() && args.strError.IsEmpty()) {
    LPCSTR lpszArg = in.Next();
    // After "--" even "--check" is a piece.
    if (bEnded || !IsOption(lpszArg)) {
      vecPieces.push_back(lpszArg);
    } else if (std::strcmp(lpszArg, "--") == 0) {
      bEnded = TRUE;
    } else if (!ParseRunOption(lpszArg, in, args) && !ParseModeOption(lpszArg, args)) {
      args.strError = CString("unknown option ") + lpszArg;
    }
  }
  if (args.strError.IsEmpty()) ApplyEolDefault(args);
  if (args.strError.IsEmpty()) args.strError = CheckRunOptions(args, !vecPieces.empty());
  // On a usage error the request stays unsplit, with eSplit at kNoOperation.
  if (!args.strError.IsEmpty()) return args;
  SplitRequest(vecPieces, args);
  return args;
}

CRunContext RunContextOf(const CArguments& args) {
  CRunContext context;
  context.eEol = args.eEol;
  context.bCheck = args.bCheck;
  context.bDiff = args.bDiff;
  return context;
}

CString UsageText() {
  CString s;
  for (char ch : {'H', 'A', 'F', 'G', 'L', 'U'}) s += UsageLine(ch) + "\n";
  s += "usage: pelmoric [OPTION]... --batch FILE\n"
       "usage: pelmoric [OPTION]... --tree LETTER [FILE_ROOT OTHER_ROOT [CLASS]]\n"
       "usage: pelmoric [OPTION]... --lsp\n"
       "\n"
       "Each argument is one piece; the class is the rest, joined by blanks. One\n"
       "argument alone is a whole command line: pieces cut at blanks, \"a b\" one piece.\n"
       "Options may stand anywhere before --:\n"
       "  --check        run in memory and write nothing; print each file that would\n"
       "                 change; exit 0 when none would, 1 when one would, 2 on failure\n"
       "  --diff         as --check, and print the change as a unified diff\n"
       "  --eol=MODE     how written lines end: auto (the default: as the target's\n"
       "                 first line, CR LF in a new file), crlf or lf; PELMORIC_EOL\n"
       "                 sets the default (a marker line ends at its first LF in every\n"
       "                 mode)\n"
       "  --exit-code    exit 1 when the operation fails, 2 when none was selected\n"
       "  --require-class  run nothing when CLASS is empty (for editors' entries)\n"
       "  --help, -h     print this text\n"
       "  --version, -V  print the version\n"
       "  --             end of the options\n"
       "\n"
       "Many requests in one run:\n"
       "  --batch FILE   run every line of FILE (- for standard input) as a request\n"
       "  --tree LETTER [FILE_ROOT OTHER_ROOT [CLASS]]\n"
       "                 run F, G, L or U for every C and C++ source under FILE_ROOT\n"
       "                 whose counterpart exists; L and U for every class with a\n"
       "                 section in the source, or for CLASS alone; without roots, for\n"
       "                 every pair of the pelmoric.json here or in a folder above\n"
       "  --include=GLOB take the tree's files whose names match GLOB (repeatable)\n"
       "                 instead of *.h *.hpp *.hxx *.hh *.inl *.c *.cc *.cpp *.cxx\n"
       "  --list         print the requests, one command line per line, and run none\n"
       "  --jobs=N, -j N run on N threads (default: every processor)\n"
       "\n"
       "In an editor:\n"
       "  --lsp          a language server (the Language Server Protocol) on standard\n"
       "                 input and output, for editors (see docs/editors.md)\n"
       "\n"
       "  H, A   write the declaration (H) or implementation (A) skeleton of CLASS\n"
       "         into its section of FILE\n"
       "  F, G   give FILE's counterpart under OTHER_ROOT the head of FILE\n"
       "         (G: the reverse)\n"
       "  L, U   copy CLASS's sections of FILE into its counterpart (U: the reverse)\n"
       "See pelmoric(1).\n";
  return s;
}

int ExitStatus(const CArguments& args, EOutcome outcome, BOOL bWouldChange) {
  if (args.bCheck) {
    // With --check a failure is 2, because 1 already means that the target would change; with
    // --exit-code alone a failure is 1.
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
