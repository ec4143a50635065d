// Many requests in one run where only POSIX applies: the request file on standard input
// through a shell, the progress line on a terminal that script(1) makes, tree runs ended by
// signals, a save group whose rename a preloaded library makes fail, the reads of a tree run
// that a preloaded library notes, and a tree source too large to read.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/BatchRequests.h"
#include "tests/SkeletonText.h"
#include "tests/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Peaks of memory are the tool's own only without the address sanitizer's runtime.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

std::string Section(const std::string& strClass, const std::string& strContents) {
  return SectionText(strClass, strContents);
}

CFolderSnapshot TreeFiles(const std::string& strRoot) { return SnapshotFolder(strRoot); }

// The peak memory of a pelmoric run in kilobytes, and its exit status in nStatus: the run is
// the only child of a process of its own, whose children's peak is then the run's.
long PeakKilobytes(const std::vector<std::string>& vecArgs, const std::string& strWorkDir,
                   int& nStatus) {
  int afd[2];
  if (::pipe(afd) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(afd[0]);
    CRunResult r = RunPelmoric(vecArgs, strWorkDir);
    struct rusage usage = {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    long alResult[2] = {usage.ru_maxrss, r.nExitStatus};
    ::_exit(::write(afd[1], alResult, sizeof alResult) == sizeof alResult ? 0 : 1);
  }
  ::close(afd[1]);
  long alResult[2] = {-1, -1};
  if (pid < 0 || ::read(afd[0], alResult, sizeof alResult) != sizeof alResult) alResult[0] = -1;
  ::close(afd[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  nStatus = static_cast<int>(alResult[1]);
  return alResult[0];
}

// A batch holds a large file's text once however many requests change it: the new text is put
// together where the old one lies, or copied from the mapped file while its pages are given
// back. Holding both, as a copy beside the old text would, is twice the file.
TEST(BatchMemory, ALargeFileIsHeldOnceWhateverItsRequests) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime holds memory of its own";
  // The files are made once and copied for each row: the texts are not in this process's
  // memory while it starts the runs (a started program's peak counts what it started from).
  CTempDir made;
  {
    std::string strHalf;
    for (int i = 0; strHalf.size() < (24u << 20); ++i)
      strHalf += "    m_nValue" + std::to_string(i) + " = GetSize() * 2;  // ordinary text\r\n";
    const std::string strBig = strHalf + Section("CFoo", "old\r\n") + strHalf;
    WriteFileBytes(made / "a.h", strBig);
    WriteFileBytes(made / "w/a.h", Section("CFoo", strBig));
    WriteFileBytes(made / "m/a.h", Section("CFoo", "m\r\n"));
  }
  const double dFileSize = static_cast<double>(fs::file_size(made / "a.h"));
  struct Row {
    const char* lpszWhat;
    std::string strRequests;
    bool bInPlace;  // a second name keeps the file from being replaced
  } rows[] = {
      {"H alone", "H a.h - CFoo\n", false},
      {"H then A", "H a.h - CFoo\nA a.h - CBar\n", false},
      {"H then A, in place", "H a.h - CFoo\nA a.h - CBar\n", true},
      {"H, A, H", "H a.h - CFoo\nA a.h - CBar\nH a.h - CBaz\n", false},
      {"a large section into a small file, then H on it", "L w/a.h m w CFoo\nH m/a.h - CBar\n",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszWhat);
    CTempDir dir;
    fs::copy(made.Path(), dir.Path(), fs::copy_options::recursive);
    if (row.bInPlace) fs::create_hard_link(dir / "a.h", dir / "a-link.h");
    WriteFileBytes(dir / "r.txt", row.strRequests);
    int nStatus = -1;
    const long nPeak = PeakKilobytes({"--batch", "r.txt"}, dir.Path(), nStatus);
    EXPECT_EQ(nStatus, 0);
    ASSERT_GT(nPeak, 0);
    EXPECT_LT(static_cast<double>(nPeak) * 1024, 1.5 * dFileSize)
        << nPeak << " KB for a file of " << static_cast<long>(dFileSize / 1024) << " KB";
  }
}

// A tree run copies a source's classes one after another from the one text it read. Copying a
// large section gives its pages back as they are copied; the next class's search over the same
// source gives back what it passes, so that the source does not come back whole beside the
// target's new text.
TEST(BatchMemory, ALargeSectionOfATreeSourceIsHeldOnceWhateverClassesFollowIt) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime holds memory of its own";
  // Made once and copied for each row, as above: the texts are not in this process's memory.
  const std::vector<std::string> vecClasses = {"CFoo", "CBar", "CBaz"};
  CTempDir made;
  {
    std::string strLarge;
    for (int i = 0; strLarge.size() < (48u << 20); ++i)
      strLarge += "    m_nValue" + std::to_string(i) + " = GetSize() * 2;  // ordinary text\r\n";
    for (size_t nLarge = 0; nLarge < vecClasses.size(); ++nLarge) {
      std::string strWork = "head\r\n", strMaster = "head\r\n";
      for (size_t n = 0; n < vecClasses.size(); ++n) {
        strWork += Section(vecClasses[n], n == nLarge ? strLarge : "new\r\n");
        strMaster += Section(vecClasses[n], "old\r\n");
      }
      const std::string strRoot = made / std::to_string(nLarge);
      WriteFileBytes(strRoot + "/work/a.h", strWork);
      WriteFileBytes(strRoot + "/master/a.h", strMaster);
    }
  }
  const double dFileSize = static_cast<double>(fs::file_size(made / "0/work/a.h"));
  for (size_t nLarge = 0; nLarge < vecClasses.size(); ++nLarge) {
    for (bool bCheck : {false, true}) {
      SCOPED_TRACE("the large section " + vecClasses[nLarge] + (bCheck ? ", --check" : ""));
      CTempDir dir;
      fs::copy(made / std::to_string(nLarge), dir.Path(), fs::copy_options::recursive);
      std::vector<std::string> vecArgs = {"--tree", "L", "work", "master"};
      if (bCheck) vecArgs.insert(vecArgs.begin(), "--check");
      int nStatus = -1;
      const long nPeak = PeakKilobytes(vecArgs, dir.Path(), nStatus);
      EXPECT_EQ(nStatus, bCheck ? 1 : 0);
      ASSERT_GT(nPeak, 0);
      EXPECT_LT(static_cast<double>(nPeak) * 1024, 1.5 * dFileSize)
          << nPeak << " KB for a file of " << static_cast<long>(dFileSize / 1024) << " KB";
      if (!bCheck) {
        EXPECT_EQ(ReadFileBytes(dir / "master/a.h"), ReadFileBytes(dir / "work/a.h"));
      }
    }
  }
}

// The diff of a large change keeps the changed middle of each text, copied out of the mapped
// file as its pages are given back: the middle and the file are not held whole at once. A
// batch or a tree, which prints its diffs once its texts are stored, keeps a large middle in a
// temporary file: the new middle is not held beside the stored new text. The system's diff,
// which reads the middle's copy, is the largest process of the run.
TEST(BatchMemory, TheDiffOfALargeChangeHoldsItOnce) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's runtime holds memory of its own";
  CTempDir made;
  {
    // Long lines: diff's own tables of lines stay small beside the text.
    std::string strLarge;
    for (int i = 0; strLarge.size() < (48u << 20); ++i)
      strLarge += "    m_nValue" + std::to_string(i) + " = GetSize() * 2;  // " +
                  std::string(160, 'x') + "\r\n";
    WriteFileBytes(made / "large/w/a.h", Section("CFoo", strLarge));
    WriteFileBytes(made / "large/m/a.h", Section("CFoo", "m\r\n"));
    WriteFileBytes(made / "large/r.txt", "L w/a.h m w CFoo\n");
    WriteFileBytes(made / "small/w/a.h", Section("CFoo", "w\r\n"));
    WriteFileBytes(made / "small/m/a.h", Section("CFoo", strLarge));
    WriteFileBytes(made / "small/r.txt", "L w/a.h m w CFoo\n");
    // A tree of one pair whose target's first class is the large one, two small ones behind.
    WriteFileBytes(made / "tree/w/a.h",
                   Section("CFoo", "w\r\n") + Section("CBar", "w\r\n") + Section("CBaz", "w\r\n"));
    WriteFileBytes(made / "tree/m/a.h",
                   Section("CFoo", strLarge) + Section("CBar", "m\r\n") + Section("CBaz", "m\r\n"));
  }
  const double dFileSize = static_cast<double>(fs::file_size(made / "large/w/a.h"));
  const std::vector<std::string> vecOne = {"--diff", "L", "w/a.h", "m", "w", "CFoo"};
  const struct {
    const char* lpszCase;
    std::vector<std::string> vecArgs;
  } rows[] = {
      {"large", vecOne},
      {"small", vecOne},
      {"tree", {"--diff", "--tree", "L", "w", "m"}},
      {"large", {"--diff", "--tree", "L", "w", "m"}},
      {"large", {"--diff", "--batch", "r.txt"}},
      {"small", {"--diff", "--tree", "L", "w", "m"}},
      {"small", {"--diff", "--batch", "r.txt"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("a ") + row.lpszCase + " section copied over the other, " +
                 row.vecArgs[1]);
    CTempDir dir;
    fs::copy(made / row.lpszCase, dir.Path(), fs::copy_options::recursive);
    int nStatus = -1;
    const long nPeak = PeakKilobytes(row.vecArgs, dir.Path(), nStatus);
    EXPECT_EQ(nStatus, 1);
    ASSERT_GT(nPeak, 0);
    EXPECT_LT(static_cast<double>(nPeak) * 1024, 1.5 * dFileSize)
        << nPeak << " KB for a file of " << static_cast<long>(dFileSize / 1024) << " KB";
    if (std::string(row.lpszCase) == "tree") continue;
    // The new text is the source's: the diff is the system's diff of the two whole files.
    const CRunResult diff = RunPelmoric(row.vecArgs, dir.Path());
    const CRunResult whole = RunProgram(
        {"diff", "-a", "-U", "3", "-L", "a/m/a.h", "-L", "b/m/a.h", "m/a.h", "w/a.h"}, dir.Path());
    EXPECT_EQ(whole.nExitStatus, 1);
    EXPECT_TRUE(diff.strStdout == whole.strStdout)
        << diff.strStdout.size() << " bytes against " << whole.strStdout.size();
  }
}

// A middle that cannot be kept in a temporary copy fails its request's diff as a diff that
// cannot be shown does, whether the copy is made as the middle is kept (a large one) or as it
// is printed (a small one): a clear line, no diff, no file changed.
TEST(DiffCopies, ACopyThatCannotBeMadeFailsTheDiff) {
  std::string strLarge;
  for (int i = 0; strLarge.size() < (9u << 20); ++i)
    strLarge += "    m_nValue" + std::to_string(i) + " = GetSize() * 2;  // ordinary text\r\n";
  for (const bool bLarge : {false, true}) {
    for (const std::vector<std::string>& vecArgs :
         std::vector<std::vector<std::string>>{{"--diff", "L", "w/a.h", "m", "w", "CFoo"},
                                               {"--diff", "--tree", "L", "w", "m"},
                                               {"--diff", "--batch", "r.txt"}}) {
      SCOPED_TRACE(std::string(bLarge ? "a large" : "a small") + " middle, " + vecArgs[1]);
      CTempDir dir;
      const std::string strWork = Section("CFoo", bLarge ? strLarge : "w\r\n");
      const std::string strMaster = Section("CFoo", "m\r\n");
      WriteFileBytes(dir / "w/a.h", strWork);
      WriteFileBytes(dir / "m/a.h", strMaster);
      WriteFileBytes(dir / "r.txt", "L w/a.h m w CFoo\n");
      const CRunResult r = RunPelmoric(vecArgs, dir.Path(), {"TMPDIR=" + (dir / "missing")});
      EXPECT_EQ(r.nExitStatus, 2);
      EXPECT_EQ(r.strStdout, "");
      EXPECT_NE(r.strStderr.find("pelmoric: cannot show the diff: " + (dir / "missing") +
                                 "/pelmoric-diff-"),
                std::string::npos)
          << r.strStderr;
      EXPECT_NE(r.strStderr.find(": No such file or directory\n"), std::string::npos)
          << r.strStderr;
      if (vecArgs[1] != "L") {
        EXPECT_NE(r.strStderr.find("1 request, 0 would change, 0 unchanged, 1 failed"),
                  std::string::npos)
            << r.strStderr;
      }
      EXPECT_TRUE(ReadFileBytes(dir / "w/a.h") == strWork);
      EXPECT_EQ(ReadFileBytes(dir / "m/a.h"), strMaster);
    }
  }
}

TEST(BatchFile, RequestsOnStandardInputSayWhatTheSameRequestFileSays) {
  CTempDir dir;
  WriteCounterparts(dir);
  WriteFileBytes(dir / "r.txt", kMixedRequests);
  CRunResult r = RunPelmoric({"--batch", "r.txt"}, dir.Path());
  std::string strFromStdin = r.strStderr;
  for (size_t n; (n = strFromStdin.find("r.txt:")) != std::string::npos;)
    strFromStdin.replace(n, 5, "(standard input)");
  r = RunProgram({"sh", "-c", "\"$0\" --batch - < r.txt", PelmoricBinary()}, dir.Path());
  // The first run made the changes: the second finds them made.
  size_t nCounts = strFromStdin.find("2 changed, 0 unchanged");
  ASSERT_NE(nCounts, std::string::npos) << strFromStdin;
  EXPECT_EQ(r.strStderr, strFromStdin.replace(nCounts, 22, "0 changed, 2 unchanged"));
}

TEST(Progress, ShownOnATerminalOnly) {
  CTempDir dir;
  WriteFileBytes(dir / "work/a.h", Section("CFoo", "x\r\n"));
  WriteFileBytes(dir / "master/a.h", Section("CFoo", "y\r\n"));
  // script(1) gives the run a pseudo-terminal as its standard error.
  CRunResult tty = RunProgram(
      {"script", "-qec", PelmoricBinary() + " --tree L work master", "/dev/null"}, dir.Path());
  EXPECT_NE(tty.strStdout.find("\rpelmoric: 0/1 requests\x1b[K"), std::string::npos)
      << tty.strStdout;
  EXPECT_NE(tty.strStdout.find("pelmoric: 1 request, 1 changed, 0 unchanged"), std::string::npos)
      << tty.strStdout;
  CRunResult pipe = RunPelmoric({"--tree", "L", "work", "master"}, dir.Path());
  EXPECT_EQ(pipe.strStderr,
            "pelmoric: 1 request, 0 changed, 1 unchanged, 0 failed, 0 without counterpart\n");
  // A dumb terminal gets no escape sequences: no progress line, the summary alone.
  WriteFileBytes(dir / "master/a.h", Section("CFoo", "y\r\n"));
  CRunResult dumb =
      RunProgram({"script", "-qec", PelmoricBinary() + " --tree L work master", "/dev/null"},
                 dir.Path(), {"TERM=dumb"});
  EXPECT_EQ(dumb.strStdout.find('\x1b'), std::string::npos) << dumb.strStdout;
  EXPECT_NE(dumb.strStdout.find("pelmoric: 1 request, 1 changed, 0 unchanged"), std::string::npos)
      << dumb.strStdout;
}

// ---------------------------------------------------------------------------------------------
// A crash in the middle of a tree run

// What a tree run that a signal ended left under master/.
struct CKilledRun {
  int nOld = 0, nNew = 0, nTorn = 0;
  std::vector<std::string> vecTemporaries;
};

// 300 files in 6 folders, work/ with new heads, master/ with old ones, then
// "timeout -s SIGNAL DELAY pelmoric -j 4 --tree F work master".
CKilledRun KillTreeRun(const CTempDir& dir, const char* lpszSignal, double dDelay,
                       const std::string& strBody) {
  fs::remove_all(dir / "master");
  for (int i = 0; i < 300; ++i) {
    const std::string strName = "d" + std::to_string(i / 50) + "/f" + std::to_string(i) + ".h";
    WriteFileBytes(dir / ("work/" + strName), "new head\r\n" + Section("CFoo", ""));
    WriteFileBytes(dir / ("master/" + strName), "old head\r\n" + Section("CFoo", strBody));
  }
  RunProgram({"timeout", "-s", lpszSignal, std::to_string(dDelay), PelmoricBinary(), "-j", "4",
              "--tree", "F", "work", "master"},
             dir.Path());
  CKilledRun run;
  for (const auto& file : TreeFiles(dir / "master")) {
    if (file.first.find(".pelmoric-") != std::string::npos) {
      run.vecTemporaries.push_back(file.first);
    } else if (file.second == "old head\r\n" + Section("CFoo", strBody)) {
      ++run.nOld;
    } else if (file.second == "new head\r\n" + Section("CFoo", strBody)) {
      ++run.nNew;
    } else {
      ++run.nTorn;
    }
  }
  return run;
}

// Kills tree runs, the delay moved until one signal lands in the middle of the run (some files
// old, some new); checks every run with fnCheck. FALSE when no delay tried landed there.
template <typename F>
bool KillMidRun(const CTempDir& dir, const char* lpszSignal, double dDelay,
                const std::string& strBody, F fnCheck) {
  for (int nTry = 0; nTry < 16; ++nTry) {
    CKilledRun run = KillTreeRun(dir, lpszSignal, dDelay, strBody);
    SCOPED_TRACE("killed after " + std::to_string(dDelay) + " s: " + std::to_string(run.nOld) +
                 " old, " + std::to_string(run.nNew) + " new");
    EXPECT_EQ(run.nTorn, 0);
    fnCheck(run);
    if (run.nOld > 0 && run.nNew > 0) return true;
    dDelay = run.nNew == 0 ? dDelay * 1.6 : dDelay / 1.5;
  }
  return false;
}

TEST(TreeCrash, SigkillLeavesEveryFileOldOrNewAndARunAgainCompletes) {
  const std::string strBody(20000, 'x');
  for (double dDelay : {0.01, 0.1}) {
    SCOPED_TRACE("first killed after " + std::to_string(dDelay) + " s");
    CTempDir dir;
    EXPECT_TRUE(KillMidRun(dir, "KILL", dDelay, strBody, [](const CKilledRun&) {}))
        << "no kill landed in the middle of the run";
    CRunResult r = RunPelmoric({"--tree", "F", "work", "master"}, dir.Path());
    EXPECT_NE(r.strStderr.find(" 0 failed"), std::string::npos) << r.strStderr;
    for (int i = 0; i < 300; i += 37) {
      const std::string strName = "d" + std::to_string(i / 50) + "/f" + std::to_string(i) + ".h";
      EXPECT_EQ(ReadFileBytes(dir / ("master/" + strName)),
                "new head\r\n" + Section("CFoo", strBody));
    }
  }
}

// The threads that make temporary files race the handler that removes them: none may be left.
TEST(TreeCrash, SigtermDuringAParallelRunLeavesNoTemporaryFile) {
  const std::string strBody(20000, 'x');
  CTempDir dir;
  int nRuns = 0;
  auto fnCheck = [&nRuns](const CKilledRun& run) {
    ++nRuns;
    EXPECT_EQ(run.vecTemporaries, std::vector<std::string>());
  };
  // Early signals find many temporary files waiting in the workers' save groups.
  for (double dDelay : {0.005, 0.02, 0.05}) fnCheck(KillTreeRun(dir, "TERM", dDelay, strBody));
  EXPECT_TRUE(KillMidRun(dir, "TERM", 0.05, strBody, fnCheck))
      << "no signal landed in the middle of the run";
  EXPECT_GE(nRuns, 4);
}

// ---------------------------------------------------------------------------------------------
// A target its save group cannot put in place

// The preloaded shim makes every rename to master/b.h fail with EIO: the requests that changed
// b.h fail with its file error, each line after its request's origin, while a.h and c.h, saved
// in the same group (one worker), hold their new text.
TEST(SaveGroup, TargetThatCannotBeRenamedFailsTheRequestsThatChangedItOnly) {
#ifndef PELMORIC_RENAME_SHIM
  GTEST_SKIP() << "a preloaded library would come before the sanitizer's runtime";
#else
  struct CCase {
    const char* lpszName;
    std::vector<std::string> vecArgs;
    std::string strStderr;
  };
  const std::string strFailure = "Pelmoric Windows Application: Erreur de fichier !!!\n";
  const std::string strFileError = "  master/b.h: Input/output error\n";
  const std::vector<CCase> cases = {
      {"batch, two requests change b.h",
       {"--batch", "r.txt"},
       "r.txt:2: " + strFailure + "r.txt:2: " + strFileError +
           "r.txt:2: Pelmoric Windows Application: Copy of work/b.h to master/b.h  not possible\n"
           "r.txt:3: " +
           strFailure + "r.txt:3: " + strFileError +
           "r.txt:3: Pelmoric Windows Application: Copy of work/b.h to master/b.h  not possible\n"
           "pelmoric: 4 requests, 2 changed, 0 unchanged, 2 failed, 0 without counterpart\n"},
      {"tree",
       {"--tree", "F", "work", "master"},
       "work/b.h: " + strFailure + "work/b.h: " + strFileError +
           "work/b.h: Pelmoric Windows Application: Copy of work/b.h to master/b.h not possible\n"
           "pelmoric: 3 requests, 2 changed, 0 unchanged, 1 failed, 0 without counterpart\n"},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.lpszName);
    CTempDir dir;
    for (const char* lpszName : {"a.h", "b.h", "c.h"}) {
      WriteFileBytes(dir / "work/" + lpszName,
                     "new head\r\n" + Section("CFoo", "new\r\n") + Section("CBar", "new\r\n"));
      WriteFileBytes(dir / "master/" + lpszName,
                     "old head\r\n" + Section("CFoo", "old\r\n") + Section("CBar", "old\r\n"));
    }
    WriteFileBytes(dir / "r.txt",
                   "L work/a.h master work CFoo\n"
                   "L work/b.h master work CFoo\n"
                   "L work/b.h master work CBar\n"
                   "L work/c.h master work CFoo\n");
    std::vector<std::string> vecArgs = {"--exit-code", "-j1"};
    vecArgs.insert(vecArgs.end(), c.vecArgs.begin(), c.vecArgs.end());
    CRunResult r = RunPelmoric(
        vecArgs, dir.Path(), {"LD_PRELOAD=" PELMORIC_RENAME_SHIM, "PELMORIC_TEST_FAIL_RENAME=b.h"});
    EXPECT_EQ(r.strStderr, c.strStderr);
    EXPECT_EQ(r.nExitStatus, 1);
    const std::map<std::string, std::string> files = TreeFiles(dir / "master");
    EXPECT_EQ(files.size(), 3u) << "no temporary file is left";
    EXPECT_EQ(ReadFileBytes(dir / "master/b.h"),
              "old head\r\n" + Section("CFoo", "old\r\n") + Section("CBar", "old\r\n"));
    for (const char* lpszName : {"a.h", "c.h"}) {
      SCOPED_TRACE(lpszName);
      const bool bTree = c.vecArgs[0] == "--tree";
      EXPECT_EQ(ReadFileBytes(dir / "master/" + lpszName),
                (bTree ? "new head\r\n" : "old head\r\n") +
                    Section("CFoo", bTree ? "old\r\n" : "new\r\n") + Section("CBar", "old\r\n"));
    }
  }
#endif
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// What a tree run reads

namespace {

#ifdef PELMORIC_READ_LOG_SHIM
// "DEVICE:INODE" of strPath, as the read log writes it.
std::string IdentityOf(const std::string& strPath) {
  struct stat st;
  if (::stat(strPath.c_str(), &st) != 0) return std::string();
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}
#endif

}  // namespace

// Each file of a tree is read once in a run, however many classes its requests copy: the
// classes are listed from the text the requests copy from, and every request on the pair reads
// that text. A library preloaded into the run notes every read from a file's first byte.
TEST(TreeReads, EachFileIsReadOnceHoweverManyClassesItHas) {
#ifndef PELMORIC_READ_LOG_SHIM
  GTEST_SKIP() << "a preloaded library would come before the sanitizer's runtime";
#else
  struct CCase {
    const char* lpszName;
    std::vector<std::string> vecArgs;
    int nExitStatus;
    const char* lpszCounts;
  };
  const std::vector<CCase> cases = {
      {"check", {"--check", "--tree", "L", "work", "master"}, 1, "9 requests, 9 would change"},
      {"check, one class",
       {"--check", "--tree", "L", "work", "master", "CBar"},
       1,
       "3 requests, 3 would change"},
      {"run", {"--tree", "L", "work", "master"}, 0, "9 requests, 9 changed"},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.lpszName);
    CTempDir dir;
    std::vector<std::string> vecFiles;
    for (int i = 0; i < 3; ++i) {
      const std::string strName = "d" + std::to_string(i % 2) + "/f" + std::to_string(i) + ".h";
      WriteFileBytes(
          dir / ("work/" + strName),
          Section("CFoo", "new\r\n") + Section("CBar", "new\r\n") + Section("CBaz", "new\r\n"));
      WriteFileBytes(
          dir / ("master/" + strName),
          Section("CFoo", "old\r\n") + Section("CBar", "old\r\n") + Section("CBaz", "old\r\n"));
      vecFiles.push_back("work/" + strName);
      vecFiles.push_back("master/" + strName);
    }
    std::map<std::string, std::string> mapIdentities;  // identity -> file
    for (const std::string& strFile : vecFiles) mapIdentities[IdentityOf(dir / strFile)] = strFile;
    CRunResult r = RunPelmoric(
        c.vecArgs, dir.Path(),
        {"LD_PRELOAD=" PELMORIC_READ_LOG_SHIM, "PELMORIC_TEST_READ_LOG=" + (dir / "reads.log")});
    EXPECT_EQ(r.nExitStatus, c.nExitStatus) << r.strStderr;
    EXPECT_NE(r.strStderr.find(c.lpszCounts), std::string::npos) << r.strStderr;
    std::map<std::string, int> mapReads;  // file -> reads from its first byte
    const std::string strLog = ReadFileBytes(dir / "reads.log");
    for (size_t nStart = 0, nEnd; (nEnd = strLog.find('\n', nStart)) != std::string::npos;
         nStart = nEnd + 1) {
      auto it = mapIdentities.find(strLog.substr(nStart, nEnd - nStart));
      if (it != mapIdentities.end()) ++mapReads[it->second];
    }
    for (const std::string& strFile : vecFiles) EXPECT_EQ(mapReads[strFile], 1) << strFile;
  }
#endif
}

// A source too large to be read whole fails its one request of the tree, with the reason after
// the file's name, whatever its classes; the other files go on, and --list says the same.
TEST(TreeReads, SourceThatCannotBeReadWholeFailsOneRequest) {
  CTempDir dir;
  WriteFileBytes(dir / "work/a.h", Section("CFoo", "new\r\n"));
  WriteFileBytes(dir / "master/a.h", Section("CFoo", "old\r\n"));
  WriteFileBytes(dir / "work/big.h", Section("CFoo", "new\r\n"));
  WriteFileBytes(dir / "master/big.h", "");
  // A sparse file of 4 GiB: longer than a text can be.
  ASSERT_EQ(::truncate((dir / "work/big.h").c_str(), off_t(1) << 32), 0);
  const std::string strLine = "work/big.h: cannot read work/big.h whole\n";
  CRunResult r = RunPelmoric({"--tree", "L", "work", "master", "CFoo"}, dir.Path());
  EXPECT_EQ(
      r.strStderr,
      strLine + "pelmoric: 2 requests, 1 changed, 0 unchanged, 1 failed, 0 without counterpart\n");
  EXPECT_EQ(ReadFileBytes(dir / "master/a.h"), Section("CFoo", "new\r\n"));
  EXPECT_EQ(ReadFileBytes(dir / "master/big.h"), "");
  r = RunPelmoric({"--check", "--tree", "L", "work", "master"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 2);
  EXPECT_EQ(
      r.strStderr,
      strLine +
          "pelmoric: 2 requests, 0 would change, 1 unchanged, 1 failed, 0 without counterpart\n");
  r = RunPelmoric({"--tree", "L", "work", "master", "--list"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 1);
  EXPECT_EQ(r.strStdout, "L work/a.h master work CFoo\n");
  EXPECT_EQ(r.strStderr, strLine);
}
