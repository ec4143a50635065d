#include "app/Dispatch.h"

#include <cstdio>
#include <vector>

#include "app/PathCompose.h"
#include "platform/MessageBox.h"
#include "platform/UnifiedDiff.h"
#include "sections/Operations.h"
#include "sections/Settings.h"

EOutcome ShowChange(const CRunSettings& settings) {
  if (!settings.bDiff || !settings.bWouldChange) return EOutcome::kSucceeded;
  CString strError;
  if (PrintUnifiedDiff(settings.strChangedPath, settings.bNewFile, settings.strNewText, strError,
                       settings.bOldTextKept ? &settings.strOldText : nullptr))
    return EOutcome::kSucceeded;
  AfxPrintErrorLine("pelmoric: cannot show the diff: " + strError);
  return EOutcome::kFailed;
}

CString UsageText() {
  CString s;
  for (char ch : {'H', 'A', 'F', 'G', 'L', 'U'}) s += UsageLine(ch) + "\n";
  s += "usage: pelmoric [OPTION]... --batch FILE\n"
       "usage: pelmoric [OPTION]... --tree LETTER FILE_ROOT OTHER_ROOT [CLASS]\n"
       "\n"
       "Options come before the letter:\n"
       "  --check       run in memory and write nothing; exit 0 when the target would stay\n"
       "                the same, 1 when it would change, 2 when the operation fails\n"
       "  --diff        as --check, and print the change as a unified diff\n"
       "  --eol=MODE    written line ends: crlf (default), lf or auto; PELMORIC_EOL sets\n"
       "                the default (a marker line ends at its first LF in every mode)\n"
       "  --exit-code   exit 1 when the operation fails, 2 when none was selected\n"
       "  --help        print this text\n"
       "  --version     print the version\n"
       "  --            end of the options\n"
       "\n"
       "Many requests in one run:\n"
       "  --batch FILE  run every line of FILE (- for standard input) as a command line\n"
       "  --tree LETTER FILE_ROOT OTHER_ROOT [CLASS]\n"
       "                run F, G, L or U for every C and C++ source under FILE_ROOT whose\n"
       "                counterpart exists; L and U for every class with a section in the\n"
       "                source, or for CLASS alone\n"
       "  --include=GLOB  take the tree's files whose names match GLOB (repeatable) instead\n"
       "                of *.h *.hpp *.hxx *.hh *.inl *.c *.cc *.cpp *.cxx\n"
       "  --list        print the requests, one command line per line, and run none\n"
       "  --jobs=N, -j N  run on N threads (default: every processor)\n"
       "\n"
       "  H, A   write the declaration (H) or implementation (A) skeleton of CLASS into its\n"
       "         section of FILE\n"
       "  F, G   give FILE's counterpart under OTHER_ROOT the head of FILE (G: the reverse)\n"
       "  L, U   copy CLASS's sections of FILE into its counterpart (U: the reverse)\n"
       "See pelmoric(1).\n";
  return s;
}

CString CounterpartOf(const CRequest& request) {
  return RebasePath(request.strFileRoot, request.strOtherRoot, request.strFile);
}

CString FailureMessage(const CRequest& r) {
  switch (r.chLetter) {
    case 'A':
    case 'H':
      return "Creation of " + r.strClassName + " in " + r.strFile + " not possible";
    case 'F':
      return "Copy of " + r.strFile + " to " + CounterpartOf(r) + " not possible";
    case 'G':
      return "Copy of " + CounterpartOf(r) + " to " + r.strFile + " not possible";
    case 'L':
      // The message for L names no class and has two blanks before "not possible".
      return "Copy of " + r.strFile + " to " + CounterpartOf(r) + "  not possible";
    default:
      return "Copy of the class " + r.strClassName + " from " + CounterpartOf(r) + " to " +
             r.strFile + " not possible";
  }
}

EOutcome RunRequest(const CRequest& r) {
  int nResult;
  switch (r.chLetter) {
    case 'A':
    case 'H':
      nResult = CreateClassInFile(r.chLetter, r.strClassName, r.strFile);
      break;
    case 'F':
      nResult = CopyFileHead(r.strFile, CounterpartOf(r));
      break;
    case 'G':
      nResult = CopyFileHead(CounterpartOf(r), r.strFile);
      break;
    case 'L':
      nResult = CopyClassSections(r.strFile, CounterpartOf(r), r.strClassName);
      break;
    case 'U':
      nResult = CopyClassSections(CounterpartOf(r), r.strFile, r.strClassName);
      break;
    default:
      return EOutcome::kNoOperation;
  }
  if (nResult == 1) return EOutcome::kSucceeded;
  AfxMessageBox(FailureMessage(r), MB_OK, 0);
  return EOutcome::kFailed;
}

EOutcome DispatchRequest(ESplit eSplit, const CRequest& request) {
  switch (eSplit) {
    case ESplit::kNoOperation:
      return EOutcome::kNoOperation;
    case ESplit::kSplit:
      break;
    default:
      AfxPrintErrorLine(SplitProblemLine(eSplit, request));
      return EOutcome::kNoOperation;
  }
  EOutcome outcome = RunRequest(request);
  if (outcome != EOutcome::kSucceeded) return outcome;
  return ShowChange(RunSettings());
}

EOutcome DispatchCommandLine(const CString& strCommandLine) {
  CRequest request;
  ESplit eSplit = SplitCommandLine(strCommandLine, request);
  return DispatchRequest(eSplit, request);
}
