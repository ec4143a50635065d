#include "platform/FindByte.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const size_t kMB = size_t{1} << 20;

// Whatever the threads, the first find is memchr's: in the first megabyte, at a piece's edge,
// in front of a later one, or at the very end; none in a text without the byte.
TEST(FindByteTest, FindsWhatMemchrFinds) {
  struct Row {
    const char* lpszCase;
    size_t nFrom;  // where the searched range starts in the text
    size_t nLength;
    std::vector<size_t> vecAt;  // where the text holds the byte
  };
  const Row rows[] = {
      {"none in a long text", 0, 40 * kMB, {}},
      {"none in a long text that starts off a piece's edge", 3, 40 * kMB - 3, {}},
      {"at the start", 0, 40 * kMB, {0}},
      {"the last byte of the first megabyte", 0, 40 * kMB, {kMB - 1}},
      {"the first byte behind the first megabyte", 0, 40 * kMB, {kMB}},
      {"at a piece's edge far in", 5, 40 * kMB - 5, {17 * kMB}},
      {"the first of several, the later ones nearer a piece's start",
       0,
       40 * kMB,
       {30 * kMB + 7, 31 * kMB, 39 * kMB}},
      {"the last byte", 0, 40 * kMB, {40 * kMB - 1}},
      {"behind the range is not found", 0, 20 * kMB, {20 * kMB}},
      {"in front of the range is not found", 2 * kMB, 20 * kMB, {2 * kMB - 1}},
      {"a short text", 0, 100, {99}},
  };
  std::string strText(41 * kMB, 'a');
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszCase);
    for (size_t nAt : row.vecAt) strText[nAt] = '\n';
    const char* lpBegin = strText.data() + row.nFrom;
    const void* pExpected = std::memchr(lpBegin, '\n', row.nLength);
    EXPECT_EQ(FindByte(lpBegin, '\n', row.nLength), pExpected);
    for (size_t nAt : row.vecAt) strText[nAt] = 'a';
  }
}

}  // namespace
