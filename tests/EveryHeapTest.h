// A test fixture for code that works on movable blocks: every test of a suite derived from it
// runs on an ordinary heap and on one that moves a block on every unlock and every
// reallocation, so that an address kept across either is caught (by AddressSanitizer, or by a
// cursor check). Each test must leave as many blocks held as it found.
#pragma once

#include <gtest/gtest.h>

#include "platform/GlobalHeap.h"

class CEveryHeapTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    m_dwLive = GlobalTestLiveBlocks();
    GlobalTestMoveBlocks(GetParam() ? TRUE : FALSE);
  }
  void TearDown() override {
    GlobalTestReset();
    EXPECT_EQ(GlobalTestLiveBlocks(), m_dwLive);
  }
  DWORD m_dwLive = 0;
};

// Runs the suite on both heaps, naming the runs OrdinaryHeap and MovingHeap.
#define INSTANTIATE_EVERY_HEAP(Suite)                                           \
  INSTANTIATE_TEST_SUITE_P(Heaps, Suite, testing::Bool(),                       \
                           [](const testing::TestParamInfo<bool>& info) {       \
                             return info.param ? "MovingHeap" : "OrdinaryHeap"; \
                           })
