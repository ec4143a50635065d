/*
 * Exercises CGlobalBlock against a heap whose test hooks count live blocks and locks, refuse
 * allocations and move blocks. The fixture records the live-block count before a test and compares
 * it afterwards, so a leaked block fails a test whose own checks passed. Tests of Free and the
 * destructor use a subclass that counts calls to its Unlock override, which shows whether the
 * release went through virtual dispatch.
 */
#include "buffer/GlobalBlock.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Kept outside the object so that it can still be read once the probe is destroyed; SetUp zeroes
// it before each test.
int g_nProbeUnlocks = 0;

// Counts the calls that reach the Unlock override.
class CProbeBlock : public CGlobalBlock {
 public:
  BOOL Unlock() override {
    ++g_nProbeUnlocks;
    return CGlobalBlock::Unlock();
  }
};

class GlobalBlockTest : public testing::Test {
 protected:
  void SetUp() override {
    g_nProbeUnlocks = 0;
    // A baseline, so blocks already alive before the test do not count against it.
    m_dwLive = GlobalTestLiveBlocks();
  }
  void TearDown() override {
    GlobalTestReset();
    // Every block of a test is gone with its objects.
    EXPECT_EQ(GlobalTestLiveBlocks(), m_dwLive);
  }
  DWORD m_dwLive = 0;
};

void ExpectEmpty(const CGlobalBlock& block) {
  EXPECT_EQ(block.GetSize(), 0u);
  EXPECT_EQ(block.GetHandle(), 0u);
  EXPECT_EQ(block.IsLocked(), FALSE);
}

TEST_F(GlobalBlockTest, EmptyObject) {
  CGlobalBlock block;
  ExpectEmpty(block);
  // The lock flag decides this result, not the missing handle: compare the next test, where Unlock
  // gives TRUE without a block.
  EXPECT_EQ(block.Unlock(), FALSE);
  EXPECT_EQ(block.IsLocked(), FALSE);
  EXPECT_EQ(block.Free(), TRUE);
  ExpectEmpty(block);
  EXPECT_EQ(GlobalTestLiveBlocks(), m_dwLive);
}

TEST_F(GlobalBlockTest, LockWithoutABlockSetsTheFlagAndGivesNull) {
  CGlobalBlock block;
  EXPECT_EQ(block.Lock(), nullptr);
  EXPECT_EQ(block.IsLocked(), TRUE);
  // The heap's unlock of handle 0 gives 0, which reads as "fully unlocked".
  EXPECT_EQ(block.Unlock(), TRUE);
  EXPECT_EQ(block.IsLocked(), FALSE);
}

TEST_F(GlobalBlockTest, SizedConstructor) {
  {
    CGlobalBlock block(12);
    EXPECT_NE(block.GetHandle(), 0u);
    EXPECT_EQ(block.GetSize(), 12u);
    EXPECT_EQ(block.IsLocked(), FALSE);
    EXPECT_EQ(GlobalSize(block.GetHandle()), 12u);
  }
  // Set just before the constructor, so that the refusal meets its GlobalAlloc; the handle stays 0
  // and the size is not assigned.
  GlobalTestRefuseNext(1);
  CGlobalBlock refused(12);
  ExpectEmpty(refused);
}

TEST_F(GlobalBlockTest, AllocateFreshThenResizeKeepsTheSmallerSize) {
  // The handle and contents must survive a resize on either heap. The address need not, so each
  // comparison locks again instead of reusing an earlier pointer.
  for (BOOL bMove : {FALSE, TRUE}) {
    SCOPED_TRACE(bMove ? "moving heap" : "ordinary heap");
    GlobalTestMoveBlocks(bMove);
    CGlobalBlock block;
    ASSERT_EQ(block.Allocate(6), TRUE);
    HGLOBAL h = block.GetHandle();
    EXPECT_NE(h, 0u);
    EXPECT_EQ(block.GetSize(), 6u);
    std::memcpy(block.Lock(), "abcdef", 6);
    EXPECT_EQ(block.Unlock(), TRUE);

    // Growing from 6 to 100 bytes promises only the first 6, so no more are compared.
    ASSERT_EQ(block.Allocate(100), TRUE);
    EXPECT_EQ(block.GetHandle(), h);  // the same block, resized
    EXPECT_EQ(block.GetSize(), 100u);
    EXPECT_EQ(std::memcmp(block.Lock(), "abcdef", 6), 0);
    block.Unlock();

    ASSERT_EQ(block.Allocate(3), TRUE);
    EXPECT_EQ(block.GetSize(), 3u);
    EXPECT_EQ(GlobalSize(block.GetHandle()), 3u);
    EXPECT_EQ(std::memcmp(block.Lock(), "abc", 3), 0);
    block.Unlock();

    // Size 0 does not mean empty: the object still owns a block, and only the handle tells the two
    // apart.
    ASSERT_EQ(block.Allocate(0), TRUE);
    EXPECT_EQ(block.GetSize(), 0u);
    EXPECT_NE(block.GetHandle(), 0u);
    EXPECT_EQ(GlobalTestLockCount(block.GetHandle()), 0u);
  }
}

TEST_F(GlobalBlockTest, AllocateOfZeroOnAnEmptyObjectGivesABlock) {
  CGlobalBlock block;
  ASSERT_EQ(block.Allocate(0), TRUE);
  EXPECT_NE(block.GetHandle(), 0u);
  EXPECT_EQ(block.GetSize(), 0u);
}

TEST_F(GlobalBlockTest, AllocateNeitherReadsNorChangesTheLockFlag) {
  CGlobalBlock block(4);
  block.Lock();
  ASSERT_EQ(block.Allocate(8), TRUE);
  EXPECT_EQ(block.IsLocked(), TRUE);
  // TRUE shows that the resize kept the one heap lock: the count goes from 1 to 0 here.
  EXPECT_EQ(block.Unlock(), TRUE);
  EXPECT_EQ(GlobalTestLockCount(block.GetHandle()), 0u);
}

TEST_F(GlobalBlockTest, RefusedAllocateKeepsHandleSizeAndContents) {
  CGlobalBlock empty;
  GlobalTestRefuseNext(1);
  EXPECT_EQ(empty.Allocate(5), FALSE);
  ExpectEmpty(empty);

  CGlobalBlock block(4);
  std::memcpy(block.Lock(), "wxyz", 4);
  block.Unlock();
  HGLOBAL h = block.GetHandle();
  // Against a size of 4 these shrink, keep and grow the block, all through GlobalReAlloc; the
  // empty object above took the GlobalAlloc path.
  for (DWORD dwBytes : {2u, 4u, 4000u}) {
    SCOPED_TRACE(dwBytes);
    GlobalTestRefuseNext(1);
    EXPECT_EQ(block.Allocate(dwBytes), FALSE);
    EXPECT_EQ(block.GetHandle(), h);
    EXPECT_EQ(block.GetSize(), 4u);
    EXPECT_EQ(GlobalSize(h), 4u);
    EXPECT_EQ(std::memcmp(block.Lock(), "wxyz", 4), 0);
    block.Unlock();
  }
}

TEST_F(GlobalBlockTest, LockAndUnlock) {
  CGlobalBlock block(4);
  HGLOBAL h = block.GetHandle();
  EXPECT_NE(block.Lock(), nullptr);
  EXPECT_EQ(block.IsLocked(), TRUE);
  EXPECT_EQ(GlobalTestLockCount(h), 1u);
  EXPECT_EQ(block.Unlock(), TRUE);
  EXPECT_EQ(block.IsLocked(), FALSE);
  EXPECT_EQ(GlobalTestLockCount(h), 0u);
  EXPECT_EQ(block.Unlock(), FALSE);  // not locked: no heap call
  EXPECT_EQ(GlobalTestLockCount(h), 0u);
}

TEST_F(GlobalBlockTest, TwoLocksThenOneUnlockGivesFalse) {
  CGlobalBlock block(4);
  HGLOBAL h = block.GetHandle();
  LPVOID p = block.Lock();
  EXPECT_EQ(block.Lock(), p);
  EXPECT_EQ(GlobalTestLockCount(h), 2u);
  EXPECT_EQ(block.Unlock(), FALSE);
  EXPECT_EQ(block.IsLocked(), FALSE);
  EXPECT_EQ(GlobalTestLockCount(h), 1u);
  // The flag is clear, so the remaining heap lock is no longer this object's to release.
  EXPECT_EQ(block.Unlock(), FALSE);
  EXPECT_EQ(GlobalTestLockCount(h), 1u);
  // Released through the handle, as the object no longer will. The raw heap call gives 0 when the
  // count reaches 0, the case CGlobalBlock::Unlock turns into TRUE.
  EXPECT_EQ(GlobalUnlock(h), FALSE);
  EXPECT_EQ(GlobalTestLockCount(h), 0u);
}

TEST_F(GlobalBlockTest, FreeOnALockedObjectUnlocksThroughTheOverride) {
  CProbeBlock block;
  ASSERT_EQ(block.Allocate(4), TRUE);
  block.Lock();
  EXPECT_EQ(block.Free(), TRUE);
  EXPECT_EQ(g_nProbeUnlocks, 1);
  EXPECT_EQ(block.GetHandle(), 0u);
  EXPECT_EQ(block.IsLocked(), FALSE);
  // Checked while the object still exists, so the release is Free's work and not the destructor's.
  EXPECT_EQ(GlobalTestLiveBlocks(), m_dwLive);
}

TEST_F(GlobalBlockTest, FreeOnAnUnlockedObjectCallsNoUnlock) {
  CProbeBlock block;
  ASSERT_EQ(block.Allocate(4), TRUE);
  EXPECT_EQ(block.Free(), TRUE);
  EXPECT_EQ(g_nProbeUnlocks, 0);
  EXPECT_EQ(block.GetHandle(), 0u);
  EXPECT_EQ(block.Free(), TRUE);  // a second Free is harmless
  EXPECT_EQ(GlobalTestLiveBlocks(), m_dwLive);
}

TEST_F(GlobalBlockTest, DestructorOfALockedBlockReleasesItWithoutTheOverride) {
  {
    CProbeBlock block;
    ASSERT_EQ(block.Allocate(4), TRUE);
    block.Lock();
    EXPECT_EQ(GlobalTestLiveBlocks(), m_dwLive + 1);
  }
  // Read after the inner scope has run the destructor, whose qualified call to the base Unlock
  // bypasses the override.
  EXPECT_EQ(g_nProbeUnlocks, 0);
  EXPECT_EQ(GlobalTestLiveBlocks(), m_dwLive);
}

}  // namespace
