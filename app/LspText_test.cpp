/*
 * Checks the conversion between positions and offsets in an editor's text, edits made through
 * positions, and the mapping between file URIs and local paths. The position and URI cases are
 * tables run row by row, with the row's name or URI traced on failure. The edit test is one
 * sequence in which each step starts from the text the step before it left.
 */
#include "app/LspText.h"

#include <gtest/gtest.h>

#include "app/LspUri.h"
#include "platform/System.h"

namespace {

// "a\u00e9\U0001F600b": a (1 byte, 1 unit), é (2 bytes, 1 unit), 😀 (4 bytes, 2 units), b.
const std::string kLine =
    "a\xC3\xA9\xF0\x9F\x98\x80"
    "b";

TEST(LspTextTest, PositionsCountUtf16UnitsOrBytesOnLinesOfEveryEnd) {
  struct Row {
    const char* lpszCase;
    std::string strText;
    bool bUtf16;
    CLspPosition position;
    size_t nOffset;   // what the position names
    bool bRoundTrip;  // the offset's position is the row's: it names a place of its own
  } rows[] = {
      {"after a two-byte character", kLine, true, {0, 2}, 3, true},
      {"after a surrogate pair", kLine, true, {0, 4}, 7, true},
      {"inside a surrogate pair: in front of it", kLine, true, {0, 3}, 3, false},
      {"bytes when the editor counts them", kLine, false, {0, 3}, 3, true},
      {"past the end of the line: at its end", "ab\r\ncd", true, {0, 9}, 2, false},
      {"a line after CR LF", "ab\r\ncd", true, {1, 1}, 5, true},
      {"a lone CR ends a line", "ab\rcd\nef", true, {1, 1}, 4, true},
      {"a CR LF is one line end", "a\r\n\r\nb", true, {2, 0}, 5, true},
      {"past the last line: the end", "ab\ncd", true, {7, 0}, 5, false},
      {"a negative line: the start", "ab", true, {-1, 5}, 0, false},
      {"the empty line after a last line end", "ab\n", true, {1, 0}, 3, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszCase);
    CLspText text(row.strText, row.bUtf16);
    EXPECT_EQ(text.OffsetOf(row.position), row.nOffset);
    if (row.bRoundTrip) {
      EXPECT_EQ(text.PositionOf(row.nOffset).nLine, row.position.nLine);
      EXPECT_EQ(text.PositionOf(row.nOffset).nCharacter, row.position.nCharacter);
    }
  }
}

TEST(LspTextTest, ReplacesBetweenTwoPositionsInEitherOrder) {
  CLspText text("one\ntwo\r\nthree", true);
  // The lines start at 0, 4 and 9, so this replaces bytes 5 to 11, across the CR LF.
  text.Replace({1, 1}, {2, 2}, "X");
  EXPECT_EQ(text.Text(), "one\ntXree");
  text.Replace({0, 3}, {0, 0}, "");
  EXPECT_EQ(text.Text(), "\ntXree");
  text.Replace({9, 0}, {9, 0}, "!\n");
  EXPECT_EQ(text.Text(), "\ntXree!\n");
  EXPECT_EQ(text.LineCount(), 3);
}

TEST(LspUriTest, FileUrisNameLocalPaths) {
  // The expected paths depend on the platform the test runs on: a server name in the URI gives a
  // path on Windows and none elsewhere.
  const bool bWindows = AfxGetPathSeparator() == '\\';
  struct Row {
    const char* lpszUri;
    const char* lpszPosix;    // null: no local path
    const char* lpszWindows;  // null: no local path
  } rows[] = {
      {"file:///home/a/b%20c.h", "/home/a/b c.h", "\\home\\a\\b c.h"},
      {"file:///C:/src/a.h", "/C:/src/a.h", "C:\\src\\a.h"},
      {"file:///c%3A/src/a.h", "/c:/src/a.h", "c:\\src\\a.h"},
      {"FILE://localhost/x.h", "/x.h", "\\x.h"},
      {"file://server/share/a.h", nullptr, "\\\\server\\share\\a.h"},
      {"file:///a%00b.h", nullptr, nullptr},
      {"untitled:Untitled-1", nullptr, nullptr},
      {"http://example.org/a.h", nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszUri);
    const char* lpszExpected = bWindows ? row.lpszWindows : row.lpszPosix;
    CString strPath;
    // A null expectation means the call must return false; the path is compared only when one is
    // expected.
    EXPECT_EQ(FileUriToPath(row.lpszUri, strPath), lpszExpected != nullptr);
    if (lpszExpected != nullptr) {
      EXPECT_EQ(strPath, CString(lpszExpected));
    }
  }
  // Back again, with the bytes that need it encoded.
  const char* lpszPath = bWindows ? "C:\\a b\\\xC3\xA9.h" : "/a b/\xC3\xA9.h";
  const std::string strUri = PathToFileUri(lpszPath);
  EXPECT_EQ(strUri, bWindows ? "file:///C:/a%20b/%C3%A9.h" : "file:///a%20b/%C3%A9.h");
  CString strPath;
  // An assertion, since comparing the path makes sense only after the conversion has succeeded.
  ASSERT_TRUE(FileUriToPath(strUri, strPath));
  EXPECT_EQ(strPath, CString(lpszPath));
}

}  // namespace
