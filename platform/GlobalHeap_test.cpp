#include "platform/GlobalHeap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define PELMORIC_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELMORIC_ASAN 1
#endif
#endif

namespace {

class GlobalHeapTest : public testing::Test {
 protected:
  void TearDown() override { GlobalTestReset(); }

  // A block of dwBytes holding the bytes 0, 1, 2, ... (mod 251).
  static HGLOBAL PatternBlock(DWORD dwBytes) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, dwBytes);
    EXPECT_NE(h, 0u);
    char* p = static_cast<char*>(GlobalLock(h));
    for (DWORD i = 0; i < dwBytes; ++i) p[i] = static_cast<char>(i % 251);
    GlobalUnlock(h);
    return h;
  }

  // TRUE when the block's first dwBytes are still the pattern of PatternBlock.
  static bool HoldsPattern(HGLOBAL h, DWORD dwBytes) {
    const char* p = static_cast<const char*>(GlobalLock(h));
    bool bSame = p != nullptr;
    for (DWORD i = 0; bSame && i < dwBytes; ++i) bSame = p[i] == static_cast<char>(i % 251);
    GlobalUnlock(h);
    return bSame;
  }
};

TEST_F(GlobalHeapTest, SizeIsExactlyWhatWasAsked) {
  DWORD dwLive = GlobalTestLiveBlocks();
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 10);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(GlobalSize(h), 10u);
  EXPECT_EQ(GlobalTestLiveBlocks(), dwLive + 1);
  // Growth may leave spare capacity behind the handle; the size never shows it.
  for (DWORD dwBytes : {11u, 12u, 1000u, 999u, 1u, 0u, 17u}) {
    SCOPED_TRACE(dwBytes);
    ASSERT_EQ(GlobalReAlloc(h, dwBytes, GMEM_MOVEABLE), h);
    EXPECT_EQ(GlobalSize(h), dwBytes);
  }
  GlobalFree(h);
  EXPECT_EQ(GlobalTestLiveBlocks(), dwLive);
}

TEST_F(GlobalHeapTest, EmptyBlockStillHasAnAddress) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_NE(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalUnlock(h), FALSE);
  GlobalFree(h);
}

TEST_F(GlobalHeapTest, ReallocationKeepsTheSmallerSize) {
  for (BOOL bMove : {FALSE, TRUE}) {
    SCOPED_TRACE(bMove ? "moving heap" : "ordinary heap");
    GlobalTestMoveBlocks(bMove);
    HGLOBAL h = PatternBlock(100);
    ASSERT_NE(GlobalReAlloc(h, 300, GMEM_MOVEABLE), 0u);
    EXPECT_TRUE(HoldsPattern(h, 100));
    ASSERT_NE(GlobalReAlloc(h, 30, GMEM_MOVEABLE), 0u);
    EXPECT_EQ(GlobalSize(h), 30u);
    EXPECT_TRUE(HoldsPattern(h, 30));
    // Growing again past the old capacity keeps the 30 bytes that survived the shrink.
    ASSERT_NE(GlobalReAlloc(h, 100000, GMEM_MOVEABLE), 0u);
    EXPECT_TRUE(HoldsPattern(h, 30));
    ASSERT_NE(GlobalReAlloc(h, 0, GMEM_MOVEABLE), 0u);
    EXPECT_EQ(GlobalSize(h), 0u);
    GlobalFree(h);
  }
}

TEST_F(GlobalHeapTest, LockCountAndUnlockResult) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 8);
  EXPECT_EQ(GlobalTestLockCount(h), 0u);
  void* p1 = GlobalLock(h);
  void* p2 = GlobalLock(h);
  EXPECT_NE(p1, nullptr);
  EXPECT_EQ(p1, p2);
  EXPECT_EQ(GlobalTestLockCount(h), 2u);
  EXPECT_NE(GlobalUnlock(h), FALSE);  // one lock remains
  EXPECT_EQ(GlobalTestLockCount(h), 1u);
  EXPECT_EQ(GlobalUnlock(h), FALSE);  // now fully unlocked
  EXPECT_EQ(GlobalTestLockCount(h), 0u);
  EXPECT_EQ(GlobalUnlock(h), FALSE);  // already unlocked: the count stays at zero
  EXPECT_EQ(GlobalTestLockCount(h), 0u);
  GlobalFree(h);
}

TEST_F(GlobalHeapTest, HandleZeroAndStaleHandles) {
  EXPECT_EQ(GlobalLock(0), nullptr);
  EXPECT_EQ(GlobalUnlock(0), FALSE);
  EXPECT_EQ(GlobalSize(0), 0u);
  EXPECT_EQ(GlobalReAlloc(0, 10, GMEM_MOVEABLE), 0u);
  EXPECT_EQ(GlobalFree(0), 0u);

  DWORD dwLive = GlobalTestLiveBlocks();
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4);
  GlobalFree(h);
  EXPECT_EQ(GlobalTestLiveBlocks(), dwLive);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalReAlloc(h, 10, GMEM_MOVEABLE), 0u);
  EXPECT_EQ(GlobalFree(h), 0u);  // a second free is ignored
  EXPECT_EQ(GlobalTestLiveBlocks(), dwLive);
}

TEST_F(GlobalHeapTest, MovingHeapMovesOnTheLastUnlock) {
  GlobalTestMoveBlocks(TRUE);
  HGLOBAL h = PatternBlock(64);
  void* p1 = GlobalLock(h);
  void* p2 = GlobalLock(h);
  EXPECT_EQ(p1, p2);
  GlobalUnlock(h);  // still locked once: it must stay where it is
  EXPECT_EQ(GlobalLock(h), p1);
  GlobalUnlock(h);
  GlobalUnlock(h);  // the count reaches zero: the block moves
  void* p3 = GlobalLock(h);
  EXPECT_NE(p3, p1);
  GlobalUnlock(h);
  EXPECT_TRUE(HoldsPattern(h, 64));
  GlobalFree(h);
}

TEST_F(GlobalHeapTest, MovingHeapMovesOnEveryReallocation) {
  GlobalTestMoveBlocks(TRUE);
  HGLOBAL h = PatternBlock(64);
  void* p1 = GlobalLock(h);
  // Same size and a smaller one: both still move, so a kept address is stale at once.
  ASSERT_EQ(GlobalReAlloc(h, 64, GMEM_MOVEABLE), h);
  void* p2 = GlobalLock(h);
  EXPECT_NE(p2, p1);
  ASSERT_EQ(GlobalReAlloc(h, 32, GMEM_MOVEABLE), h);
  void* p3 = GlobalLock(h);
  EXPECT_NE(p3, p2);
  EXPECT_EQ(GlobalTestLockCount(h), 3u);
  GlobalUnlock(h);
  GlobalUnlock(h);
  GlobalUnlock(h);
  EXPECT_TRUE(HoldsPattern(h, 32));
  GlobalFree(h);
}

#ifdef PELMORIC_ASAN
TEST_F(GlobalHeapTest, KeptAddressAfterAMoveIsCaught) {
  GlobalTestMoveBlocks(TRUE);
  HGLOBAL h = PatternBlock(64);
  volatile char* p = static_cast<char*>(GlobalLock(h));
  GlobalUnlock(h);
  EXPECT_DEATH(static_cast<void>(p[1]), "heap-use-after-free");
  GlobalFree(h);
}
#endif

TEST_F(GlobalHeapTest, RefuseOverASize) {
  GlobalTestRefuseOver(100);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 101), 0u);
  HGLOBAL h = PatternBlock(100);
  ASSERT_EQ(GlobalReAlloc(h, 50, GMEM_MOVEABLE), h);
  EXPECT_EQ(GlobalReAlloc(h, 101, GMEM_MOVEABLE), 0u);
  // The refused block is untouched and still usable.
  EXPECT_EQ(GlobalSize(h), 50u);
  EXPECT_TRUE(HoldsPattern(h, 50));
  EXPECT_EQ(GlobalReAlloc(h, 100, GMEM_MOVEABLE), h);
  GlobalTestReset();
  EXPECT_EQ(GlobalReAlloc(h, 101, GMEM_MOVEABLE), h);
  GlobalFree(h);
}

TEST_F(GlobalHeapTest, RefuseNextAfterGrants) {
  HGLOBAL h = PatternBlock(10);
  DWORD dwLive = GlobalTestLiveBlocks();
  // One request granted, then two refused (allocations and reallocations alike), then all.
  GlobalTestRefuseNext(2, 1);
  HGLOBAL h1 = GlobalAlloc(GMEM_MOVEABLE, 5);
  EXPECT_NE(h1, 0u);
  EXPECT_EQ(GlobalReAlloc(h, 20, GMEM_MOVEABLE), 0u);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 5), 0u);
  EXPECT_EQ(GlobalTestLiveBlocks(), dwLive + 1);
  EXPECT_EQ(GlobalSize(h), 10u);
  EXPECT_TRUE(HoldsPattern(h, 10));
  EXPECT_EQ(GlobalReAlloc(h, 20, GMEM_MOVEABLE), h);
  HGLOBAL h2 = GlobalAlloc(GMEM_MOVEABLE, 5);
  EXPECT_NE(h2, 0u);

  GlobalTestRefuseNext(1);  // no grant first
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 0), 0u);
  HGLOBAL h3 = GlobalAlloc(GMEM_MOVEABLE, 0);
  EXPECT_NE(h3, 0u);
  for (HGLOBAL hFree : {h, h1, h2, h3}) GlobalFree(hFree);
}

TEST_F(GlobalHeapTest, ResetEndsEverySetting) {
  GlobalTestMoveBlocks(TRUE);
  GlobalTestRefuseOver(1);
  GlobalTestRefuseNext(5);
  GlobalTestReset();
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 2);
  ASSERT_NE(h, 0u);
  void* p = GlobalLock(h);
  GlobalUnlock(h);
  EXPECT_EQ(GlobalLock(h), p);
  GlobalUnlock(h);
  GlobalFree(h);
}

// A borrowed block reads the caller's bytes where they are; whatever changes the block (a
// reallocation, larger or smaller, or a move of the moving heap) gives it a copy first, and
// neither that nor freeing it ever touches the caller's bytes.
TEST_F(GlobalHeapTest, BorrowedBlockReadsTheBytesInPlaceAndNeverChangesThem) {
  struct Row {
    const char* lpszName;
    BOOL bMoving;
    DWORD dwResize;  // 0xFFFFFFFF: none
  } rows[] = {
      {"read and freed", FALSE, 0xFFFFFFFF},
      {"grown", FALSE, 64},
      {"shrunk", FALSE, 3},
      {"cut to nothing", FALSE, 0},
      {"moved on unlock", TRUE, 0xFFFFFFFF},
      {"moved and grown", TRUE, 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszName);
    GlobalTestReset();
    GlobalTestMoveBlocks(row.bMoving);
    const std::string kBytes = "borrowed bytes";
    std::string strMine = kBytes;
    HGLOBAL h = GlobalAllocBorrowed(strMine.data(), static_cast<DWORD>(strMine.size()));
    ASSERT_NE(h, 0u);
    EXPECT_EQ(GlobalSize(h), kBytes.size());
    EXPECT_EQ(GlobalLock(h), static_cast<LPVOID>(&strMine[0]));
    GlobalUnlock(h);
    DWORD dwSize = static_cast<DWORD>(kBytes.size());
    if (row.dwResize != 0xFFFFFFFF) {
      ASSERT_EQ(GlobalReAlloc(h, row.dwResize, GMEM_MOVEABLE), h);
      dwSize = row.dwResize;
    }
    char* p = static_cast<char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    const DWORD dwKept = dwSize < kBytes.size() ? dwSize : static_cast<DWORD>(kBytes.size());
    EXPECT_EQ(std::string(p, dwKept), kBytes.substr(0, dwKept));
    if (row.bMoving || row.dwResize != 0xFFFFFFFF) {
      EXPECT_NE(p, &strMine[0]);
      if (dwSize > 0) p[0] = 'X';  // the block's own copy
    }
    GlobalUnlock(h);
    GlobalFree(h);
    EXPECT_EQ(strMine, kBytes);
    EXPECT_EQ(GlobalTestLiveBlocks(), 0u);
  }
}

// GlobalReleaseMemory hands the owner of borrowed bytes the range, cut to the block, and does
// nothing for a block of the heap's own storage, one without an owner, or a stale handle.
TEST_F(GlobalHeapTest, ReleaseMemoryReachesOnlyTheOwnerOfBorrowedBytes) {
  // Records what the heap asks of it; the heap deletes it with the borrowing.
  struct COwner : CBorrowedBytes {
    explicit COwner(std::vector<std::pair<size_t, size_t>>* pCalls) : m_pCalls(pCalls) {}
    void ReleaseMemory(size_t nFrom, size_t nCount) override {
      m_pCalls->emplace_back(nFrom, nCount);
    }
    std::vector<std::pair<size_t, size_t>>* m_pCalls;
  };
  const char kBytes[] = "0123456789";
  const struct {
    const char* lpszName;
    DWORD dwFrom;
    DWORD dwCount;
    bool bCalled;
    size_t nFrom;
    size_t nCount;
  } kRows[] = {
      {"inside", 2, 5, true, 2, 5},
      {"to the end", 0, 10, true, 0, 10},
      {"past the end is cut", 7, 100, true, 7, 3},
      {"from the end", 10, 1, false, 0, 0},
      {"from past the end", 11, 1, false, 0, 0},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.lpszName);
    std::vector<std::pair<size_t, size_t>> calls;
    HGLOBAL h = GlobalAllocBorrowed(kBytes, 10, new COwner(&calls));
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(GlobalIsBorrowed(h));
    GlobalReleaseMemory(h, row.dwFrom, row.dwCount);
    if (row.bCalled) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0], std::make_pair(row.nFrom, row.nCount));
    } else {
      EXPECT_TRUE(calls.empty());
    }
    EXPECT_EQ(GlobalLock(h), static_cast<LPCVOID>(kBytes));
    GlobalUnlock(h);
    // Once the block holds its own copy, the owner is gone and nothing is released.
    ASSERT_EQ(GlobalReAlloc(h, 4, GMEM_MOVEABLE), h);
    EXPECT_FALSE(GlobalIsBorrowed(h));
    calls.clear();
    GlobalReleaseMemory(h, 0, 4);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(h)), 4), "0123");
    GlobalUnlock(h);
    GlobalFree(h);
  }

  HGLOBAL hOwn = PatternBlock(300);
  EXPECT_FALSE(GlobalIsBorrowed(hOwn));
  GlobalReleaseMemory(hOwn, 0, 300);
  EXPECT_TRUE(HoldsPattern(hOwn, 300));
  HGLOBAL hNoOwner = GlobalAllocBorrowed(kBytes, 10);
  ASSERT_NE(hNoOwner, 0u);
  EXPECT_TRUE(GlobalIsBorrowed(hNoOwner));
  GlobalReleaseMemory(hNoOwner, 0, 10);
  EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(hNoOwner)), 10), "0123456789");
  GlobalUnlock(hNoOwner);
  GlobalFree(hNoOwner);
  GlobalFree(hOwn);
  EXPECT_FALSE(GlobalIsBorrowed(0));
  EXPECT_FALSE(GlobalIsBorrowed(hOwn));
  GlobalReleaseMemory(0, 0, 10);
  GlobalReleaseMemory(hOwn, 0, 10);
}

// A borrowed block is refused as an allocation of its size would be.
TEST_F(GlobalHeapTest, BorrowedBlockIsRefusedLikeAnAllocation) {
  const char kBytes[] = "0123456789";
  GlobalTestRefuseOver(5);
  EXPECT_EQ(GlobalAllocBorrowed(kBytes, 10), 0u);
  HGLOBAL h = GlobalAllocBorrowed(kBytes, 5);
  ASSERT_NE(h, 0u);
  // A growth that is refused leaves the block borrowing, as it was.
  EXPECT_EQ(GlobalReAlloc(h, 6, GMEM_MOVEABLE), 0u);
  EXPECT_EQ(GlobalLock(h), static_cast<LPCVOID>(kBytes));
  GlobalUnlock(h);
  GlobalFree(h);
}

TEST_F(GlobalHeapTest, HmemcpyAndLstrcmp) {
  char dest[4] = {'x', 'x', 'x', 'x'};
  hmemcpy(dest, "a\0\xE9", 3);
  EXPECT_EQ(std::string(dest, 4), std::string("a\0\xE9x", 4));
  hmemcpy(nullptr, nullptr, 0);

  EXPECT_EQ(lstrcmp("", ""), 0);
  EXPECT_EQ(lstrcmp("abc", "abc"), 0);
  EXPECT_NE(lstrcmp("abc", ""), 0);
  EXPECT_NE(lstrcmp("abc", "ABC"), 0);  // by code, no case folding
  EXPECT_LT(lstrcmp("abc", "abd"), 0);
  EXPECT_GT(lstrcmp("b", "a"), 0);
}

}  // namespace

namespace {

// Threads that allocate, grow, fill and free blocks at the same time: the heap's table grows
// under them, and no block may lose a byte or another thread's block.
TEST_F(GlobalHeapTest, ThreadsAllocatingAtOnceKeepTheirBlocksApart) {
  const DWORD dwLiveBefore = GlobalTestLiveBlocks();
  std::atomic<int> nBroken{0};
  std::vector<std::thread> vecThreads;
  for (int t = 0; t < 8; ++t) {
    vecThreads.emplace_back([t, &nBroken] {
      for (int nRound = 0; nRound < 200; ++nRound) {
        std::vector<HGLOBAL> vecBlocks;
        for (DWORD n = 1; n <= 20; ++n) {
          HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n);
          h = GlobalReAlloc(h, n * 100, GMEM_MOVEABLE);
          char* p = static_cast<char*>(GlobalLock(h));
          if (p == nullptr) {
            ++nBroken;
            continue;
          }
          std::memset(p, 'a' + t, n * 100);
          GlobalUnlock(h);
          vecBlocks.push_back(h);
        }
        for (HGLOBAL h : vecBlocks) {
          const char* p = static_cast<const char*>(GlobalLock(h));
          for (DWORD i = 0; p != nullptr && i < GlobalSize(h); ++i)
            if (p[i] != 'a' + t) ++nBroken;
          GlobalUnlock(h);
          GlobalFree(h);
        }
      }
    });
  }
  for (std::thread& thread : vecThreads) thread.join();
  EXPECT_EQ(nBroken, 0);
  EXPECT_EQ(GlobalTestLiveBlocks(), dwLiveBefore);
}

}  // namespace
