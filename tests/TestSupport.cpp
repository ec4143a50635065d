#include "tests/TestSupport.h"

#include <gtest/gtest.h>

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
  std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
  out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << strPath;
}

std::string ReadFileBytes(const std::string& strPath) {
  std::ifstream in(strPath, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << strPath;
  std::ostringstream ss;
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
  return lpszBin != nullptr ? lpszBin : "pelmoric";
}

CRunResult RunProgram(const std::vector<std::string>& vecArgv, const std::string& strWorkDir,
                      const std::vector<std::string>& vecEnv) {
  // The line-end default of the machine running the tests must not change what a test expects.
  CProcessResult process = RunProcess(vecArgv, strWorkDir, vecEnv, {"PELMORIC_EOL"});
  CRunResult result;
  if (!process.strError.empty()) {
    ADD_FAILURE() << process.strError;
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

}  // namespace testsupport
