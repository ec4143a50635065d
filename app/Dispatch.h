// The request and its one operation. A request (app/RequestLine.h) names the operation by its
// letter and its files and class by its pieces:
//   A, H   FILE IGNORED CLASS          CreateClassInFile(letter, CLASS, FILE)
//   F      FILE OTHER_ROOT FILE_ROOT   CopyFileHead(FILE, counterpart)
//   G      FILE OTHER_ROOT FILE_ROOT   CopyFileHead(counterpart, FILE)
//   L      FILE OTHER_ROOT FILE_ROOT CLASS   CopyClassSections(FILE, counterpart, CLASS)
//   U      FILE OTHER_ROOT FILE_ROOT CLASS   CopyClassSections(counterpart, FILE, CLASS)
// where counterpart = RebasePath(FILE_ROOT, OTHER_ROOT, FILE). Pieces may be empty; nothing is
// trimmed. A failed operation shows its letter's message box ("Creation of CFoo in a.h not
// possible"). An empty command line or another first character selects nothing and shows
// nothing; pieces that do not fit the letter select nothing and print its usage on stderr.
#pragma once

#include "app/RequestLine.h"
#include "platform/CString.h"
#include "sections/Settings.h"

enum class EOutcome { kNoOperation, kSucceeded, kFailed };

// The file of request's other tree, RebasePath(FILE_ROOT, OTHER_ROOT, FILE): F, G, L, U only.
CString CounterpartOf(const CRequest& request);

// The letter's failure message: "Creation of CFoo in a.h not possible", "Copy of a.h to
// m/a.h  not possible" (L: two blanks), ... REQUIRES: the letter is one of the six.
CString FailureMessage(const CRequest& request);

// Runs the operation of a split request (kSplit) as context says, noting in result what it did
// to its target, and shows its letter's box when it fails; kSucceeded or kFailed. Shows no
// diff.
EOutcome RunRequest(const CRequest& request, const CRunContext& context, COperationResult& result);

// After a successful request that would change its target (result as the operation left it),
// prints the change on standard output when context asks for a diff. kFailed, with the reason
// on standard error, when that cannot be done; else kSucceeded.
EOutcome ShowChange(const CRunContext& context, const COperationResult& result);

// Runs the request that a split gave (eSplit and request) and tells how it went, with result
// as RunRequest leaves it. A split that gave no request is kNoOperation, with the problem's
// line (SplitProblemLine) on standard error when there was a letter. In a --diff run a
// successful operation whose target would change prints the change on standard output; when
// that cannot be done the outcome is kFailed, with the reason on standard error.
EOutcome DispatchRequest(ESplit eSplit, const CRequest& request, const CRunContext& context,
                         COperationResult& result);

// DispatchRequest of the raw command line strCommandLine, cut by SplitCommandLine.
EOutcome DispatchCommandLine(const CString& strCommandLine, const CRunContext& context,
                             COperationResult& result);
