// Helpers shared by the end-to-end tests: temporary folders, whole-file bytes, and runs of the
// built pelmoric binary (its path comes from the PELMORIC_BIN environment variable).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class CTempDir {
 public:
  CTempDir();
  ~CTempDir();
  CTempDir(const CTempDir&) = delete;
  CTempDir& operator=(const CTempDir&) = delete;
  const std::string& Path() const { return m_strPath; }
  // Path() + "/" + strRelative.
  std::string operator/(const std::string& strRelative) const;

 private:
  std::string m_strPath;
};

// Writes strBytes to strPath, creating missing folders.
void WriteFileBytes(const std::string& strPath, const std::string& strBytes);
// The whole file; fails the test when it cannot be read.
std::string ReadFileBytes(const std::string& strPath);
bool FileExists(const std::string& strPath);

// Sets the file's access and modification times to kBackdatedTime, so that any later write
// shows in its modification time.
constexpr long kBackdatedTime = 1000000000;
void BackdateFile(const std::string& strPath);
// The file's modification time in whole seconds.
long ModificationTime(const std::string& strPath);
// The file's identity on its device and its modification time in nanoseconds: a file that was
// rewritten has a new identity or a new time. FALSE when the file does not exist.
bool FileStamp(const std::string& strPath, unsigned long long& qwFileId, long long& llMtimeNs);

struct CRunResult {
  int nExitStatus = -1;  // the exit status, or 128 + signal
  std::string strStdout;
  std::string strStderr;
};

// Runs the pelmoric binary with the given arguments (no shell) in strWorkDir, with
// standard input from /dev/null. vecEnv entries "NAME=VALUE" are added to the environment.
CRunResult RunPelmoric(const std::vector<std::string>& vecArgs, const std::string& strWorkDir,
                       const std::vector<std::string>& vecEnv = {});
// Runs any program the same way (vecArgv[0] is looked up on PATH).
CRunResult RunProgram(const std::vector<std::string>& vecArgv, const std::string& strWorkDir,
                      const std::vector<std::string>& vecEnv = {});

// Path of the binary under test.
std::string PelmoricBinary();

// Every file below strRoot, keyed by its path relative to strRoot with '/' between folders,
// with its bytes; with bFolders every folder too, keyed with a trailing '/', bytes empty.
using CFolderSnapshot = std::map<std::string, std::string>;
CFolderSnapshot SnapshotFolder(const std::string& strRoot, bool bFolders = false);

// Comparisons whose failure says where the two sides first differ, for texts too large to read
// whole in a failure message: the byte offset, line and column, both lengths, and the bytes
// around that place on each side, escaped. Use them through the macros below, e.g.
//   EXPECT_SAME_TEXT(ReadFileBytes(dir / "Foo.h"), strExpected);
testing::AssertionResult SameText(const char* lpszActual, const char* lpszExpected,
                                  const std::string& strActual, const std::string& strExpected);
// Names each file that is missing, that should not be there, or whose bytes differ (with the
// place they first differ).
testing::AssertionResult SameFiles(const char* lpszActual, const char* lpszExpected,
                                   const CFolderSnapshot& actual, const CFolderSnapshot& expected);

// Bytes as a C string literal would show them ("a\r\n\x01"), for failure messages.
std::string Escaped(const std::string& strBytes);

}  // namespace testsupport

#define EXPECT_SAME_TEXT(actual, expected) \
  EXPECT_PRED_FORMAT2(::testsupport::SameText, actual, expected)
#define ASSERT_SAME_TEXT(actual, expected) \
  ASSERT_PRED_FORMAT2(::testsupport::SameText, actual, expected)
#define EXPECT_SAME_FILES(actual, expected) \
  EXPECT_PRED_FORMAT2(::testsupport::SameFiles, actual, expected)
