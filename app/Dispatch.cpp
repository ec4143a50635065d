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
