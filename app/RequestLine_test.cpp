/*
 * Checks the raw command line in both directions: how SplitCommandLine cuts a line into pieces or
 * why it refuses, and that FormatCommandLine writes a line which splits back into the same
 * request. PiecesOf flattens a request into a list in the order of its letter's form, so that one
 * comparison covers the pieces.
 */
#include "app/RequestLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Written out here and not taken from the code under test, so a wrong order there shows up as a
// difference. Fields the letter does not take are left out of the comparison.
std::vector<std::string> PiecesOf(const CRequest& r) {
  switch (r.chLetter) {
    case 'A':
    case 'H':
      return {r.strFile.str(), r.strIgnored.str(), r.strClassName.str()};
    case 'F':
    case 'G':
      return {r.strFile.str(), r.strOtherRoot.str(), r.strFileRoot.str()};
    default:
      return {r.strFile.str(), r.strOtherRoot.str(), r.strFileRoot.str(), r.strClassName.str()};
  }
}

// A raw command line and the pieces it gives, or the reason it gives none.
TEST(SplitCommandLine, BlanksQuotesAndTheRestOfTheLine) {
  struct CRow {
    const char* lpszLine;
    ESplit eSplit;
    std::vector<std::string> vecPieces;
  };
  // In "H  x - C" the second blank ends an empty FILE at once, so "x" is IGNORED and "- C" the
  // class. A backslash before a closing quote is an ordinary character, so "C:\m\" in quotes ends
  // where it seems to. A blank after the last piece's closing quote is already too much and gives
  // kBadQuote.
  const CRow kRows[] = {
      {"H x.h - CFoo", ESplit::kSplit, {"x.h", "-", "CFoo"}},
      {"H_x.h - C Foo ", ESplit::kSplit, {"x.h", "-", "C Foo "}},
      {"H  x - C", ESplit::kSplit, {"", "x", "- C"}},
      {"H \"a b.h\" - CFoo", ESplit::kSplit, {"a b.h", "-", "CFoo"}},
      {"H \"\" - CFoo", ESplit::kSplit, {"", "-", "CFoo"}},
      {"H \"a\"\"b\" - CFoo", ESplit::kSplit, {"a\"b", "-", "CFoo"}},
      {"H a\"b - CFoo", ESplit::kSplit, {"a\"b", "-", "CFoo"}},
      {"F \"C:\\a b\\x.h\" \"C:\\m\\\" \"C:\\a b\\\"",
       ESplit::kSplit,
       {"C:\\a b\\x.h", "C:\\m\\", "C:\\a b\\"}},
      {"L a m w \"C Foo\"", ESplit::kSplit, {"a", "m", "w", "C Foo"}},
      {"L a m w C \"Foo\"", ESplit::kSplit, {"a", "m", "w", "C \"Foo\""}},
      {"H x.h -", ESplit::kTooFewPieces, {}},
      {"H \"x.h\"", ESplit::kTooFewPieces, {}},
      {"H", ESplit::kTooFewPieces, {}},
      {"H \"x.h - CFoo", ESplit::kBadQuote, {}},
      {"H \"x\"y - CFoo", ESplit::kBadQuote, {}},
      {"H x - \"CFoo\" ", ESplit::kBadQuote, {}},
      {"h x - C", ESplit::kNoOperation, {}},
      {"", ESplit::kNoOperation, {}},
  };
  for (const CRow& row : kRows) {
    SCOPED_TRACE(row.lpszLine);
    CRequest request;
    ASSERT_EQ(SplitCommandLine(row.lpszLine, request), row.eSplit);
    if (row.eSplit == ESplit::kSplit) {
      EXPECT_EQ(PiecesOf(request), row.vecPieces);
    }
  }
}

// FormatCommandLine quotes what needs it, so that SplitCommandLine gives the same pieces back.
TEST(FormatCommandLine, SplitGivesThePiecesBack) {
  // The letter, then one text for each piece of its form; the loop below indexes by that count.
  // For L the line becomes L """q.h" m" """" """C""": a quote at the start of a piece forces
  // quoting and is doubled, while the one at the end of m" stands as it is.
  const std::vector<std::vector<std::string>> kRequests = {
      {"H", "x.h", "-", "CFoo"},
      {"H", "", "", ""},
      {"A", "my dir/x.h", "a b", "C Foo "},
      {"L", "\"q.h", "m\"", "\"", "\"C\""},
      {"F", "x\"y z.h", " ", "root\r"},
      {"U", "a\rb.h", "\t", "w ", "CFoo\r"},
  };
  for (const std::vector<std::string>& vecRequest : kRequests) {
    CRequest request;
    request.chLetter = vecRequest[0][0];
    std::vector<CString*> vecFields;
    if (request.chLetter == 'H' || request.chLetter == 'A')
      vecFields = {&request.strFile, &request.strIgnored, &request.strClassName};
    else if (request.chLetter == 'F')
      vecFields = {&request.strFile, &request.strOtherRoot, &request.strFileRoot};
    else
      vecFields = {&request.strFile, &request.strOtherRoot, &request.strFileRoot,
                   &request.strClassName};
    for (size_t i = 0; i < vecFields.size(); ++i) *vecFields[i] = vecRequest[i + 1].c_str();
    CString strLine;
    ASSERT_TRUE(FormatCommandLine(request, strLine));
    SCOPED_TRACE(strLine.str());
    EXPECT_EQ(strLine.str().find('\n'), std::string::npos);
    CRequest back;
    ASSERT_EQ(SplitCommandLine(strLine, back), ESplit::kSplit);
    EXPECT_EQ(PiecesOf(back), PiecesOf(request));
  }
  // Quoting cannot help here: a line feed would end the line of a request file in the middle of
  // the piece.
  CRequest withLineFeed;
  withLineFeed.chLetter = 'H';
  withLineFeed.strFile = "a\nb.h";
  CString strLine;
  EXPECT_FALSE(FormatCommandLine(withLineFeed, strLine));
}

}  // namespace
