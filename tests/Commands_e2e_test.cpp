// Golden cases for the six commands, run on the built binary (the rows' form and checks are
// in CommandCases.h). Counterparts in messages come out with the system's separator; the cases
// of path composition that only the POSIX separator has are in CommandsPosix_e2e_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/System.h"
#include "tests/CommandCases.h"

using namespace commandcases;
using namespace testsupport;
using namespace std::string_literals;

// Pins how a request is cut into letter, file piece, further pieces and class name. The rows
// expect status 2 when the request is refused before any work, 1 when the operation was tried and
// failed, and 0 on success. An empty class name is accepted unless --require-class is given, so a
// caller that wants the refusal has to ask for it.
TEST(Commands, CommandLine) {
  // Head and section differ between the two trees, so a lower-case letter wrongly taken as F, G, L
  // or U would change a file. The refused rows list no changed file.
  const CFiles kTrees = {
      {"Foo.h", "text\r\n"},
      {"work/Foo.h", "work\r\n" + Begin() + "w\r\n" + End()},
      {"master/Foo.h", "master\r\n" + Begin() + "m\r\n" + End()},
  };
  // What H must leave in a file that did not exist: the skeleton between its two marker lines and
  // nothing else.
  const std::string kNewFoo = Begin() + kDeclarationCFoo + End();
  // A row lists only the files that a run changes or creates, then the messages and the status.
  // The class name is the remaining arguments joined with one blank each: "C", "Foo", "" give "C
  // Foo ", the empty last piece adding only its blank. The counterpart is cut by the length of the
  // file root plus one separator. For w/ab the root "w" would leave "ab", but "w " has two
  // characters, so three are dropped and "b" is left: master/b changes and master/ab stays.
  const std::vector<CCase> kCases = {
      {"empty command line", {}, kTrees, {}, {}, 2},
      {"lower-case h", {"h", "Foo.h", "-", "CFoo"}, kTrees, {}, {}, 2},
      {"lower-case a", {"a", "Foo.h", "-", "CFoo"}, kTrees, {}, {}, 2},
      {"lower-case f", {"f", "work/Foo.h", "master", "work"}, kTrees, {}, {}, 2},
      {"lower-case g", {"g", "work/Foo.h", "master", "work"}, kTrees, {}, {}, 2},
      {"lower-case l", {"l", "work/Foo.h", "master", "work", "CFoo"}, kTrees, {}, {}, 2},
      {"lower-case u", {"u", "work/Foo.h", "master", "work", "CFoo"}, kTrees, {}, {}, 2},
      {"unknown letter", {"X", "Foo.h", "-", "CFoo"}, kTrees, {}, {}, 2},
      {"letter alone", {"H"}, {}, {}, {Usage('H')}, 2},
      {"A without its class piece", {"A", "Foo.cpp", "CFoo"}, {}, {}, {Usage('A')}, 2},
      {"H without its class piece", {"H", "Foo.h", "CFoo"}, kTrees, {}, {Usage('H')}, 2},
      {"F without its file root", {"F", "work/Foo.h", "master"}, kTrees, {}, {Usage('F')}, 2},
      {"G with the file alone", {"G", "work/Foo.h"}, kTrees, {}, {Usage('G')}, 2},
      {"L without its class piece",
       {"L", "work/Foo.h", "master", "work"},
       kTrees,
       {},
       {Usage('L')},
       2},
      {"U without its class piece",
       {"U", "work/Foo.h", "master", "work"},
       kTrees,
       {},
       {Usage('U')},
       2},
      {"success", {"H", "Foo.h", "-", "CFoo"}, {}, {{"Foo.h", kNewFoo}}, {}, 0},
      {"second character not examined", {"H_Foo.h", "-", "CFoo"}, {}, {{"Foo.h", kNewFoo}}, {}, 0},
      {"second character of F not examined",
       {"F-work/Foo.h", "master", "work"},
       kTrees,
       {{"master/Foo.h", "work\r\n" + Begin() + "m\r\n" + End()}},
       {},
       0},
      {"one argument holding the blanks", {"H Foo.h - CFoo"}, {}, {{"Foo.h", kNewFoo}}, {}, 0},
      {"ignored piece of any text",
       {"H", "Foo.h", "//%%RaRuz:x%%", "CFoo"},
       {},
       {{"Foo.h", kNewFoo}},
       {},
       0},
      {"empty ignored piece", {"H", "Foo.h", "", "CFoo"}, {}, {{"Foo.h", kNewFoo}}, {}, 0},
      {"empty file piece",
       {"H", "", "x", "CFoo"},
       {},
       {},
       {FileErrorBox(), Detail(""), Box("Creation of CFoo in  not possible")},
       1},
      {"class name keeps inner and trailing blanks",
       {"H", "Foo.h", "-", "C Foo "},
       {},
       {{"Foo.h", Begin("C Foo ") + Decl("C Foo ") + End("C Foo ")}},
       {},
       0},
      {"class name from several arguments",
       {"H", "Foo.h", "-", "C", "Foo", ""},
       {},
       {{"Foo.h", Begin("C Foo ") + Decl("C Foo ") + End("C Foo ")}},
       {},
       0},
      {"empty class name",
       {"H", "Foo.h", "-", ""},
       {},
       {{"Foo.h", "//%%RaRuz:%%\r\n" + Decl("") + "//%%EndRaRuz:%%\r\n"}},
       {},
       0},
      {"--require-class: an empty class runs nothing",
       {"--require-class", "H", "Foo.h", "-", ""},
       {},
       {},
       {Box("No class name given: select the class first")},
       2},
      {"--require-class: a class runs as always",
       {"--require-class", "H", "Foo.h", "-", "CFoo"},
       {},
       {{"Foo.h", kNewFoo}},
       {},
       0},
      {"L class name keeps its blanks",
       {"L", "work/Foo.h", "master", "work", "C", "Foo"},
       {{"work/Foo.h", Begin("C Foo") + "one\r\n" + End("C Foo")}, {"master/Foo.h", "m\r\n"}},
       {{"master/Foo.h", "m\r\n" + Begin("C Foo") + "one\r\n" + End("C Foo")}},
       {},
       0},
      {"a trailing blank of the file root is one of its characters",
       {"F", "w/ab", "master", "w "},
       {{"w/ab", "new\r\n"}, {"master/b", "old\r\n"}, {"master/ab", "old\r\n"}},
       {{"master/b", "new\r\n"}},
       {},
       0},
  };
  RunCases(kCases);
}

// The request as one raw command line, the form a request file's line and the Windows command
// line take: pieces cut at blanks, a piece in double quotes one piece without its quotes.
TEST(Commands, RawCommandLine) {
  const std::string kNewFoo = Begin() + kDeclarationCFoo + End();
  // Both roots hold a blank, so a line cut at every blank would give the wrong pieces. The rows
  // pass only when the quotes keep each root together.
  const CFiles kTrees = {
      {"my work/Foo.h", "work\r\n" + Begin() + "w\r\n" + End()},
      {"my master/Foo.h", "master\r\n" + Begin() + "m\r\n" + End()},
  };
  // Each request is a single argument, and the escaped quotes are part of the text the tool
  // receives. In H "d b.h" - CA the file piece is d b.h, while H "d"b.h - CFoo is refused because
  // b.h touches the closing quote. A refused line gives status 2 and creates no file. An empty
  // quoted piece is well formed and counts as a piece, so that request fails only later, at the
  // file, with status 1.
  const std::vector<CCase> kCases = {
      {"a quoted FILE with a blank",
       {"H \"d b.h\" - CA"},
       {},
       {{"d b.h", Begin("CA") + Decl("CA") + End("CA")}},
       {},
       0},
      {"quoted roots with blanks",
       {"L \"my work" + Composed("", "Foo.h") + "\" \"my master\" \"my work\" CFoo"},
       kTrees,
       {{"my master/Foo.h", "master\r\n" + Begin() + "w\r\n" + End()}},
       {},
       0},
      {"a quoted last piece",
       {"F \"my work" + Composed("", "Foo.h") + "\" \"my master\" \"my work\""},
       kTrees,
       {{"my master/Foo.h", "work\r\n" + Begin() + "m\r\n" + End()}},
       {},
       0},
      {"an empty quoted piece",
       {"H \"\" x CFoo"},
       {},
       {},
       {FileErrorBox(), Detail(""), Box("Creation of CFoo in  not possible")},
       1},
      {"a quoted class keeps its blanks",
       {"H Foo.h - \"C Foo \""},
       {},
       {{"Foo.h", Begin("C Foo ") + Decl("C Foo ") + End("C Foo ")}},
       {},
       0},
      {"no closing quote",
       {"H \"d b.h - CFoo"},
       {},
       {},
       {{"pelmoric: a quoted piece must end with '\"', then a blank or the end of the line",
         false}},
       2},
      {"text after the closing quote",
       {"H \"d\"b.h - CFoo"},
       {},
       {},
       {{"pelmoric: a quoted piece must end with '\"', then a blank or the end of the line",
         false}},
       2},
  };
  RunCases(kCases);
}

// Options and their operands in any order before the request, -h, -V, and on Windows /?.
TEST(Commands, OptionsAndTheirOperands) {
  // One folder serves all the runs below, so a run that wrote something would also spoil the rows
  // after it. The last two checks of the test rely on this.
  CTempDir dir;
  // The two copies differ only inside the section, so the tree copy with L has exactly one file to
  // change and --check must answer with status 1.
  WriteFileBytes(dir / "work/a.h", Begin() + "new\r\n" + End());
  WriteFileBytes(dir / "master/a.h", Begin() + "old\r\n" + End());
  // The batch holds one request, which would create b.h. That makes b.h a witness: it must still
  // be missing when the test ends.
  WriteFileBytes(dir / "r.txt", "H b.h - CFoo\n");
  // Only the start of the summary is fixed here. It reads "1 request" for the tree runs as well as
  // the batch runs, since each has one file or one line to handle.
  const std::string kSummary = "pelmoric: 1 request";
  // The rows come in pairs with the same options in a different order, so both rows of a pair must
  // give the same result. The operands stay right behind their option: L work master after --tree,
  // 2 after -j, r.txt after --batch.
  struct CRow {
    std::vector<std::string> vecArgs;
    int nExitStatus;
    std::string strStderrStart;
  } kRows[] = {
      {{"--check", "--tree", "L", "work", "master"}, 1, kSummary},
      {{"--tree", "L", "work", "master", "--check"}, 1, kSummary},
      {{"-j", "2", "--check", "--batch", "r.txt"}, 1, kSummary},
      {{"--check", "-j", "2", "--batch", "r.txt"}, 1, kSummary},
  };
  for (const CRow& row : kRows) {
    // Joined only to label a failure with its command line. The run itself gets the separate
    // arguments, so blanks added here cannot affect it.
    std::string strArgs;
    for (const std::string& s : row.vecArgs) strArgs += s + " ";
    SCOPED_TRACE(strArgs);
    CRunResult r = RunPelmoric(row.vecArgs, dir.Path());
    EXPECT_EQ(r.nExitStatus, row.nExitStatus) << r.strStderr;
    // Compares just the first characters, as the rest of the summary is not this test's concern.
    // If the output is shorter than the expected start, substr returns what there is and the
    // comparison fails without throwing.
    EXPECT_EQ(r.strStderr.substr(0, row.strStderrStart.size()), row.strStderrStart);
  }
  std::vector<std::string> vecHelp = {"--help", "-h"};
  // The separator stands in for a test of the platform: /? is tried as a help option only where
  // the separator is a backslash.
  if (AfxGetPathSeparator() == '\\') vecHelp.push_back("/?");
  // The long option gives the reference text for the short forms. The check for --eol=MODE keeps
  // the loop below from passing on output that is equal but empty.
  const std::string strHelp = RunPelmoric({"--help"}, dir.Path()).strStdout;
  EXPECT_NE(strHelp.find("--eol=MODE"), std::string::npos);
  for (const std::string& strOption : vecHelp) {
    CRunResult r = RunPelmoric({strOption}, dir.Path());
    EXPECT_EQ(r.strStdout, strHelp) << strOption;
    EXPECT_EQ(r.nExitStatus, 0) << strOption;
  }
  CRunResult version = RunPelmoric({"-V"}, dir.Path());
  EXPECT_EQ(version.strStdout, RunPelmoric({"--version"}, dir.Path()).strStdout);
  // rfind with position 0 can match only at the very start, so this tests for a prefix without
  // searching the whole text.
  EXPECT_EQ(version.strStdout.rfind("pelmoric ", 0), 0u);
  // After all the runs the section still holds "old", so none of the --check runs wrote to the
  // tree. The line after it shows the same for the batch request.
  EXPECT_EQ(ReadFileBytes(dir / "master/a.h"), Begin() + "old\r\n" + End());
  EXPECT_FALSE(FileExists(dir / "b.h"));
}

// H and A share one way of placing a section and differ only in the skeleton they write. The first
// begin marker of the name is taken, and its end marker is looked for only behind it. Without a
// begin marker the section is appended, even if a stray end marker is present. With a begin marker
// but no usable end marker the file is left alone and the status is 1, because what belongs to the
// section cannot be told from what follows it.
TEST(Commands, CreateClass) {
  // The section as the tool writes it: plain markers, the name spelled as passed, CR LF line ends.
  // Rows that start from locked, indented or differently cased markers all end in this text.
  const std::string kSection = Begin() + kDeclarationCFoo + End();
  // The replaced stretch runs from the slashes of the begin marker to the line feed that ends the
  // end marker's line. In the indented row the two blanks before the begin marker stay, while "
  // begin text", the old line, the four blanks before the end marker and " end text" all go.
  // Appending adds no line end: "int x;" is followed directly by the marker. Names must match
  // whole, apart from letter case, so CFoo neither starts at CFooBar's begin marker nor ends at
  // its end marker.
  const std::vector<CCase> kCases = {
      {"H creates a missing file", {"H", "Foo.h", "-", "CFoo"}, {}, {{"Foo.h", kSection}}, {}, 0},
      {"A creates a missing file",
       {"A", "Foo.cpp", "-", "CFoo"},
       {},
       {{"Foo.cpp", Begin() + kImplementationCFoo + End()}},
       {},
       0},
      {"empty file", {"H", "Foo.h", "-", "CFoo"}, {{"Foo.h", ""}}, {{"Foo.h", kSection}}, {}, 0},
      {"no section: appended at the end",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "#include <a>\r\n"}},
       {{"Foo.h", "#include <a>\r\n" + kSection}},
       {},
       0},
      {"no section, last line without line end",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "int x;"}},
       {{"Foo.h", "int x;" + kSection}},
       {},
       0},
      {"contents of the section replaced, head and tail kept",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "head\r\n" + Begin() + "old\r\n" + End() + "tail\r\n"}},
       {{"Foo.h", "head\r\n" + kSection + "tail\r\n"}},
       {},
       0},
      {"A replaces a declaration",
       {"A", "Foo.h", "-", "CFoo"},
       {{"Foo.h", kSection}},
       {{"Foo.h", Begin() + kImplementationCFoo + End()}},
       {},
       0},
      {"indented and trailing text around the markers",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h",
         "head\r\n  //%%RaRuz:CFoo%% begin text\r\nold\r\n"
         "    //%%EndRaRuz:CFoo%% end text\r\ntail\r\n"}},
       {{"Foo.h", "head\r\n  " + kSection + "tail\r\n"}},
       {},
       0},
      {"locked markers are rewritten plain",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "//%%RaRuz:CFoo%%Locked\r\nold\r\n//%%EndRaRuz:CFoo%%Locked\r\n"}},
       {{"Foo.h", kSection}},
       {},
       0},
      {"markers in other letter case are found and rewritten as passed",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "//%%raruz:cfoo%%\r\nold\r\n//%%ENDRARUZ:CFOO%%\r\nrest\r\n"}},
       {{"Foo.h", kSection + "rest\r\n"}},
       {},
       0},
      {"a longer name does not match",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", Begin("CFooBar") + "bar\r\n" + End("CFooBar")}},
       {{"Foo.h", Begin("CFooBar") + "bar\r\n" + End("CFooBar") + kSection}},
       {},
       0},
      {"a longer name's section inside the section",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", Begin() + Begin("CFooBar") + "bar\r\n" + End("CFooBar") + End() + "tail\r\n"}},
       {{"Foo.h", kSection + "tail\r\n"}},
       {},
       0},
      {"two sections of the name: the first is replaced",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", Begin() + "one\r\n" + End() + "mid\r\n" + Begin() + "two\r\n" + End()}},
       {{"Foo.h", kSection + "mid\r\n" + Begin() + "two\r\n" + End()}},
       {},
       0},
      {"missing end marker: the rest of the file is never replaced",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "head\r\n" + Begin() + "old\r\n" + Begin("CBar") + "bar\r\n" + End("CBar")}},
       {},
       {Box("Creation of CFoo in Foo.h not possible"), Unclosed("Foo.h")},
       1},
      {"A on a begin marker on the last line without line end",
       {"A", "Foo.cpp", "-", "CFoo"},
       {{"Foo.cpp", "head\r\n//%%RaRuz:CFoo%%"}},
       {},
       {Box("Creation of CFoo in Foo.cpp not possible"), Unclosed("Foo.cpp")},
       1},
      {"end marker before the unclosed section is no end",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", End() + "a\r\n" + Begin() + "old\r\n"}},
       {},
       {Box("Creation of CFoo in Foo.h not possible"), Unclosed("Foo.h")},
       1},
      {"marker lines ending in a lone LF keep the lines behind them",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "head\n//%%RaRuz:CFoo%%\nold\n//%%EndRaRuz:CFoo%%\nkept\nkept too\r\n"}},
       // The file's first line ends in LF: so do the written lines.
       {{"Foo.h", "head\n" + ReplaceAll(kSection, "\r\n", "\n") + "kept\nkept too\r\n"}},
       {},
       0},
      {"a CR on a marker line before the CR LF goes with the line",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", Begin() + "old\r\n//%%EndRaRuz:CFoo%% x\ry\r\ntail\r\n"}},
       {{"Foo.h", kSection + "tail\r\n"}},
       {},
       0},
      {"end marker on the last line without line end",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "head\r\n" + Begin() + "old\r\n//%%EndRaRuz:CFoo%%"}},
       {},
       {Box("Creation of CFoo in Foo.h not possible")},
       1},
      {"stray end marker before the section is not duplicated",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "a\r\n" + End() + "b\r\n" + Begin() + "old\r\n" + End() + "c\r\n"}},
       {{"Foo.h", "a\r\n" + End() + "b\r\n" + kSection + "c\r\n"}},
       {},
       0},
      {"stray end marker without a section stays as text",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "a\r\n" + End() + "b\r\n"}},
       {{"Foo.h", "a\r\n" + End() + "b\r\n" + kSection}},
       {},
       0},
      {"marker behind a third slash is found",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "///%%RaRuz:CFoo%%\r\nold\r\n///%%EndRaRuz:CFoo%%\r\ntail\r\n"}},
       {{"Foo.h", "/" + kSection + "tail\r\n"}},
       {},
       0},
      {"NUL bytes kept",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "a\0b\r\n"s + Begin() + "\0old\r\n"s + End() + "c\0\r\n"s}},
       {{"Foo.h", "a\0b\r\n"s + kSection + "c\0\r\n"s}},
       {},
       0},
      {"section already as it would be written: file untouched",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", "head\r\n" + kSection + "tail\r\n"}},
       {},
       {},
       0},
      {"target in a missing folder",
       {"H", "nodir/Foo.h", "-", "CFoo"},
       {},
       {},
       {FileErrorBox(), Detail("nodir/Foo.h"), Box("Creation of CFoo in nodir/Foo.h not possible")},
       1},
      {"target is a folder",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h/", ""}},
       {},
       {FileErrorBox(), Detail("Foo.h"), Box("Creation of CFoo in Foo.h not possible")},
       1},
  };
  RunCases(kCases);
}

// A new file holds the two marker lines and the skeleton: 229 bytes of declaration, 144 of
// implementation.
TEST(Commands, NewFilesHoldSkeletonsOf229And144Bytes) {
  // Both letters write to New.h, so it is the letter and not the file's extension that selects
  // declaration or implementation.
  for (const char* lpszLetter : {"H", "A"}) {
    SCOPED_TRACE(lpszLetter);
    CTempDir dir;
    CRunResult r = RunPelmoric({lpszLetter, "New.h", "-", "CFoo"}, dir.Path());
    EXPECT_EQ(r.strStderr, "");
    const std::string strBytes = ReadFileBytes(dir / "New.h");
    // The sizes are unsigned. On a file shorter than its two markers the subtraction below would
    // wrap to a huge number, so the test stops here instead of reporting that.
    ASSERT_GE(strBytes.size(), Begin().size() + End().size());
    EXPECT_EQ(strBytes.size() - Begin().size() - End().size(), lpszLetter[0] == 'H' ? 229u : 144u);
    // The search starts right behind the begin marker line and must first meet something other
    // than a slash 86 places on. So the skeleton opens with a run of exactly 86 slashes, neither
    // more nor fewer.
    EXPECT_EQ(strBytes.find_first_not_of('/', Begin().size()), Begin().size() + 86);
  }
}

// The second run finds the file as the first left it and must not write it again.
TEST(Commands, CreateTwiceLeavesTheFileUntouched) {
  CTempDir work;
  // The configuration folder is kept apart from the work folder and is empty, so settings of the
  // user who runs the tests do not reach the tool through XDG_CONFIG_HOME.
  CTempDir config;
  const std::vector<std::string> kEnv = {"XDG_CONFIG_HOME=" + config.Path()};
  const std::string kPath = work / "Foo.h";
  const std::string kAfter = "head\r\n" + Begin() + kDeclarationCFoo + End() + "tail\r\n";
  WriteFileBytes(kPath, "head\r\n" + Begin() + "old\r\n" + End() + "tail\r\n");
  CRunResult r = RunPelmoric({"H", "Foo.h", "-", "CFoo"}, work.Path(), kEnv);
  // These are assertions and not expectations because the second run says nothing about an
  // untouched file unless the first has left exactly these bytes.
  ASSERT_EQ(r.strStderr, "");
  ASSERT_EQ(ReadFileBytes(kPath), kAfter);

  // Writing the same bytes again would not show in the contents. With the time set back to a known
  // value, any rewrite moves it to the present and is caught at the end of the test.
  BackdateFile(kPath);
  // The same request again, now with --exit-code: as nothing is left to change, the status must
  // still be 0.
  r = RunPelmoric({"--exit-code", "H", "Foo.h", "-", "CFoo"}, work.Path(), kEnv);
  EXPECT_EQ(r.nExitStatus, 0);
  EXPECT_EQ(r.strStderr, "");
  EXPECT_EQ(ReadFileBytes(kPath), kAfter);
  unsigned long long qwFileId = 0;
  long long llMtimeNs = 0;
  ASSERT_TRUE(FileStamp(kPath, qwFileId, llMtimeNs));
  // The time is compared in nanoseconds, so seconds are multiplied by 1000000000. The LL suffix
  // makes the product at least a long long, as a 32-bit int would overflow from 3 seconds on.
  EXPECT_EQ(llMtimeNs, kBackdatedTime * 1000000000LL);
}

// The head is everything in front of the first begin marker, whatever class that marker names. The
// target keeps its own text from its first begin marker on. A source without a begin marker is all
// head and replaces the whole target, sections included, so an empty source empties the target. A
// target without a begin marker is refused when the source has one, since there is no place where
// its head ends. Neither direction creates a missing target.
TEST(Commands, CopyFileHead) {
  // F copies from work/Foo.h to master/Foo.h; G the other way.
  const std::vector<std::string> kF = {"F", "work/Foo.h", "master", "work"};
  // The operands are the same as for F, and the file is still named by its place under work. Only
  // the letter turns the direction round.
  const std::vector<std::string> kG = {"G", "work/Foo.h", "master", "work"};
  // The two files carry different classes, CFoo here and CBar in the master, so a result that took
  // sections along with the head would show it.
  const std::string kWork = "// work head\r\n" + Begin() + "w\r\n" + End();
  const std::string kMaster = "// master head\r\n" + Begin("CBar") + "m\r\n" + End("CBar");
  // The part of the master that F has to keep, without its head. The expected files are built as
  // new head plus this text.
  const std::string kMasterMarked = Begin("CBar") + "m\r\n" + End("CBar");
  // The counterpart of work/Foo.h, as the tool composes it.
  const std::string kCounterpart = Composed("master", "Foo.h");
  // The message names the source first and the target second, so for G the same two paths appear
  // in the opposite order.
  const std::string kFMessage = "Copy of work/Foo.h to " + kCounterpart + " not possible";
  // With the roots swapped, the file root master has 6 characters, so 7 are dropped from
  // work/Foo.h and "o.h" is left, which is why the messages name that odd counterpart. Blanks
  // before a begin marker count as head, and so does an extra slash: for ///%%RaRuz the head ends
  // after the first slash. The source's slash therefore travels, the target's goes with its old
  // head, and the result again has three.
  const std::vector<CCase> kCases = {
      {"F gives the counterpart the file's head",
       kF,
       {{"work/Foo.h", kWork}, {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "// work head\r\n" + kMasterMarked}},
       {},
       0},
      {"G gives the file the counterpart's head",
       kG,
       {{"work/Foo.h", kWork}, {"master/Foo.h", kMaster}},
       {{"work/Foo.h", "// master head\r\n" + Begin() + "w\r\n" + End()}},
       {},
       0},
      {"roots swapped: the box, then why",
       {"F", "work/Foo.h", "work", "master"},
       {{"work/Foo.h", kWork}, {"master/Foo.h", kMaster}},
       {},
       {FileErrorBox(), Detail(Composed("work", "o.h")),
        Box("Copy of work/Foo.h to " + Composed("work", "o.h") + " not possible"),
        Because("work/Foo.h", "does not begin with FILE_ROOT master")},
       1},
      {"source without a begin marker is copied whole",
       kF,
       {{"work/Foo.h", "only text\r\n" + End()}, {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "only text\r\n" + End()}},
       {},
       0},
      {"source shorter than ten bytes",
       kF,
       {{"work/Foo.h", "ab"}, {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "ab"}},
       {},
       0},
      {"empty source",
       kF,
       {{"work/Foo.h", ""}, {"master/Foo.h", kMaster}},
       {{"master/Foo.h", ""}},
       {},
       0},
      {"target without a begin marker",
       kF,
       {{"work/Foo.h", kWork}, {"master/Foo.h", "plain\r\n"}},
       {},
       {Box(kFMessage)},
       1},
      {"G names the counterpart first",
       kG,
       {{"work/Foo.h", "plain\r\n"}, {"master/Foo.h", kMaster}},
       {},
       {Box("Copy of " + kCounterpart + " to work/Foo.h not possible")},
       1},
      {"blanks in front of the first begin marker go with the head",
       kF,
       {{"work/Foo.h", "head\r\n    //%%RaRuz:CFoo%%\r\nw\r\n"},
        {"master/Foo.h", "old\r\n  " + kMasterMarked}},
       {{"master/Foo.h", "head\r\n    " + kMasterMarked}},
       {},
       0},
      {"a locked begin marker in small letters ends the head",
       kF,
       {{"work/Foo.h", "head\r\n//%%raruz:CFoo%%Locked\r\nw\r\n"}, {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "head\r\n" + kMasterMarked}},
       {},
       0},
      {"an end marker does not end the head",
       kF,
       {{"work/Foo.h", "a\r\n" + End() + "b\r\n" + Begin() + "w\r\n" + End()},
        {"master/Foo.h", "x\r\n" + End("CBar") + kMasterMarked}},
       {{"master/Foo.h", "a\r\n" + End() + "b\r\n" + kMasterMarked}},
       {},
       0},
      {"begin marker behind a third slash",
       kF,
       {{"work/Foo.h", "head\r\n///%%RaRuz:CFoo%%\r\nw\r\n"},
        {"master/Foo.h", "old\r\n///%%RaRuz:CBar%%\r\nm\r\n"}},
       {{"master/Foo.h", "head\r\n/" + "//%%RaRuz:CBar%%\r\nm\r\n"s}},
       {},
       0},
      {"NUL bytes kept",
       kF,
       {{"work/Foo.h", "a\0b\r\n"s + Begin()},
        {"master/Foo.h", "t\0\r\n"s + Begin("CBar") + "\0m"s}},
       {{"master/Foo.h", "a\0b\r\n"s + Begin("CBar") + "\0m"s}},
       {},
       0},
      {"trees already in sync: target untouched",
       kF,
       {{"work/Foo.h", kWork}, {"master/Foo.h", "// work head\r\n" + kMasterMarked}},
       {},
       {},
       0},
      {"F onto itself", {"F", "work/Foo.h", "work", "work"}, {{"work/Foo.h", kWork}}, {}, {}, 0},
      {"missing source",
       kF,
       {{"master/Foo.h", kMaster}},
       {},
       {FileErrorBox(), Detail("work/Foo.h"), Box(kFMessage)},
       1},
      {"missing target is not created",
       kF,
       {{"work/Foo.h", "only text\r\n"}, {"master/", ""}},
       {},
       {FileErrorBox(), Detail(kCounterpart), Box(kFMessage)},
       1},
      {"target in a missing folder",
       kF,
       {{"work/Foo.h", "only text\r\n"}},
       {},
       {FileErrorBox(), Detail(kCounterpart), Box(kFMessage)},
       1},
      {"target is a folder",
       kF,
       {{"work/Foo.h", "only text\r\n"}, {"master/Foo.h/", ""}},
       {},
       {FileErrorBox(), Detail(kCounterpart), Box(kFMessage)},
       1},
  };
  RunCases(kCases);
}

// L and U copy the contents between the markers and write the markers themselves afresh. The
// source may hold several sections of the class and all are joined, but only the first one in the
// target is filled. A source without such a section is no error: its contents count as empty, so
// the target's section is emptied with status 0. A target without a section gets one at its end,
// yet a missing target file is not created.
TEST(Commands, CopyClassSections) {
  // L copies from work/Foo.h to master/Foo.h; U the other way.
  const std::vector<std::string> kL = {"L", "work/Foo.h", "master", "work", "CFoo"};
  // Same operands as L with the direction turned round, so here work/Foo.h is the file written,
  // and a missing work/Foo.h is a failure too.
  const std::vector<std::string> kU = {"U", "work/Foo.h", "master", "work", "CFoo"};
  // The lines around the section differ from those in the master, so any text copied from outside
  // the markers would show in the result.
  const std::string kWork = "w\r\n" + Begin() + "one\r\n" + End() + "w2\r\n";
  const std::string kMaster = "m\r\n" + Begin() + "old\r\n" + End() + "m2\r\n";
  const std::string kCounterpart = Composed("master", "Foo.h");
  // The two blanks before "not possible" belong to the expected text. This message does not name
  // the class, whereas the one for U does.
  const std::string kLMessage = "Copy of work/Foo.h to " + kCounterpart + "  not possible";
  // In the joined row the sections "one" and "two" arrive as one section with both lines, and the
  // "x" between them is left behind. Contents run up to the slashes of the end marker, so blanks
  // before the source's end marker are contents and travel, as does the first slash of
  // ///%%EndRaRuz. Blanks before the target's begin marker lie outside its section and stay. An
  // unclosed section stops the copy on either side, but only for the target is a second message
  // expected that names the file.
  const std::vector<CCase> kCases = {
      {"L fills the counterpart's section",
       kL,
       {{"work/Foo.h", kWork}, {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "m\r\n" + Begin() + "one\r\n" + End() + "m2\r\n"}},
       {},
       0},
      {"U fills the file's section",
       kU,
       {{"work/Foo.h", kWork}, {"master/Foo.h", kMaster}},
       {{"work/Foo.h", "w\r\n" + Begin() + "old\r\n" + End() + "w2\r\n"}},
       {},
       0},
      {"two source sections are joined",
       kL,
       {{"work/Foo.h", Begin() + "one\r\n" + End() + "x\r\n" + Begin() + "two\r\n" + End()},
        {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "m\r\n" + Begin() + "one\r\ntwo\r\n" + End() + "m2\r\n"}},
       {},
       0},
      {"source without a section empties the target's",
       kL,
       {{"work/Foo.h", "none\r\n"}, {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "m\r\n" + Begin() + End() + "m2\r\n"}},
       {},
       0},
      {"target without a section gets one after its last byte",
       kL,
       {{"work/Foo.h", kWork}, {"master/Foo.h", "m"}},
       {{"master/Foo.h", "m" + Begin() + "one\r\n" + End()}},
       {},
       0},
      {"target with two sections: only the first is filled",
       kL,
       {{"work/Foo.h", kWork},
        {"master/Foo.h", Begin() + "a\r\n" + End() + Begin() + "b\r\n" + End()}},
       {{"master/Foo.h", Begin() + "one\r\n" + End() + Begin() + "b\r\n" + End()}},
       {},
       0},
      {"indentation of the source's end marker travels, the target's begin marker keeps its own",
       kL,
       {{"work/Foo.h", Begin() + "one\r\n    //%%EndRaRuz:CFoo%%\r\n"},
        {"master/Foo.h", "  //%%RaRuz:CFoo%% x\r\nold\r\n  //%%EndRaRuz:CFoo%% y\r\nm2\r\n"}},
       {{"master/Foo.h", "  " + Begin() + "one\r\n    " + End() + "m2\r\n"}},
       {},
       0},
      {"locked source markers in other letter case",
       kL,
       {{"work/Foo.h", "//%%RARUZ:cfoo%%Locked\r\none\r\n//%%endraruz:CFOO%%Locked\r\n"},
        {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "m\r\n" + Begin() + "one\r\n" + End() + "m2\r\n"}},
       {},
       0},
      {"a longer name in the source does not match",
       kL,
       {{"work/Foo.h", Begin("CFooBar") + "bar\r\n" + End("CFooBar") + Begin() + "one\r\n" +
                           Begin("CFooBar") + "x\r\n" + End("CFooBar") + End()},
        {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "m\r\n" + Begin() + "one\r\n" + Begin("CFooBar") + "x\r\n" +
                             End("CFooBar") + End() + "m2\r\n"}},
       {},
       0},
      {"stray end marker in the source before its section",
       kL,
       {{"work/Foo.h", End() + "junk\r\n" + Begin() + "one\r\n" + End()},
        {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "m\r\n" + Begin() + "one\r\n" + End() + "m2\r\n"}},
       {},
       0},
      {"stray end marker in the target before its section is not duplicated",
       kL,
       {{"work/Foo.h", kWork},
        {"master/Foo.h", "a\r\n" + End() + "b\r\n" + Begin() + "old\r\n" + End() + "c\r\n"}},
       {{"master/Foo.h", "a\r\n" + End() + "b\r\n" + Begin() + "one\r\n" + End() + "c\r\n"}},
       {},
       0},
      {"stray end marker in a target without a section stays as text",
       kL,
       {{"work/Foo.h", kWork}, {"master/Foo.h", "a\r\n" + End() + "b\r\n"}},
       {{"master/Foo.h", "a\r\n" + End() + "b\r\n" + Begin() + "one\r\n" + End()}},
       {},
       0},
      {"markers behind a third slash",
       kL,
       {{"work/Foo.h", "///%%RaRuz:CFoo%%\r\none\r\n///%%EndRaRuz:CFoo%%\r\n"},
        {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "m\r\n" + Begin() + "one\r\n/" + End() + "m2\r\n"}},
       {},
       0},
      {"NUL bytes kept",
       kL,
       {{"work/Foo.h", Begin() + "o\0ne\r\n"s + End()},
        {"master/Foo.h", "m\0\r\n"s + Begin() + "old\r\n" + End() + "\0m2"s}},
       {{"master/Foo.h", "m\0\r\n"s + Begin() + "o\0ne\r\n"s + End() + "\0m2"s}},
       {},
       0},
      {"trees already in sync: target untouched",
       kL,
       {{"work/Foo.h", kWork}, {"master/Foo.h", "m\r\n" + Begin() + "one\r\n" + End() + "m2\r\n"}},
       {},
       {},
       0},
      {"L onto itself",
       {"L", "work/Foo.h", "work", "work", "CFoo"},
       {{"work/Foo.h", kWork}},
       {},
       {},
       0},
      {"source section without an end marker",
       kL,
       {{"work/Foo.h", Begin() + "one\r\n"}, {"master/Foo.h", kMaster}},
       {},
       {Box(kLMessage)},
       1},
      {"U names the class, the counterpart and the file",
       kU,
       {{"work/Foo.h", kWork}, {"master/Foo.h", Begin() + "old\r\n"}},
       {},
       {Box("Copy of the class CFoo from " + kCounterpart + " to work/Foo.h not possible")},
       1},
      {"source begin marker without a line end",
       kL,
       {{"work/Foo.h", "w\r\n//%%RaRuz:CFoo%%"}, {"master/Foo.h", kMaster}},
       {},
       {Box(kLMessage)},
       1},
      {"target section without an end marker keeps the rest of the target",
       kL,
       {{"work/Foo.h", kWork}, {"master/Foo.h", "m\r\n" + Begin() + "old\r\n" + Begin("CBar")}},
       {},
       {Box(kLMessage), Unclosed(Composed("master", "Foo.h"))},
       1},
      {"source marker lines ending in a lone LF: every line between them is contents",
       kL,
       {{"work/Foo.h", "//%%RaRuz:CFoo%%\none\ntwo\r\n//%%EndRaRuz:CFoo%%\n"},
        {"master/Foo.h", kMaster}},
       {{"master/Foo.h", "m\r\n" + Begin() + "one\ntwo\r\n" + End() + "m2\r\n"}},
       {},
       0},
      {"target end marker line ending in a lone LF keeps the lines behind it",
       kL,
       {{"work/Foo.h", kWork},
        {"master/Foo.h", Begin() + "old\r\n//%%EndRaRuz:CFoo%%\nm2\nm3\r\n"}},
       {{"master/Foo.h", Begin() + "one\r\n" + End() + "m2\nm3\r\n"}},
       {},
       0},
      {"target end marker on the last line without line end",
       kL,
       {{"work/Foo.h", kWork}, {"master/Foo.h", Begin() + "old\r\n//%%EndRaRuz:CFoo%%"}},
       {},
       {Box(kLMessage)},
       1},
      {"missing source",
       kL,
       {{"master/Foo.h", kMaster}},
       {},
       {FileErrorBox(), Detail("work/Foo.h"), Box(kLMessage)},
       1},
      {"missing target is not created",
       kL,
       {{"work/Foo.h", kWork}, {"master/", ""}},
       {},
       {FileErrorBox(), Detail(kCounterpart), Box(kLMessage)},
       1},
      {"U: missing file is not created",
       kU,
       {{"master/Foo.h", kMaster}},
       {},
       {FileErrorBox(), Detail("work/Foo.h"),
        Box("Copy of the class CFoo from " + kCounterpart + " to work/Foo.h not possible")},
       1},
      {"target is a folder",
       kL,
       {{"work/Foo.h", kWork}, {"master/Foo.h/", ""}},
       {},
       {FileErrorBox(), Detail(kCounterpart), Box(kLMessage)},
       1},
  };
  RunCases(kCases);
}

// Help and version are results, not diagnostics: both must come on standard output with status 0
// and leave standard error empty, so they can be piped.
TEST(Commands, HelpAndVersion) {
  CTempDir work;
  CRunResult r = RunPelmoric({"--help"}, work.Path());
  EXPECT_EQ(r.nExitStatus, 0);
  EXPECT_NE(r.strStdout.find("usage: pelmoric H "), std::string::npos) << r.strStdout;
  EXPECT_EQ(r.strStderr, "");
  r = RunPelmoric({"--version"}, work.Path());
  EXPECT_EQ(r.nExitStatus, 0);
  // The whole output is compared, line end included, so this line has to change together with the
  // tool's version.
  EXPECT_EQ(r.strStdout, "pelmoric 1.0.0.1\n");
  EXPECT_EQ(r.strStderr, "");
}

// An existing target that cannot be loaded whole must never be replaced by the new section alone.
TEST(Commands, CreateKeepsAFileTooLargeToLoad) {
  CTempDir work;
  // A folder of its own, because the last check counts the entries of the work folder and anything
  // stored with the configuration would add to them.
  CTempDir config;
  const std::string kPath = work / "Foo.h";
  // 0x100000000 is 4294967296, one more than the largest 32-bit unsigned number. Cut to 32 bits it
  // becomes 0, and the file would look empty, which is the case where H writes just the new
  // section.
  const std::uintmax_t kSize = 0x100000000;  // sparse: costs no disk
  // resize_file works only on an existing file, so an empty one is made first and then stretched.
  WriteFileBytes(kPath, "");
  std::filesystem::resize_file(kPath, kSize);
  // Has to come after the resizing, which sets the modification time itself.
  BackdateFile(kPath);
  CRunResult r = RunPelmoric({"--exit-code", "H", "Foo.h", "-", "CFoo"}, work.Path(),
                             {"XDG_CONFIG_HOME=" + config.Path()});
  EXPECT_EQ(r.nExitStatus, 1);
  ExpectStderr(r.strStderr, {Box("Creation of CFoo in Foo.h not possible")});
  // Size and time stand in for comparing the contents, as reading the file back would take 4 GB of
  // memory. A replaced or rewritten file would differ in at least one of them.
  EXPECT_EQ(std::filesystem::file_size(kPath), kSize);
  EXPECT_EQ(ModificationTime(kPath), kBackdatedTime);
  auto it = std::filesystem::directory_iterator(work.Path());
  // The empty braces become a default-constructed directory_iterator, which is the end of the
  // listing. The only entry allowed is Foo.h, so a temporary file left behind by the failed run
  // would make the count 2.
  EXPECT_EQ(std::distance(it, {}), 1) << "nothing else is left in the folder";
}

// Files of a few megabytes, which are mapped rather than read where the system allows: every
// operation gives the bytes it gives on a small file, and a check leaves them as they are.
TEST(Commands, LargeFilesGiveTheSameBytes) {
  std::string strBig;
  // Lines are added until the text has at least 3 * 2^20 = 3145728 bytes. The running number makes
  // each line different, so a block that is lost, doubled or moved changes the result instead of
  // matching its neighbour.
  for (int i = 0; strBig.size() < (3u << 20); ++i)
    strBig += "    int m_nValue" + std::to_string(i) + " = 0;  // ordinary text\r\n";
  const std::string kCounterpart = Composed("master", "Foo.h");
  // The same text serves as section contents here and as the text around a section in the H row,
  // so large data is moved both inside and outside the markers.
  const std::string kSection = Begin() + strBig + End();
  // The H row puts the large text on both sides, which makes a file of over 6 MB whose tail has to
  // move when "old" gives way to a longer skeleton. In the L and F rows the target is small and
  // grows to the size of what it receives.
  const std::vector<CCase> kCases = {
      {"H rewrites the section in the middle of a large file",
       {"H", "Foo.h", "-", "CFoo"},
       {{"Foo.h", strBig + Begin() + "old\r\n" + End() + strBig}},
       {{"Foo.h", strBig + Begin() + Decl() + End() + strBig}},
       {},
       0},
      {"L copies a large section into a small counterpart",
       {"L", "work/Foo.h", "master", "work", "CFoo"},
       {{"work/Foo.h", "w\r\n" + kSection},
        {"master/Foo.h", "m\r\n" + Begin() + "old\r\n" + End()}},
       {{"master/Foo.h", "m\r\n" + kSection}},
       {},
       0},
      {"F gives a small counterpart a large head",
       {"F", "work/Foo.h", "master", "work"},
       {{"work/Foo.h", strBig + Begin() + "w\r\n" + End()},
        {"master/Foo.h", "m\r\n" + Begin("CBar") + "m\r\n" + End("CBar")}},
       {{"master/Foo.h", strBig + Begin("CBar") + "m\r\n" + End("CBar")}},
       {},
       0},
  };
  RunCases(kCases);

  // A check of a large file that would change names it and leaves it as it is.
  CTempDir work;
  CTempDir config;
  // Kept in memory so that the file can be compared byte for byte after the check. The section
  // holds "old", so H would have something to change.
  const std::string strOld = strBig + Begin() + "old\r\n" + End() + strBig;
  WriteFileBytes(work / "Foo.h", strOld);
  CRunResult r = RunPelmoric({"--check", "H", "Foo.h", "-", "CFoo"}, work.Path(),
                             {"XDG_CONFIG_HOME=" + config.Path()});
  // With --check, status 1 here means that a change is due, not that the operation failed. The
  // file's name on standard output tells the two apart.
  EXPECT_EQ(r.nExitStatus, 1);
  EXPECT_EQ(r.strStdout, "Foo.h\n");
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, several megabytes each,
  // when they differ.
  EXPECT_TRUE(ReadFileBytes(work / "Foo.h") == strOld);
}
