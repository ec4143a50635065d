// The copies of a diff's large middles on POSIX: files without a name in $TMPDIR, from the
// moment they are made, where the folder makes such files and where it does not; and a copy
// that cannot be written fails the diff with the reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/UnifiedDiff.h"
#include "tests/TestSupport.h"
#include "tests/shims/FaultShim.h"
#include "tests/support/Process.h"

using testsupport::CTempDir;

namespace {

// $TMPDIR set to a folder of its own for the life of the object.
class CTempDirSetting {
 public:
  CTempDirSetting()
      : m_strFolder(MadeFolder(m_dir / "copies")), m_setting("TMPDIR", m_strFolder.c_str()) {}
  const std::string& Folder() const { return m_strFolder; }
  bool Empty() const { return std::filesystem::is_empty(m_strFolder); }

 private:
  static std::string MadeFolder(const std::string& strFolder) {
    std::filesystem::create_directory(strFolder);
    return strFolder;
  }
  CTempDir m_dir;
  std::string m_strFolder;
  CVariableSetting m_setting;
};

std::string Lines(int nFirst, int nCount) {
  std::string s;
  for (int i = nFirst; i < nFirst + nCount; ++i) s += "line" + std::to_string(i) + "\n";
  return s;
}

// What PrintUnifiedDiff prints for parts; strError gets its error.
std::string Printed(const CDiffParts& parts, BOOL& bOk, CString& strError) {
  testing::internal::CaptureStdout();
  bOk = PrintUnifiedDiff("dir/Foo.h", FALSE, parts, strError);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

// Two texts that differ in one line between forty shared lines on each side.
const std::string kOldText = Lines(1, 40) + "old\n" + Lines(100, 40);
const std::string kNewText = Lines(1, 40) + "new\n" + Lines(100, 40);

TEST(DiffCopy, HasNoNameFromTheMomentItIsMade) {
  CDiffParts whole;
  whole.strOld = kOldText;
  whole.strNew = kNewText;
  for (const bool bNamedFirst : {false, true}) {
    SCOPED_TRACE(bNamedFirst ? "a folder that makes no file without a name" : "O_TMPFILE");
    CTempDirSetting setting;
    BOOL bOk = FALSE;
    CString strError;
    const std::string strWhole = Printed(whole, bOk, strError);
    ASSERT_TRUE(bOk) << strError.str();
    if (bNamedFirst) faultshim::RefuseOpensOf("copies", false, EOPNOTSUPP);
    CDiffParts parts;
    TrimForDiff(kOldText, kNewText, parts, 0);
    faultshim::Reset();
    ASSERT_TRUE(parts.strError.IsEmpty()) << parts.strError.str();
    ASSERT_TRUE(parts.oldCopy != nullptr && parts.newCopy != nullptr);
    EXPECT_TRUE(setting.Empty());
    EXPECT_EQ(Printed(parts, bOk, strError), strWhole);
    EXPECT_TRUE(bOk) << strError.str();
    EXPECT_TRUE(setting.Empty());
  }
}

TEST(DiffCopy, ThatCannotBeWrittenFailsTheDiffWithTheReason) {
  CTempDirSetting setting;
  CDiffParts parts;
  faultshim::FailWritesAfter(0, ENOSPC);
  TrimForDiff(kOldText, kNewText, parts, 0);
  faultshim::Reset();
  const std::string strReason =
      setting.Folder() + "/pelmoric-diff-XXXXXX: " + std::strerror(ENOSPC);
  EXPECT_EQ(parts.strError.str(), strReason);
  EXPECT_TRUE(parts.oldCopy == nullptr && parts.newCopy == nullptr);
  BOOL bOk = TRUE;
  CString strError;
  EXPECT_EQ(Printed(parts, bOk, strError), "");
  EXPECT_FALSE(bOk);
  EXPECT_EQ(strError.str(), strReason);
  EXPECT_TRUE(setting.Empty());
}
