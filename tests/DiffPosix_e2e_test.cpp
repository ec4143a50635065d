// --diff output that patch -p1 and git apply both take, whatever the spelling of the target:
// each tool applies it to a fresh copy of the tree, which must then hold what the real run
// writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/TestSupport.h"

using namespace testsupport;

namespace {

const std::string kSection = "//%%RaRuz:CFoo%%\r\nold\r\n//%%EndRaRuz:CFoo%%\r\n";

void MakeTree(const CTempDir& dir) {
  for (const char* lpszName : {"src/Foo.h", "src/my dir/Foo.h", "src/q\"x.h", "src/tab\there.h"})
    WriteFileBytes(dir / lpszName, "// head\r\n" + kSection + "// tail\n");
}

TEST(DiffLabels, PatchAndGitApplyTakeEverySpelling) {
  struct CRow {
    std::string strSpelling;  // the target as the command line names it; "@" is the tree
    std::string strFile;      // the file it is, under the tree
  };
  const CRow kRows[] = {
      {"src/Foo.h", "src/Foo.h"},
      {"./src/Foo.h", "src/Foo.h"},
      {"src//./Foo.h", "src/Foo.h"},
      {"@/src/Foo.h", "src/Foo.h"},
      {"src/my dir/Foo.h", "src/my dir/Foo.h"},
      {"src/q\"x.h", "src/q\"x.h"},
      {"src/tab\there.h", "src/tab\there.h"},
      {"src/New.h", "src/New.h"},
  };
  const std::vector<std::vector<std::string>> kTools = {{"patch", "-p1", "-s", "-i"},
                                                        {"git", "apply"}};
  for (const CRow& row : kRows) {
    SCOPED_TRACE(row.strSpelling);
    CTempDir dir, wanted;
    MakeTree(dir);
    MakeTree(wanted);
    auto fnSpelled = [&](const CTempDir& d) {
      return row.strSpelling[0] == '@' ? d.Path() + row.strSpelling.substr(1) : row.strSpelling;
    };
    CRunResult diff = RunPelmoric({"--diff", "H", fnSpelled(dir), "-", "CFoo"}, dir.Path());
    ASSERT_EQ(diff.nExitStatus, 1) << diff.strStderr;
    ASSERT_EQ(RunPelmoric({"H", fnSpelled(wanted), "-", "CFoo"}, wanted.Path()).nExitStatus, 0);
    for (const std::vector<std::string>& vecTool : kTools) {
      SCOPED_TRACE(vecTool[0]);
      CTempDir applied;
      MakeTree(applied);
      WriteFileBytes(applied / "change.diff", diff.strStdout);
      std::vector<std::string> vecArgv = vecTool;
      vecArgv.push_back("change.diff");
      CRunResult r = RunProgram(vecArgv, applied.Path());
      EXPECT_EQ(r.nExitStatus, 0) << r.strStdout << r.strStderr << diff.strStdout;
      EXPECT_EQ(ReadFileBytes(applied / row.strFile), ReadFileBytes(wanted / row.strFile));
    }
  }
}

}  // namespace
