// The command line and its one operation. The command line is the program's arguments joined
// with single blanks. Its first character selects the operation (A, F, G, H, L or U, upper
// case only); the second is skipped unexamined; the rest, the argument string, is cut at
// blanks into a fixed number of pieces per letter, the last piece taking all that remains:
//   A, H   FILE IGNORED CLASS          CreateClassInFile(letter, CLASS, FILE)
//   F      FILE OTHER_ROOT FILE_ROOT   CopyFileHead(FILE, counterpart)
//   G      FILE OTHER_ROOT FILE_ROOT   CopyFileHead(counterpart, FILE)
//   L      FILE OTHER_ROOT FILE_ROOT CLASS   CopyClassSections(FILE, counterpart, CLASS)
//   U      FILE OTHER_ROOT FILE_ROOT CLASS   CopyClassSections(counterpart, FILE, CLASS)
// where counterpart = RebasePath(FILE_ROOT, OTHER_ROOT, FILE). Pieces may be empty; nothing is
// trimmed. A failed operation shows its letter's message box ("Creation of CFoo in a.h not
// possible"). An empty command line or another first character selects nothing and shows
// nothing; too few blanks for the letter select nothing and print its usage on stderr.
#pragma once

#include "platform/CString.h"
#include "sections/Settings.h"

enum class EOutcome { kNoOperation, kSucceeded, kFailed };

// One request: the letter and its pieces, as a command line gives them. Pieces a letter does
// not take stay empty.
struct CRequest {
  char chLetter = 0;
  CString strFile;
  CString strIgnored;  // A, H
  CString strOtherRoot;
  CString strFileRoot;
  CString strClassName;  // A, H, L, U
};

enum class ESplit { kSplit, kNoOperation, kTooFewPieces };

// Cuts strCommandLine into request. kNoOperation for an empty line or another first character,
// kTooFewPieces when a blank the letter needs is missing; request is then incomplete.
ESplit SplitCommandLine(const CString& strCommandLine, CRequest& request);

// The command line that SplitCommandLine cuts back into exactly request. FALSE when no line
// can: a piece but the last holds a blank, a piece holds a line feed, or the last piece ends in
// a carriage return (a request file would take it for a CR LF line end).
BOOL FormatCommandLine(const CRequest& request, CString& strLine);

// The file of request's other tree, RebasePath(FILE_ROOT, OTHER_ROOT, FILE): F, G, L, U only.
CString CounterpartOf(const CRequest& request);

// "usage: pelmoric L FILE OTHER_ROOT FILE_ROOT CLASS"
CString UsageLine(char chLetter);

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

// Runs the operation strCommandLine names and tells how it went, with result as RunRequest
// leaves it. In a --diff run a successful operation whose target would change prints the
// change on standard output; when that cannot be done the outcome is kFailed, with the reason
// on standard error.
EOutcome DispatchCommandLine(const CString& strCommandLine, const CRunContext& context,
                             COperationResult& result);

// What --help prints: the usage line of every letter, the options, what the letters do.
CString UsageText();
