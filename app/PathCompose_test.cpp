#include "app/PathCompose.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathComposeTest, RebasePath) {
  struct Row {
    const char* lpszFromRoot;
    const char* lpszToRoot;
    const char* lpszPath;
    const char* lpszExpected;
  };
  const Row rows[] = {
      {"/src", "/new", "/src/sub/a.cpp", "/new/sub/a.cpp"},
      {"/src/", "/new", "/src/sub/a.cpp", "/new/sub/a.cpp"},  // n dropped instead of n + 1
      {"/src", "/new/", "/src/sub/a.cpp", "/new/sub/a.cpp"},  // no doubled separator
      {"/src", "", "/src/sub/a.cpp", "sub/a.cpp"},
      {"work", "master", "work/Foo.h", "master/Foo.h"},
      {"/", "/new", "/etc/a.h", "/new/etc/a.h"},
      // A path equal to the from-root, or shorter than what is dropped.
      {"/src", "/new", "/src", "/new/"},
      {"/src", "/new/", "/src", "/new/"},
      {"/src", "", "/src", ""},
      {"/src", "/new", "/sr", "/new/"},
      {"/src", "/new", "/src/", "/new/"},
      {"/src", "/new", "", "/new/"},
      // The prefix is not compared: only the from-root's length and last character count.
      {"/src", "/new", "/source/a.cpp", "/new/ce/a.cpp"},
      {"/SRC", "/new", "/src/sub/a.cpp", "/new/sub/a.cpp"},
      {"/src", "/new", "elsewhere/a.cpp", "/new/here/a.cpp"},
      // A doubled separator after the root is kept.
      {"/src", "/new", "/src//sub/a.cpp", "/new//sub/a.cpp"},
      // The backslash is an ordinary character.
      {"/src\\", "/new", "/src\\/a.cpp", "/new/a.cpp"},
      {"/src", "/new", "/src/sub\\a.cpp", "/new/sub\\a.cpp"},
      {"/src", "C:\\NEW", "/src/a.cpp", "C:\\NEW/a.cpp"},
      // An empty from-root drops nothing.
      {"", "/new", "sub/a.cpp", "/new/sub/a.cpp"},
      {"", "/new", "/abs/a.cpp", "/new//abs/a.cpp"},
      {"", "", "sub/a.cpp", "sub/a.cpp"},
      {"", "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "RebasePath(\"" << row.lpszFromRoot << "\", \""
                                    << row.lpszToRoot << "\", \"" << row.lpszPath << "\")");
    const CString strFromRoot(row.lpszFromRoot), strToRoot(row.lpszToRoot), strPath(row.lpszPath);
    EXPECT_EQ(RebasePath(strFromRoot, strToRoot, strPath).str(), row.lpszExpected);
    // The arguments are left as they were.
    EXPECT_EQ(strFromRoot.str(), row.lpszFromRoot);
    EXPECT_EQ(strToRoot.str(), row.lpszToRoot);
    EXPECT_EQ(strPath.str(), row.lpszPath);
  }
}

TEST(PathComposeTest, JoinPath) {
  struct Row {
    const char* lpszDirectory;
    const char* lpszName;
    const char* lpszExpected;
  };
  const Row rows[] = {
      {"", "a.cpp", "a.cpp"},
      {"", "", ""},
      {"", "/a.cpp", "/a.cpp"},
      {"/dir", "a.cpp", "/dir/a.cpp"},
      {"/dir/", "a.cpp", "/dir/a.cpp"},
      {"/", "a.cpp", "/a.cpp"},
      {"/dir", "", "/dir/"},
      {"/dir/", "", "/dir/"},
      {"/dir", "/a.cpp", "/dir//a.cpp"},  // the name is never examined
      {"/dir//", "a.cpp", "/dir//a.cpp"},
      {"dir\\", "a.cpp", "dir\\/a.cpp"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "JoinPath(\"" << row.lpszDirectory << "\", \"" << row.lpszName << "\")");
    EXPECT_EQ(JoinPath(row.lpszDirectory, row.lpszName).str(), row.lpszExpected);
  }
}

}  // namespace
