// Batches and trees among other runs: a target's lock is held from its load until its group is
// saved, a lock that cannot be had fails its requests after one wait, a run commits what it
// holds before it waits for another lock, and nobody's update is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/SkeletonText.h"
#include "tests/TestSupport.h"

using namespace testsupport;

namespace {

// Holds another run's lock on a file, as a run that stopped while it held it would.
class CLockHolder {
 public:
  explicit CLockHolder(const std::string& strPath) : m_fd(::open(strPath.c_str(), O_RDONLY)) {
    EXPECT_GE(m_fd, 0) << strPath;
    EXPECT_EQ(::flock(m_fd, LOCK_EX), 0);
  }
  ~CLockHolder() { ::close(m_fd); }

 private:
  int m_fd;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The number of sections of strClass in strText.
size_t CountSections(const std::string& strText, const std::string& strClass) {
  size_t nCount = 0;
  for (size_t n = strText.find(BeginLine(strClass)); n != std::string::npos;
       n = strText.find(BeginLine(strClass), n + 1))
    ++nCount;
  return nCount;
}

// A target whose lock another run holds: its requests fail with the lock's reason after one
// wait of the timeout for the target (not one per request), the file keeps its bytes, and the
// other targets are done.
TEST(BatchLocks, TargetLockedByAStoppedRunFailsItsRequestsAfterOneWait) {
  struct CCase {
    const char* lpszWhat;
    std::vector<std::string> vecArgs;
    std::string strStderr;
  };
  const std::string kFileError = "Pelmoric Windows Application: Erreur de fichier !!!\n";
  const std::vector<CCase> cases = {
      {"batch, two requests on the locked file",
       {"--batch", "r.txt"},
       "r.txt:1: " + kFileError + "r.txt:1:   m/f.h: locked by another run\n" +
           "r.txt:1: Pelmoric Windows Application: Creation of CA in m/f.h not possible\n" +
           "r.txt:3: " + kFileError + "r.txt:3:   ./m/f.h: locked by another run\n" +
           "r.txt:3: Pelmoric Windows Application: Copy of w/f.h to ./m/f.h  not possible\n" +
           "pelmoric: 4 requests, 2 changed, 0 unchanged, 2 failed, 0 without counterpart\n"},
      {"tree",
       {"--tree", "F", "w", "m"},
       "w/f.h: " + kFileError + "w/f.h:   m/f.h: locked by another run\n" +
           "w/f.h: Pelmoric Windows Application: Copy of w/f.h to m/f.h not possible\n" +
           "pelmoric: 2 requests, 1 changed, 0 unchanged, 1 failed, 0 without counterpart\n"},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.lpszWhat);
    CTempDir dir;
    for (const char* lpszName : {"f.h", "g.h"}) {
      WriteFileBytes(dir / "w/" + lpszName, "new head\r\n" + SectionText("C", "w\r\n"));
      WriteFileBytes(dir / "m/" + lpszName, "old head\r\n" + SectionText("C", "m\r\n"));
    }
    WriteFileBytes(dir / "r.txt",
                   "H m/f.h - CA\n"
                   "L w/g.h m w C\n"
                   "L w/f.h ./m w C\n"
                   "H m/g.h - CB\n");
    std::vector<std::string> vecArgs = {"--exit-code", "-j", "2"};
    vecArgs.insert(vecArgs.end(), c.vecArgs.begin(), c.vecArgs.end());
    const std::string strLocked = ReadFileBytes(dir / "m/f.h");
    const std::string strOther = ReadFileBytes(dir / "m/g.h");
    CRunResult r;
    double dSeconds;
    {
      CLockHolder holder(dir / "m/f.h");
      auto start = std::chrono::steady_clock::now();
      r = RunPelmoric(vecArgs, dir.Path(), {"PELMORIC_LOCK_TIMEOUT=1"});
      dSeconds = SecondsSince(start);
    }
    EXPECT_EQ(r.nExitStatus, 1);
    EXPECT_SAME_TEXT(r.strStderr, c.strStderr);
    EXPECT_GE(dSeconds, 0.9);
    EXPECT_LT(dSeconds, 1.8) << "one wait for the target, not one per request";
    EXPECT_SAME_TEXT(ReadFileBytes(dir / "m/f.h"), strLocked);
    EXPECT_NE(ReadFileBytes(dir / "m/g.h"), strOther) << "the other target is done";
  }
}

// Two batches that take the same files in opposite orders: each commits what it holds before
// it waits, so both finish, long before the lock timeout, and every class is in its file.
TEST(BatchLocks, CrossingBatchesBothFinish) {
  const int nFiles = 30;
  CTempDir dir;
  std::string strUp, strDown;
  for (int i = 0; i < nFiles; ++i) {
    WriteFileBytes(dir / ("f" + std::to_string(i) + ".h"), "// f\r\n");
    strUp += "H f" + std::to_string(i) + ".h - CUp" + std::to_string(i) + "\n";
    strDown = "H f" + std::to_string(i) + ".h - CDown" + std::to_string(i) + "\n" + strDown;
  }
  WriteFileBytes(dir / "up.txt", strUp);
  WriteFileBytes(dir / "down.txt", strDown);
  for (int nRound = 0; nRound < 3; ++nRound) {
    SCOPED_TRACE("round " + std::to_string(nRound));
    CRunResult up, down;
    auto start = std::chrono::steady_clock::now();
    std::thread other([&] {
      down = RunPelmoric({"--exit-code", "-j1", "--batch", "down.txt"}, dir.Path(),
                         {"PELMORIC_LOCK_TIMEOUT=2"});
    });
    up = RunPelmoric({"--exit-code", "-j1", "--batch", "up.txt"}, dir.Path(),
                     {"PELMORIC_LOCK_TIMEOUT=2"});
    other.join();
    EXPECT_EQ(up.nExitStatus, 0) << up.strStderr;
    EXPECT_EQ(down.nExitStatus, 0) << down.strStderr;
    EXPECT_LT(SecondsSince(start), 1.5) << "a batch waited for the other";
  }
  for (int i = 0; i < nFiles; ++i) {
    const std::string strText = ReadFileBytes(dir / ("f" + std::to_string(i) + ".h"));
    EXPECT_EQ(CountSections(strText, "CUp" + std::to_string(i)), 1u) << i;
    EXPECT_EQ(CountSections(strText, "CDown" + std::to_string(i)), 1u) << i;
  }
}

// A batch holds its targets from their load until they are saved: single runs on the same
// files meanwhile wait for it, and no update of either is lost.
TEST(BatchLocks, BatchRacingSingleRunsLosesNoUpdate) {
  const int nFiles = 4, nBatch = 240, nSingles = 12;
  CTempDir dir;
  std::string strRequests;
  for (int i = 0; i < nFiles; ++i) WriteFileBytes(dir / ("f" + std::to_string(i) + ".h"), "");
  for (int i = 0; i < nBatch; ++i)
    strRequests += "H f" + std::to_string(i % nFiles) + ".h - CB" + std::to_string(i) + "\n";
  WriteFileBytes(dir / "r.txt", strRequests);
  CRunResult batch;
  std::thread batchThread([&] {
    batch = RunPelmoric({"--exit-code", "-j", "2", "--batch", "r.txt"}, dir.Path());
  });
  std::vector<std::thread> vecSingles;
  std::vector<CRunResult> vecResults(nFiles * nSingles);
  for (int f = 0; f < nFiles; ++f) {
    vecSingles.emplace_back([&, f] {
      for (int k = 0; k < nSingles; ++k)
        vecResults[f * nSingles + k] =
            RunPelmoric({"--exit-code", "H", "f" + std::to_string(f) + ".h", "-",
                         "CS" + std::to_string(f) + "_" + std::to_string(k)},
                        dir.Path());
    });
  }
  for (std::thread& t : vecSingles) t.join();
  batchThread.join();
  EXPECT_EQ(batch.nExitStatus, 0) << batch.strStderr;
  for (const CRunResult& r : vecResults) EXPECT_EQ(r.nExitStatus, 0) << r.strStderr;
  for (int f = 0; f < nFiles; ++f) {
    SCOPED_TRACE("f" + std::to_string(f) + ".h");
    const std::string strText = ReadFileBytes(dir / ("f" + std::to_string(f) + ".h"));
    for (int i = f; i < nBatch; i += nFiles)
      EXPECT_EQ(CountSections(strText, "CB" + std::to_string(i)), 1u) << "CB" << i;
    for (int k = 0; k < nSingles; ++k)
      EXPECT_EQ(CountSections(strText, "CS" + std::to_string(f) + "_" + std::to_string(k)), 1u)
          << k;
  }
}

// New files of one folder on two workers, with a lock timeout shorter than a run: neither
// worker keeps the other waiting on the folder.
TEST(BatchLocks, NewFilesOfOneFolderOnTwoJobsWithAShortLockTimeout) {
  CTempDir dir;
  std::string strRequests;
  for (int i = 0; i < 60; ++i) strRequests += "H new" + std::to_string(i) + ".h - CFoo\n";
  WriteFileBytes(dir / "r.txt", strRequests);
  CRunResult r = RunPelmoric({"--exit-code", "-j", "2", "--batch", "r.txt"}, dir.Path(),
                             {"PELMORIC_LOCK_TIMEOUT=0.2"});
  EXPECT_EQ(r.nExitStatus, 0) << r.strStderr;
  EXPECT_EQ(r.strStderr,
            "pelmoric: 60 requests, 60 changed, 0 unchanged, 0 failed, 0 without counterpart\n");
  for (int i = 0; i < 60; ++i)
    EXPECT_SAME_TEXT(ReadFileBytes(dir / ("new" + std::to_string(i) + ".h")),
                     BeginLine("CFoo") + kDeclarationCFoo + EndLine("CFoo"));
}

// A file that one request changes and a later one changes back is not rewritten: its bytes and
// its modification time stay.
TEST(BatchLocks, ChangedAndChangedBackKeepsItsBytesAndTime) {
  CTempDir dir;
  const std::string strOld = "head\r\n" + SectionText("CFoo", "old\r\n") + "tail\r\n";
  WriteFileBytes(dir / "w/f.h", strOld);
  WriteFileBytes(dir / "m/f.h", SectionText("CFoo", "old\r\n"));
  BackdateFile(dir / "w/f.h");
  unsigned long long qwIdBefore = 0, qwIdAfter = 0;
  long long llTimeBefore = 0, llTimeAfter = 0;
  ASSERT_TRUE(FileStamp(dir / "w/f.h", qwIdBefore, llTimeBefore));
  WriteFileBytes(dir / "r.txt",
                 "H w/f.h - CFoo\n"
                 "U w/f.h m w CFoo\n");
  CRunResult r = RunPelmoric({"--exit-code", "--batch", "r.txt"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 0) << r.strStderr;
  EXPECT_SAME_TEXT(ReadFileBytes(dir / "w/f.h"), strOld);
  ASSERT_TRUE(FileStamp(dir / "w/f.h", qwIdAfter, llTimeAfter));
  EXPECT_EQ(qwIdAfter, qwIdBefore) << "the file was replaced";
  EXPECT_EQ(llTimeAfter, llTimeBefore) << "the file was rewritten";
}

}  // namespace
