// The profile functions of POSIX, on real files, and where the file lies.
#include "platform/Profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "tests/TestSupport.h"

using namespace testsupport;

namespace {

// The profile functions on real files in a temporary folder.
class ProfileFile : public ::testing::Test {
 protected:
  std::string Path() const { return m_dir / "PELMORIC.INI"; }
  CString FileName() const { return CString(Path().c_str()); }
  // Backdates the file, so that any write shows in its modification time.
  void Backdate() const { BackdateFile(Path()); }
  // The qualification is needed: inside the class the plain name finds this member, which takes no
  // argument, and hides the helper.
  long ModificationTime() const { return testsupport::ModificationTime(Path()); }

  // GoogleTest builds a new fixture object for each test, so each one starts with its own folder
  // and no profile file.
  CTempDir m_dir;
};

TEST_F(ProfileFile, MissingFileGivesDefaultsAndIsNeverCreated) {
  EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", FileName()), CString("dflt"));
  // A null default counts as an empty string.
  EXPECT_EQ(GetPrivateProfileString("S", "k", nullptr, FileName()), CString(""));
  EXPECT_EQ(GetPrivateProfileInt("S", "k", 7, FileName()), 7);
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", FileName()));
  EXPECT_FALSE(WritePrivateProfileInt("S", "k", 3, FileName()));
  EXPECT_FALSE(FileExists(Path()));
}

TEST_F(ProfileFile, WritingWhatTheFileHoldsLeavesItUntouched) {
  // The key's case, the blanks and "03 pages" all differ from what a fresh write would give, so a
  // needless edit would change the bytes.
  const std::string kBytes =
      "; kept\r\n[Recent File List]\r\n  FILE1 =  C:\\PROJ\\FOO.CPP  \r\n[settings]\r\n"
      "PreviewPages = 03 pages\r\n";
  WriteFileBytes(Path(), kBytes);
  // This has to follow the writing of the file, which sets a new modification time.
  Backdate();
  EXPECT_TRUE(
      WritePrivateProfileString("Recent File List", "File1", "C:\\PROJ\\FOO.CPP", FileName()));
  // "03 pages" already reads as 3, so the call succeeds without touching the file.
  EXPECT_TRUE(WritePrivateProfileInt("Settings", "PreviewPages", 3, FileName()));
  EXPECT_EQ(ReadFileBytes(Path()), kBytes);
  // Comparing bytes alone would miss a file replaced by an identical one; the time shows that too.
  EXPECT_EQ(ModificationTime(), kBackdatedTime) << "the file was written";
}

TEST_F(ProfileFile, WritingANewValueReplacesTheFileWithOneLineChanged) {
  // A semicolon after the equals sign belongs to the value, so "old ; note" is replaced as a
  // whole, while the blanks around "=" stay.
  WriteFileBytes(Path(), "; kept\n[S]\nk = old ; note\nother=1\n");
  EXPECT_TRUE(WritePrivateProfileString("S", "k", "new", FileName()));
  EXPECT_EQ(ReadFileBytes(Path()), "; kept\n[S]\nk = new\nother=1\n");
  EXPECT_TRUE(WritePrivateProfileInt("S", "n", -12, FileName()));
  // The added key goes after "other", the last key of S, and is written without blanks around "=".
  EXPECT_EQ(ReadFileBytes(Path()), "; kept\n[S]\nk = new\nother=1\nn=-12\n");
  EXPECT_EQ(GetPrivateProfileInt("S", "n", 0, FileName()), -12);
}

TEST_F(ProfileFile, MalformedOrUnreadableFileIsIgnoredAndLeftAlone) {
  const std::string kBytes = "[S]\nk=1\nnot a key\n";
  WriteFileBytes(Path(), kBytes);
  // k=1 comes before the bad line, yet it is not used: one such line discards the whole file.
  EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", FileName()), CString("dflt"));
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "2", FileName()));
  EXPECT_EQ(ReadFileBytes(Path()), kBytes);

  CTempDir other;
  const std::string kFolder = other / "PELMORIC.INI";
  // A folder under the profile's name exists but cannot be read as a file. It needs a second
  // temporary folder because Path() is already taken by the malformed file.
  ASSERT_EQ(::mkdir(kFolder.c_str(), 0700), 0);
  EXPECT_EQ(GetPrivateProfileInt("S", "k", 5, kFolder.c_str()), 5);
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "2", kFolder.c_str()));
}

TEST_F(ProfileFile, IntegersAreTheLeadingDecimalDigits) {
  WriteFileBytes(
      Path(), "[S]\npages=12 pages\nword=x\nneg=-3\nempty=\nhuge=99999999999\ntiny=-99999999999\n");
  const struct {
    const char* lpszKey;
    // The default passed below is 42, so the 0 for "word" and "empty" shows that a key which is
    // present never falls back to it. The two eleven-digit numbers are held to the limits of int.
    int nValue;
  } kRows[] = {{"pages", 12},     {"word", 0},       {"neg", -3},    {"empty", 0},
               {"huge", INT_MAX}, {"tiny", INT_MIN}, {"missing", 42}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.lpszKey);
    EXPECT_EQ(GetPrivateProfileInt("S", row.lpszKey, 42, FileName()), row.nValue);
  }
}

TEST(ProfileFilePath, ConfigFolderFromTheEnvironment) {
  const char* lpszOldConfig = std::getenv("XDG_CONFIG_HOME");
  const char* lpszOldHome = std::getenv("HOME");
  // The values are copied before the first setenv, which may invalidate what getenv returned.
  // Afterwards the pointers only tell an unset variable from an empty one.
  const std::string strOldConfig = lpszOldConfig ? lpszOldConfig : "";
  const std::string strOldHome = lpszOldHome ? lpszOldHome : "";
  const struct {
    const char* lpszConfig;  // null: unset
    const char* lpszHome;
    const char* lpszPath;
  } kRows[] = {
      {"/cfg", "/home/u", "/cfg/pelmoric/PELMORIC.INI"},
      {nullptr, "/home/u", "/home/u/.config/pelmoric/PELMORIC.INI"},
      {"", "/home/u", "/home/u/.config/pelmoric/PELMORIC.INI"},
      {"relative/cfg", "/home/u", "/home/u/.config/pelmoric/PELMORIC.INI"},
      {nullptr, nullptr, ""},
      {"", "", ""},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.lpszPath);
    // Null and "" take different paths, since setenv with "" leaves the variable set but empty.
    if (row.lpszConfig)
      ::setenv("XDG_CONFIG_HOME", row.lpszConfig, 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    if (row.lpszHome)
      ::setenv("HOME", row.lpszHome, 1);
    else
      ::unsetenv("HOME");
    EXPECT_EQ(ProfileFilePath("pelmoric", "PELMORIC.INI"), CString(row.lpszPath));
  }
  // Puts the environment back for later tests in the same process. The loop uses EXPECT, not
  // ASSERT, so a failing row does not skip this.
  if (lpszOldConfig)
    ::setenv("XDG_CONFIG_HOME", strOldConfig.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  if (lpszOldHome)
    ::setenv("HOME", strOldHome.c_str(), 1);
  else
    ::unsetenv("HOME");
}

}  // namespace
