/*
 * Starts a program with posix_spawnp, its output streams on two pipes, and answers the tests'
 * file-system questions with plain system calls. RunProcess builds the environment, spawns, closes
 * its own write ends, lets Drain read both pipes to their ends and only then collects the exit
 * status. SilenceStandardError hands RestoreStandardError the descriptor it saved.
 * CVariableSetting changes this process's environment, which RunProcess copies, so programs
 * started during its life see the change.
 */
#include "tests/support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace {

// Reads both pipes to their ends without letting either fill up.
void Drain(int fdOut, int fdErr, std::string& strOut, std::string& strErr) {
  // poll skips an entry whose descriptor is negative, so a finished pipe stays in the array as -1
  // while nOpen counts those left.
  struct pollfd fds[2] = {{fdOut, POLLIN, 0}, {fdErr, POLLIN, 0}};
  int nOpen = 2;
  char buf[65536];
  while (nOpen > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not POLLIN alone: a pipe whose writers are gone may report just
      // POLLHUP, and the read returning 0 is what ends it.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? strOut : strErr).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --nOpen;
      }
    }
  }
}

// Compares the names in front of "=" whole: "PATH=/bin" matches the entries "PATH" and "PATH=/x"
// but not "PATHS", which is 5 long and not 4.
bool HasName(const std::vector<std::string>& vecEntries, const std::string& strEntry) {
  size_t nEquals = strEntry.find('=');
  if (nEquals == std::string::npos) return false;
  for (const std::string& s : vecEntries) {
    size_t nLength = s.find('=') == std::string::npos ? s.size() : s.find('=');
    if (nLength == nEquals && s.compare(0, nLength, strEntry, 0, nEquals) == 0) return true;
  }
  return false;
}

}  // namespace

CProcessResult RunProcess(const std::vector<std::string>& vecArgv, const std::string& strWorkDir,
                          const std::vector<std::string>& vecEnv,
                          const std::vector<std::string>& vecUnset) {
  CProcessResult result;
  int pipeOut[2], pipeErr[2];
  if (::pipe2(pipeOut, O_CLOEXEC) != 0 || ::pipe2(pipeErr, O_CLOEXEC) != 0) {
    result.strError = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  // A variable given in vecEnv replaces the inherited one: the program's getenv would find the
  // first of two entries of the same name.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (!HasName(vecEnv, *e) && !HasName(vecUnset, *e)) env.emplace_back(*e);
  for (const std::string& s : vecEnv) env.push_back(s);
  std::vector<char*> argv, envp;
  // The pointers lead into the strings of vecArgv and env, so env must be complete by now and stay
  // unchanged until the spawn.
  for (const std::string& s : vecArgv) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  for (const std::string& s : env) envp.push_back(const_cast<char*>(s.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeOut[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeErr[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, strWorkDir.c_str());
  pid_t pid;
  int nSpawn = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeOut[1]);
  ::close(pipeErr[1]);
  if (nSpawn != 0) {
    ::close(pipeOut[0]);
    ::close(pipeErr[0]);
    result.strError = "cannot run " + vecArgv[0] + ": " + std::strerror(nSpawn);
    return result;
  }
  // Our write ends are closed by now; one left open would keep its pipe from ending. Draining
  // comes before waitpid because a program blocked on a full pipe would never exit.
  Drain(pipeOut[0], pipeErr[0], result.strStdout, result.strStderr);
  int nStatus = 0;
  while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
  result.nExitStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
  return result;
}

std::string MakeTempFolder(const std::string& strPrefix, std::string& strError,
                           const std::string& strBase) {
  const char* lpszTmp = std::getenv("TMPDIR");
  std::string strFolder =
      !strBase.empty() ? strBase : std::string(lpszTmp && *lpszTmp ? lpszTmp : "/tmp");
  std::string strTemplate = strFolder + "/" + strPrefix + "XXXXXX";
  // mkdtemp overwrites the six X in place, so it needs a writable buffer with its own terminator.
  std::vector<char> buf(strTemplate.begin(), strTemplate.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    strError = std::string("mkdtemp: ") + std::strerror(errno);
    return std::string();
  }
  return buf.data();
}

void RemoveTree(const std::string& strPath) {
  std::error_code ec;
  // Make read-only folders writable again so that everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(strPath, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a folder only at the next increment, after this chmod has opened it.
    // Links are left out because chmod would change their target. Files need no change: removing
    // one takes write permission on its folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(strPath, ec);
}

long GetModificationTime(const std::string& strPath) {
  struct stat st;
  if (::stat(strPath.c_str(), &st) != 0) return -1;
  return static_cast<long>(st.st_mtim.tv_sec);
}

bool GetFileStamp(const std::string& strPath, unsigned long long& qwFileId, long long& llMtimeNs) {
  struct stat st;
  if (::stat(strPath.c_str(), &st) != 0) return false;
  qwFileId = static_cast<unsigned long long>(st.st_ino);
  llMtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return true;
}

bool SetFileTimes(const std::string& strPath, long lSeconds) {
  const struct timespec times[2] = {{lSeconds, 0}, {lSeconds, 0}};
  return ::utimensat(AT_FDCWD, strPath.c_str(), times, 0) == 0;
}

int SilenceStandardError() {
  std::fflush(stderr);
  int fdNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fdNull < 0) return -1;
  // Numbers from 3 up keep the copy off the standard streams, and close-on-exec keeps it out of
  // started programs. Without a copy, standard error stays as it was.
  int fdSaved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (fdSaved >= 0) ::dup2(fdNull, 2);
  ::close(fdNull);
  return fdSaved;
}

void RestoreStandardError(int fdSaved) {
  if (fdSaved < 0) return;
  // Text still buffered from the silenced time goes to the null device, not to the restored
  // stream.
  std::fflush(stderr);
  ::dup2(fdSaved, 2);
  ::close(fdSaved);
}

bool PathExists(const std::string& strPath) {
  struct stat st;
  return ::lstat(strPath.c_str(), &st) == 0;
}

bool RunsUnderWine() { return false; }

CVariableSetting::CVariableSetting(const char* lpszName, const char* lpszValue)
    : m_strName(lpszName) {
  // The old value is copied before setenv, which may invalidate getenv's pointer. m_bHad tells an
  // empty variable from one that was not set.
  const char* lpszWas = std::getenv(lpszName);
  m_bHad = lpszWas != nullptr;
  if (m_bHad) m_strWas = lpszWas;
  if (lpszValue != nullptr)
    ::setenv(lpszName, lpszValue, 1);
  else
    ::unsetenv(lpszName);
}

CVariableSetting::~CVariableSetting() {
  if (m_bHad)
    ::setenv(m_strName.c_str(), m_strWas.c_str(), 1);
  else
    ::unsetenv(m_strName.c_str());
}
