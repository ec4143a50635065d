#include "platform/FindByte.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/GlobalHeap.h"
#include "tests/TestSupport.h"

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

// A mapped view whose memory was given back is a text given back (Windows maps no file: none is);
// a search over it, a step at a time, finds what memchr finds, and whatever it gave back reads
// the same afterwards. Memory of the process's own is never a text given back.
TEST(FindByteTest, ATextGivenBackIsSearchedAsAnyOther) {
  testsupport::CTempDir dir;
  const std::string strPath = dir / "big.h";
  std::string strText(12 * kMB + 5, 'a');
  for (size_t nAt : {3 * kMB + 1, kGivenBackStep * 4, 12 * kMB + 4}) strText[nAt] = '\n';
  testsupport::WriteFileBytes(strPath, strText);
  CFile file(strPath.c_str(), CFile::modeRead | CFile::typeBinary);
  DWORD dwLength = 0;
  CBorrowedBytes* pOwner = nullptr;
  const char* lpView = file.MapWhole(dwLength, pOwner);
  file.Close();
  EXPECT_EQ(IsGivenBack(strText.data()), FALSE);
  if (lpView == nullptr) {
    // Read instead (Windows): nothing to give back.
    EXPECT_EQ(FindByte(strText.data(), '\n', strText.size()), strText.data() + 3 * kMB + 1);
    return;
  }
  ASSERT_EQ(dwLength, strText.size());
  HGLOBAL h = GlobalAllocBorrowed(lpView, dwLength, pOwner);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(IsGivenBack(lpView), FALSE) << "nothing given back yet";
  GlobalReleaseMemory(h, 0, dwLength);
  EXPECT_EQ(IsGivenBack(lpView), TRUE);
  EXPECT_EQ(IsGivenBack(lpView + dwLength - 1), TRUE);
  const struct {
    const char* lpszCase;
    size_t nFrom;
    size_t nLength;
  } rows[] = {
      {"the first, several steps in", 0, strText.size()},
      {"a later one, from behind the first", 3 * kMB + 2, strText.size() - 3 * kMB - 2},
      {"the last byte", kGivenBackStep * 4 + 1, strText.size() - kGivenBackStep * 4 - 1},
      {"none in the range", 3 * kMB + 2, kGivenBackStep * 4 - 3 * kMB - 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.lpszCase);
    const char* lpExpected =
        static_cast<const char*>(std::memchr(strText.data() + row.nFrom, '\n', row.nLength));
    const char* lpFound = FindByte(lpView + row.nFrom, '\n', row.nLength);
    EXPECT_EQ(lpExpected == nullptr ? -1 : lpExpected - strText.data(),
              lpFound == nullptr ? -1 : lpFound - lpView);
  }
  GiveBackPassed(lpView + 100, dwLength - 100);
  EXPECT_EQ(std::memcmp(lpView, strText.data(), dwLength), 0);
  GlobalFree(h);
  EXPECT_EQ(IsGivenBack(lpView), FALSE) << "the view has ended";
}

}  // namespace
