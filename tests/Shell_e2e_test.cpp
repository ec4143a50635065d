// The application shell seen from outside: the title of every message box, the profile file
// (never created, never changed by a run), the options the application handles at start-up and
// the exit status the framework hands back. Every run gets a fresh XDG_CONFIG_HOME.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

using namespace testsupport;

namespace {

const char kTitle[] = "Pelmoric Windows Application: ";

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> vecLines;
  std::istringstream in(s);
  for (std::string strLine; std::getline(in, strLine);) vecLines.push_back(strLine);
  return vecLines;
}

// Runs that show boxes, show nothing, fail or succeed, and end at once.
const std::vector<std::vector<std::string>> kRuns = {
    {"H", "Foo.h", "-", "CFoo"},              // creates Foo.h
    {"A", "Foo.h", "-", "CFoo"},              // rewrites it
    {"F", "Missing.h", "other", "root"},      // file error, then the failure box
    {"L", "Foo.h", "other", "work", "CFoo"},  // the counterpart is missing
    {},
    {"--version"},
};

TEST(Shell, EveryMessageBoxCarriesTheApplicationTitle) {
  CTempDir work;
  CTempDir config;
  WriteFileBytes(work / "Foo.h", "");
  const struct {
    std::vector<std::string> vecArgs;
    size_t nBoxes;
  } kRows[] = {
      {{"F", "Missing.h", "other", "root"}, 2},
      {{"L", "Foo.h", "other", "work", "CFoo"}, 2},
      {{"H", "Foo.h", "-", "CFoo"}, 0},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.vecArgs[0]);
    CRunResult r = RunPelmoric(row.vecArgs, work.Path(), {"XDG_CONFIG_HOME=" + config.Path()});
    EXPECT_EQ(r.nExitStatus, 0);
    size_t nBoxes = 0;
    for (const std::string& strLine : Lines(r.strStderr)) {
      SCOPED_TRACE(strLine);
      // A box's line, or the indented detail of a file error below one.
      if (strLine.compare(0, sizeof kTitle - 1, kTitle) == 0) {
        ++nBoxes;
      } else {
        EXPECT_EQ(strLine.compare(0, 2, "  "), 0);
      }
    }
    EXPECT_EQ(nBoxes, row.nBoxes) << r.strStderr;
    if (row.nBoxes > 0) {
      EXPECT_EQ(r.strStderr.compare(0, sizeof kTitle - 1, kTitle), 0);
    }
  }
}

TEST(Shell, RunsWithoutAProfileFileLeaveItAbsent) {
  CTempDir work;
  CTempDir config;
  for (const auto& vecArgs : kRuns) {
    RunPelmoric(vecArgs, work.Path(), {"XDG_CONFIG_HOME=" + config.Path()});
    EXPECT_FALSE(FileExists(config / "pelmoric")) << "after " << vecArgs.size() << " arguments";
  }
}

TEST(Shell, RunsLeaveAProfileFileByteForByte) {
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
    BackdateFile(kPath);
    struct stat stBefore;
    ASSERT_EQ(::stat(kPath.c_str(), &stBefore), 0);
    for (const auto& vecArgs : kRuns) {
      CRunResult r = RunPelmoric(vecArgs, work.Path(), {"XDG_CONFIG_HOME=" + config.Path()});
      EXPECT_EQ(r.nExitStatus, 0);
    }
    EXPECT_EQ(ReadFileBytes(kPath), row.strBytes);
    struct stat stAfter;
    ASSERT_EQ(::stat(kPath.c_str(), &stAfter), 0);
    EXPECT_EQ(stAfter.st_ino, stBefore.st_ino) << "the file was replaced";
    EXPECT_EQ(stAfter.st_mtim.tv_sec, stBefore.st_mtim.tv_sec) << "the file was written";
  }
}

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

TEST(Shell, StartUpOptionsAndTheExitStatus) {
  CTempDir work;
  CTempDir config;
  const struct {
    std::vector<std::string> vecArgs;
    int nExitStatus;
    std::string strStdoutStart;
    std::string strStderrStart;
  } kRows[] = {
      {{"--version"}, 0, "pelmoric 1.0.0.1\n", ""},
      {{"--help"}, 0, "usage: pelmoric H FILE IGNORED CLASS\n", ""},
      {{"--no-such-option"}, 2, "", "pelmoric: "},
      {{}, 0, "", ""},
      {{"--exit-code"}, 2, "", ""},
      {{"--exit-code", "H", "Foo.h", "-", "CFoo"}, 0, "", ""},
      {{"--exit-code", "F", "Missing.h", "other", "root"}, 1, "", kTitle},
      {{"F", "Missing.h", "other", "root"}, 0, "", kTitle},
  };
  for (const auto& row : kRows) {
    std::string strArgs;
    for (const std::string& s : row.vecArgs) strArgs += s + " ";
    SCOPED_TRACE(strArgs);
    CRunResult r = RunPelmoric(row.vecArgs, work.Path(), {"XDG_CONFIG_HOME=" + config.Path()});
    EXPECT_EQ(r.nExitStatus, row.nExitStatus);
    if (row.strStdoutStart.empty()) {
      EXPECT_EQ(r.strStdout, "");
    } else {
      EXPECT_EQ(r.strStdout.substr(0, row.strStdoutStart.size()), row.strStdoutStart);
    }
    if (row.strStderrStart.empty()) {
      EXPECT_EQ(r.strStderr, "");
    } else {
      EXPECT_EQ(r.strStderr.substr(0, row.strStderrStart.size()), row.strStderrStart);
    }
  }
}

}  // namespace
