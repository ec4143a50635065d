/*
 * Runs the one operation of a request and reports how it went. DispatchCommandLine cuts a raw line
 * and passes it to DispatchRequest, which lets only a kSplit request through to RunRequest and,
 * after a success, on to ShowChange. The COperationResult travels along: the operation fills it,
 * then ShowFailureDetails or ShowChange reads it. CGroupRunner calls RunRequest directly, and so
 * gets no diff printed.
 */
#include "app/Dispatch.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/PathCompose.h"
#include "platform/MessageBox.h"
#include "platform/System.h"
#include "platform/UnifiedDiff.h"
#include "sections/Operations.h"

namespace {

// TRUE when strPath begins with strRoot, and a separator ('/' included) follows unless the
// root ends in one.
// Every path lies under an empty root, of which RebasePath drops nothing.
BOOL BeginsWithRoot(const CString& strPath, const CString& strRoot) {
  const std::string& path = strPath.str();
  const std::string& root = strRoot.str();
  if (root.empty()) return TRUE;
  // A path shorter than the root differs here as well, so past the next size test
  // path[root.size()] exists. That character keeps "srcs/a.h" from passing as a path under "src".
  if (path.compare(0, root.size(), root) != 0) return FALSE;
  const char kSeparator = AfxGetPathSeparator();
  if (root.back() == kSeparator || path.size() == root.size()) return TRUE;
  // Windows takes '/' for a separator too.
  return path[root.size()] == kSeparator || path[root.size()] == '/';
}

// The lines under a failure's box that tell its known causes ("  PATH: reason").
void ShowFailureDetails(const CRequest& r, const COperationResult& result) {
  if (!result.strFailureDetail.IsEmpty()) AfxPrintErrorLine("  " + result.strFailureDetail);
  // A and H work on FILE alone and have no roots to compare.
  if (r.chLetter != 'A' && r.chLetter != 'H' && !BeginsWithRoot(r.strFile, r.strFileRoot))
    AfxPrintErrorLine("  " + r.strFile + ": does not begin with FILE_ROOT " + r.strFileRoot);
}

}  // namespace

EOutcome ShowChange(const CRunContext& context, const COperationResult& result) {
  // Nothing to show counts as success, so callers may pass on the outcome as it is.
  if (!context.bDiff || !result.bWouldChange) return EOutcome::kSucceeded;
  CString strError;
  if (PrintUnifiedDiff(result.strChangedPath, result.bNewFile, result.diff, strError))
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
      // U, the last of the six letters: it copies towards FILE, so the counterpart is named as the
      // source.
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
      // The operations take the source first and the target second; G swaps the two for F, as U
      // does for L.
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
      // Leaves before the box below, so an unknown letter shows no message.
      return EOutcome::kNoOperation;
  }
  // Only 1 counts as success; any other result shows the box, then the detail lines under it.
  if (nResult == 1) return EOutcome::kSucceeded;
  AfxMessageBox(FailureMessage(r), MB_OK, 0);
  ShowFailureDetails(r, result);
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
      // The usage line is printed, yet the outcome is kNoOperation and not kFailed, since nothing
      // ran.
      return EOutcome::kNoOperation;
  }
  EOutcome outcome = RunRequest(request, context, result);
  // A failed operation keeps its outcome and prints no diff. After a success, ShowChange can still
  // turn the outcome into kFailed.
  if (outcome != EOutcome::kSucceeded) return outcome;
  return ShowChange(context, result);
}

EOutcome DispatchCommandLine(const CString& strCommandLine, const CRunContext& context,
                             COperationResult& result) {
  CRequest request;
  ESplit eSplit = SplitCommandLine(strCommandLine, request);
  return DispatchRequest(eSplit, request, context, result);
}
