// Target locks and save groups (platform/File.h), on every system from this one source: who
// waits for whom, what a group defers and commits, what it reports, and that work on a pending
// target sees its new text. Rows with symbolic links run where the system makes them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "platform/System.h"
#include "tests/FileTestSupport.h"
#include "tests/TestSupport.h"

using filetest::kRead;
using filetest::kReplace;
using filetest::Leftovers;
using filetest::Replace;
using testsupport::CTempDir;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace fs = std::filesystem;

// What differs between the systems for these tests: setting the environment, putting a file
// over another (which std::filesystem::rename does not do on Windows), and whether a name that
// names no file yet locks its folder (POSIX) or only itself (Windows).
#ifdef _WIN32
// After our headers: the system's would rename what they declare.
#include <windows.h>

namespace {

void SetVariable(const char* lpszName, const char* lpszValue) { ::_putenv_s(lpszName, lpszValue); }
bool RenameOver(const std::string& strFrom, const std::string& strTo) {
  return ::MoveFileExW(fs::path(strFrom).wstring().c_str(), fs::path(strTo).wstring().c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
}
// A new file's lock is a named mutex: no file beside it.
const size_t kNameLockFiles = 0;

}  // namespace
#else
namespace {

void SetVariable(const char* lpszName, const char* lpszValue) { ::setenv(lpszName, lpszValue, 1); }
bool RenameOver(const std::string& strFrom, const std::string& strTo) {
  return std::rename(strFrom.c_str(), strTo.c_str()) == 0;
}
// A new file's lock is a hidden file beside it (".new.h.pelmoric-lock") while it is held.
const size_t kNameLockFiles = 1;

}  // namespace
#endif

namespace {

struct COutcome {
  bool bThrew = false;
  int nCause = CFileException::none;
  bool operator==(const COutcome& o) const { return bThrew == o.bThrew && nCause == o.nCause; }
};

std::ostream& operator<<(std::ostream& os, const COutcome& o) {
  if (!o.bThrew) return os << "no exception";
  return os << "cause " << o.nCause;
}

COutcome Raised(int nCause) { return COutcome{true, nCause}; }

COutcome Attempt(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CFileException& e) {
    return Raised(e.m_cause);
  }
  return COutcome();
}

// Runs fn on a thread of its own and reports how it ended.
COutcome AttemptOnThread(const std::function<void()>& fn) {
  COutcome outcome;
  std::thread thread([&] { outcome = Attempt(fn); });
  thread.join();
  return outcome;
}

// Makes a symbolic link; false where the system (Wine, a Windows user without the right) makes
// none.
bool MakeLink(const std::string& strTarget, const std::string& strLink) {
  std::error_code ec;
  fs::create_symlink(strTarget, strLink, ec);
  return !ec && fs::is_symlink(fs::symlink_status(strLink, ec));
}

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override { SetVariable("PELMORIC_LOCK_TIMEOUT", "0.2"); }
  void TearDown() override { SetVariable("PELMORIC_LOCK_TIMEOUT", ""); }
  std::string Path(const std::string& strName) const { return m_dir / strName; }

  CTempDir m_dir;
};

// --- Locks -------------------------------------------------------------------------------------

TEST_F(LockTest, LockKeepsOtherThreadsOffTheSameFileOnly) {
  struct CRow {
    const char* lpszName;
    const char* lpszHeld;
    const char* lpszOther;
    bool bWaits;
    bool bLink;  // the row needs link.h, a symbolic link to a.h
  };
  const CRow aRows[] = {
      {"the same file", "a.h", "a.h", true, false},
      {"the same file through a link", "a.h", "link.h", true, true},
      {"another file in the folder", "a.h", "b.h", false, false},
      {"the same new file", "new.h", "new.h", true, false},
      {"the same new file, spelt in other letters", "new.h", "NEW.H", true, false},
      {"another new file in the folder", "new.h", "new2.h", false, false},
      {"an existing file beside a new one", "new.h", "a.h", false, false},
  };
  WriteFileBytes(Path("a.h"), "a");
  WriteFileBytes(Path("b.h"), "b");
  const bool bLinks = MakeLink("a.h", Path("link.h"));
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    if (row.bLink && !bLinks) continue;
    // Names differ in case only where the file system says they are one name.
    if (std::string(row.lpszOther) == "NEW.H" && !FileExists(Path("A.H"))) continue;
    const std::string strOther = Path(row.lpszOther);
    {
      CFileLock lock(Path(row.lpszHeld).c_str());
      CFileLock again(Path(row.lpszHeld).c_str());  // the same thread shares its lock
      EXPECT_EQ(AttemptOnThread([&] { CFileLock other(strOther.c_str()); }),
                row.bWaits ? Raised(CFileException::lockViolation) : COutcome());
    }
    EXPECT_EQ(AttemptOnThread([&] { CFileLock other(strOther.c_str()); }), COutcome());
  }
}

TEST_F(LockTest, LockedTargetIsNotReplacedByAnotherThread) {
  WriteFileBytes(Path("a.h"), "old");
  CFileLock lock(Path("a.h").c_str());
  const std::string strPath = Path("a.h");
  COutcome outcome = AttemptOnThread([&] { Replace(strPath, "new"); });
  EXPECT_EQ(outcome, Raised(CFileException::lockViolation));
  EXPECT_EQ(ReadFileBytes(strPath), "old");
  CFileException e(CFileException::lockViolation, -1, CString(strPath.c_str()));
  EXPECT_STREQ(e.GetReason(), "locked by another run");
}

// A name that another program takes between the write and Close is not replaced: Close raises
// and the other program's file stays, with or without the target's lock.
TEST_F(LockTest, NameTakenBetweenTheWriteAndCloseIsNotReplaced) {
  for (bool bLocked : {false, true}) {
    for (bool bNew : {false, true}) {
      SCOPED_TRACE(std::string(bNew ? "a new file" : "an existing file") +
                   (bLocked ? ", locked" : ""));
      CTempDir dir;
      const std::string strPath = dir / "f.h";
      if (!bNew) WriteFileBytes(strPath, "old");
      {
        std::unique_ptr<CFileLock> pLock(bLocked ? new CFileLock(strPath.c_str()) : nullptr);
        CFile file(strPath.c_str(), kReplace);
        file.WriteHuge("mine", 4);
        WriteFileBytes(dir / "theirs.h", "theirs");
        // Windows may refuse to put a file over one that is open (Wine does): the name is then
        // still the target's, and Close puts the new text in place.
        if (!RenameOver(dir / "theirs.h", strPath)) {
          EXPECT_FALSE(bNew);
          EXPECT_EQ(Attempt([&] { file.Close(); }), COutcome());
          EXPECT_EQ(ReadFileBytes(strPath), "mine");
          continue;
        }
        EXPECT_EQ(Attempt([&] { file.Close(); }), Raised(CFileException::sharingViolation));
        EXPECT_EQ(ReadFileBytes(strPath), "theirs");
      }
      // Nothing stays once the file and its lock are gone (a new file's lock may have a file).
      EXPECT_TRUE(Leftovers(dir.Path()).empty());
    }
  }
}

// --- Save groups -------------------------------------------------------------------------------

TEST_F(LockTest, SaveGroupPutsEveryReplacementInPlaceAtCommit) {
  WriteFileBytes(Path("a/one.h"), "old one");
  WriteFileBytes(Path("a/two.h"), "old two");
  WriteFileBytes(Path("b/three.h"), "old three");
  const std::vector<std::string> vecPaths = {Path("a/one.h"), Path("a/two.h"), Path("b/three.h"),
                                             Path("b/new.h")};
  CSaveGroup group;
  for (const std::string& strPath : vecPaths) Replace(strPath, "new " + strPath);
  // Written, not yet in place, and still locked.
  EXPECT_EQ(ReadFileBytes(Path("a/one.h")), "old one");
  EXPECT_FALSE(FileExists(Path("b/new.h")));
  EXPECT_EQ(Leftovers(Path("a")).size(), 2u);
  EXPECT_EQ(Leftovers(Path("b")).size(), 2u + kNameLockFiles);  // two temporary files
  const std::string strOne = Path("a/one.h");
  EXPECT_EQ(AttemptOnThread([&] { CFileLock lock(strOne.c_str()); }),
            Raised(CFileException::lockViolation));
  EXPECT_TRUE(group.Commit().empty());
  for (const std::string& strPath : vecPaths) EXPECT_EQ(ReadFileBytes(strPath), "new " + strPath);
  EXPECT_TRUE(Leftovers(Path("a")).empty());
  EXPECT_TRUE(Leftovers(Path("b")).empty());
  EXPECT_EQ(AttemptOnThread([&] { CFileLock lock(strOne.c_str()); }), COutcome());
}

TEST_F(LockTest, SaveGroupKeepsTheLocksOfTargetsWhoseCFileLockIsGone) {
  WriteFileBytes(Path("a.h"), "old");
  const std::string strPath = Path("a.h");
  CSaveGroup group;
  {
    CFileLock lock(strPath.c_str());
    Replace(strPath, "new");
  }
  EXPECT_EQ(AttemptOnThread([&] { CFileLock lock(strPath.c_str()); }),
            Raised(CFileException::lockViolation));
  EXPECT_EQ(ReadFileBytes(strPath), "old");
  EXPECT_TRUE(group.Commit().empty());
  EXPECT_EQ(ReadFileBytes(strPath), "new");
  EXPECT_EQ(AttemptOnThread([&] { CFileLock lock(strPath.c_str()); }), COutcome());
}

TEST_F(LockTest, SaveGroupOfManyFilesCommitsThemAll) {
  const int kFiles = 300;  // more than a group keeps open at once
  {
    CSaveGroup group;
    for (int i = 0; i < kFiles; ++i) Replace(Path(std::to_string(i) + ".h"), std::to_string(i));
    EXPECT_TRUE(group.Commit().empty());
  }
  for (int i = 0; i < kFiles; ++i)
    EXPECT_EQ(ReadFileBytes(Path(std::to_string(i) + ".h")), std::to_string(i));
  EXPECT_TRUE(Leftovers(m_dir.Path()).empty());
}

TEST_F(LockTest, SaveGroupReportsTheTargetsThatCouldNotBePutInPlace) {
  WriteFileBytes(Path("a.h"), "old a");
  WriteFileBytes(Path("b.h"), "old b");
  WriteFileBytes(Path("c.h"), "old c");
  CSaveGroup group;
  Replace(Path("a.h"), "new a");
  Replace(Path("b.h"), "new b");
  Replace(Path("c.h"), "new c");
  WriteFileBytes(Path("moved.h"), "moved");
  ASSERT_TRUE(RenameOver(Path("moved.h"), Path("b.h")));
  std::error_code ec;
  ASSERT_TRUE(fs::remove(Path("c.h"), ec)) << ec.message();
  std::vector<CFileException> vecFailures = group.Commit();
  ASSERT_EQ(vecFailures.size(), 2u);
  EXPECT_EQ(vecFailures[0].m_cause, CFileException::sharingViolation);
  EXPECT_STREQ(vecFailures[0].m_strFileName, Path("b.h").c_str());
  EXPECT_STREQ(vecFailures[1].m_strFileName, Path("c.h").c_str());
  EXPECT_EQ(ReadFileBytes(Path("a.h")), "new a");
  EXPECT_EQ(ReadFileBytes(Path("b.h")), "moved");
  EXPECT_FALSE(FileExists(Path("c.h")));
  EXPECT_TRUE(Leftovers(m_dir.Path()).empty());
  EXPECT_TRUE(group.Commit().empty());
}

TEST_F(LockTest, WorkOnAPendingTargetCommitsTheGroupFirst) {
  struct CRow {
    const char* lpszName;
    const char* lpszFile;
    bool bLock;  // the later request locks the file; else it only reads it
    bool bThroughLink;
  };
  const CRow aRows[] = {
      {"locking the file", "f.h", true, false},
      {"reading the file", "f.h", false, false},
      {"locking the file through a link", "f.h", true, true},
      {"reading the file through a link", "f.h", false, true},
      {"locking a new file", "new.h", true, false},
      {"reading a new file", "new.h", false, false},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    if (std::string(row.lpszFile) == "f.h") WriteFileBytes(dir / "f.h", "old");
    if (row.bThroughLink && !MakeLink(row.lpszFile, dir / "link.h")) continue;
    const std::string strPath = dir / row.lpszFile;
    const std::string strLater = row.bThroughLink ? dir / "link.h" : strPath;
    CSaveGroup group;
    {
      CFileLock lock(strPath.c_str());
      Replace(strPath, "new");
    }
    std::unique_ptr<CFileLock> pLock;
    if (row.bLock) pLock.reset(new CFileLock(strLater.c_str()));
    CFile file(strLater.c_str(), kRead);
    char aText[8] = {};
    EXPECT_EQ(file.ReadHuge(aText, sizeof aText), 3u);
    EXPECT_STREQ(aText, "new");
    file.Close();
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
    EXPECT_TRUE(group.Commit().empty());
  }
}

// Reading a missing file beside a new one that waits in the group leaves the group as it was.
TEST_F(LockTest, ReadingAnotherMissingNameLeavesTheGroupPending) {
  CSaveGroup group;
  Replace(Path("new.h"), "new");
  EXPECT_EQ(Attempt([&] { CFile file(Path("other.h").c_str(), kRead); }),
            Raised(CFileException::fileNotFound));
  EXPECT_FALSE(FileExists(Path("new.h")));
  EXPECT_TRUE(group.Commit().empty());
  EXPECT_EQ(ReadFileBytes(Path("new.h")), "new");
}

// PELMORIC_LOCK_TIMEOUT=0: a lock another holder has fails at once.
TEST_F(LockTest, ZeroTimeoutFailsAtOnce) {
  WriteFileBytes(Path("a.h"), "a");
  const std::string strNew = Path("new.h");
  const std::string strOld = Path("a.h");
  CFileLock lockOld(strOld.c_str());
  CFileLock lockNew(strNew.c_str());
  SetVariable("PELMORIC_LOCK_TIMEOUT", "0");
  for (const std::string& strPath : {strOld, strNew}) {
    SCOPED_TRACE(strPath);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(AttemptOnThread([&] { CFileLock other(strPath.c_str()); }),
              Raised(CFileException::lockViolation));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  }
}

// Replacing a pending target again within the group goes on from its new text.
TEST_F(LockTest, ReplacingAPendingTargetAgainCommitsItFirst) {
  for (bool bNew : {false, true}) {
    SCOPED_TRACE(bNew ? "a new file" : "an existing file");
    CTempDir dir;
    const std::string strPath = dir / "f.h";
    if (!bNew) WriteFileBytes(strPath, "old");
    CSaveGroup group;
    Replace(strPath, "first");
    Replace(strPath, "second");
    EXPECT_EQ(ReadFileBytes(strPath), "first");
    EXPECT_TRUE(group.Commit().empty());
    EXPECT_EQ(ReadFileBytes(strPath), "second");
    EXPECT_TRUE(Leftovers(dir.Path()).empty());
  }
}

// A lock asked not to wait fails at once while another thread holds it.
TEST(FileLockNoWait, FailsAtOnceWhileAnotherThreadHoldsTheLock) {
  SetVariable("PELMORIC_LOCK_TIMEOUT", "5");
  CTempDir dir;
  const std::string strPath = dir / "a.h";
  WriteFileBytes(strPath, "a");
  std::atomic<int> nState{0};  // 1: held, 2: let go
  std::thread holder([&] {
    CFileLock lock(strPath.c_str());
    nState = 1;
    while (nState != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (nState != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int nCause = CFileException::none;
  const auto start = std::chrono::steady_clock::now();
  try {
    CFileLock mine(strPath.c_str(), FALSE);
  } catch (const CFileException& e) {
    nCause = e.m_cause;
  }
  const double dSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  nState = 2;
  holder.join();
  EXPECT_EQ(nCause, CFileException::lockViolation);
  EXPECT_LT(dSeconds, 1.0) << "the lock timeout is 5 seconds";
  // Free again, and shared with a lock this thread holds.
  CFileLock lock(strPath.c_str(), FALSE);
  EXPECT_NO_THROW(CFileLock again(strPath.c_str(), FALSE));
  SetVariable("PELMORIC_LOCK_TIMEOUT", "");
}

// Two names of a file still to be made share one key (System.h), also through links that
// point at it.
TEST(FileKey, TwoNamesOfAFileStillToBeMadeShareOneKey) {
  CTempDir dir;
  std::filesystem::create_directories(dir / "sub");
  std::error_code ec;
  std::filesystem::create_symlink("made.h", dir / "dangling.h", ec);
  if (!ec) std::filesystem::create_symlink("dangling.h", dir / "chain.h", ec);
  if (!ec) std::filesystem::create_symlink("sub/deep.h", dir / "into.h", ec);
  const bool bLinks = !ec;  // a system may not let this user make links
  struct CRow {
    const char* lpszWhat;
    const char* lpszA;
    const char* lpszB;
    bool bSame;
    bool bNeedsLinks;
  };
  const CRow aRows[] = {
      {"the same name", "new.h", "new.h", true, false},
      {"through . and ..", "new.h", "sub/../new.h", true, false},
      {"another name", "new.h", "other.h", false, false},
      {"a dangling link and the name it makes", "dangling.h", "made.h", true, true},
      {"a chain of links", "chain.h", "made.h", true, true},
      {"a link into another folder", "into.h", "sub/deep.h", true, true},
      {"a dangling link and its own name's neighbour", "dangling.h", "other.h", false, true},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszWhat);
    if (row.bNeedsLinks && !bLinks) continue;
    const CString strA = GetFileKey((dir / row.lpszA).c_str());
    const CString strB = GetFileKey((dir / row.lpszB).c_str());
    EXPECT_EQ(strA == strB, row.bSame) << strA.str() << " " << strB.str();
  }
}

}  // namespace

// Threads that took locks and read files end while others use the heap: what a thread keeps
// of its locks is gone with it and frees nothing of anyone else's (a thread's storage may be
// given to another thread before that thread's end has run to its close).
TEST(FileLockThreads, ThreadsThatHeldLocksEndWhileOthersAllocate) {
  CTempDir dir;
  const int kThreads = 16;
  std::vector<std::string> vecPaths;
  for (int t = 0; t < kThreads; ++t) {
    vecPaths.push_back(dir / ("f" + std::to_string(t) + ".h"));
    WriteFileBytes(vecPaths.back(), "a");
  }
  std::atomic<bool> bStop{false};
  std::vector<std::thread> vecAllocators;
  for (int t = 0; t < 4; ++t) {
    vecAllocators.emplace_back([&] {
      while (!bStop) {
        std::vector<std::unique_ptr<std::string>> vec;
        for (int i = 0; i < 64; ++i) vec.push_back(std::make_unique<std::string>(8, 'x'));
      }
    });
  }
  for (int nRound = 0; nRound < 100; ++nRound) {
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < kThreads; ++t) {
      vecThreads.emplace_back([&vecPaths, t] {
        CFileLock lock(vecPaths[t].c_str());
        CStdioFile file(vecPaths[t].c_str(), CFile::modeRead | CFile::typeBinary);
      });
    }
    for (std::thread& thread : vecThreads) thread.join();
  }
  bStop = true;
  for (std::thread& thread : vecAllocators) thread.join();
  for (const std::string& strPath : vecPaths) EXPECT_EQ(ReadFileBytes(strPath), "a");
}
