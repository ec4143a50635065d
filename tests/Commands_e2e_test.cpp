#include <gtest/gtest.h>

#include "tests/TestSupport.h"

using namespace testsupport;

TEST(Commands, CreateIntoNewFile) {
  CTempDir dir;
  CRunResult r = RunPelmoric({"H", "Foo.h", "-", "CFoo"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 0);
  EXPECT_EQ(r.strStderr, "");
  EXPECT_EQ(ReadFileBytes(dir / "Foo.h").size(), 14u + 16u + 229u + 2u + 1u + 6u);
}
