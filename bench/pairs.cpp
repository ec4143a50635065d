// Times two commands in pairs, side by side: A, B, A, B, ... each a whole process started
// directly (no shell), its output going to /dev/null, from its start to its exit. A ratio is
// taken pair by pair, so that a machine whose speed drifts (other work starting or ending)
// moves both halves of a pair alike. Prints, in seconds and on one line:
//   median-of-A median-of-B min-ratio median-ratio max-ratio
// A prepare command (run by sh before each timed run, not timed) restores an input.
//
//   pairs RUNS [--prepare 'SH-COMMAND'] -- A ARG... --vs B ARG...
//
// One untimed run of each comes first. An exit status other than 0 or 1 (a check that finds
// a change exits 1) stops it with status 2.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs argv with its output thrown away; the exit status, or -1 when it cannot start.
int Run(const std::vector<char*>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int nError = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (nError != 0) return -1;
  int nStatus = 0;
  if (waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus)) return -1;
  return WEXITSTATUS(nStatus);
}

// Prepares (untimed), then times one run of argv.
double Timed(const std::vector<char*>& argv, const char* lpszPrepare) {
  if (lpszPrepare != nullptr && std::system(lpszPrepare) != 0) {
    std::fprintf(stderr, "pairs: the prepare command failed: %s\n", lpszPrepare);
    std::exit(2);
  }
  double dFrom = Now();
  int nStatus = Run(argv);
  double dTime = Now() - dFrom;
  if (nStatus != 0 && nStatus != 1) {
    std::fprintf(stderr, "pairs: %s exited with %d\n", argv[0], nStatus);
    std::exit(2);
  }
  return dTime;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pairs RUNS [--prepare 'SH-COMMAND'] -- A ARG... --vs B ARG...\n");
    return 2;
  }
  const int nRuns = std::atoi(argv[1]);
  const char* lpszPrepare = nullptr;
  int i = 2;
  if (i + 1 < argc && std::strcmp(argv[i], "--prepare") == 0) {
    lpszPrepare = argv[i + 1];
    i += 2;
  }
  if (i >= argc || std::strcmp(argv[i], "--") != 0 || nRuns < 1) {
    std::fprintf(stderr, "pairs: expected RUNS and -- A ... --vs B ...\n");
    return 2;
  }
  std::vector<char*> a, b;
  std::vector<char*>* pInto = &a;
  for (++i; i < argc; ++i) {
    if (std::strcmp(argv[i], "--vs") == 0 && pInto == &a) {
      pInto = &b;
      continue;
    }
    pInto->push_back(argv[i]);
  }
  if (a.empty() || b.empty()) {
    std::fprintf(stderr, "pairs: both A and B are needed\n");
    return 2;
  }
  a.push_back(nullptr);
  b.push_back(nullptr);
  Timed(a, lpszPrepare);
  Timed(b, lpszPrepare);
  std::vector<double> vecA, vecB, vecRatio;
  for (int n = 0; n < nRuns; ++n) {
    double dA = Timed(a, lpszPrepare);
    double dB = Timed(b, lpszPrepare);
    vecA.push_back(dA);
    vecB.push_back(dB);
    vecRatio.push_back(dA / dB);
  }
  std::printf("%.6f %.6f %.3f %.3f %.3f\n", Median(vecA), Median(vecB),
              *std::min_element(vecRatio.begin(), vecRatio.end()), Median(vecRatio),
              *std::max_element(vecRatio.begin(), vecRatio.end()));
  return 0;
}
