// The commands where POSIX alone applies: path composition with '/' as the separator (where a
// backslash is an ordinary character), and a file this user may not read, run as another user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/CommandCases.h"

using namespace commandcases;
using namespace testsupport;
using namespace std::string_literals;

// Where the counterpart lands. A source without markers makes the target its copy, so the file
// that changes shows the path; a target without a begin marker makes F fail, so its message
// shows the path as composed.
TEST(Commands, PathComposition) {
  const std::string kMarked = "head\r\n" + Begin() + "w\r\n" + End();
  const std::vector<CCase> kCases = {
      {"plain roots",
       {"F", "work/sub/Foo.h", "master", "work"},
       {{"work/sub/Foo.h", "new\r\n"}, {"master/sub/Foo.h", "old\r\n"}},
       {{"master/sub/Foo.h", "new\r\n"}},
       {},
       0},
      {"trailing / on the file root",
       {"F", "work/Foo.h", "master", "work/"},
       {{"work/Foo.h", "new\r\n"}, {"master/Foo.h", "old\r\n"}},
       {{"master/Foo.h", "new\r\n"}},
       {},
       0},
      {"trailing / on the other root adds none",
       {"F", "work/Foo.h", "master/", "work"},
       {{"work/Foo.h", kMarked}, {"master/Foo.h", "old\r\n"}},
       {},
       {Box("Copy of work/Foo.h to master/Foo.h not possible")},
       1},
      {"second / after the root is kept",
       {"F", "work//Foo.h", "master", "work"},
       {{"work/Foo.h", kMarked}, {"master/Foo.h", "old\r\n"}},
       {},
       {Box("Copy of work//Foo.h to master//Foo.h not possible")},
       1},
      {"empty other root gives the relative part",
       {"F", "work/Foo.h", "", "work"},
       {{"work/Foo.h", kMarked}, {"Foo.h", "old\r\n"}},
       {},
       {Box("Copy of work/Foo.h to Foo.h not possible")},
       1},
      {"empty file root drops nothing",
       {"F", "Foo.h", "master", ""},
       {{"Foo.h", "new\r\n"}, {"master/Foo.h", "old\r\n"}},
       {{"master/Foo.h", "new\r\n"}},
       {},
       0},
      {"both roots empty: the file is its own counterpart",
       {"F", "Foo.h", "", ""},
       {{"Foo.h", kMarked}},
       {},
       {},
       0},
      {"prefix not compared",
       {"F", "source/Foo.h", "master", "src"},
       {{"source/Foo.h", "new\r\n"}, {"master/ce/Foo.h", "old\r\n"}},
       {{"master/ce/Foo.h", "new\r\n"}},
       {},
       0},
      {"path shorter than the root",
       {"F", "a", "master", "longroot"},
       {{"a", "new\r\n"}, {"master/", ""}},
       {},
       {FileErrorBox(), Detail("master/"), Box("Copy of a to master/ not possible"),
        Because("a", "does not begin with FILE_ROOT longroot")},
       1},
      {"backslash at the end of the root is an ordinary character",
       {"F", "work\\Foo.h", "master", "work\\"},
       {{"work\\Foo.h", "new\r\n"}, {"master/oo.h", "old\r\n"}, {"master/Foo.h", "old\r\n"}},
       {{"master/oo.h", "new\r\n"}},
       {},
       0},
      {"backslash at the end of the other root is no separator",
       {"F", "work/Foo.h", "master\\", "work"},
       {{"work/Foo.h", kMarked}, {"master/Foo.h", "old\r\n"}},
       {},
       {FileErrorBox(), Detail("master\\/Foo.h"),
        Box("Copy of work/Foo.h to master\\/Foo.h not possible")},
       1},
      {"L composes the same way",
       {"L", "work/Foo.h", "master/", "work/", "CFoo"},
       {{"work/Foo.h", Begin() + "w\r\n" + End()}, {"master/Foo.h", "m\r\n"}},
       {{"master/Foo.h", "m\r\n" + Begin() + "w\r\n" + End()}},
       {},
       0},
      {"U path shorter than the root",
       {"U", "a", "master", "longroot", "CFoo"},
       {{"a", Begin() + "w\r\n" + End()}, {"master/", ""}},
       {},
       {FileErrorBox(), Detail("master/"),
        Box("Copy of the class CFoo from master/ to a not possible"),
        Because("a", "does not begin with FILE_ROOT longroot")},
       1},
  };
  RunCases(kCases);
}

TEST(Commands, CreateKeepsAFileItCannotRead) {
  CTempDir work;
  CTempDir config;
  const std::string kPath = work / "Foo.h";
  const std::string kBytes = "head\r\n" + Begin() + "old\r\n" + End();
  WriteFileBytes(kPath, kBytes);
  // Write-only, and the folder open to all, so that a run that took the file for a missing one
  // could replace it.
  ASSERT_EQ(::chmod(kPath.c_str(), 0200), 0);
  ASSERT_EQ(::chmod(work.Path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(config.Path().c_str(), 0777), 0);
  std::vector<std::string> vecArgv = {PelmoricBinary(), "H", "Foo.h", "-", "CFoo"};
  if (::geteuid() == 0) {
    // root reads whatever the mode says: run as nobody, who owns the file.
    ASSERT_EQ(::chown(kPath.c_str(), 65534, 65534), 0);
    vecArgv.insert(vecArgv.begin(),
                   {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  CRunResult r = RunProgram(vecArgv, work.Path(), {"XDG_CONFIG_HOME=" + config.Path()});
  EXPECT_EQ(r.nExitStatus, 0);
  ExpectStderr(r.strStderr,
               {FileErrorBox(), Detail("Foo.h"), Box("Creation of CFoo in Foo.h not possible")});
  ASSERT_EQ(::chmod(kPath.c_str(), 0600), 0);
  EXPECT_EQ(ReadFileBytes(kPath), kBytes);
  EXPECT_EQ(Snapshot(work.Path()).size(), 1u) << "nothing else is left in the folder";
}

// A folder this user may write and search but not read: the file in it is replaced with the
// same bytes as in a folder it may read, and nothing else is left there.
TEST(Commands, SaveInAFolderItMayOnlySearch) {
  const std::string kBytes = "head\r\n" + Begin() + "old\r\n" + End() + "tail\r\n";
  const bool bRoot = ::geteuid() == 0;
  CTempDir work;
  CTempDir config;
  ASSERT_EQ(::chmod(work.Path().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(config.Path().c_str(), 0777), 0);
  std::string strReadable, strSearchOnly;
  for (const char* lpszMode : {"0700", "0300"}) {
    SCOPED_TRACE(lpszMode);
    const std::string strFolder = work / lpszMode;
    ASSERT_EQ(::mkdir(strFolder.c_str(), 0700), 0);
    WriteFileBytes(strFolder + "/Foo.h", kBytes);
    std::vector<std::string> vecArgv = {PelmoricBinary(), "H", std::string(lpszMode) + "/Foo.h",
                                        "-", "CFoo"};
    if (bRoot) {
      // root reads whatever the mode says: run as nobody, who owns the folder and the file.
      ASSERT_EQ(::chown(strFolder.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown((strFolder + "/Foo.h").c_str(), 65534, 65534), 0);
      vecArgv.insert(vecArgv.begin(),
                     {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    ASSERT_EQ(::chmod(strFolder.c_str(), std::stoi(lpszMode, nullptr, 8)), 0);
    CRunResult r = RunProgram(vecArgv, work.Path(), {"XDG_CONFIG_HOME=" + config.Path()});
    EXPECT_EQ(r.nExitStatus, 0);
    EXPECT_EQ(r.strStderr, "");
    ASSERT_EQ(::chmod(strFolder.c_str(), 0700), 0);
    EXPECT_EQ(Snapshot(strFolder).size(), 1u) << "nothing else is left in the folder";
    (lpszMode[1] == '7' ? strReadable : strSearchOnly) = ReadFileBytes(strFolder + "/Foo.h");
  }
  EXPECT_NE(strReadable, kBytes);
  EXPECT_EQ(strSearchOnly, strReadable);
}
