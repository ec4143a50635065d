// Running another program and the few file-system questions that the tests ask beside the
// file contract: a private temporary folder, a file's modification time, whether a name exists;
// whether the tests run under Wine; an environment variable set for a while. Nothing of the
// tool itself uses them.
#pragma once

#include <string>
#include <vector>

struct CProcessResult {
  int nExitStatus = -1;  // the exit status (POSIX: 128 + signal for a signal)
  std::string strStdout;
  std::string strStderr;
  std::string strError;  // set when the program could not be started
};

// Runs vecArgv in strWorkDir with standard input from the null device and both output
// streams captured, and waits for it. The environment is the caller's, without the variables
// named in vecUnset; vecEnv entries "NAME=VALUE" replace or add variables.
// POSIX: vecArgv[0] is looked up on PATH and the arguments reach the program as they are.
// Windows: the program's command line is vecArgv[0] in quotes, then the other arguments
// joined with single blanks, unquoted, as a user types them (the tool reads its command line
// raw); vecArgv[0] is a path.
CProcessResult RunProcess(const std::vector<std::string>& vecArgv, const std::string& strWorkDir,
                          const std::vector<std::string>& vecEnv,
                          const std::vector<std::string>& vecUnset);

// A new folder, private to the caller, under strBase or, when that is empty, under $TMPDIR or
// /tmp (POSIX) or the user's temporary folder (Windows), its name starting with strPrefix.
// Empty, with strError set, on failure.
std::string MakeTempFolder(const std::string& strPrefix, std::string& strError,
                           const std::string& strBase = std::string());
// Removes the folder and everything in it, read-only files and folders included.
void RemoveTree(const std::string& strPath);

// The modification time in whole seconds since 1970; -1 when it cannot be read.
long GetModificationTime(const std::string& strPath);
// What tells a file's versions apart: its identity on its device (inode, file index) and its
// modification time in nanoseconds. FALSE when the name cannot be examined.
bool GetFileStamp(const std::string& strPath, unsigned long long& qwFileId, long long& llMtimeNs);
// Sets the access and modification times; FALSE when it cannot.
bool SetFileTimes(const std::string& strPath, long lSeconds);
// Sends standard error to the null device; returns what restores it (-1: nothing to restore).
int SilenceStandardError();
void RestoreStandardError(int fdSaved);

// TRUE when the name exists, whatever it names (a link is not followed).
bool PathExists(const std::string& strPath);

// Windows: TRUE when the program runs under Wine rather than Windows itself, for a test that
// Wine's own limits keep from running. POSIX: always FALSE.
bool RunsUnderWine();

// For as long as it lives, the environment variable lpszName of this process is lpszValue, or
// is not set at all when lpszValue is null; then it is again what it was.
class CVariableSetting {
 public:
  CVariableSetting(const char* lpszName, const char* lpszValue);
  ~CVariableSetting();
  CVariableSetting(const CVariableSetting&) = delete;
  CVariableSetting& operator=(const CVariableSetting&) = delete;

 private:
  std::string m_strName;
  bool m_bHad = false;
  std::string m_strWas;
};
