// Several profile keys read at once, the same source on every system.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/Profile.h"
#include "tests/TestSupport.h"

using namespace testsupport;

namespace {

// Several keys read at once find what each read alone finds, and nothing in a missing file.
TEST(ProfileValues, SeveralKeysAtOnceFindWhatEachFindsAlone) {
  CTempDir dir;
  const std::string kPath = dir / "PELMORIC.INI";
  const CString strPath(kPath.c_str());
  // The file differs from the keys asked for in case, has a blank after the first value and holds
  // an empty File2, so found-but-empty can be told from missing.
  WriteFileBytes(
      kPath,
      "[Recent File List]\r\nfile1 = C:\\A.H \r\nFile2=\r\n[Settings]\r\nPreviewPages=3\r\n");
  // The checks below go by index, so the order of these rows matters.
  CProfileLookup aLookups[] = {{"recent file list", "File1", FALSE, CString()},
                               {"Recent File List", "File2", FALSE, CString()},
                               {"Recent File List", "File3", FALSE, CString()},
                               {"Settings", "PreviewPages", FALSE, CString()},
                               {"Absent", "PreviewPages", FALSE, CString()}};
  GetPrivateProfileValues(aLookups, 5, strPath);
  for (const CProfileLookup& lookup : aLookups) {
    SCOPED_TRACE(std::string(lookup.lpszSection) + "/" + lookup.lpszKey);
    // "(none)" is no value in the file, so a returned default cannot be mistaken for File2's empty
    // value.
    const CString strAlone =
        GetPrivateProfileString(lookup.lpszSection, lookup.lpszKey, "(none)", strPath);
    EXPECT_EQ(lookup.bFound ? lookup.strValue : CString("(none)"), strAlone);
  }
  EXPECT_EQ(aLookups[0].strValue, CString("C:\\A.H"));
  EXPECT_TRUE(aLookups[1].bFound);
  EXPECT_EQ(aLookups[1].strValue, CString(""));
  EXPECT_FALSE(aLookups[2].bFound);
  EXPECT_EQ(aLookups[3].strValue, CString("3"));
  EXPECT_FALSE(aLookups[4].bFound);

  // The array is used again as the first call left it, with bFound TRUE in three entries, so the
  // second call has to set them back to FALSE.
  ASSERT_EQ(std::remove(kPath.c_str()), 0);
  GetPrivateProfileValues(aLookups, 5, strPath);
  for (const CProfileLookup& lookup : aLookups) EXPECT_FALSE(lookup.bFound);
  EXPECT_FALSE(FileExists(kPath));
}

}  // namespace
