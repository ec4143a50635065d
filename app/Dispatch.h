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

enum class EOutcome { kNoOperation, kSucceeded, kFailed };

// Runs the operation strCommandLine names and tells how it went. In a --diff run (RunSettings)
// a successful operation whose target would change prints the change on standard output;
// when that cannot be done the outcome is kFailed, with the reason on standard error.
EOutcome DispatchCommandLine(const CString& strCommandLine);

// What --help prints: the usage line of every letter, the options, what the letters do.
CString UsageText();
