// The install layout: cmake --install puts the binary and its man page in place. It runs the
// build machine's cmake, so it belongs to the build that runs where it was built.
#include <gtest/gtest.h>

#include <string>

#include "tests/TestSupport.h"

using namespace testsupport;

namespace {

std::string SourceFile(const std::string& strRelative) {
  return ReadFileBytes(std::string(PELMORIC_SOURCE_DIR) + "/" + strRelative);
}

TEST(Install, LaysOutTheBinaryTheManPageAndTheCompletion) {
  CTempDir dir;
  CRunResult r = RunProgram(
      {PELMORIC_CMAKE_COMMAND, "--install", PELMORIC_BINARY_DIR, "--prefix", dir / "usr"},
      dir.Path());
  ASSERT_EQ(r.nExitStatus, 0) << r.strStdout << r.strStderr;
  EXPECT_EQ(ReadFileBytes(dir / "usr/share/man/man1/pelmoric.1"), SourceFile("docs/pelmoric.1"));
  EXPECT_EQ(ReadFileBytes(dir / "usr/share/bash-completion/completions/pelmoric"),
            SourceFile("tools/completion/pelmoric.bash"));
  CRunResult version = RunProgram({dir / "usr/bin/pelmoric", "--version"}, dir.Path());
  EXPECT_EQ(version.nExitStatus, 0);
  EXPECT_EQ(version.strStdout, "pelmoric 1.0.0.1\n");
}

}  // namespace
