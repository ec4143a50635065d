/*
 * Puts files on disk for the end-to-end tests, runs programs on them and compares the outcome byte
 * for byte. A test builds its tree with CTempDir and WriteFileBytes, calls RunPelmoric, which puts
 * the binary in front of the arguments and hands over to RunProgram, then checks bytes read back
 * singly or as a snapshot. SameText and SameFiles both rely on DescribeDifference to point at the
 * first differing byte. Helpers that return a value record a failure without stopping, because
 * gtest's ASSERT macros need a void function.
 */
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/Process.h"

namespace testsupport {

CTempDir::CTempDir() {
  std::string strError;
  m_strPath = MakeTempFolder("pelmoric-test-", strError);
  if (m_strPath.empty()) ADD_FAILURE() << strError;
}

CTempDir::~CTempDir() { RemoveTree(m_strPath); }

std::string CTempDir::operator/(const std::string& strRelative) const {
  return m_strPath + "/" + strRelative;
}

void WriteFileBytes(const std::string& strPath, const std::string& strBytes) {
  std::filesystem::path path(strPath);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // Binary mode keeps "\r\n" and lone "\n" exactly as given, and trunc drops whatever the file
  // held before.
  std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
  out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << strPath;
}

std::string ReadFileBytes(const std::string& strPath) {
  std::ifstream in(strPath, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << strPath;
  std::ostringstream ss;
  // An unreadable or empty file inserts no characters, so both give an empty string; only the
  // expectation above tells them apart.
  ss << in.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& strPath) { return PathExists(strPath); }

void BackdateFile(const std::string& strPath) {
  ASSERT_TRUE(SetFileTimes(strPath, kBackdatedTime)) << strPath;
}

long ModificationTime(const std::string& strPath) {
  long lSeconds = GetModificationTime(strPath);
  EXPECT_NE(lSeconds, -1) << strPath;
  return lSeconds;
}

bool FileStamp(const std::string& strPath, unsigned long long& qwFileId, long long& llMtimeNs) {
  return GetFileStamp(strPath, qwFileId, llMtimeNs);
}

std::string PelmoricBinary() {
  const char* lpszBin = std::getenv("PELMORIC_BIN");
  // With the variable unset, the bare name is left for the PATH lookup.
  return lpszBin != nullptr ? lpszBin : "pelmoric";
}

CRunResult RunProgram(const std::vector<std::string>& vecArgv, const std::string& strWorkDir,
                      const std::vector<std::string>& vecEnv) {
  // The line-end default of the machine running the tests must not change what a test expects.
  CProcessResult process = RunProcess(vecArgv, strWorkDir, vecEnv, {"PELMORIC_EOL"});
  CRunResult result;
  if (!process.strError.empty()) {
    ADD_FAILURE() << process.strError;
    // The default status of -1 matches no real exit status, so a caller that expects 0 fails as
    // well.
    return result;
  }
  result.nExitStatus = process.nExitStatus;
  result.strStdout = process.strStdout;
  result.strStderr = process.strStderr;
  return result;
}

CRunResult RunPelmoric(const std::vector<std::string>& vecArgs, const std::string& strWorkDir,
                       const std::vector<std::string>& vecEnv) {
  std::vector<std::string> argv{PelmoricBinary()};
  argv.insert(argv.end(), vecArgs.begin(), vecArgs.end());
  return RunProgram(argv, strWorkDir, vecEnv);
}

CFolderSnapshot SnapshotFolder(const std::string& strRoot, bool bFolders) {
  CFolderSnapshot files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(strRoot)) {
    // Purely textual: root "/tmp/t" and entry "/tmp/t/a/b.h" give "a/b.h", without resolving
    // links.
    std::string strRelative = entry.path().lexically_relative(strRoot).generic_string();
    // This test follows links but the iterator does not descend into linked folders, so a link to
    // a folder counts as a folder whose contents are left out.
    if (entry.is_directory()) {
      // The trailing slash keeps an empty folder distinct from an empty file, since both map to
      // empty bytes.
      if (bFolders) files[strRelative + "/"] = "";
    } else {
      files[strRelative] = ReadFileBytes(entry.path().string());
    }
  }
  return files;
}

std::string Escaped(const std::string& strBytes) {
  std::string strOut;
  // Unsigned matters: where char is signed, byte 0xe9 would be negative and print as more than two
  // hex digits.
  for (unsigned char ch : strBytes) {
    if (ch == '\r') {
      strOut += "\\r";
    } else if (ch == '\n') {
      strOut += "\\n";
    } else if (ch == '\t') {
      strOut += "\\t";
    } else if (ch == '\\' || ch == '"') {
      strOut += '\\';
      strOut += static_cast<char>(ch);
    } else if (ch < 32 || ch >= 127) {
      char sz[8];
      std::snprintf(sz, sizeof sz, "\\x%02x", ch);
      strOut += sz;
    } else {
      strOut += static_cast<char>(ch);
    }
  }
  return strOut;
}

namespace {

// Where two texts first differ, with the bytes around that place.
std::string DescribeDifference(const std::string& strActual, const std::string& strExpected) {
  // Bounds the search to the shorter text. When one text is a prefix of the other, as "ab" of
  // "abc", n becomes the shorter length, 2, and the substr calls below stay in range.
  const size_t nCommon = std::min(strActual.size(), strExpected.size());
  size_t n = static_cast<size_t>(
      std::mismatch(strActual.begin(), strActual.begin() + nCommon, strExpected.begin()).first -
      strActual.begin());
  const size_t nLine = 1 + std::count(strActual.begin(), strActual.begin() + n, '\n');
  // For "ab\ncd" against "ab\ncx", n is 4, the line is 2, the line starts at 3 and the column is
  // 2. On the first line rfind gives npos, and adding 1 wraps it to 0. At n == 0, n - 1 would wrap
  // and find a later newline, hence the separate case.
  const size_t nLineStart = n == 0 ? 0 : strActual.rfind('\n', n - 1) + 1;
  const size_t nFrom = n > 40 ? n - 40 : 0;
  std::ostringstream out;
  out << "first differ at byte " << n << " (line " << nLine << ", column " << n - nLineStart + 1
      << "); actual " << strActual.size() << " bytes, expected " << strExpected.size()
      << " bytes\n    actual:   \"" << Escaped(strActual.substr(nFrom, n - nFrom)) << "\" >>> \""
      << Escaped(strActual.substr(n, 40)) << "\"\n    expected: \""
      << Escaped(strExpected.substr(nFrom, n - nFrom)) << "\" >>> \""
      << Escaped(strExpected.substr(n, 40)) << "\"";
  return out.str();
}

}  // namespace

testing::AssertionResult SameText(const char* lpszActual, const char* lpszExpected,
                                  const std::string& strActual, const std::string& strExpected) {
  if (strActual == strExpected) return testing::AssertionSuccess();
  return testing::AssertionFailure() << lpszActual << " and " << lpszExpected << " "
                                     << DescribeDifference(strActual, strExpected);
}

testing::AssertionResult SameFiles(const char* lpszActual, const char* lpszExpected,
                                   const CFolderSnapshot& actual, const CFolderSnapshot& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << lpszActual << " and " << lpszExpected << " differ:";
  // This pass finds missing and differing files; the one over actual finds the extra ones. Both
  // follow the map's key order, so the report is stable.
  for (const auto& [strPath, strBytes] : expected) {
    auto it = actual.find(strPath);
    if (it == actual.end())
      failure << "\n  " << strPath << ": missing";
    else if (it->second != strBytes)
      failure << "\n  " << strPath << ": " << DescribeDifference(it->second, strBytes);
  }
  for (const auto& entry : actual)
    if (expected.count(entry.first) == 0) failure << "\n  " << entry.first << ": should not exist";
  return failure;
}

}  // namespace testsupport
