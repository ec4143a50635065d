// The walk of a tree run, seen from outside: its order, its globs, and the roots it never
// leaves, whatever links a checkout holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/SkeletonText.h"
#include "tests/TestSupport.h"

using namespace testsupport;

namespace {

std::string Section(const std::string& strClass, const std::string& strContents) {
  return SectionText(strClass, strContents);
}

TEST(TreeWalk, ListShowsEachFolderInByteOrderDepthFirstAndEachFileOnce) {
  CTempDir dir;
  for (const char* lpszName : {"a.h", "a/x.h", "a-b.h", "Z.h", "b/c/d.h", "b.h"}) {
    WriteFileBytes(dir / ("work/" + std::string(lpszName)), "");
    WriteFileBytes(dir / ("master/" + std::string(lpszName)), "");
  }
  // The folder "a" sorts before "a-b.h" and "a.h", so everything in it comes first.
  const std::string strAll =
      "F work/Z.h master work\n"
      "F work/a/x.h master work\n"
      "F work/a-b.h master work\n"
      "F work/a.h master work\n"
      "F work/b/c/d.h master work\n"
      "F work/b.h master work\n";
  CRunResult r = RunPelmoric({"--tree", "F", "work", "master", "--list"}, dir.Path());
  EXPECT_EQ(r.strStdout, strAll);
  EXPECT_EQ(r.nExitStatus, 0);
  // A file that two globs match is one request.
  r = RunPelmoric(
      {"--include=*.h", "--include=a*", "--include=*", "--tree", "F", "work", "master", "--list"},
      dir.Path());
  EXPECT_EQ(r.strStdout, strAll);
  EXPECT_EQ(r.nExitStatus, 0);
}

// Each row makes one link that leads out of a root, to a file of out/; the run must leave that
// file as it was, make no request through the link, and count it.
TEST(TreeWalk, LinksThatLeaveTheRootsAreSkippedAndCounted) {
  struct CRow {
    const char* lpszLetter;
    const char* lpszLink;        // made under the temporary folder
    const char* lpszTarget;      // "@" stands for the temporary folder
    const char* lpszWorkFile;    // a real file under work/, or nullptr
    const char* lpszMasterFile;  // a real file under master/, or nullptr
  };
  const CRow rows[] = {
      // U writes FILE: a file link in work/ would take master's section out.
      {"U", "work/evil.h", "../out/victim.h", nullptr, "master/evil.h"},
      // G writes FILE too, through an absolute link.
      {"G", "work/evil.h", "@/out/victim.h", nullptr, "master/evil.h"},
      // F and L write the counterpart: a folder link in master/.
      {"F", "master/sub", "../out", "work/sub/victim.h", nullptr},
      {"L", "master/sub", "@/out", "work/sub/victim.h", nullptr},
  };
  for (const CRow& row : rows) {
    SCOPED_TRACE(std::string(row.lpszLetter) + " through " + row.lpszLink);
    CTempDir dir;
    const std::string strVictim = "victim's own text\r\n";
    WriteFileBytes(dir / "out/victim.h", strVictim);
    WriteFileBytes(dir / "work/ok.h", "work head\r\n" + Section("CFoo", "from work\r\n"));
    WriteFileBytes(dir / "master/ok.h", "master head\r\n" + Section("CFoo", "from master\r\n"));
    const std::string strIntruder = "intruder head\r\n" + Section("CFoo", "INTRUDER\r\n");
    if (row.lpszWorkFile != nullptr) WriteFileBytes(dir / row.lpszWorkFile, strIntruder);
    if (row.lpszMasterFile != nullptr) WriteFileBytes(dir / row.lpszMasterFile, strIntruder);
    std::string strTarget = row.lpszTarget;
    if (strTarget[0] == '@') strTarget = dir.Path() + strTarget.substr(1);
    ASSERT_EQ(::symlink(strTarget.c_str(), (dir / row.lpszLink).c_str()), 0);

    CRunResult r = RunPelmoric({"--tree", row.lpszLetter, "work", "master", "--list"}, dir.Path());
    EXPECT_EQ(r.strStdout.find("victim"), std::string::npos) << r.strStdout;
    EXPECT_EQ(r.strStdout.find("evil"), std::string::npos) << r.strStdout;
    r = RunPelmoric({"--tree", row.lpszLetter, "work", "master"}, dir.Path());
    EXPECT_EQ(ReadFileBytes(dir / "out/victim.h"), strVictim);
    EXPECT_NE(r.strStderr.find(" 0 failed, 0 without counterpart, 1 outside the roots\n"),
              std::string::npos)
        << r.strStderr;
    EXPECT_EQ(r.nExitStatus, 0);
    // The pair inside the roots was run.
    EXPECT_NE(r.strStderr.find("pelmoric: 1 request, 1 changed"), std::string::npos) << r.strStderr;
  }
}

TEST(TreeWalk, LinksThatStayInsideTheRootsAreFollowed) {
  CTempDir dir;
  WriteFileBytes(dir / "work/real/a.h", "work head\r\n" + Section("CFoo", "w\r\n"));
  WriteFileBytes(dir / "master/real/a.h", "master head\r\n" + Section("CFoo", "m\r\n"));
  WriteFileBytes(dir / "work/b.h", "work b\r\n" + Section("CFoo", "w\r\n"));
  WriteFileBytes(dir / "master/store/b.h", "master b\r\n" + Section("CFoo", "m\r\n"));
  ASSERT_EQ(::symlink("real/a.h", (dir / "work/inside.h").c_str()), 0);
  ASSERT_EQ(::symlink("real/a.h", (dir / "master/inside.h").c_str()), 0);
  ASSERT_EQ(::symlink("store/b.h", (dir / "master/b.h").c_str()), 0);

  CRunResult r = RunPelmoric({"--tree", "F", "work", "master", "--list"}, dir.Path());
  EXPECT_EQ(r.strStdout,
            "F work/b.h master work\n"
            "F work/inside.h master work\n"
            "F work/real/a.h master work\n");
  r = RunPelmoric({"--tree", "F", "work", "master"}, dir.Path());
  EXPECT_EQ(ReadFileBytes(dir / "master/store/b.h"), "work b\r\n" + Section("CFoo", "m\r\n"));
  EXPECT_EQ(ReadFileBytes(dir / "master/real/a.h"), "work head\r\n" + Section("CFoo", "m\r\n"));
  EXPECT_NE(r.strStderr.find(", 0 failed, 0 without counterpart\n"), std::string::npos)
      << r.strStderr;
  EXPECT_EQ(r.nExitStatus, 0);
}

}  // namespace
