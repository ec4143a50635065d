// The options that change how a run reads, writes and reports: --check, --diff and --eol (with
// PELMORIC_EOL), and --help against the man page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "platform/System.h"
#include "tests/SkeletonText.h"
#include "tests/TestSupport.h"

using namespace testsupport;

namespace {

const std::string kCrLf = "\r\n";
const std::string kLf = "\n";
const std::string kBegin = "//%%RaRuz:CFoo%%";
const std::string kEnd = "//%%EndRaRuz:CFoo%%";

std::string Declaration(const std::string& strEol) { return WithLineEnd(kDeclarationCFoo, strEol); }

std::string Implementation(const std::string& strEol) {
  return WithLineEnd(kImplementationCFoo, strEol);
}

// A section as the tool writes it, every line ending in strEol.
std::string Section(const std::string& strContents, const std::string& strEol) {
  return SectionText("CFoo", strContents, strEol);
}

std::string Visible(const std::string& s) {
  std::string strOut;
  for (char ch : s)
    strOut += ch == '\r'   ? std::string("\\r")
              : ch == '\n' ? std::string("\\n\n")
                           : std::string(1, ch);
  return strOut;
}

// A file's bytes and identity: a file that was rewritten has a new inode or a new mtime.
struct CFileState {
  bool bExists = false;
  std::string strBytes;
  unsigned long long qwFileId = 0;
  long long llMtimeNs = 0;
  bool operator==(const CFileState& o) const {
    return bExists == o.bExists && strBytes == o.strBytes && qwFileId == o.qwFileId &&
           llMtimeNs == o.llMtimeNs;
  }
};

CFileState Snapshot(const std::string& strPath) {
  CFileState state;
  if (!FileStamp(strPath, state.qwFileId, state.llMtimeNs)) return state;
  state.bExists = true;
  state.strBytes = ReadFileBytes(strPath);
  return state;
}

// Every file under the folder, by relative path.
std::map<std::string, CFileState> SnapshotTree(const std::string& strDir) {
  std::map<std::string, CFileState> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(strDir)) {
    if (entry.is_regular_file())
      tree[std::filesystem::relative(entry.path(), strDir).string()] =
          Snapshot(entry.path().string());
  }
  return tree;
}

// ---------------------------------------------------------------------------------------------
// --eol

// A target of one line-end kind: "// head", a section of CFoo holding "old", "// tail"; each
// line's end given separately. The source of L and F is the same with "// work" and "new".
struct CEolFixture {
  const char* lpszName;
  std::string strHeadEol, strBeginEol, strContentsEol, strEndEol, strTailEol;
  std::string strAutoEol;  // what --eol=auto writes into it

  std::string Text(const std::string& strFirst, const std::string& strContents) const {
    return strFirst + strHeadEol + kBegin + strBeginEol + strContents + strContentsEol + kEnd +
           strEndEol + "// tail" + strTailEol;
  }
  std::string Target() const { return Text("// head", "old"); }
  std::string Source() const { return Text("// work", "new"); }
};

// Every mode reads all four alike; they differ in what auto writes.
const CEolFixture kLfFile{"LF", kLf, kLf, kLf, kLf, kLf, kLf};
const CEolFixture kCrLfFile{"CR LF", kCrLf, kCrLf, kCrLf, kCrLf, kCrLf, kCrLf};
// First line end LF, marker lines CR LF: auto writes LF.
const CEolFixture kMixedLfFirst{"mixed, LF first", kLf, kCrLf, kLf, kCrLf, kCrLf, kLf};
// First line end CR LF, marker lines LF: auto writes CR LF.
const CEolFixture kMixedCrLfFirst{"mixed, CR LF first", kCrLf, kLf, kCrLf, kLf, kLf, kCrLf};

enum class EMode { kCrLf, kLf, kAuto };

// A way of choosing the line-end mode, and the mode it must behave as.
struct CSettingRow {
  const char* lpszName;
  std::vector<std::string> vecOptions;
  std::vector<std::string> vecEnv;
  EMode eMode;
};

const CSettingRow kSettings[] = {
    {"no option", {}, {}, EMode::kAuto},
    {"PELMORIC_EOL=crlf", {}, {"PELMORIC_EOL=crlf"}, EMode::kCrLf},
    {"--eol=crlf", {"--eol=crlf"}, {}, EMode::kCrLf},
    {"--eol=lf", {"--eol=lf"}, {}, EMode::kLf},
    {"--eol=auto", {"--eol=auto"}, {}, EMode::kAuto},
    {"PELMORIC_EOL=lf", {}, {"PELMORIC_EOL=lf"}, EMode::kLf},
    {"PELMORIC_EOL=auto", {}, {"PELMORIC_EOL=auto"}, EMode::kAuto},
    {"PELMORIC_EOL=lf --eol=crlf", {"--eol=crlf"}, {"PELMORIC_EOL=lf"}, EMode::kCrLf},
    {"PELMORIC_EOL=auto --eol=lf", {"--eol=lf"}, {"PELMORIC_EOL=auto"}, EMode::kLf},
};

TEST(EolModes, EveryLetterOverEveryLineEndKindAndSetting) {
  const CEolFixture* const kFixtures[] = {&kLfFile, &kCrLfFile, &kMixedLfFirst, &kMixedCrLfFirst,
                                          nullptr /* the target does not exist */};
  for (const CSettingRow& setting : kSettings) {
    for (const CEolFixture* pFixture : kFixtures) {
      for (char chLetter : {'H', 'A', 'L', 'F'}) {
        SCOPED_TRACE(std::string(setting.lpszName) + ", " +
                     (pFixture ? pFixture->lpszName : "new file") + ", " + chLetter);
        CTempDir dir;
        const CEolFixture& source = pFixture ? *pFixture : kLfFile;
        WriteFileBytes(dir / "work/Foo.h", source.Source());
        std::filesystem::create_directory(dir / "master");
        if (pFixture) WriteFileBytes(dir / "master/Foo.h", pFixture->Target());
        std::vector<std::string> vecArgs = setting.vecOptions;
        if (chLetter == 'H' || chLetter == 'A') {
          vecArgs.insert(vecArgs.end(), {std::string(1, chLetter), "master/Foo.h", "-", "CFoo"});
        } else if (chLetter == 'L') {
          vecArgs.insert(vecArgs.end(), {"L", "work/Foo.h", "master", "work", "CFoo"});
        } else {
          vecArgs.insert(vecArgs.end(), {"F", "work/Foo.h", "master", "work"});
        }

        // The written line end, and whether the run must fail.
        bool bFails;
        std::string strEol;
        if (pFixture == nullptr) {
          bFails = chLetter == 'L' || chLetter == 'F';  // their target must exist
          strEol = setting.eMode == EMode::kLf ? kLf : kCrLf;
        } else if (chLetter == 'F') {
          bFails = false;  // copies bytes up to a marker, no line end involved
        } else {
          bFails = false;
          strEol = setting.eMode == EMode::kAuto ? pFixture->strAutoEol
                   : setting.eMode == EMode::kLf ? kLf
                                                 : kCrLf;
        }
        std::string strExpected;
        if (pFixture == nullptr) {
          strExpected =
              Section(chLetter == 'H' ? Declaration(strEol) : Implementation(strEol), strEol);
        } else {
          const CEolFixture& t = *pFixture;
          const std::string strHead = "// head" + t.strHeadEol;
          const std::string strTail = "// tail" + t.strTailEol;
          switch (chLetter) {
            case 'H':
              strExpected = strHead + Section(Declaration(strEol), strEol) + strTail;
              break;
            case 'A':
              strExpected = strHead + Section(Implementation(strEol), strEol) + strTail;
              break;
            // Contents come byte for byte; only the two marker lines are written.
            case 'L':
              strExpected = strHead + Section("new" + t.strContentsEol, strEol) + strTail;
              break;
            default:
              strExpected = "// work" + t.strHeadEol + t.Target().substr(strHead.size());
              break;
          }
        }

        CFileState before = Snapshot(dir / "master/Foo.h");
        CRunResult r = RunPelmoric(vecArgs, dir.Path(), setting.vecEnv);
        EXPECT_EQ(r.nExitStatus, 0);
        CFileState after = Snapshot(dir / "master/Foo.h");
        if (bFails) {
          EXPECT_NE(r.strStderr.find("not possible"), std::string::npos) << r.strStderr;
          EXPECT_TRUE(after == before) << Visible(after.strBytes);
          continue;
        }
        EXPECT_EQ(r.strStderr, "");
        EXPECT_EQ(Visible(after.strBytes), Visible(strExpected));
        EXPECT_EQ(ReadFileBytes(dir / "work/Foo.h"), source.Source());
        // The same run again finds nothing to change and leaves the file alone.
        CRunResult again = RunPelmoric(vecArgs, dir.Path(), setting.vecEnv);
        EXPECT_EQ(again.nExitStatus, 0);
        EXPECT_EQ(again.strStderr, "");
        EXPECT_TRUE(Snapshot(dir / "master/Foo.h") == after) << "second run rewrote the file";
      }
    }
  }
}

TEST(EolModes, AutoFollowsTheTargetsFirstLineEnd) {
  struct Row {
    const char* lpszName;
    std::string strTarget;
    std::string strEol;
  } rows[] = {
      {"empty file", "", kCrLf},
      {"no line end", "// x", kCrLf},
      {"a lone CR is no line end", "// x\r// y", kCrLf},
      {"LF as the very first byte", "\n// x", kLf},
      {"CR not right before the LF", "// x\r \n", kLf},
      {"CR LF first, then LF", "// x\r\n// y\n", kCrLf},
      {"LF first, then CR LF", "// x\n// y\r\n", kLf},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    WriteFileBytes(dir / "Foo.h", row.strTarget);
    CRunResult r = RunPelmoric({"--eol=auto", "H", "Foo.h", "-", "CFoo"}, dir.Path());
    EXPECT_EQ(r.nExitStatus, 0);
    EXPECT_EQ(r.strStderr, "");
    EXPECT_EQ(Visible(ReadFileBytes(dir / "Foo.h")),
              Visible(row.strTarget + Section(Declaration(row.strEol), row.strEol)));
  }
}

// In every mode a marker line ends at its first LF, wherever a CR stands on it, and the lines
// behind that LF are never taken for part of the marker line. '@' in an expected text stands
// for the written line end.
TEST(EolModes, MarkerLineEndsAtItsFirstLfInEveryMode) {
  struct Row {
    const char* lpszName;
    std::string strSource;
    std::string strTarget;
    std::string strExpected;  // after L; empty when it must fail
  } rows[] = {
      {"text and a CR after the marker are dropped with it", kBegin + "\nnew\n" + kEnd + "\n",
       kBegin + "\r x\r\nold\n" + kEnd + " y\r\n// tail\n",
       kBegin + "@new\n" + kEnd + "@// tail\n"},
      {"lines behind a lone-LF begin marker are contents",
       kBegin + "\nnew 1\nnew 2\r\n" + kEnd + "\r\n", kBegin + "\r\nold\r\n" + kEnd + "\r\n",
       kBegin + "@new 1\nnew 2\r\n" + kEnd + "@"},
      {"lines behind a lone-LF end marker are the tail", kBegin + "\nnew\n" + kEnd + "\n",
       kBegin + "\r\nold\r\n" + kEnd + "\n// t1\n// t2\r\n",
       kBegin + "@new\n" + kEnd + "@// t1\n// t2\r\n"},
      {"a CR LF file", kBegin + "\r\nnew\r\n" + kEnd + "\r\n",
       "// h\r\n" + kBegin + "\r\nold\r\n" + kEnd + "\r\n// t\r\n",
       "// h\r\n" + kBegin + "@new\r\n" + kEnd + "@// t\r\n"},
      {"end marker on the last line without line end", kBegin + "\nnew\n" + kEnd + "\n",
       kBegin + "\nold\n" + kEnd, ""},
      {"end marker followed by a lone CR", kBegin + "\nnew\n" + kEnd + "\n",
       kBegin + "\nold\n" + kEnd + "\r", ""},
      {"source begin marker followed by a lone CR", kBegin + "\rnew\r" + kEnd + "\r",
       kBegin + "\nold\n" + kEnd + "\n", ""},
      {"end marker right before the file's last LF", kBegin + "\nnew\n" + kEnd + "\n",
       kBegin + "\nold\n" + kEnd + "\n", kBegin + "@new\n" + kEnd + "@"},
  };
  for (const CSettingRow& setting : kSettings) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(setting.lpszName) + ", " + row.lpszName);
      CTempDir dir;
      WriteFileBytes(dir / "work/Foo.h", row.strSource);
      WriteFileBytes(dir / "master/Foo.h", row.strTarget);
      std::vector<std::string> vecArgs = setting.vecOptions;
      vecArgs.insert(vecArgs.end(), {"--exit-code", "L", "work/Foo.h", "master", "work", "CFoo"});
      CRunResult r = RunPelmoric(vecArgs, dir.Path(), setting.vecEnv);
      const bool bFails = row.strExpected.empty();
      EXPECT_EQ(r.nExitStatus, bFails ? 1 : 0) << r.strStderr;
      // auto follows the target's first line end.
      const bool bWritesLf =
          setting.eMode == EMode::kLf ||
          (setting.eMode == EMode::kAuto && row.strTarget.find('\n') != std::string::npos &&
           row.strTarget[row.strTarget.find('\n') - 1] != '\r');
      std::string strExpected = row.strTarget;
      if (!bFails) {
        strExpected.clear();
        for (char ch : row.strExpected)
          strExpected += ch == '@' ? (bWritesLf ? kLf : kCrLf) : std::string(1, ch);
      }
      EXPECT_EQ(Visible(ReadFileBytes(dir / "master/Foo.h")), Visible(strExpected));
    }
  }
}

TEST(EolModes, InvalidValueIsAUsageErrorAndNothingRuns) {
  struct Row {
    std::vector<std::string> vecOptions;
    std::vector<std::string> vecEnv;
    std::string strMessage;
  } rows[] = {
      {{"--eol=cr"}, {}, "pelmoric: invalid value 'cr' for --eol (use crlf, lf or auto)\n"},
      {{"--eol=LF"}, {}, "pelmoric: invalid value 'LF' for --eol (use crlf, lf or auto)\n"},
      {{"--eol="}, {}, "pelmoric: invalid value '' for --eol (use crlf, lf or auto)\n"},
      {{"--eol"}, {}, "pelmoric: unknown option --eol\n"},
      {{"--eol=lf", "--eol=unix"},
       {},
       "pelmoric: invalid value 'unix' for --eol (use crlf, lf or auto)\n"},
      {{},
       {"PELMORIC_EOL=dos"},
       "pelmoric: invalid value 'dos' for PELMORIC_EOL (use crlf, lf or auto)\n"},
      {{"--check"},
       {"PELMORIC_EOL=dos"},
       "pelmoric: invalid value 'dos' for PELMORIC_EOL (use crlf, lf or auto)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.strMessage);
    CTempDir dir;
    WriteFileBytes(dir / "Old.h", "// x\n");
    CFileState before = Snapshot(dir / "Old.h");
    for (const char* lpszFile : {"Old.h", "New.h"}) {
      std::vector<std::string> vecArgs = row.vecOptions;
      vecArgs.insert(vecArgs.end(), {"H", lpszFile, "-", "CFoo"});
      CRunResult r = RunPelmoric(vecArgs, dir.Path(), row.vecEnv);
      EXPECT_EQ(r.nExitStatus, 2);
      EXPECT_EQ(r.strStderr.substr(0, r.strStderr.find('\n') + 1), row.strMessage);
      EXPECT_EQ(r.strStdout, "");
    }
    EXPECT_TRUE(Snapshot(dir / "Old.h") == before);
    EXPECT_FALSE(FileExists(dir / "New.h"));
  }
}

// An empty PELMORIC_EOL gives no default of its own; an option wins over a bad value.
TEST(EolModes, EmptyOrOverriddenEnvironmentValueIsNoError) {
  struct Row {
    std::vector<std::string> vecArgs;
    std::string strEnv;
  } rows[] = {
      {{"H", "New.h", "-", "CFoo"}, "PELMORIC_EOL="},
      {{"--eol=crlf", "H", "New.h", "-", "CFoo"}, "PELMORIC_EOL=dos"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.strEnv);
    CTempDir dir;
    CRunResult r = RunPelmoric(row.vecArgs, dir.Path(), {row.strEnv});
    EXPECT_EQ(r.nExitStatus, 0);
    EXPECT_EQ(r.strStderr, "");
    EXPECT_EQ(ReadFileBytes(dir / "New.h"), Section(Declaration(kCrLf), kCrLf));
  }
}

// ---------------------------------------------------------------------------------------------
// --check and --diff

const std::string kMasterFoo = "// one\r\n" + kBegin + "\r\nold\r\n" + kEnd +
                               "\r\n// two\r\n// three\r\n// four\r\n// five\r\n";
const std::string kWorkFoo = "// w\r\n" + kBegin + "\r\nnew\r\n" + kEnd + "\r\n";
const std::string kWorkFooInSync = "// w\r\n" + kBegin + "\r\nold\r\n" + kEnd + "\r\n";
const std::string kWorkBroken = "// w\r\n" + kBegin + "\r\nnew\r\n";  // no end marker

struct CCheckRow {
  const char* lpszName;
  std::vector<std::string> vecArgs;
  std::string strWork;  // work/Foo.h
  int nStatus;
  std::string strStdout;       // exactly, unless bStdoutPrefix
  bool bStdoutPrefix = false;  // strStdout is only the beginning
  std::string strStderr = "";
};

const std::vector<std::string> kL = {"L", "work/Foo.h", "master", "work", "CFoo"};

std::vector<std::string> Args(std::vector<std::string> vecOptions,
                              const std::vector<std::string>& vecCommand) {
  vecOptions.insert(vecOptions.end(), vecCommand.begin(), vecCommand.end());
  return vecOptions;
}

// The counterpart of work/Foo.h as the program composes it, with the system's separator.
const std::string kComposedFoo = std::string("master") + AfxGetPathSeparator() + "Foo.h";
// The counterpart in a diff's labels, written with '/' on every system.
const std::string kLabelFoo = "master/Foo.h";

const std::string kDiffOfL = "--- a/" + kLabelFoo +
                             "\n"
                             "+++ b/" +
                             kLabelFoo +
                             "\n"
                             "@@ -1,6 +1,6 @@\n"
                             " // one\r\n"
                             " //%%RaRuz:CFoo%%\r\n"
                             "-old\r\n"
                             "+new\r\n"
                             " //%%EndRaRuz:CFoo%%\r\n"
                             " // two\r\n"
                             " // three\r\n";

const std::string kBoxL =
    "Pelmoric Windows Application: Copy of work/Foo.h to " + kComposedFoo + "  not possible\n";

TEST(CheckModes, ExitStatusAndOutputWithoutTouchingAnyFile) {
  const CCheckRow rows[] = {
      {"check, in sync", Args({"--check"}, kL), kWorkFooInSync, 0, ""},
      {"check, out of sync: the target named", Args({"--check"}, kL), kWorkFoo, 1,
       kComposedFoo + "\n"},
      {"check, failing", Args({"--check"}, kL), kWorkBroken, 2, "", false, kBoxL},
      {"diff, in sync", Args({"--diff"}, kL), kWorkFooInSync, 0, ""},
      {"diff, out of sync", Args({"--diff"}, kL), kWorkFoo, 1, kDiffOfL},
      {"diff, failing", Args({"--diff"}, kL), kWorkBroken, 2, "", false, kBoxL},
      {"exit-code and check, in sync", Args({"--exit-code", "--check"}, kL), kWorkFooInSync, 0, ""},
      {"check and exit-code, out of sync", Args({"--check", "--exit-code"}, kL), kWorkFoo, 1,
       kComposedFoo + "\n"},
      {"exit-code and check, failing", Args({"--exit-code", "--check"}, kL), kWorkBroken, 2, "",
       false, kBoxL},
      {"exit-code and diff, out of sync", Args({"--exit-code", "--diff"}, kL), kWorkFoo, 1,
       kDiffOfL},
      {"diff with eol=lf reads CR LF alike", Args({"--diff", "--eol=lf"}, kL), kWorkFoo, 1,
       "--- a/" + kLabelFoo + "\n+++ b/" + kLabelFoo +
           "\n@@ -1,7 +1,7 @@\n // one\r\n"
           "-//%%RaRuz:CFoo%%\r\n-old\r\n-//%%EndRaRuz:CFoo%%\r\n"
           "+//%%RaRuz:CFoo%%\n+new\r\n+//%%EndRaRuz:CFoo%%\n"
           " // two\r\n // three\r\n // four\r\n"},
      {"check, a file head in sync",
       {"--check", "F", "work/Foo.h", "master", "work"},
       "// one\r\n" + kBegin + "\r\n",
       0,
       ""},
      {"diff, a file head out of sync",
       {"--diff", "F", "work/Foo.h", "master", "work"},
       kWorkFoo,
       1,
       "--- a/" + kLabelFoo + "\n+++ b/" + kLabelFoo +
           "\n@@ -1,4 +1,4 @@\n-// one\r\n+// w\r\n "
           "//%%RaRuz:CFoo%%\r\n old\r\n //%%EndRaRuz:CFoo%%\r\n"},
      {"check, a new file",
       {"--check", "H", "master/New.h", "-", "CFoo"},
       kWorkFoo,
       1,
       "master/New.h\n"},
      {"diff, a new file",
       {"--diff", "H", "master/New.h", "-", "CFoo"},
       kWorkFoo,
       1,
       "--- /dev/null\n+++ b/master/New.h\n@@ -0,0 +1,12 @@\n+//%%RaRuz:CFoo%%\r\n+///",
       true},
      {"diff, a target missing",
       {"--diff", "L", "work/Foo.h", "nothere", "work", "CFoo"},
       kWorkFoo,
       2,
       "",
       false,
       "Pelmoric Windows Application: Erreur de fichier !!!\n"},
      // As the real run: a file error on the empty name, then the box.
      {"check, an empty FILE piece",
       {"--check", "A  new.h - CFoo"},
       kWorkFoo,
       2,
       "",
       false,
       "Pelmoric Windows Application: Erreur de fichier !!!\n  : "},
      {"diff, an empty FILE piece",
       {"--diff", "A  new.h - CFoo"},
       kWorkFoo,
       2,
       "",
       false,
       "Pelmoric Windows Application: Erreur de fichier !!!\n  : "},
      {"check, no command line", {"--check"}, kWorkFoo, 2, ""},
      {"check, unknown letter", {"--check", "x", "Foo.h"}, kWorkFoo, 2, ""},
      {"diff, too few pieces",
       {"--diff", "L", "work/Foo.h", "master"},
       kWorkFoo,
       2,
       "",
       false,
       "usage: pelmoric L FILE OTHER_ROOT FILE_ROOT CLASS\n"},
  };
  for (const CCheckRow& row : rows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    WriteFileBytes(dir / "work/Foo.h", row.strWork);
    WriteFileBytes(dir / "master/Foo.h", kMasterFoo);
    std::filesystem::create_directory(dir / "tmp");
    std::map<std::string, CFileState> before = SnapshotTree(dir.Path());
    CRunResult r = RunPelmoric(row.vecArgs, dir.Path(), {"TMPDIR=" + (dir / "tmp")});
    EXPECT_EQ(r.nExitStatus, row.nStatus);
    if (row.bStdoutPrefix) {
      EXPECT_EQ(Visible(r.strStdout.substr(0, row.strStdout.size())), Visible(row.strStdout));
    } else {
      EXPECT_EQ(Visible(r.strStdout), Visible(row.strStdout));
    }
    EXPECT_EQ(r.strStderr.substr(0, row.strStderr.size()), row.strStderr);
    if (row.strStderr.empty()) {
      EXPECT_EQ(r.strStderr, "");
    }
    // Nothing written, nothing created, and the temporary copy of --diff is gone.
    EXPECT_TRUE(SnapshotTree(dir.Path()) == before);
  }
}

// The whole diff of a new file: every line added, CR LF shown as diff shows it.
TEST(CheckModes, DiffOfANewFileAddsEveryLine) {
  CTempDir dir;
  CRunResult r = RunPelmoric({"--diff", "--eol=lf", "A", "New.cpp", "-", "CFoo"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 1);
  std::string strExpected = "--- /dev/null\n+++ b/New.cpp\n@@ -0,0 +1,14 @@\n";
  std::istringstream lines(Section(Implementation(kLf), kLf));
  for (std::string strLine; std::getline(lines, strLine);) strExpected += "+" + strLine + "\n";
  EXPECT_EQ(Visible(r.strStdout), Visible(strExpected));
  EXPECT_FALSE(FileExists(dir / "New.cpp"));
}

// A last line without line end, and NUL bytes, come out as diff shows them, never as "Binary
// files differ".
TEST(CheckModes, DiffShowsEveryByte) {
  CTempDir dir;
  WriteFileBytes(dir / "work/Foo.h", kBegin + std::string("\r\nn\0w\r\n", 7) + kEnd + "\r\n");
  WriteFileBytes(dir / "master/Foo.h",
                 std::string("a\0b\r\n", 5) + kBegin + "\r\nold\r\n" + kEnd + "\r\nlast");
  CRunResult r = RunPelmoric({"--diff", "L", "work/Foo.h", "master", "work", "CFoo"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 1);
  EXPECT_EQ(Visible(r.strStdout),
            Visible("--- a/" + kLabelFoo + "\n+++ b/" + kLabelFoo + "\n@@ -1,5 +1,5 @@\n" +
                    std::string(" a\0b\r\n", 6) + " " + kBegin + "\r\n-old\r\n" +
                    std::string("+n\0w\r\n", 6) + " " + kEnd +
                    "\r\n last\n\\ No newline at end of file\n"));
}

// A change far inside a long file shows with the file's own line numbers, and only the lines
// around it, alone and in a batch (whose old text is the one the run holds).
TEST(CheckModes, DiffOfAChangeInALongFileNumbersItsLines) {
  std::string strHead, strTail;
  for (int i = 1; i <= 30; ++i) strHead += "head" + std::to_string(i) + "\r\n";
  for (int i = 1; i <= 30; ++i) strTail += "tail" + std::to_string(i) + "\r\n";
  const std::string strExpected = "--- a/" + kLabelFoo + "\n+++ b/" + kLabelFoo +
                                  "\n@@ -29,7 +29,7 @@\n head29\r\n head30\r\n " + kBegin +
                                  "\r\n-old\r\n+new\r\n " + kEnd + "\r\n tail1\r\n tail2\r\n";
  for (bool bBatch : {false, true}) {
    SCOPED_TRACE(bBatch ? "in a batch" : "alone");
    CTempDir dir;
    WriteFileBytes(dir / "work/Foo.h", kBegin + "\r\nnew\r\n" + kEnd + "\r\n");
    const std::string strMaster =
        strHead + kBegin + "\r\nold\r\n" + kEnd + "\r\n" + strTail + "last";
    WriteFileBytes(dir / "master/Foo.h", strMaster);
    WriteFileBytes(dir / "r.txt", "L work/Foo.h master work CFoo\n");
    CRunResult r =
        bBatch ? RunPelmoric({"--diff", "--batch", "r.txt"}, dir.Path())
               : RunPelmoric({"--diff", "L", "work/Foo.h", "master", "work", "CFoo"}, dir.Path());
    EXPECT_EQ(r.nExitStatus, 1);
    EXPECT_EQ(Visible(r.strStdout), Visible(strExpected));
    EXPECT_EQ(ReadFileBytes(dir / "master/Foo.h"), strMaster);
  }
}

// ---------------------------------------------------------------------------------------------
// A check run writes nothing, and foresees what the real run refuses

// Every folder under strRoot (itself included) with its names, identity and modification time:
// a file made and removed again shows in its folder's time.
std::map<std::string, std::string> LookAtFolders(const std::string& strRoot) {
  std::map<std::string, std::string> folders;
  std::vector<std::string> vecFolders = {strRoot};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(strRoot))
    if (entry.is_directory()) vecFolders.push_back(entry.path().string());
  for (const std::string& strFolder : vecFolders) {
    std::string strLook;
    for (const auto& entry : std::filesystem::directory_iterator(strFolder))
      strLook += entry.path().filename().string() + "\n";
    unsigned long long qwId = 0;
    long long llMtimeNs = 0;
    EXPECT_TRUE(FileStamp(strFolder, qwId, llMtimeNs)) << strFolder;
    strLook += std::to_string(qwId) + " " + std::to_string(llMtimeNs);
    folders[strFolder.substr(strRoot.size())] = strLook;
  }
  return folders;
}

// The name of a target whose temporary file fits a folder entry (255) but whose journal beside
// it does not: a rewrite in place of it needs the state folder.
const std::string kNoJournalBeside = std::string(236, 'J') + ".h";
// Too long for a temporary file beside it as the system names them.
const std::string kNoTempBeside = std::string(250, 'T') + ".h";

TEST(CheckModes, WriteNothingAndForeseeWhatTheRealRunRefuses) {
  struct CRow {
    const char* lpszName;
    std::string strTarget;  // under dir/, made with "// x" unless bNew
    bool bNew;
    bool bLinked;    // a second name, dir/Link.h
    bool bReadOnly;  // refused where this user may not write it: on POSIX, not for root
    bool bNoStateFolder;
    int nRealStatus;      // with --exit-code: 0 saved, 1 refused, -1 as the system's names allow
    std::string strLine;  // a line both runs print
  };
  const CRow kRows[] = {
      {"a file replaced", "Foo.h", false, false, false, false, 0, ""},
      {"a new file", "New.h", true, false, false, false, 0, ""},
      {"a file of two names, rewritten in place", "Foo.h", false, true, false, false, 0, ""},
      {"a file of two names without a place for a journal", kNoJournalBeside, false, true, false,
       true, 1, "is not rewritten in place without a journal"},
      {"a file of one name whose journal has no place", kNoJournalBeside, false, false, false, true,
       0, ""},
      {"a new file in a missing folder", "NoFolder/New.h", true, false, false, false, 1, ""},
      {"a read-only file", "Foo.h", false, false, true, false, -1, ""},
      {"a name without room for a temporary file", kNoTempBeside, false, false, false, false, -1,
       ""},
  };
  for (const CRow& row : kRows) {
    for (const char* lpszMode : {"--check", "--diff"}) {
      SCOPED_TRACE(std::string(row.lpszName) + ", " + lpszMode);
      CTempDir dir;
      // The state folder would lie under a plain file: it cannot be made.
      WriteFileBytes(dir / "NotAFolder", "");
      std::vector<std::string> vecEnv = {"TMPDIR=" + (dir / "tmp")};
      if (row.bNoStateFolder) {
        vecEnv.push_back("XDG_STATE_HOME=" + (dir / "NotAFolder"));
        vecEnv.push_back("LOCALAPPDATA=" + (dir / "NotAFolder"));
      }
      std::filesystem::create_directory(dir / "tmp");
      for (const char* lpszRun : {"real", "check"}) {
        const std::string strRoot = dir / lpszRun;
        std::filesystem::create_directories(strRoot + "/dir");
        const std::string strTarget = strRoot + "/dir/" + row.strTarget;
        if (!row.bNew) WriteFileBytes(strTarget, "// x\r\n");
        if (row.bLinked) std::filesystem::create_hard_link(strTarget, strRoot + "/dir/Link.h");
        if (row.bReadOnly) {
          std::filesystem::permissions(strTarget, std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::others_read);
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(strRoot))
          BackdateFile(entry.path().string());
        BackdateFile(strRoot);
      }
      const std::vector<std::string> vecRequest = {"H", "dir/" + row.strTarget, "-", "CFoo"};
      std::vector<std::string> vecReal = vecRequest;
      vecReal.insert(vecReal.begin(), "--exit-code");
      CRunResult real = RunPelmoric(vecReal, dir / "real", vecEnv);
      if (row.nRealStatus >= 0) {
        EXPECT_EQ(real.nExitStatus, row.nRealStatus) << real.strStderr;
      }
      const std::map<std::string, std::string> before = LookAtFolders(dir / "check");
      const std::map<std::string, CFileState> filesBefore = SnapshotTree(dir / "check");
      std::vector<std::string> vecCheck = vecRequest;
      vecCheck.insert(vecCheck.begin(), lpszMode);
      CRunResult check = RunPelmoric(vecCheck, dir / "check", vecEnv);

      // Nothing made, nothing removed, nothing written.
      EXPECT_EQ(LookAtFolders(dir / "check"), before);
      EXPECT_TRUE(SnapshotTree(dir / "check") == filesBefore);
      // A refusal foreseen with the real run's lines; a save that works, as a change.
      if (real.nExitStatus == 1) {
        EXPECT_EQ(check.nExitStatus, 2);
        // The lines name the folders of the real run's files as the check run's.
        std::string strReal = real.strStderr;
        for (const char* lpszSlash : {"/", "\\"}) {
          const std::string strFrom = dir.Path() + lpszSlash + "real";
          for (size_t n = strReal.find(strFrom); n != std::string::npos; n = strReal.find(strFrom))
            strReal.replace(n, strFrom.size(), dir.Path() + lpszSlash + "check");
        }
        EXPECT_EQ(check.strStderr, strReal);
      } else {
        EXPECT_EQ(real.nExitStatus, 0) << real.strStderr;
        EXPECT_EQ(check.nExitStatus, 1) << check.strStderr;
        EXPECT_EQ(check.strStderr, "");
      }
      if (!row.strLine.empty()) {
        EXPECT_NE(real.strStderr.find(row.strLine), std::string::npos) << real.strStderr;
        EXPECT_NE(check.strStderr.find(row.strLine), std::string::npos) << check.strStderr;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// --help, the man page and the install

std::string SourceFile(const std::string& strRelative) {
  return ReadFileBytes(std::string(PELMORIC_SOURCE_DIR) + "/" + strRelative);
}

// Group 1 of every match of strPattern in strText, with the man page's "\-" read as "-".
std::set<std::string> Matches(const std::string& strText, const std::string& strPattern) {
  std::set<std::string> found;
  const std::regex re(strPattern);
  for (auto it = std::sregex_iterator(strText.begin(), strText.end(), re);
       it != std::sregex_iterator(); ++it)
    found.insert(std::regex_replace((*it)[1].str(), std::regex(R"(\\-)"), "-"));
  return found;
}

// The text of a man page section, from its .SH line to the next one.
std::string ManSection(const std::string& strMan, const std::string& strName) {
  size_t nStart = strMan.find(".SH " + strName + "\n");
  EXPECT_NE(nStart, std::string::npos) << strName;
  if (nStart == std::string::npos) return "";
  return strMan.substr(nStart, strMan.find("\n.SH ", nStart) - nStart);
}

TEST(HelpText, NamesTheOptionsAndLettersOfTheManPage) {
  CTempDir dir;
  CRunResult r = RunPelmoric({"--help"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 0);
  const std::string strMan = SourceFile("docs/pelmoric.1");

  const std::set<std::string> helpOptions = Matches(r.strStdout, R"((?:^|\n)  (--[a-z-]+=?))");
  const std::set<std::string> helpLetters = Matches(r.strStdout, R"(usage: pelmoric ([A-Z]) )");
  // The man page's options and letters are the tagged paragraphs of its sections.
  const std::set<std::string> manOptions =
      Matches(ManSection(strMan, "OPTIONS"), R"(\.TP\n\.BI? (\\-\\-[a-z\\-]+=?))");
  const std::set<std::string> manLetters =
      Matches(ManSection(strMan, "COMMANDS"), R"(\.TP\n\.BI ([A-Z]) )");

  EXPECT_EQ(helpOptions,
            (std::set<std::string>{"--batch", "--check", "--diff", "--eol=", "--exit-code",
                                   "--help", "--include=", "--jobs=", "--list", "--lsp",
                                   "--require-class", "--tree", "--version"}));
  EXPECT_EQ(manOptions, helpOptions);
  EXPECT_EQ(helpLetters, (std::set<std::string>{"A", "F", "G", "H", "L", "U"}));
  EXPECT_EQ(manLetters, helpLetters);
  // Every line fits a terminal of 80 columns.
  std::istringstream lines(r.strStdout);
  for (std::string strLine; std::getline(lines, strLine);)
    EXPECT_LE(strLine.size(), 79u) << strLine;
  // Both say how a marker line ends whatever the mode.
  EXPECT_NE(r.strStdout.find("marker line ends at its first LF"), std::string::npos);
  EXPECT_NE(strMan.find("ends at its first LF (a CR just before it"), std::string::npos);
  for (const char* lpszWord : {"crlf", "lf", "auto", "PELMORIC_EOL"}) {
    EXPECT_NE(r.strStdout.find(lpszWord), std::string::npos) << lpszWord;
    EXPECT_NE(strMan.find(std::string(".B ") + lpszWord + "\n"), std::string::npos) << lpszWord;
  }
}

}  // namespace
