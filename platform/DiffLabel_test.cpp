/*
 * Checks DiffLabel with the current directory and the separator rule passed in as plain values, so
 * Windows and POSIX paths are both tried on any system and no file needs to exist. Each row gives
 * one path and the exact label expected, trailing tab and quotes included.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/UnifiedDiff.h"

namespace {

// The labels git would write, for every spelling of a target, on both systems' separators.
TEST(DiffLabel, AsGitWritesIt) {
  struct CRow {
    const char* lpszPath;
    const char* lpszCurrent;
    BOOL bBackslashSeparates;
    const char* lpszLabel;
  };
  // A \x escape takes in every hex digit after it, so the '.' following \x01 and \xa9 is what ends
  // them; a letter from a to f there would change the byte.
  const CRow kRows[] = {
      {"src/Foo.h", "/w", FALSE, "a/src/Foo.h"},
      {"./src/Foo.h", "/w", FALSE, "a/src/Foo.h"},
      {"src//./Foo.h", "/w", FALSE, "a/src/Foo.h"},
      {"/w/src/Foo.h", "/w", FALSE, "a/src/Foo.h"},
      {"/w/src/Foo.h", "/w/", FALSE, "a/src/Foo.h"},
      {"/wx/Foo.h", "/w", FALSE, "a/wx/Foo.h"},
      {"/abs/path/Foo.h", "/w", FALSE, "a/abs/path/Foo.h"},
      {"/w", "/w", FALSE, "a/w"},
      {"my dir/Foo.h", "/w", FALSE, "a/my dir/Foo.h\t"},
      {"q\"x.h", "/w", FALSE, "\"a/q\\\"x.h\""},
      {"a\\b.h", "/w", FALSE, "\"a/a\\\\b.h\""},
      {"tab\there.h", "/w", FALSE, "\"a/tab\\there.h\""},
      {"bell\a\x01.h", "/w", FALSE, "\"a/bell\\a\\001.h\""},
      {"caf\xc3\xa9.h", "/w", FALSE, "a/caf\xc3\xa9.h"},
      {"src\\Foo.h", "C:\\w", TRUE, "a/src/Foo.h"},
      {".\\src\\Foo.h", "C:\\w", TRUE, "a/src/Foo.h"},
      {"C:\\w\\src\\Foo.h", "C:\\w", TRUE, "a/src/Foo.h"},
      {"D:\\x\\Foo.h", "C:\\w", TRUE, "a/x/Foo.h"},
      {"C:\\w\\my dir\\Foo.h", "C:\\w", TRUE, "a/my dir/Foo.h\t"},
  };
  for (const CRow& row : kRows) {
    SCOPED_TRACE(row.lpszPath);
    EXPECT_EQ(DiffLabel("a/", row.lpszPath, row.lpszCurrent, row.bBackslashSeparates),
              row.lpszLabel);
  }
}

}  // namespace
