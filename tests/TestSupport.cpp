#include "tests/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace testsupport {

CTempDir::CTempDir() {
  const char* lpszTmp = std::getenv("TMPDIR");
  std::string strTemplate =
      std::string(lpszTmp && *lpszTmp ? lpszTmp : "/tmp") + "/pelmoric-test-XXXXXX";
  std::vector<char> buf(strTemplate.begin(), strTemplate.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  m_strPath = buf.data();
}

CTempDir::~CTempDir() {
  std::error_code ec;
  // Make read-only folders of a test writable again so that everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(m_strPath, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(m_strPath, ec);
}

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

bool FileExists(const std::string& strPath) {
  struct stat st;
  return ::lstat(strPath.c_str(), &st) == 0;
}

void BackdateFile(const std::string& strPath) {
  const struct timespec kOld[2] = {{kBackdatedTime, 0}, {kBackdatedTime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, strPath.c_str(), kOld, 0), 0) << strPath;
}

long ModificationTime(const std::string& strPath) {
  struct stat st;
  EXPECT_EQ(::stat(strPath.c_str(), &st), 0) << strPath;
  return static_cast<long>(st.st_mtim.tv_sec);
}

std::string PelmoricBinary() {
  const char* lpszBin = std::getenv("PELMORIC_BIN");
  return lpszBin != nullptr ? lpszBin : "pelmoric";
}

namespace {

// Reads both pipes to their ends without letting either fill up.
void Drain(int fdOut, int fdErr, std::string& strOut, std::string& strErr) {
  struct pollfd fds[2] = {{fdOut, POLLIN, 0}, {fdErr, POLLIN, 0}};
  int nOpen = 2;
  char buf[65536];
  while (nOpen > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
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

}  // namespace

CRunResult RunProgram(const std::vector<std::string>& vecArgv, const std::string& strWorkDir,
                      const std::vector<std::string>& vecEnv) {
  CRunResult result;
  int pipeOut[2], pipeErr[2];
  if (::pipe2(pipeOut, O_CLOEXEC) != 0 || ::pipe2(pipeErr, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  // A variable given in vecEnv replaces the inherited one: the program's getenv would find the
  // first of two entries of the same name.
  auto IsGiven = [&vecEnv](const std::string& strEntry) {
    size_t nEquals = strEntry.find('=');
    if (nEquals == std::string::npos) return false;
    std::string strName = strEntry.substr(0, nEquals + 1);
    for (const std::string& s : vecEnv)
      if (s.compare(0, strName.size(), strName) == 0) return true;
    return false;
  };
  std::vector<std::string> env;
  // The line-end default of the machine running the tests must not change what a test expects.
  for (char** e = environ; *e != nullptr; ++e)
    if (!IsGiven(*e) && std::strncmp(*e, "PELMORIC_EOL=", 13) != 0) env.emplace_back(*e);
  for (const std::string& s : vecEnv) env.push_back(s);
  std::vector<char*> argv, envp;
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
    ADD_FAILURE() << "cannot run " << vecArgv[0] << ": " << std::strerror(nSpawn);
    return result;
  }
  Drain(pipeOut[0], pipeErr[0], result.strStdout, result.strStderr);
  int nStatus = 0;
  while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
  }
  result.nExitStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
  return result;
}

CRunResult RunPelmoric(const std::vector<std::string>& vecArgs, const std::string& strWorkDir,
                       const std::vector<std::string>& vecEnv) {
  std::vector<std::string> argv{PelmoricBinary()};
  argv.insert(argv.end(), vecArgs.begin(), vecArgs.end());
  return RunProgram(argv, strWorkDir, vecEnv);
}

}  // namespace testsupport
