#include "platform/UnifiedDiff.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

CString SystemError(LPCSTR lpszWhat, int nError) {
  return CString(lpszWhat) + ": " + std::strerror(nError);
}

// Writes qwEmptyLines line ends, then strText, to a new private file in $TMPDIR; its path goes
// to strTempPath.
BOOL WriteTempCopy(unsigned long long qwEmptyLines, const std::string& strText,
                   std::string& strTempPath, CString& strError) {
  const char* lpszDir = std::getenv("TMPDIR");
  strTempPath = std::string(lpszDir != nullptr && *lpszDir != '\0' ? lpszDir : "/tmp") +
                "/pelmoric-diff-XXXXXX";
  int fd = ::mkstemp(strTempPath.data());
  if (fd < 0) {
    strError = SystemError(strTempPath.c_str(), errno);
    return FALSE;
  }
  auto WriteAll = [&](const char* lpBytes, size_t nCount) {
    size_t nDone = 0;
    while (nDone < nCount) {
      ssize_t n = ::write(fd, lpBytes + nDone, nCount - nDone);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      nDone += static_cast<size_t>(n);
    }
    return true;
  };
  bool bWritten = true;
  if (qwEmptyLines > 0) {
    const std::string strLineEnds(static_cast<size_t>(qwEmptyLines < 65536 ? qwEmptyLines : 65536),
                                  '\n');
    for (unsigned long long qwLeft = qwEmptyLines; bWritten && qwLeft > 0;) {
      const size_t nStep =
          static_cast<size_t>(qwLeft < strLineEnds.size() ? qwLeft : strLineEnds.size());
      bWritten = WriteAll(strLineEnds.data(), nStep);
      qwLeft -= nStep;
    }
  }
  if (!bWritten || !WriteAll(strText.data(), strText.size())) {
    strError = SystemError(strTempPath.c_str(), errno);
    ::close(fd);
    ::unlink(strTempPath.c_str());
    return FALSE;
  }
  if (::close(fd) != 0) {
    strError = SystemError(strTempPath.c_str(), errno);
    ::unlink(strTempPath.c_str());
    return FALSE;
  }
  return TRUE;
}

// Runs argv and waits for it as system() does: the caller ignores SIGINT and SIGQUIT meanwhile,
// so that an interrupt ends diff and we still remove the temporary copy. The exit status, or
// -1 with strError set.
int RunAndWait(const std::vector<std::string>& vecArgs, CString& strError) {
  std::vector<char*> argv;
  for (const std::string& s : vecArgs) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);

  struct sigaction ignore = {}, oldInt = {}, oldQuit = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &oldInt);
  ::sigaction(SIGQUIT, &ignore, &oldQuit);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  int nStatus = -1;
  pid_t pid;
  int nSpawn = ::posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (nSpawn != 0) {
    strError = SystemError("cannot run diff", nSpawn);
  } else {
    int nWait = 0;
    while (::waitpid(pid, &nWait, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(nWait)) {
      nStatus = WEXITSTATUS(nWait);
    } else {
      strError = CString("diff ended by signal ") + std::to_string(WTERMSIG(nWait)).c_str();
    }
  }
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGQUIT, &oldQuit, nullptr);
  return nStatus;
}

}  // namespace

BOOL PrintUnifiedDiff(const CString& strPath, BOOL bNewFile, const CDiffParts& parts,
                      CString& strError) {
  // The shared lines left out in front stand in both copies as empty lines, which diff sets
  // aside as it does any shared start: the hunks get the line numbers of the whole texts.
  std::string strTempPath, strOldTempPath;
  if (!WriteTempCopy(parts.qwHeadLines, parts.strNew, strTempPath, strError)) return FALSE;
  if (!bNewFile && !parts.bOldOnDisk &&
      !WriteTempCopy(parts.qwHeadLines, parts.strOld, strOldTempPath, strError)) {
    ::unlink(strTempPath.c_str());
    return FALSE;
  }
  const std::string strOld = bNewFile           ? "/dev/null"
                             : parts.bOldOnDisk ? strPath.str()
                                                : strOldTempPath;
  std::string strOldLabel, strNewLabel;
  GetDiffLabels(strPath, bNewFile, strOldLabel, strNewLabel);
  // -a: text with NUL bytes is still shown line by line, never as "Binary files differ".
  // "--" keeps a path that starts with "-" from being read as an option.
  std::vector<std::string> vecArgs{"diff", "-a",        "-U", "3",    "-L",       strOldLabel,
                                   "-L",   strNewLabel, "--", strOld, strTempPath};
  // diff writes to our standard output directly: what we printed must come first.
  std::fflush(stdout);
  int nStatus = RunAndWait(vecArgs, strError);
  ::unlink(strTempPath.c_str());
  if (!strOldTempPath.empty()) ::unlink(strOldTempPath.c_str());
  // 1: the texts differ, as expected; 0 when they are the same (a file that awaited recovery).
  if (nStatus == 0 || nStatus == 1) return TRUE;
  if (nStatus > 1)
    strError = CString("diff failed with exit status ") + std::to_string(nStatus).c_str();
  return FALSE;
}
