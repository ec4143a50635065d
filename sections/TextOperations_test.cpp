/*
 * Runs each row twice, once on files in a temporary directory and once on the same texts in
 * memory, and requires the same return value and the same bytes from both. The file operation
 * serves as the reference, so the table holds no expected texts, only whether the row succeeds.
 */
#include "sections/TextOperations.h"

#include <gtest/gtest.h>

#include <string>

#include "sections/Operations.h"
#include "tests/TestSupport.h"

namespace {

const std::string kSection = "//%%RaRuz:CFoo%%\r\nold\r\n//%%EndRaRuz:CFoo%%\r\n";

// Each operation in memory gives exactly the bytes its operation on files writes, and fails
// where it fails.
TEST(TextOperationsTest, GiveTheBytesTheOperationsOnFilesWrite) {
  struct Row {
    const char* lpszCase;
    char chLetter;          // H, A, F or L
    std::string strSource;  // F, L
    std::string strTarget;
    // Tells a missing target from an empty one, which strTarget alone can't: "H into a new file"
    // has an empty text and no file.
    bool bTargetExists;
    EEolMode eEol;
    bool bSucceeds;
  } rows[] = {
      {"H into a section", 'H', "", "head\r\n" + kSection + "tail\r\n", true, EEolMode::kCrLf,
       true},
      {"A appended, LF line ends followed", 'A', "", "x\n", true, EEolMode::kAuto, true},
      {"H into a new file", 'H', "", "", false, EEolMode::kLf, true},
      {"H refuses a section without its end marker", 'H', "", "//%%RaRuz:CFoo%%\r\nx\r\n", true,
       EEolMode::kCrLf, false},
      {"F: a head for the target", 'F', "new head\r\n" + kSection, "old head\r\n" + kSection, true,
       EEolMode::kCrLf, true},
      {"F: a short source without a marker", 'F', "abc", "long target\r\n", true, EEolMode::kCrLf,
       true},
      {"F: the target has no begin marker", 'F', kSection, "plain\r\n", true, EEolMode::kCrLf,
       false},
      {"L: two sections joined", 'L', kSection + "//%%RaRuz:CFoo%%\r\n2\r\n//%%EndRaRuz:CFoo%%\r\n",
       "t\r\n" + kSection + "after\r\n", true, EEolMode::kCrLf, true},
      {"L: a source section never closed", 'L', "//%%RaRuz:CFoo%%\r\nx\r\n", kSection, true,
       EEolMode::kCrLf, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszCase);
    // A new directory for each row, so that no target of an earlier row is found where this one
    // expects none.
    testsupport::CTempDir dir;
    const std::string strSourcePath = dir / "source.h", strTargetPath = dir / "target.h";
    testsupport::WriteFileBytes(strSourcePath, row.strSource);
    if (row.bTargetExists) testsupport::WriteFileBytes(strTargetPath, row.strTarget);
    // bCheck stays FALSE and pTexts null: the file operation has to write the target itself,
    // because its bytes are read back below.
    CRunContext context;
    context.eEol = row.eEol;
    COperationResult result;
    // A value that no row produces, to show that a failing call leaves strNew alone.
    std::string strNew = "unchanged";
    int nFile, nText;
    switch (row.chLetter) {
      case 'F':
        nFile = CopyFileHead(strSourcePath.c_str(), strTargetPath.c_str(), context, result);
        // Takes no line-end mode, unlike the other two, so eEol reaches only the file operation in
        // the F rows.
        nText = CopyFileHeadInText(row.strSource, row.strTarget, strNew);
        break;
      case 'L':
        nFile = CopyClassSections(strSourcePath.c_str(), strTargetPath.c_str(), "CFoo", context,
                                  result);
        nText = CopyClassSectionsInText(row.strSource, row.strTarget, "CFoo", row.eEol, strNew);
        break;
      // H and A share this branch, as the letter itself is passed on to both calls.
      default:
        nFile = CreateClassInFile(row.chLetter, "CFoo", strTargetPath.c_str(), context, result);
        nText = CreateClassInText(row.chLetter, "CFoo",
                                  row.bTargetExists ? &row.strTarget : nullptr, row.eEol, strNew);
        break;
    }
    EXPECT_EQ(nFile, row.bSucceeds ? 1 : 0);
    // Compared with nFile and not with the row, so a difference between the two ways shows up as
    // such.
    EXPECT_EQ(nText, nFile);
    if (row.bSucceeds) {
      EXPECT_EQ(strNew, testsupport::ReadFileBytes(strTargetPath));
    } else {
      EXPECT_EQ(strNew, "unchanged");
    }
  }
}

}  // namespace
