// What File.h and System.h promise about locks and file keys, on every system: a lock asked
// not to wait fails at once while another thread holds it, and two names of one file still to
// be made share one key, also through a link that points at it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/File.h"
#include "platform/System.h"
#include "tests/TestSupport.h"

namespace {

using testsupport::CTempDir;
using testsupport::WriteFileBytes;

TEST(FileLockContract, LockThatMayNotWaitFailsAtOnceWhileAnotherThreadHoldsIt) {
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
  EXPECT_LT(dSeconds, 1.0) << "the default timeout is 10 seconds";
  // Free again, and shared with a lock this thread holds.
  CFileLock lock(strPath.c_str(), FALSE);
  EXPECT_NO_THROW(CFileLock again(strPath.c_str(), FALSE));
}

TEST(FileKeyContract, TwoNamesOfAFileStillToBeMadeShareOneKey) {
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
