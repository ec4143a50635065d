#include "app/Dispatch.h"

#include <cstdio>
#include <vector>

#include "app/PathCompose.h"
#include "platform/MessageBox.h"
#include "platform/UnifiedDiff.h"
#include "sections/Operations.h"

namespace {

// Takes the piece in front of the first blank off strRest. FALSE, changing nothing, when
// there is no blank: the piece has no end.
BOOL TakePiece(CString& strRest, CString& strPiece) {
  int nBlank = strRest.Find(' ');
  if (nBlank < 0) return FALSE;
  strPiece = strRest.Left(nBlank);
  strRest = strRest.Mid(nBlank + 1);
  return TRUE;
}

}  // namespace

CString UsageLine(char chLetter) {
  switch (chLetter) {
    case 'A':
    case 'H':
      return CString("usage: pelmoric ") + chLetter + " FILE IGNORED CLASS";
    case 'F':
    case 'G':
      return CString("usage: pelmoric ") + chLetter + " FILE OTHER_ROOT FILE_ROOT";
    default:
      return CString("usage: pelmoric ") + chLetter + " FILE OTHER_ROOT FILE_ROOT CLASS";
  }
}

EOutcome ShowChange(const CRunContext& context, const COperationResult& result) {
  if (!context.bDiff || !result.bWouldChange) return EOutcome::kSucceeded;
  CString strError;
  if (PrintUnifiedDiff(result.strChangedPath, result.bNewFile, result.strNewText, strError,
                       result.bOldTextKept ? &result.strOldText : nullptr))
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

ESplit SplitCommandLine(const CString& strCommandLine, CRequest& request) {
  request = CRequest();
  if (strCommandLine.IsEmpty()) return ESplit::kNoOperation;
  request.chLetter = strCommandLine[0];
  // A command line of one character has an empty argument string.
  CString strArgs = strCommandLine.Mid(2);
  BOOL bComplete;
  switch (request.chLetter) {
    case 'A':
    case 'H':
      bComplete = TakePiece(strArgs, request.strFile) && TakePiece(strArgs, request.strIgnored);
      request.strClassName = strArgs;
      break;
    case 'F':
    case 'G':
      bComplete = TakePiece(strArgs, request.strFile) && TakePiece(strArgs, request.strOtherRoot);
      request.strFileRoot = strArgs;
      break;
    case 'L':
    case 'U':
      bComplete = TakePiece(strArgs, request.strFile) && TakePiece(strArgs, request.strOtherRoot) &&
                  TakePiece(strArgs, request.strFileRoot);
      request.strClassName = strArgs;
      break;
    default:
      return ESplit::kNoOperation;
  }
  return bComplete ? ESplit::kSplit : ESplit::kTooFewPieces;
}

BOOL FormatCommandLine(const CRequest& request, CString& strLine) {
  std::vector<const CString*> vecPieces{&request.strFile};
  switch (request.chLetter) {
    case 'A':
    case 'H':
      vecPieces.insert(vecPieces.end(), {&request.strIgnored, &request.strClassName});
      break;
    case 'F':
    case 'G':
      vecPieces.insert(vecPieces.end(), {&request.strOtherRoot, &request.strFileRoot});
      break;
    default:
      vecPieces.insert(vecPieces.end(),
                       {&request.strOtherRoot, &request.strFileRoot, &request.strClassName});
      break;
  }
  CString strResult(request.chLetter, 1);
  for (size_t i = 0; i < vecPieces.size(); ++i) {
    const std::string& strPiece = vecPieces[i]->str();
    if (strPiece.find('\n') != std::string::npos) return FALSE;
    if (i + 1 < vecPieces.size() && strPiece.find(' ') != std::string::npos) return FALSE;
    if (i + 1 == vecPieces.size() && !strPiece.empty() && strPiece.back() == '\r') return FALSE;
    strResult += ' ';
    strResult += *vecPieces[i];
  }
  strLine = strResult;
  return TRUE;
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

EOutcome RunRequest(const CRequest& r, const CRunContext& context, COperationResult& result) {
  int nResult;
  switch (r.chLetter) {
    case 'A':
    case 'H':
      nResult = CreateClassInFile(r.chLetter, r.strClassName, r.strFile, context, result);
      break;
    case 'F':
      nResult = CopyFileHead(r.strFile, CounterpartOf(r), context, result);
      break;
    case 'G':
      nResult = CopyFileHead(CounterpartOf(r), r.strFile, context, result);
      break;
    case 'L':
      nResult = CopyClassSections(r.strFile, CounterpartOf(r), r.strClassName, context, result);
      break;
    case 'U':
      nResult = CopyClassSections(CounterpartOf(r), r.strFile, r.strClassName, context, result);
      break;
    default:
      return EOutcome::kNoOperation;
  }
  if (nResult == 1) return EOutcome::kSucceeded;
  AfxMessageBox(FailureMessage(r), MB_OK, 0);
  return EOutcome::kFailed;
}

EOutcome DispatchCommandLine(const CString& strCommandLine, const CRunContext& context,
                             COperationResult& result) {
  CRequest request;
  switch (SplitCommandLine(strCommandLine, request)) {
    case ESplit::kNoOperation:
      return EOutcome::kNoOperation;
    case ESplit::kTooFewPieces:
      AfxPrintErrorLine(UsageLine(request.chLetter));
      return EOutcome::kNoOperation;
    case ESplit::kSplit:
      break;
  }
  EOutcome outcome = RunRequest(request, context, result);
  if (outcome != EOutcome::kSucceeded) return outcome;
  return ShowChange(context, result);
}
