// The application shell seen from outside: the title of every message box, the options the
// application handles at start-up and the exit status the framework hands back. Every run gets
// a fresh XDG_CONFIG_HOME. The profile file's place differs between the systems: see
// ShellProfile_e2e_test.cpp (POSIX) and win32/Windows_e2e_test.cpp.
#include <gtest/gtest.h>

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
