#include "app/Dispatch.h"

#include <cstdio>
#include <vector>

#include "app/PathCompose.h"
#include "platform/MessageBox.h"
#include "platform/UnifiedDiff.h"
#include "sections/Operations.h"

EOutcome ShowChange(const CRunContext& context, const COperationResult& result) {
  if (!context.bDiff || !result.bWouldChange) return EOutcome::kSucceeded;
  CString strError;
  if (PrintUnifiedDiff(result.strChangedPath, result.bNewFile, result.strNewText, strError,
                       result.bOldTextKept ? &result.strOldText : nullptr))
    return EOutcome::kSucceeded;
  AfxPrintErrorLine("pelmoric: cannot show the diff: " + strError);
  return EOutcome::kFailed;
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

EOutcome DispatchRequest(ESplit eSplit, const CRequest& request, const CRunContext& context,
                         COperationResult& result) {
  switch (eSplit) {
    case ESplit::kNoOperation:
      return EOutcome::kNoOperation;
    case ESplit::kSplit:
      break;
    default:
      AfxPrintErrorLine(SplitProblemLine(eSplit, request));
      return EOutcome::kNoOperation;
  }
  EOutcome outcome = RunRequest(request, context, result);
  if (outcome != EOutcome::kSucceeded) return outcome;
  return ShowChange(context, result);
}

EOutcome DispatchCommandLine(const CString& strCommandLine, const CRunContext& context,
                             COperationResult& result) {
  CRequest request;
  ESplit eSplit = SplitCommandLine(strCommandLine, request);
  return DispatchRequest(eSplit, request, context, result);
}
