// The profile functions on Windows: the system's own, around which a missing file is never
// created and a value already held never written.
#include "platform/Profile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/TestSupport.h"

using namespace testsupport;

namespace {

TEST(Win32Profile, ReadsWithTheSystemAndWritesOnlyWhatChanges) {
  CTempDir dir;
  const std::string kPath = dir / "PELMORIC.INI";
  const CString strPath(kPath.c_str());
  const std::string kBytes =
      "[Recent File List]\r\nFile1 = C:\\A.H \r\n[Settings]\r\nPreviewPages=3 pages\r\n";
  WriteFileBytes(kPath, kBytes);
  BackdateFile(kPath);

  EXPECT_EQ(GetPrivateProfileString("recent file list", "FILE1", "", strPath), CString("C:\\A.H"));
  EXPECT_EQ(GetPrivateProfileString("Recent File List", "File2", "none", strPath), CString("none"));
  EXPECT_EQ(GetPrivateProfileInt("Settings", "PreviewPages", 0, strPath), 3);
  EXPECT_EQ(GetPrivateProfileInt("Settings", "Absent", 7, strPath), 7);

  // What the file already holds is not written.
  EXPECT_TRUE(WritePrivateProfileString("Recent File List", "File1", " C:\\A.H", strPath));
  EXPECT_TRUE(WritePrivateProfileInt("Settings", "PreviewPages", 3, strPath));
  EXPECT_EQ(ReadFileBytes(kPath), kBytes);
  EXPECT_EQ(ModificationTime(kPath), kBackdatedTime);

  EXPECT_TRUE(WritePrivateProfileString("Recent File List", "File2", "C:\\B.H", strPath));
  EXPECT_EQ(GetPrivateProfileString("Recent File List", "File2", "", strPath), CString("C:\\B.H"));
  EXPECT_FALSE(WritePrivateProfileString("Recent File List", "File3", "a\nb", strPath));
}

TEST(Win32Profile, AMissingFileIsNeverCreated) {
  CTempDir dir;
  const std::string kPath = dir / "PELMORIC.INI";
  const CString strPath(kPath.c_str());
  EXPECT_EQ(GetPrivateProfileString("Settings", "PreviewPages", "d", strPath), CString("d"));
  EXPECT_FALSE(WritePrivateProfileString("Recent File List", "File1", "C:\\A.H", strPath));
  EXPECT_FALSE(WritePrivateProfileInt("Settings", "PreviewPages", 2, strPath));
  EXPECT_FALSE(FileExists(kPath));
  EXPECT_EQ(GetPrivateProfileString("Settings", "PreviewPages", "d", CString()), CString("d"));
}

// The file lies in the Windows folder, as the old programs kept theirs.
TEST(Win32Profile, ThePlaceIsTheWindowsFolder) {
  CString strPath = ProfileFilePath("pelmoric", "PELMORIC.INI");
  const char* lpszWindir = std::getenv("windir");
  ASSERT_NE(lpszWindir, nullptr);
  EXPECT_EQ(strPath, CString(lpszWindir) + "\\PELMORIC.INI");
}

}  // namespace
