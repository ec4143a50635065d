// --tree LETTER without roots: the pairs of the pelmoric.json found from the current folder,
// with the file's line-end mode; and the errors of a missing or broken project file.
#include <gtest/gtest.h>

#include "tests/SkeletonText.h"
#include "tests/TestSupport.h"

using namespace testsupport;

namespace {

// Passes no line end on, so the marker lines end in CR LF. A text expected in another line end
// can't be built with it and is spelled out where needed.
std::string Section(const std::string& strClass, const std::string& strContents) {
  return testsupport::SectionText(strClass, strContents);
}

// A project with two pairs: w/ and m/ (one file each side), and lib/ and ../other/lib.
class ProjectTreeTest : public ::testing::Test {
 protected:
  // The first pair differs inside its CFoo section and the second is the same on both sides, so a
  // whole run has one section to change and one to leave alone. The first lines "// work" and "//
  // master" differ too, which shows that text outside a section isn't copied.
  void SetUp() override {
    WriteFileBytes(m_dir / "p/pelmoric.json",
                   R"({"trees": [{"work": "w", "master": "m"},
                                 {"work": "lib", "master": "../other/lib"}]})");
    WriteFileBytes(m_dir / "p/w/a.h", "// work\r\n" + Section("CFoo", "new\r\n"));
    WriteFileBytes(m_dir / "p/m/a.h", "// master\r\n" + Section("CFoo", "old\r\n"));
    // Has neither a file at m/sub/none.h nor a section: it never appears in a list, and --check
    // counts it apart from the requests.
    WriteFileBytes(m_dir / "p/w/sub/none.h", "no counterpart\r\n");
    WriteFileBytes(m_dir / "p/lib/b.h", Section("CBar", "lib\r\n"));
    WriteFileBytes(m_dir / "other/lib/b.h", Section("CBar", "lib\r\n"));
  }
  CTempDir m_dir;
};

// Paths are expected relative to the folder of the run, not to that of the project file: from
// p/w/sub, "../other/lib" becomes "../../../other/lib". The L rows name the class and the F rows
// don't.
TEST_F(ProjectTreeTest, ListsTheRequestsOfEveryPairFromTheProjectsFolderOrBelow) {
  struct Row {
    const char* lpszFolder;
    std::vector<std::string> vecArgs;
    const char* lpszList;
  } rows[] = {
      {"p", {"--tree", "L", "--list"}, "L w/a.h m w CFoo\nL lib/b.h ../other/lib lib CBar\n"},
      {"p/w/sub",
       {"--list", "--tree", "F"},
       "F ../../w/a.h ../../m ../../w\nF ../../lib/b.h ../../../other/lib ../../lib\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszFolder);
    CRunResult run = RunPelmoric(row.vecArgs, m_dir / row.lpszFolder);
    EXPECT_EQ(run.nExitStatus, 0) << run.strStderr;
    EXPECT_EQ(run.strStdout, row.lpszList);
  }
}

TEST_F(ProjectTreeTest, CheckIsTheWholeCheckAndARunCopiesEveryPair) {
  CRunResult check = RunPelmoric({"--check", "--tree", "L"}, m_dir / "p");
  EXPECT_EQ(check.nExitStatus, 1) << check.strStderr;
  EXPECT_EQ(check.strStderr,
            "pelmoric: 2 requests, 1 would change, 1 unchanged, 0 failed, 1 without counterpart\n");
  EXPECT_EQ(ReadFileBytes(m_dir / "p/m/a.h"), "// master\r\n" + Section("CFoo", "old\r\n"));

  // Started inside the second pair's folder, yet the first pair, w and m, must be copied too.
  CRunResult run = RunPelmoric({"--tree", "L"}, m_dir / "p/lib");
  EXPECT_EQ(run.nExitStatus, 0) << run.strStderr;
  EXPECT_EQ(ReadFileBytes(m_dir / "p/m/a.h"), "// master\r\n" + Section("CFoo", "new\r\n"));
  // Exit status 0 although none.h still has no counterpart: only a pending change made the first
  // check return 1.
  EXPECT_EQ(RunPelmoric({"--check", "--tree", "L"}, m_dir / "p").nExitStatus, 0);
}

TEST_F(ProjectTreeTest, TheProjectsEolAppliesUnlessTheOptionIsGiven) {
  WriteFileBytes(m_dir / "p/pelmoric.json", R"({"trees": [{"work": "w", "master": "m"}],
                                                "eol": "lf"})");
  // Without a section here the run must write the marker lines itself, so their line end shows the
  // mode in use.
  WriteFileBytes(m_dir / "p/m/a.h", "// master\r\n");
  ASSERT_EQ(RunPelmoric({"--tree", "L"}, m_dir / "p").nExitStatus, 0);
  // Only the section is in LF, its contents converted from the CR LF of w/a.h; the line already in
  // the file keeps its CR LF.
  EXPECT_EQ(ReadFileBytes(m_dir / "p/m/a.h"),
            "// master\r\n//%%RaRuz:CFoo%%\nnew\r\n//%%EndRaRuz:CFoo%%\n");
  WriteFileBytes(m_dir / "p/m/a.h", "// master\r\n");
  ASSERT_EQ(RunPelmoric({"--eol=crlf", "--tree", "L"}, m_dir / "p").nExitStatus, 0);
  EXPECT_EQ(ReadFileBytes(m_dir / "p/m/a.h"), "// master\r\n" + Section("CFoo", "new\r\n"));
}

TEST_F(ProjectTreeTest, AMissingOrBrokenProjectFileIsAUsageErrorAndChangesNothing) {
  struct Row {
    const char* lpszProject;  // null: none
    const char* lpszError;
  } rows[] = {
      {nullptr,
       "pelmoric: --tree L without roots needs a pelmoric.json in this folder or one above it\n"},
      {R"({"trees": [{"work": "w", "master": "m", "branch": "x"}]})",
       "pelmoric: pelmoric.json: trees[0]: unknown key 'branch' (use work and master)\n"},
      {R"({"trees": []})", "pelmoric: pelmoric.json: names no trees\n"},
      {R"({"eol": "cr"})",
       "pelmoric: pelmoric.json: eol: invalid value 'cr' (use crlf, lf or auto)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszError);
    // A new folder for each row, since the first row needs one without a project file. That row
    // also relies on no folder above it holding a pelmoric.json.
    CTempDir dir;
    if (row.lpszProject != nullptr) WriteFileBytes(dir / "pelmoric.json", row.lpszProject);
    WriteFileBytes(dir / "w/a.h", Section("CFoo", "new\r\n"));
    // The two sides differ, so a run that went on despite the error would show in the last
    // expectation.
    WriteFileBytes(dir / "m/a.h", Section("CFoo", "old\r\n"));
    CRunResult run = RunPelmoric({"--tree", "L"}, dir.Path());
    EXPECT_EQ(run.nExitStatus, 2);
    EXPECT_EQ(run.strStderr, row.lpszError);
    EXPECT_EQ(ReadFileBytes(dir / "m/a.h"), Section("CFoo", "old\r\n"));
  }
}

}  // namespace
