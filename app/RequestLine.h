// One request, and the two forms in which it arrives: a raw command line (the program's only
// argument, a line of a request file, the request on a Windows command line) and a list of
// pieces, one program argument each.
//
// A raw command line: its first character is the letter (A, F, G, H, L or U, upper case
// only), the second is skipped unexamined, the rest is cut at blanks into the letter's pieces.
// A piece that begins with '"' runs to the next lone '"' and is the text between, without the
// quotes; "" inside it stands for one '"'; after the closing quote comes a blank, or the end of
// the line for the last piece. The last piece is all that remains, blanks included, unless it
// is quoted:
//   H "/home/me/my src/Foo.h" - CFoo     FILE "/home/me/my src/Foo.h", CLASS "CFoo"
//   L a.h m w C Foo                      CLASS "C Foo"
// Pieces may be empty ("H  x - C": an empty FILE); nothing is trimmed. A '"' that does not
// begin a piece is an ordinary character.
//
// A list of pieces: the first argument's first character is the letter; when the argument
// is longer, its text from the third character on is the first piece ("H_Foo.h", "-", "CFoo"
// is FILE "Foo.h"), else the next argument is. Each argument after it is one piece, blanks and
// quotes and all; the class is every argument after the others, joined by one blank.
//   A, H   FILE IGNORED CLASS
//   F, G   FILE OTHER_ROOT FILE_ROOT
//   L, U   FILE OTHER_ROOT FILE_ROOT CLASS
#pragma once

#include <vector>

#include "platform/CString.h"

// One request: the letter and its pieces. Pieces a letter does not take stay empty.
struct CRequest {
  char chLetter = 0;
  CString strFile;
  CString strIgnored;  // A, H
  CString strOtherRoot;
  CString strFileRoot;
  CString strClassName;  // A, H, L, U
};

enum class ESplit {
  kSplit,
  kNoOperation,    // an empty line, or a first character that is no letter
  kTooFewPieces,   // a piece the letter needs is missing
  kTooManyPieces,  // a list of pieces for F or G with arguments after FILE_ROOT
  kBadQuote,       // a quoted piece without its closing quote, or with more after it
};

// Cuts the raw command line strLine into request. Unless kSplit, request holds the letter
// (when the line has one) and is otherwise incomplete.
ESplit SplitCommandLine(const CString& strLine, CRequest& request);

// Reads a list of pieces, one argument each, into request. An empty list is kNoOperation.
ESplit SplitRequestArguments(const std::vector<CString>& vecArgs, CRequest& request);

// The raw command line that SplitCommandLine cuts back into exactly request: each piece as it
// stands, or quoted when it must be (a blank in a piece but the last, a '"' at its start, a
// carriage return at the end of the last). FALSE when no line of a request file can hold it:
// a piece holds a line feed.
BOOL FormatCommandLine(const CRequest& request, CString& strLine);

// "usage: pelmoric L FILE OTHER_ROOT FILE_ROOT CLASS"
// REQUIRES: chLetter is A, F, G, H, L or U.
CString UsageLine(char chLetter);

// The line that tells why a split gave no request to run: the letter's usage line, or for
// kBadQuote "pelmoric: a quoted piece must end with '"', then a blank or the end of the line".
// REQUIRES: eSplit is kTooFewPieces, kTooManyPieces or kBadQuote.
CString SplitProblemLine(ESplit eSplit, const CRequest& request);
