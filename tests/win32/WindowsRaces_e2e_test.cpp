// pelmoric.exe runs that meet on one file: many at once lose no update; a run ended by
// TerminateProcess during a replacement, a rewrite in place or a whole-tree run leaves every
// file its old text or its new one, and nothing stray after the next run; and a run that reads
// a file while another rewrites it in place never changes how that rewrite ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/SkeletonText.h"
#include "tests/TestSupport.h"

// After our headers: the system's would rename what they declare.
#include <windows.h>

using namespace testsupport;

namespace {

std::wstring Wide(const std::string& str) {
  return std::wstring(str.begin(), str.end());  // ASCII only here
}

// A run of pelmoric.exe that the test may end: its command line is the program in quotes and
// the arguments joined with blanks, as typed; its output goes to the null device.
class CLiveRun {
 public:
  CLiveRun(const std::vector<std::string>& vecArgs, const std::string& strWorkDir) {
    std::string strLine = "\"" + PelmoricBinary() + "\"";
    for (const std::string& strArg : vecArgs) strLine += " " + strArg;
    std::wstring wstrLine = Wide(strLine);
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE hNull =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                      OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = hNull;
    for (int nTry = 0; nTry < 5 && !m_bStarted; ++nTry)  // Wine's internal errors: see Process.cpp
      m_bStarted = ::CreateProcessW(Wide(PelmoricBinary()).c_str(), &wstrLine[0], nullptr, nullptr,
                                    TRUE, 0, nullptr, Wide(strWorkDir).c_str(), &si, &m_pi) != 0;
    ::CloseHandle(hNull);
    EXPECT_TRUE(m_bStarted) << strLine;
  }
  ~CLiveRun() {
    if (!m_bStarted) return;
    Kill();
    ::CloseHandle(m_pi.hThread);
    ::CloseHandle(m_pi.hProcess);
  }
  CLiveRun(const CLiveRun&) = delete;
  CLiveRun& operator=(const CLiveRun&) = delete;

  bool Running() const {
    return m_bStarted && ::WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT;
  }
  // Ends the run at once, as a crash would, and waits until it is gone.
  void Kill() {
    if (!Running()) return;
    ::TerminateProcess(m_pi.hProcess, 99);
    ::WaitForSingleObject(m_pi.hProcess, INFINITE);
  }
  DWORD Wait() {
    DWORD dwStatus = 1;
    if (!m_bStarted) return dwStatus;
    ::WaitForSingleObject(m_pi.hProcess, INFINITE);
    ::GetExitCodeProcess(m_pi.hProcess, &dwStatus);
    return dwStatus;
  }

 private:
  bool m_bStarted = false;
  PROCESS_INFORMATION m_pi = {};
};

std::vector<std::string> NamesIn(const std::string& strFolder) {
  std::vector<std::string> vecNames;
  for (const auto& file : SnapshotFolder(strFolder)) vecNames.push_back(file.first);
  std::sort(vecNames.begin(), vecNames.end());
  return vecNames;
}

bool HasStrayFile(const std::string& strFolder) {
  for (const std::string& strName : NamesIn(strFolder))
    if (strName.find(".pelmoric-") != std::string::npos) return true;
  return false;
}

// Many runs at once on one file, each adding its own class, lose no update: every class is
// there once, on every name of the file.
TEST(WindowsRaces, ManyRunsOnOneFileLoseNoUpdate) {
  const int kThreads = 8, kRunsEach = 5;
  for (bool bLinked : {false, true}) {
    SCOPED_TRACE(bLinked ? "a file with a second name, rewritten in place" : "a plain file");
    CTempDir dir;
    WriteFileBytes(dir / "Foo.h", "// head\r\n");
    if (bLinked) {
      ASSERT_TRUE(
          ::CreateHardLinkW(Wide(dir / "Link.h").c_str(), Wide(dir / "Foo.h").c_str(), nullptr));
    }
    std::atomic<int> nFailed(0);
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < kThreads; ++t) {
      vecThreads.emplace_back([&, t] {
        for (int k = 0; k < kRunsEach; ++k) {
          const std::string strClass = "C" + std::to_string(t) + "x" + std::to_string(k);
          CRunResult r = RunPelmoric({k % 2 == 0 ? "H" : "A", "Foo.h", "-", strClass}, dir.Path());
          if (r.nExitStatus != 0 || !r.strStderr.empty()) {
            if (++nFailed == 1) ADD_FAILURE() << strClass << ": " << r.strStderr;
          }
        }
      });
    }
    for (std::thread& thread : vecThreads) thread.join();
    EXPECT_EQ(nFailed.load(), 0);
    const std::string strText = ReadFileBytes(dir / "Foo.h");
    int nSections = 0;
    for (int t = 0; t < kThreads; ++t) {
      for (int k = 0; k < kRunsEach; ++k) {
        const std::string strBegin =
            "//%%RaRuz:C" + std::to_string(t) + "x" + std::to_string(k) + "%%\r\n";
        size_t nAt = strText.find(strBegin);
        EXPECT_NE(nAt, std::string::npos) << strBegin;
        if (nAt == std::string::npos) continue;
        ++nSections;
        EXPECT_EQ(strText.find(strBegin, nAt + 1), std::string::npos) << strBegin;
      }
    }
    EXPECT_EQ(nSections, kThreads * kRunsEach);
    if (bLinked) {
      EXPECT_EQ(ReadFileBytes(dir / "Link.h"), strText);
    }
    EXPECT_FALSE(HasStrayFile(dir.Path()));
  }
}

// What a killed run left in a folder of work/ and master/ trees or of one big file.
struct CAfterKill {
  int nOld = 0, nNew = 0, nOther = 0;
  bool bStray = false;  // a temporary file or a journal: the kill came during a save
};

// One file of 16 megabytes whose small CFoo section H rewrites, so that the whole text is
// written again: a replacement, or (with a second name) a rewrite in place. Then a tree of 120
// files that F rewrites, in save groups.
struct CKillCase {
  const char* lpszName;
  bool bTree;
  bool bLinked;
};

const std::string kBody(16 << 20, 'x');

void MakeOld(const CTempDir& dir, const CKillCase& c) {
  if (c.bTree) {
    for (int i = 0; i < 120; ++i) {
      const std::string strName = "d" + std::to_string(i / 30) + "/f" + std::to_string(i) + ".h";
      WriteFileBytes(dir / ("work/" + strName), "new head\r\n" + SectionText("CFoo", ""));
      WriteFileBytes(dir / ("master/" + strName),
                     "old head\r\n" + SectionText("CFoo", std::string(20000, 'x')));
    }
    return;
  }
  ::DeleteFileW(Wide(dir / "work/Link.h").c_str());
  WriteFileBytes(dir / "work/Big.h", "// head\r\n" + SectionText("CFoo", "old\r\n") +
                                         SectionText("CBar", kBody) + "// tail\r\n");
  if (c.bLinked) {
    ASSERT_TRUE(::CreateHardLinkW(Wide(dir / "work/Link.h").c_str(),
                                  Wide(dir / "work/Big.h").c_str(), nullptr));
  }
}

std::vector<std::string> Request(const CKillCase& c) {
  if (c.bTree) return {"-j", "4", "--tree", "F", "work", "master"};
  return {"H", "work\\Big.h", "-", "CFoo"};
}

CAfterKill Look(const CTempDir& dir, const CKillCase& c, const std::string& strOld,
                const std::string& strNew) {
  CAfterKill after;
  for (const auto& file : SnapshotFolder(dir / (c.bTree ? "master" : "work"))) {
    if (file.first.find(".pelmoric-") != std::string::npos) {
      after.bStray = true;
      continue;
    }
    if (c.bLinked && file.first == "Link.h") continue;
    if (file.second == strOld)
      ++after.nOld;
    else if (file.second == strNew)
      ++after.nNew;
    else
      ++after.nOther;
  }
  return after;
}

// The folders where the case's save shows first: its temporary files or its journal.
std::vector<std::string> SaveFolders(const CTempDir& dir, const CKillCase& c) {
  if (!c.bTree) return {dir / "work"};
  std::vector<std::string> vecFolders;
  for (int d = 0; d < 4; ++d) vecFolders.push_back(dir / ("master/d" + std::to_string(d)));
  return vecFolders;
}

bool SaveShows(const std::vector<std::string>& vecFolders) {
  for (const std::string& strFolder : vecFolders) {
    WIN32_FIND_DATAW data;
    HANDLE h = ::FindFirstFileW(Wide(strFolder + "\\*.pelmoric-*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) continue;
    ::FindClose(h);
    return true;
  }
  return false;
}

// Waits until the run's save has begun or the run has ended: the kill's moment is then measured
// from the save's start, not from a start-up that a loaded machine makes slow.
void WaitForSave(const CLiveRun& run, const std::vector<std::string>& vecFolders) {
  const ULONGLONG qwGiveUp = ::GetTickCount64() + 120000;
  while (run.Running() && !SaveShows(vecFolders) && ::GetTickCount64() < qwGiveUp) ::Sleep(0);
}

// Kills the case's run at moments ever later after its save began, until one comes after the
// save's end; after each kill, every file holds its old text or its new one (a rewrite in
// place after the next run that may change files), a run that changes nothing changes no byte,
// and the run again leaves only the new text and nothing beside it.
void KillAndRunAgain(const CKillCase& c) {
  SCOPED_TRACE(c.lpszName);
  // The texts before and after, from a run left to finish.
  CTempDir done;
  MakeOld(done, c);
  const std::string strFile = c.bTree ? "master/d0/f0.h" : "work/Big.h";
  const std::string strOld = ReadFileBytes(done / strFile);
  CRunResult finished = RunPelmoric(Request(c), done.Path());
  ASSERT_EQ(finished.nExitStatus, 0) << finished.strStderr;
  const std::string strNew = c.bTree ? "new head\r\n" + SectionText("CFoo", std::string(20000, 'x'))
                                     : ReadFileBytes(done / strFile);
  ASSERT_NE(strOld, strNew);

  CTempDir dir;
  int nMidway = 0;
  bool bLate = false;
  DWORD dwDelay = 0;
  for (int nTry = 0; nTry < 16 && !(nMidway > 0 && bLate); ++nTry) {
    MakeOld(dir, c);
    if (!c.bTree) WriteFileBytes(dir / "master/Big.h", "// master\r\n" + SectionText("CFoo", ""));
    {
      CLiveRun run(Request(c), dir.Path());
      WaitForSave(run, SaveFolders(dir, c));
      ::Sleep(dwDelay);
      run.Kill();
    }
    CAfterKill after = Look(dir, c, strOld, strNew);
    SCOPED_TRACE("killed " + std::to_string(dwDelay) + " ms after its save began: " +
                 std::to_string(after.nOld) + " old, " + std::to_string(after.nNew) + " new");
    // A rewrite in place may be cut half way: its journal puts it right on the next open.
    if (!c.bLinked) {
      EXPECT_EQ(after.nOther, 0);
    }
    const bool bMidway = after.bStray || (after.nOld > 0 && after.nNew > 0) || after.nOther > 0;
    nMidway += bMidway ? 1 : 0;
    bLate = bLate || (!bMidway && after.nOld == 0);
    if (bMidway) dwDelay = dwDelay == 0 ? 4 : dwDelay * 2;

    if (!c.bTree) {
      // A run that changes nothing leaves every byte as the kill left it, the journal too; a
      // rewrite cut half way it reads as it was before.
      const CFolderSnapshot before = SnapshotFolder(dir / "work");
      CRunResult check = RunPelmoric({"--check", "H", "work\\Big.h", "-", "CFoo"}, dir.Path());
      EXPECT_TRUE(SnapshotFolder(dir / "work") == before) << "--check changed a file";
      if (after.nOther > 0) {
        EXPECT_NE(check.strStderr.find("an interrupted rewrite awaits recovery"), std::string::npos)
            << check.strStderr;
      }
      // The next run that may change files settles what the kill left, here one that only
      // reads Big.h (to copy its sections to master): old or new text.
      CRunResult reader = RunPelmoric({"F", "work\\Big.h", "master", "work"}, dir.Path());
      EXPECT_EQ(reader.nExitStatus, 0) << reader.strStderr;
      after = Look(dir, c, strOld, strNew);
      EXPECT_EQ(after.nOther, 0) << "torn after the next open";
    }
    // The run again: everything new, nothing beside it.
    CRunResult again = RunPelmoric(Request(c), dir.Path());
    EXPECT_EQ(again.nExitStatus, 0) << again.strStderr;
    after = Look(dir, c, strOld, strNew);
    EXPECT_FALSE(after.bStray);
    EXPECT_EQ(after.nOld + after.nOther, 0);
    if (c.bLinked) {
      EXPECT_EQ(ReadFileBytes(dir / "work/Link.h"), strNew);
    }
  }
  EXPECT_GE(nMidway, 1) << "no kill landed during the save";
}

TEST(WindowsRaces, KilledReplacementLeavesOldOrNewTextAndNothingStrayAfterTheNextRun) {
  KillAndRunAgain({"a replacement", false, false});
}

TEST(WindowsRaces, KilledRewriteInPlaceLeavesOldOrNewTextAndNothingStrayAfterTheNextRun) {
  KillAndRunAgain({"a rewrite in place", false, true});
}

TEST(WindowsRaces, KilledTreeRunLeavesOldOrNewTextAndNothingStrayAfterTheNextRun) {
  KillAndRunAgain({"a whole-tree run in save groups", true, false});
}

// While one run rewrites a file in place, others read it as the source of their own requests:
// each of them reads a whole text or refuses, and the rewrite ends as it would alone.
TEST(WindowsRaces, ReadersDuringARewriteInPlaceNeverChangeItsOutcome) {
  for (int nRound = 0; nRound < 3; ++nRound) {
    SCOPED_TRACE("round " + std::to_string(nRound));
    CTempDir dir;
    const CKillCase c = {"", false, true};
    MakeOld(dir, c);
    WriteFileBytes(dir / "master/Big.h", "// master head\r\n" + SectionText("CFoo", "m\r\n"));
    CTempDir done;
    MakeOld(done, c);
    ASSERT_EQ(RunPelmoric(Request(c), done.Path()).nExitStatus, 0);
    const std::string strNew = ReadFileBytes(done / "work/Big.h");

    CRunResult writer;
    std::thread thread([&] { writer = RunPelmoric(Request(c), dir.Path()); });
    ::Sleep(static_cast<DWORD>(20 * nRound));
    for (int i = 0; i < 6; ++i) {
      CRunResult reader = RunPelmoric({"F", "work\\Big.h", "master", "work"}, dir.Path());
      // A reader that met the live rewrite says so; one that came before or after copies.
      if (reader.nExitStatus != 0 || !reader.strStderr.empty()) {
        EXPECT_NE(reader.strStderr.find("another run is rewriting it now"), std::string::npos)
            << reader.strStderr;
      }
    }
    thread.join();
    EXPECT_EQ(writer.nExitStatus, 0);
    EXPECT_EQ(writer.strStderr, "");
    EXPECT_EQ(ReadFileBytes(dir / "work/Big.h"), strNew);
    EXPECT_EQ(ReadFileBytes(dir / "work/Link.h"), strNew);
    EXPECT_EQ(NamesIn(dir / "work"), (std::vector<std::string>{"Big.h", "Link.h"}));
  }
}

}  // namespace
