#include "buffer/OutputBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/EveryHeapTest.h"
#include "tests/TestSupport.h"

using testsupport::CTempDir;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

CString Str(const std::string& s) { return CString(s.data(), static_cast<int>(s.size())); }

// A source holding exactly s, locked with the cursor at 0.
void Fill(CSourceBuffer& buffer, const std::string& s) {
  ASSERT_EQ(buffer.Allocate(static_cast<DWORD>(s.size())), TRUE);
  ASSERT_NE(buffer.Lock(), nullptr);
  ASSERT_EQ(buffer.AppendText(Str(s)), TRUE);
  buffer.Rewind();
}

// One step of building an output: text written at its cursor, or a range kept from the source.
struct Step {
  std::string strWrite;  // written when not empty
  DWORD dwFrom;          // else: the source's range [dwFrom, dwTo)
  DWORD dwTo;
};

class OutputBufferTest : public CEveryHeapTest {};
INSTANTIATE_EVERY_HEAP(OutputBufferTest);

// The text is every written run and kept range in order, whatever the output's first allocation,
// and a kept range stays a range: the output's own block holds only what was written.
TEST_P(OutputBufferTest, TextIsTheWrittenRunsAndKeptRangesInOrder) {
  const std::string kSource = "head\r\n//%%RaRuz:CFoo%%\r\nold\r\n//%%EndRaRuz:CFoo%%\r\ntail";
  struct Row {
    const char* lpszName;
    DWORD dwFirstAllocation;
    std::vector<Step> steps;
    std::string strExpected;
  } rows[] = {
      {"nothing", 0, {}, ""},
      {"ranges only", 10, {{"", 0, 6}, {"", 50, 54}}, "head\r\ntail"},
      {"written only", 10, {{"//%%RaRuz:CFoo%%\r\n", 0, 0}}, "//%%RaRuz:CFoo%%\r\n"},
      {"a section rewritten",
       10,
       {{"", 0, 6}, {"//%%RaRuz:X%%\r\n", 0, 0}, {"new\r\n", 0, 0}, {"", 50, 54}},
       "head\r\n//%%RaRuz:X%%\r\nnew\r\ntail"},
      {"written between ranges",
       10,
       {{"<", 0, 0}, {"", 0, 4}, {"|", 0, 0}, {"", 0, 0}, {"", 50, 52}, {">>", 0, 0}},
       "<head|ta>>"},
      {"two ranges side by side", 0, {{"", 0, 2}, {"", 2, 6}}, "head\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszName);
    CSourceBuffer source;
    Fill(source, kSource);
    COutputBuffer output;
    ASSERT_EQ(output.Allocate(row.dwFirstAllocation), TRUE);
    output.Lock();
    std::string strWritten;
    for (const Step& step : row.steps) {
      if (!step.strWrite.empty()) {
        ASSERT_EQ(output.AppendText(Str(step.strWrite)), TRUE);
        strWritten += step.strWrite;
      } else {
        ASSERT_EQ(source.CopyRange(output, step.dwFrom, step.dwTo), TRUE);
        EXPECT_EQ(source.GetOffset(), step.dwTo);
      }
    }
    EXPECT_EQ(output.GetOffset(), strWritten.size());
    // The unwritten rest of a first allocation is cut, as the operations cut it.
    if (output.GetSize() > output.GetOffset()) {
      ASSERT_EQ(output.Allocate(output.GetOffset()), TRUE);
    }
    EXPECT_EQ(output.GetTextLength(), row.strExpected.size());
    std::string strText = "kept: ";
    output.AppendTextTo(strText);
    EXPECT_EQ(strText, "kept: " + row.strExpected);
    CSourceBuffer same;
    Fill(same, row.strExpected);
    EXPECT_EQ(output.SameText(same), TRUE);
    // Moving every block on unlock must not change what the output refers to.
    source.Unlock();
    same.Unlock();
    output.Unlock();
    EXPECT_EQ(output.SameText(same), TRUE);
    EXPECT_EQ(source.IsLocked(), FALSE);
    EXPECT_EQ(same.IsLocked(), FALSE);
  }
}

// Ranges of two sources in any order, forwards and backwards, near and far apart (offsets of
// one to four bytes' worth), and enough of them to fill many blocks of the output's record of
// them: the text, its length, a comparison and a save all see every piece where it was put.
TEST_P(OutputBufferTest, ManyPiecesOfTwoSourcesInAnyOrder) {
  std::string strA, strB;
  for (int i = 0; i < 3 * 1024 * 1024; ++i) strA += static_cast<char>('a' + i % 23);
  for (int i = 0; i < 1000; ++i) strB += static_cast<char>('A' + i % 19);
  struct Keep {
    int nSource;  // 0: write strWrite; 1: a range of A; 2: a range of B
    DWORD dwFrom;
    DWORD dwTo;
    std::string strWrite;
  };
  struct Row {
    const char* lpszName;
    std::vector<Keep> keeps;
    int nRepeat;  // the keeps again and again, each time a little further on in A
  } rows[] = {
      {"one source, backwards and forwards", {{1, 50, 60, ""}, {1, 0, 5, ""}, {1, 5, 9, ""}}, 1},
      {"far apart",
       {{1, 3000000, 3000010, ""},
        {1, 1, 2, ""},
        {1, 2000000, 2000001, ""},
        {1, 20000, 20003, ""},
        {1, 3145727, 3145728, ""}},
       1},
      {"sources in turn", {{1, 7, 9, ""}, {2, 990, 1000, ""}, {1, 9, 11, ""}, {2, 0, 1, ""}}, 1},
      {"written between", {{0, 0, 0, "<"}, {1, 0, 3, ""}, {0, 0, 0, ">"}, {2, 3, 6, ""}}, 1},
      {"empty ranges between", {{1, 5, 5, ""}, {1, 0, 4, ""}, {2, 7, 7, ""}, {1, 4, 6, ""}}, 1},
      {"many short sections", {{1, 0, 300, ""}}, 20000},
      {"many of both, written between", {{1, 0, 40, ""}, {0, 0, 0, "\r\n"}, {2, 10, 30, ""}}, 5000},
  };
  CTempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszName);
    CSourceBuffer a, b;
    Fill(a, strA);
    Fill(b, strB);
    COutputBuffer output;
    ASSERT_EQ(output.Allocate(0), TRUE);
    output.Lock();
    std::string strExpected;
    for (int n = 0; n < row.nRepeat; ++n) {
      const DWORD dwOn = static_cast<DWORD>(n) * 97;  // a step that leaves gaps and overlaps
      for (const Keep& keep : row.keeps) {
        if (keep.nSource == 0) {
          ASSERT_EQ(output.AppendText(Str(keep.strWrite)), TRUE);
          strExpected += keep.strWrite;
          continue;
        }
        CSourceBuffer& source = keep.nSource == 1 ? a : b;
        const std::string& strSource = keep.nSource == 1 ? strA : strB;
        const DWORD dwShift = keep.nSource == 1 && row.nRepeat > 1 ? dwOn : 0;
        ASSERT_EQ(source.CopyRange(output, keep.dwFrom + dwShift, keep.dwTo + dwShift), TRUE);
        strExpected += strSource.substr(keep.dwFrom + dwShift, keep.dwTo - keep.dwFrom);
      }
    }
    EXPECT_EQ(output.GetTextLength(), strExpected.size());
    std::string strText;
    output.AppendTextTo(strText);
    EXPECT_EQ(strText, strExpected);
    CSourceBuffer same;
    Fill(same, strExpected);
    EXPECT_EQ(output.SameText(same), TRUE);
    // One byte changed in the middle of the text, and one at its very end.
    for (size_t nAt : {strExpected.size() / 2, strExpected.size() - 1}) {
      std::string strOther = strExpected;
      strOther[nAt] = '#';
      CSourceBuffer other;
      Fill(other, strOther);
      EXPECT_EQ(output.SameText(other), FALSE) << "changed at " << nAt;
    }
    const std::string strPath = dir / "out.h";
    output.SaveTextToFile(strPath.c_str());
    EXPECT_EQ(ReadFileBytes(strPath), strExpected);
  }
}

// SameText finds a difference in a kept range, in a written run and in the length, and takes
// a range kept from the very text it is compared with, in its own place, as equal.
TEST_P(OutputBufferTest, SameTextComparesEveryPiece) {
  const std::string kOld = "head\r\n//%%RaRuz:CFoo%%\r\nold\r\n//%%EndRaRuz:CFoo%%\r\ntail";
  CSourceBuffer oldText;
  Fill(oldText, kOld);
  COutputBuffer output;
  ASSERT_EQ(output.Allocate(10), TRUE);
  output.Lock();
  ASSERT_EQ(oldText.CopyRange(output, 0, 24), TRUE);
  ASSERT_EQ(output.AppendText("old\r\n"), TRUE);
  ASSERT_EQ(oldText.CopyRange(output, 29, 0xFFFFFFFF), TRUE);
  ASSERT_EQ(output.Allocate(output.GetOffset()), TRUE);
  EXPECT_EQ(output.SameText(oldText), TRUE);
  struct Row {
    const char* lpszName;
    std::string strOther;
    BOOL bSame;
  } rows[] = {
      {"equal", kOld, TRUE},
      {"a kept byte differs", "Head" + kOld.substr(4), FALSE},
      {"a written byte differs", kOld.substr(0, 24) + "olD" + kOld.substr(27), FALSE},
      {"the last byte differs", kOld.substr(0, kOld.size() - 1) + "L", FALSE},
      {"one byte longer", kOld + "\n", FALSE},
      {"one byte shorter", kOld.substr(0, kOld.size() - 1), FALSE},
      {"empty", "", FALSE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszName);
    CSourceBuffer other;
    Fill(other, row.strOther);
    EXPECT_EQ(output.SameText(other), row.bSame);
  }
}

// CopyRanges does what CopyRange does for each range in turn, into either kind of destination:
// the same text, the same result, the source's cursor at the end of the last range copied, and
// it stops at the first range CopyRange refuses.
TEST_P(OutputBufferTest, CopyRangesIsCopyRangeForEach) {
  const std::string kSource = "0123456789abcdef";
  struct Row {
    const char* lpszName;
    std::vector<DWORD> bounds;
    BOOL bResult;
    std::string strText;
    DWORD dwCursor;
  } rows[] = {
      {"none", {}, TRUE, "", 0},
      {"in order, apart", {1, 3, 5, 6, 10, 16}, TRUE, "125abcdef", 16},
      {"backwards, empty, side by side", {8, 9, 0, 2, 4, 4, 2, 4}, TRUE, "80123", 4},
      {"to the end given as 0xFFFFFFFF, then more", {14, 0xFFFFFFFF, 0, 1}, TRUE, "ef0", 1},
      {"one beyond the source stops the rest", {0, 2, 15, 17, 3, 4}, FALSE, "01", 2},
      {"one out of order stops the rest", {0, 2, 3, 4, 6, 5, 7, 8}, FALSE, "013", 4},
      {"the first refused", {9, 8, 0, 1}, FALSE, "", 0},
  };
  for (const Row& row : rows) {
    for (bool bKeeps : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.lpszName << (bKeeps ? ", kept" : ", copied"));
      CSourceBuffer source;
      Fill(source, kSource);
      COutputBuffer kept;
      CSourceBuffer copied;
      CSourceBuffer& dest = bKeeps ? static_cast<CSourceBuffer&>(kept) : copied;
      ASSERT_EQ(dest.Allocate(0), TRUE);
      dest.Lock();
      ASSERT_EQ(dest.AppendText("<"), TRUE);
      EXPECT_EQ(source.CopyRanges(dest, row.bounds.data(), row.bounds.size() / 2), row.bResult);
      EXPECT_EQ(source.GetOffset(), row.dwCursor);
      std::string strText;
      if (bKeeps) {
        kept.AppendTextTo(strText);
      } else {
        strText.assign(copied.GetCurrent() - copied.GetOffset(), copied.GetOffset());
      }
      EXPECT_EQ(strText, "<" + row.strText);
    }
  }
}

// A range CopyRange refuses is not kept; Free forgets the kept ranges.
// A visit that gives back what it read hands over the same bytes in the same order, a kept
// range a megabyte of its buffer at a time, and the buffers read the same afterwards (a mapped
// file's pages come back; Windows reads files, and nothing goes there).
TEST(OutputBufferFileTest, VisitGivingBackHandsOverTheSameText) {
  CTempDir dir;
  std::string strFile;
  for (int i = 0; strFile.size() < (3u << 20); ++i)
    strFile += "line " + std::to_string(i) + " of the file\r\n";
  WriteFileBytes(dir / "big.h", strFile);
  CSourceBuffer source;
  ASSERT_EQ(source.LoadFromFile((dir / "big.h").c_str()), TRUE);
  ASSERT_NE(source.Lock(), nullptr);
  COutputBuffer output;
  ASSERT_EQ(output.Allocate(0), TRUE);
  ASSERT_NE(output.Lock(), nullptr);
  const DWORD dwSize = source.GetSize();
  ASSERT_EQ(source.CopyRange(output, 0, 7), TRUE);
  ASSERT_EQ(output.AppendText("written"), TRUE);
  ASSERT_EQ(source.CopyRange(output, 100, dwSize - 100), TRUE);
  ASSERT_EQ(source.CopyRange(output, 3, 2u << 20), TRUE);
  std::string strVisited, strGivingBack;
  std::vector<DWORD> vecCounts;
  ASSERT_EQ(output.VisitText([&](const char* lp, DWORD dw) {
    strVisited.append(lp, dw);
    return true;
  }),
            TRUE);
  ASSERT_EQ(output.VisitTextGivingBack([&](const char* lp, DWORD dw) {
    strGivingBack.append(lp, dw);
    vecCounts.push_back(dw);
    return true;
  }),
            TRUE);
  EXPECT_TRUE(strGivingBack == strVisited);
  EXPECT_EQ(strVisited, strFile.substr(0, 7) + "written" + strFile.substr(100, dwSize - 200) +
                            strFile.substr(3, (2u << 20) - 3));
  for (DWORD dw : vecCounts) EXPECT_LE(dw, 1u << 20);
  EXPECT_TRUE(std::string(static_cast<const char*>(source.Lock()), dwSize) == strFile);
  // A visit stopped by its function stops there.
  int nCalls = 0;
  EXPECT_EQ(output.VisitTextGivingBack([&](const char*, DWORD) { return ++nCalls < 2; }), FALSE);
  EXPECT_EQ(nCalls, 2);
}

TEST(OutputBufferRefusalTest, ARefusedRangeIsNotKept) {
  CSourceBuffer source;
  Fill(source, "abcdef");
  COutputBuffer output;
  ASSERT_EQ(output.Allocate(0), TRUE);
  output.Lock();
  ASSERT_EQ(source.CopyRange(output, 0, 3), TRUE);
  ASSERT_EQ(source.CopyRange(output, 7, 8), FALSE);  // beyond the source
  ASSERT_EQ(source.CopyRange(output, 4, 2), FALSE);  // out of order
  std::string strText;
  output.AppendTextTo(strText);
  EXPECT_EQ(strText, "abc");
  output.Free();
  EXPECT_EQ(output.GetTextLength(), 0u);
}

// Saving writes the whole text: large ranges, and enough small pieces to fill the staging
// block several times over.
TEST(OutputBufferFileTest, SaveWritesTheWholeText) {
  CTempDir dir;
  std::string strSource;
  for (int i = 0; i < 300000; ++i) strSource += static_cast<char>('a' + i % 26);
  CSourceBuffer source;
  Fill(source, strSource);
  COutputBuffer output;
  ASSERT_EQ(output.Allocate(0), TRUE);
  output.Lock();
  std::string strExpected;
  ASSERT_EQ(source.CopyRange(output, 0, 100000), TRUE);
  strExpected += strSource.substr(0, 100000);
  for (DWORD i = 0; i < 2000; ++i) {
    const std::string strLine = "line " + std::to_string(i) + "\r\n";
    ASSERT_EQ(output.AppendText(Str(strLine)), TRUE);
    ASSERT_EQ(source.CopyRange(output, 100000 + i * 50, 100000 + i * 50 + 37), TRUE);
    strExpected += strLine + strSource.substr(100000 + i * 50, 37);
  }
  ASSERT_EQ(source.CopyRange(output, 200000, 0xFFFFFFFF), TRUE);
  strExpected += strSource.substr(200000);
  ASSERT_EQ(output.AppendText("end"), TRUE);
  strExpected += "end";
  const std::string strPath = dir / "out.h";
  WriteFileBytes(strPath, "old text");
  output.SaveTextToFile(strPath.c_str());
  EXPECT_EQ(ReadFileBytes(strPath), strExpected);
  EXPECT_EQ(output.IsLocked(), TRUE);
  EXPECT_EQ(source.IsLocked(), TRUE);
}

}  // namespace
