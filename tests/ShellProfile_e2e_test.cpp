// The profile file under $XDG_CONFIG_HOME (or $HOME/.config): never created, never changed by
// a run. Every run gets a fresh XDG_CONFIG_HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/TestSupport.h"

using namespace testsupport;

namespace {

// Runs that show boxes, show nothing, fail or succeed, and end at once.
const std::vector<std::vector<std::string>> kRuns = {
    {"H", "Foo.h", "-", "CFoo"},              // creates Foo.h
    {"A", "Foo.h", "-", "CFoo"},              // rewrites it
    {"F", "Missing.h", "other", "root"},      // file error, then the failure box
    {"L", "Foo.h", "other", "work", "CFoo"},  // the counterpart is missing
    {},
    {"--version"},
};

TEST(Shell, RunsWithoutAProfileFileLeaveItAbsent) {
  CTempDir work;
  CTempDir config;
  for (const auto& vecArgs : kRuns) {
    RunPelmoric(vecArgs, work.Path(), {"XDG_CONFIG_HOME=" + config.Path()});
    EXPECT_FALSE(FileExists(config / "pelmoric")) << "after " << vecArgs.size() << " arguments";
  }
}

TEST(Shell, RunsLeaveAProfileFileByteForByte) {
  // 3 + 320 + 9 = 332 characters.
  const std::string kLong = "C:\\" + std::string(320, 'D') + "\\LONG.CPP";
  const struct {
    const char* lpszName;
    std::string strBytes;
  } kRows[] = {
      {"comments, odd spacing and case, entries after the first empty one",
       "; written by hand\r\n# and this too\r\n\r\n[recent file list]\r\n  FILE1 =   "
       "C:\\PROJ\\FOO.CPP  "
       "\r\nfile2=\r\nFile3 = C:\\PROJ\\AFTER.H\r\nFile4=C:\\PROJ\\LAST.H\r\n\r\n[SETTINGS]\r\n"
       "previewpages\t=\t0004 pages\r\n[Other]\r\nkey=value\r\n"},
      {"an entry of more than 300 characters",
       "[Recent File List]\r\nFile1=" + kLong + "\r\nFile2=C:\\B.H\r\n"},
      {"line feeds only, duplicates, no final line end",
       "[Recent File List]\nFile1=a\nFile1=b\n[Settings]\nPreviewPages=2\nPreviewPages=3"},
      {"malformed", "[Recent File List]\r\nFile1=a\r\nthis line is no key\r\n[Settings\r\n"},
      {"byte-order mark", "\xEF\xBB\xBF[Recent File List]\nFile1=a\n"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir work;
    CTempDir config;
    const std::string kPath = config / "pelmoric/PELMORIC.INI";
    WriteFileBytes(kPath, row.strBytes);
    // Has to come before the first stat. The times are compared in whole seconds, so a file
    // written just now and written again within the same second would look untouched.
    BackdateFile(kPath);
    struct stat stBefore;
    ASSERT_EQ(::stat(kPath.c_str(), &stBefore), 0);
    for (const auto& vecArgs : kRuns) {
      CRunResult r = RunPelmoric(vecArgs, work.Path(), {"XDG_CONFIG_HOME=" + config.Path()});
      // Holds for the failing runs as well: without --exit-code a failure isn't passed on in the
      // exit status.
      EXPECT_EQ(r.nExitStatus, 0);
    }
    EXPECT_EQ(ReadFileBytes(kPath), row.strBytes);
    struct stat stAfter;
    ASSERT_EQ(::stat(kPath.c_str(), &stAfter), 0);
    // Equal bytes don't prove that the file was left alone. A new file renamed over the old one
    // shows in the inode number, and the same bytes written in place show in the modification
    // time.
    EXPECT_EQ(stAfter.st_ino, stBefore.st_ino) << "the file was replaced";
    EXPECT_EQ(stAfter.st_mtim.tv_sec, stBefore.st_mtim.tv_sec) << "the file was written";
  }
}

// XDG_CONFIG_HOME is set but empty here, which must count as not set, so that HOME decides the
// place. The spaces around the entry would be lost if the file were parsed and written back in a
// tidy form.
TEST(Shell, ProfileUnderHomeWhenXdgConfigHomeIsEmpty) {
  CTempDir work;
  CTempDir home;
  const std::string kPath = home / ".config/pelmoric/PELMORIC.INI";
  const std::string kBytes = "[Recent File List]\r\n File1 = C:\\A.CPP \r\n";
  WriteFileBytes(kPath, kBytes);
  CRunResult r = RunPelmoric({"H", "Foo.h", "-", "CFoo"}, work.Path(),
                             {"XDG_CONFIG_HOME=", "HOME=" + home.Path()});
  EXPECT_EQ(r.strStderr, "");
  EXPECT_EQ(ReadFileBytes(kPath), kBytes);
}

}  // namespace
