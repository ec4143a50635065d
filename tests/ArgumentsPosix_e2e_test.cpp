// The request as POSIX programs get it: one argument, one piece, blanks and quotes and all; and
// options wherever they stand before "--". (Windows hands over one command line: its request is
// the raw form, Commands_e2e_test.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/CommandCases.h"

using namespace commandcases;
using namespace testsupport;
using namespace std::string_literals;

namespace {

// The full text H leaves in a file that was not there before, with CRLF line ends; the --eol=lf
// rows turn it into their expected text by replacing each CRLF.
const std::string kNewFoo = Begin() + kDeclarationCFoo + End();

TEST(Arguments, EachArgumentIsOnePiece) {
  // The two files differ in both head and section body, so a result shows which part was copied: L
  // keeps "master" and takes "w", F takes "work" and keeps "m".
  const CFiles kTrees = {
      {"my work/Foo.h", "work\r\n" + Begin() + "w\r\n" + End()},
      {"my master/Foo.h", "master\r\n" + Begin() + "m\r\n" + End()},
  };
  // Each row gives its name, the arguments, the files made first, the files expected afterwards,
  // the expected messages and the exit status. With several arguments, blanks inside one never
  // split it: "x.h -" is a single piece, so H is one short and fails with 2. A lone argument is
  // split at blanks instead, and quotes around a piece are dropped. In the "CFoo x" row neither
  // file has that class, so an empty section is appended and the "m" of CFoo stays; losing the "x"
  // would have put "w" there.
  const std::vector<CCase> kCases = {
      {"FILE with a blank",
       {"H", "d b/x.h", "-", "CA"},
       {{"d b/", ""}},
       {{"d b/x.h", Begin("CA") + Decl("CA") + End("CA")}},
       {},
       0},
      {"FILE with a quote in it stays as it is",
       {"H", "\"q\".h", "-", "CFoo"},
       {},
       {{"\"q\".h", kNewFoo}},
       {},
       0},
      {"OTHER_ROOT and FILE_ROOT with blanks",
       {"L", "my work/Foo.h", "my master", "my work", "CFoo"},
       kTrees,
       {{"my master/Foo.h", "master\r\n" + Begin() + "w\r\n" + End()}},
       {},
       0},
      {"FILE_ROOT of F with a blank",
       {"F", "my work/Foo.h", "my master", "my work"},
       kTrees,
       {{"my master/Foo.h", "work\r\n" + Begin() + "m\r\n" + End()}},
       {},
       0},
      {"F with an argument after FILE_ROOT",
       {"F", "my work/Foo.h", "my master", "my", "work"},
       kTrees,
       {},
       {Usage('F')},
       2},
      {"the class is the rest, joined by one blank",
       {"L", "my work/Foo.h", "my master", "my work", "CFoo", "x"},
       kTrees,
       {{"my master/Foo.h",
         "master\r\n" + Begin() + "m\r\n" + End() + Begin("CFoo x") + End("CFoo x")}},
       {},
       0},
      {"two pieces in one argument are one piece", {"H", "x.h -", "CFoo"}, {}, {}, {Usage('H')}, 2},
      {"an option after the pieces",
       {"H", "Foo.h", "-", "CFoo", "--eol=lf"},
       {},
       {{"Foo.h", ReplaceAll(kNewFoo, "\r\n", "\n")}},
       {},
       0},
      {"an option between the pieces",
       {"H", "Foo.h", "--eol=lf", "-", "CFoo"},
       {},
       {{"Foo.h", ReplaceAll(kNewFoo, "\r\n", "\n")}},
       {},
       0},
      {"after -- every argument is a piece",
       {"H", "Foo.h", "-", "--", "-CFoo"},
       {},
       {{"Foo.h", Begin("-CFoo") + Decl("-CFoo") + End("-CFoo")}},
       {},
       0},
      {"-- before the pieces",
       {"--", "H", "-x.h", "-", "-CFoo"},
       {},
       {{"-x.h", Begin("-CFoo") + Decl("-CFoo") + End("-CFoo")}},
       {},
       0},
      {"raw: a quote inside a piece is an ordinary character",
       {"H a\"b.h - CFoo"},
       {},
       {{"a\"b.h", kNewFoo}},
       {},
       0},
      {"one argument alone is a raw command line",
       {"H \"d b/x.h\" - CA"},
       {{"d b/", ""}},
       {{"d b/x.h", Begin("CA") + Decl("CA") + End("CA")}},
       {},
       0},
  };
  RunCases(kCases);
}

// Usage errors name the problem and point at the help; nothing runs.
TEST(Arguments, UnknownOptionsSaySo) {
  struct CRow {
    std::vector<std::string> vecArgs;
    std::string strFirstLine;
  };
  // The bad option stands before, between or after the pieces. A "-" alone is a piece, but "-x" in
  // its place is an option, and that is reported rather than the missing piece.
  const CRow kRows[] = {
      {{"-c", "H", "a.h", "-", "CA"}, "pelmoric: unknown option -c"},
      {{"H", "a.h", "-", "CA", "--chek"}, "pelmoric: unknown option --chek"},
      {{"H", "a.h", "-x", "CA"}, "pelmoric: unknown option -x"},
      {{"--eol=dos", "H", "a.h", "-", "CA"},
       "pelmoric: invalid value 'dos' for --eol (use crlf, lf or auto)"},
  };
  for (const CRow& row : kRows) {
    SCOPED_TRACE(row.strFirstLine);
    // A new folder for each row, so that an a.h written by one row cannot fail the check of the
    // next.
    CTempDir dir;
    CRunResult r = RunPelmoric(row.vecArgs, dir.Path());
    EXPECT_EQ(r.nExitStatus, 2);
    EXPECT_EQ(r.strStdout, "");
    EXPECT_EQ(r.strStderr, row.strFirstLine + "\nTry 'pelmoric --help'.\n");
    // Every row names a.h as its target, so its absence shows that the request did not run.
    EXPECT_FALSE(FileExists(dir / "a.h"));
  }
}

}  // namespace
