#include "platform/UnifiedDiff.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

// A middle's private copy: an open file without a name, and the bytes not yet written to it.
class CDiffCopy {
 public:
  CDiffCopy(int fd, std::string strName) : m_fd(fd), m_strName(std::move(strName)) {}
  CDiffCopy(const CDiffCopy&) = delete;
  CDiffCopy& operator=(const CDiffCopy&) = delete;
  ~CDiffCopy() { ::close(m_fd); }

  const int m_fd;
  const std::string m_strName;  // the copies' pattern, for messages
  std::string m_strStaged;
};

namespace {

// Appends stage up to this many bytes before they are written.
const size_t kStagedBytes = size_t{1} << 20;

CString SystemError(LPCSTR lpszWhat, int nError) {
  return CString(lpszWhat) + ": " + std::strerror(nError);
}

// The pattern of the temporary copies' names, in $TMPDIR or /tmp.
std::string TempPattern() {
  const char* lpszDir = std::getenv("TMPDIR");
  return std::string(lpszDir != nullptr && *lpszDir != '\0' ? lpszDir : "/tmp") +
         "/pelmoric-diff-XXXXXX";
}

// Writes nCount bytes to fd; false, with errno set, on failure.
bool WriteAll(int fd, const char* lpBytes, size_t nCount) {
  size_t nDone = 0;
  while (nDone < nCount) {
    ssize_t n = ::write(fd, lpBytes + nDone, nCount - nDone);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    nDone += static_cast<size_t>(n);
  }
  return true;
}

// Writes qwCount line ends to fd; false, with errno set, on failure.
bool WriteLineEnds(int fd, unsigned long long qwCount) {
  if (qwCount == 0) return true;
  const std::string strLineEnds(static_cast<size_t>(qwCount < 65536 ? qwCount : 65536), '\n');
  for (unsigned long long qwLeft = qwCount; qwLeft > 0;) {
    const size_t nStep =
        static_cast<size_t>(qwLeft < strLineEnds.size() ? qwLeft : strLineEnds.size());
    if (!WriteAll(fd, strLineEnds.data(), nStep)) return false;
    qwLeft -= nStep;
  }
  return true;
}

// Runs argv and waits for it as system() does: the caller ignores SIGINT and SIGQUIT meanwhile,
// so that an interrupt ends diff and the run still reports it. The exit status, or -1 with
// strError set.
// The descriptors vecInherited stay open in the program under their own numbers.
int RunAndWait(const std::vector<std::string>& vecArgs, const std::vector<int>& vecInherited,
               CString& strError) {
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

  // A descriptor duplicated onto itself loses its close-on-exec flag in the child only.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int nSpawn = 0;
  for (int fd : vecInherited)
    if (nSpawn == 0) nSpawn = posix_spawn_file_actions_adddup2(&actions, fd, fd);

  int nStatus = -1;
  pid_t pid;
  if (nSpawn == 0) nSpawn = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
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

BOOL MakeDiffCopy(unsigned long long qwHeadLines, std::shared_ptr<CDiffCopy>& copy,
                  CString& strError) {
  copy.reset();
  const std::string strPattern = TempPattern();
  int fd = -1;
#ifdef O_TMPFILE
  const std::string strDir = strPattern.substr(0, strPattern.rfind('/'));
  fd = ::open(strDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  // Where the file system makes no file without a name, a named one loses its name at once.
  if (fd < 0) {
    std::string strPath = strPattern;
    fd = ::mkostemp(strPath.data(), O_CLOEXEC);
    if (fd < 0) {
      strError = SystemError(strPath.c_str(), errno);
      return FALSE;
    }
    if (::unlink(strPath.c_str()) != 0) {
      strError = SystemError(strPath.c_str(), errno);
      ::close(fd);
      return FALSE;
    }
  }
  copy = std::make_shared<CDiffCopy>(fd, strPattern);
  if (!WriteLineEnds(fd, qwHeadLines)) {
    strError = SystemError(strPattern.c_str(), errno);
    copy.reset();
    return FALSE;
  }
  return TRUE;
}

BOOL AppendToDiffCopy(CDiffCopy& copy, const char* lpBytes, size_t nCount, CString& strError) {
  if (copy.m_strStaged.size() + nCount > kStagedBytes && !FinishDiffCopy(copy, strError))
    return FALSE;
  if (nCount >= kStagedBytes) {
    if (WriteAll(copy.m_fd, lpBytes, nCount)) return TRUE;
    strError = SystemError(copy.m_strName.c_str(), errno);
    return FALSE;
  }
  copy.m_strStaged.append(lpBytes, nCount);
  return TRUE;
}

BOOL FinishDiffCopy(CDiffCopy& copy, CString& strError) {
  const bool bWritten = WriteAll(copy.m_fd, copy.m_strStaged.data(), copy.m_strStaged.size());
  const int nError = errno;
  copy.m_strStaged.clear();
  if (bWritten) return TRUE;
  strError = SystemError(copy.m_strName.c_str(), nError);
  return FALSE;
}

BOOL PrintUnifiedDiff(const CString& strPath, BOOL bNewFile, const CDiffParts& parts,
                      CString& strError) {
  if (!parts.strError.IsEmpty()) {
    strError = parts.strError;
    return FALSE;
  }
  // The shared lines left out in front stand in both copies as empty lines, which diff sets
  // aside as it does any shared start: the hunks get the line numbers of the whole texts. Each
  // middle is read from a copy without a name, through its descriptor, from its start: the
  // one TrimForDiff made of a large middle, else one made now.
  std::vector<int> vecInherited;
  std::shared_ptr<CDiffCopy> madeOld, madeNew;
  auto CopyPath = [&](const std::shared_ptr<CDiffCopy>& kept, const std::string& strMiddle,
                      std::shared_ptr<CDiffCopy>& made, std::string& strArg) {
    const CDiffCopy* pCopy = kept.get();
    if (pCopy == nullptr) {
      // The middle is whole in memory: it is written as it is, not staged first.
      if (!MakeDiffCopy(parts.qwHeadLines, made, strError)) return false;
      if (!WriteAll(made->m_fd, strMiddle.data(), strMiddle.size())) {
        strError = SystemError(made->m_strName.c_str(), errno);
        return false;
      }
      pCopy = made.get();
    }
    if (::lseek(pCopy->m_fd, 0, SEEK_SET) != 0) {
      strError = SystemError(pCopy->m_strName.c_str(), errno);
      return false;
    }
    vecInherited.push_back(pCopy->m_fd);
    strArg = "/dev/fd/" + std::to_string(pCopy->m_fd);
    return true;
  };
  std::string strNewArg, strOldArg;
  if (!CopyPath(parts.newCopy, parts.strNew, madeNew, strNewArg)) return FALSE;
  if (bNewFile)
    strOldArg = "/dev/null";
  else if (parts.bOldOnDisk)
    strOldArg = strPath.str();
  else if (!CopyPath(parts.oldCopy, parts.strOld, madeOld, strOldArg))
    return FALSE;
  std::string strOldLabel, strNewLabel;
  GetDiffLabels(strPath, bNewFile, strOldLabel, strNewLabel);
  // -a: text with NUL bytes is still shown line by line, never as "Binary files differ".
  // "--" keeps a path that starts with "-" from being read as an option.
  std::vector<std::string> vecArgs{"diff", "-a",        "-U", "3",       "-L",     strOldLabel,
                                   "-L",   strNewLabel, "--", strOldArg, strNewArg};
  // diff writes to our standard output directly: what we printed must come first.
  std::fflush(stdout);
  int nStatus = RunAndWait(vecArgs, vecInherited, strError);
  // 1: the texts differ, as expected; 0 when they are the same (a file that awaited recovery).
  if (nStatus == 0 || nStatus == 1) return TRUE;
  if (nStatus > 1)
    strError = CString("diff failed with exit status ") + std::to_string(nStatus).c_str();
  return FALSE;
}
