// Counterpart paths on Windows, where the separator is the backslash and the slash is an
// ordinary character.
#include <gtest/gtest.h>

#include <string>

#include "app/PathCompose.h"

namespace {

TEST(PathComposeWindowsTest, RebasePath) {
  struct Row {
    const char* lpszFromRoot;
    const char* lpszToRoot;
    const char* lpszPath;
    const char* lpszExpected;
  };
  const Row rows[] = {
      {"C:\\SRC", "D:\\NEW", "C:\\SRC\\SUB\\A.CPP", "D:\\NEW\\SUB\\A.CPP"},
      {"C:\\SRC\\", "D:\\NEW", "C:\\SRC\\SUB\\A.CPP", "D:\\NEW\\SUB\\A.CPP"},
      {"C:\\SRC", "D:\\NEW\\", "C:\\SRC\\SUB\\A.CPP", "D:\\NEW\\SUB\\A.CPP"},
      {"C:\\SRC", "", "C:\\SRC\\SUB\\A.CPP", "SUB\\A.CPP"},
      // A path equal to the from-root, or shorter than what is dropped.
      {"C:\\SRC", "D:\\NEW", "C:\\SRC", "D:\\NEW\\"},
      {"C:\\SRC", "D:\\NEW\\", "C:\\SRC", "D:\\NEW\\"},
      {"C:\\SRC", "", "C:\\SR", ""},
      // The prefix is not compared, nor its case.
      {"C:\\SRC", "D:\\NEW", "C:\\SOURCE\\A.CPP", "D:\\NEW\\CE\\A.CPP"},
      {"c:\\src", "D:\\NEW", "C:\\SRC\\SUB\\A.CPP", "D:\\NEW\\SUB\\A.CPP"},
      // Two backslashes after the root: the second stays.
      {"C:\\SRC", "D:\\NEW", "C:\\SRC\\\\SUB\\A.CPP", "D:\\NEW\\\\SUB\\A.CPP"},
      // The slash is an ordinary character, in the roots and in the path.
      {"C:\\SRC/", "D:\\NEW", "C:\\SRC/SUB\\A.CPP", "D:\\NEW\\UB\\A.CPP"},
      {"C:\\SRC", "D:\\NEW", "C:\\SRC\\SUB/A.CPP", "D:\\NEW\\SUB/A.CPP"},
      {"C:\\SRC", "D:/NEW", "C:\\SRC\\A.CPP", "D:/NEW\\A.CPP"},
      {"work", "master", "work/Foo.h", "master\\Foo.h"},
      // An empty from-root drops nothing.
      {"", "D:\\NEW", "SUB\\A.CPP", "D:\\NEW\\SUB\\A.CPP"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "RebasePath(\"" << row.lpszFromRoot << "\", \""
                                    << row.lpszToRoot << "\", \"" << row.lpszPath << "\")");
    EXPECT_EQ(RebasePath(row.lpszFromRoot, row.lpszToRoot, row.lpszPath).str(), row.lpszExpected);
  }
}

TEST(PathComposeWindowsTest, JoinPath) {
  struct Row {
    const char* lpszDirectory;
    const char* lpszName;
    const char* lpszExpected;
  };
  const Row rows[] = {
      {"", "A.CPP", "A.CPP"},
      {"D:\\DIR", "A.CPP", "D:\\DIR\\A.CPP"},
      {"D:\\DIR\\", "A.CPP", "D:\\DIR\\A.CPP"},
      {"D:\\DIR", "", "D:\\DIR\\"},
      {"D:\\DIR", "\\A.CPP", "D:\\DIR\\\\A.CPP"},  // the name is never examined
      {"D:\\DIR/", "A.CPP", "D:\\DIR/\\A.CPP"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "JoinPath(\"" << row.lpszDirectory << "\", \"" << row.lpszName << "\")");
    EXPECT_EQ(JoinPath(row.lpszDirectory, row.lpszName).str(), row.lpszExpected);
  }
}

}  // namespace
