#include "platform/UnifiedDiff.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// n numbered lines "lineK" + strEol, from nFirst on.
std::string Lines(int nFirst, int nCount, const std::string& strEol = "\n") {
  std::string s;
  for (int i = nFirst; i < nFirst + nCount; ++i) s += "line" + std::to_string(i) + strEol;
  return s;
}

std::string Repeat(const std::string& strLine, int nCount) {
  std::string s;
  for (int i = 0; i < nCount; ++i) s += strLine;
  return s;
}

// What PrintUnifiedDiff prints for parts, and whether it succeeded.
std::string Printed(const CDiffParts& parts, BOOL bNewFile) {
  CString strError;
  testing::internal::CaptureStdout();
  BOOL bOk = PrintUnifiedDiff("dir/Foo.h", bNewFile, parts, strError);
  std::string strOut = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(bOk) << strError.str();
  return strOut;
}

}  // namespace

// The diff of the trimmed middles is byte for byte the diff of the whole texts, line numbers
// of the whole files included, and leaves out what the change does not reach.
TEST(UnifiedDiff, TrimmedMiddlesGiveTheDiffOfTheWholeTexts) {
  const std::string kHead = Lines(1, 40), kTail = Lines(100, 40);
  const std::string kCrLfHead = Lines(1, 40, "\r\n"), kCrLfTail = Lines(100, 40, "\r\n");
  struct Row {
    const char* lpszName;
    std::string strOld, strNew;
    BOOL bNewFile;
    bool bTrimsHead;  // the head's shared lines are left out (and counted)
  };
  const Row kRows[] = {
      {"a change in the middle", kHead + "old\n" + kTail, kHead + "new\n" + kTail, FALSE, true},
      {"the first line changed", "first\n" + kTail, "First\n" + kTail, FALSE, false},
      {"the last line changed", kHead + "last\n", kHead + "Last\n", FALSE, true},
      {"no line end at the end, old side", kHead + "old\nend", kHead + "new\nend\n", FALSE, true},
      {"no line end at the end, new side", kHead + "old\nend\n", kHead + "new\nend", FALSE, true},
      {"no line end at the end, both", kHead + "old", kHead + "new", FALSE, true},
      {"the same last line, without line end", kHead + "old\n" + kTail + "end",
       kHead + "new\n" + kTail + "end", FALSE, true},
      {"CR LF text", kCrLfHead + "old\r\n" + kCrLfTail, kCrLfHead + "new\r\n" + kCrLfTail, FALSE,
       true},
      {"a CR LF line becomes LF", kCrLfHead + "x\r\n" + kCrLfTail, kCrLfHead + "x\n" + kCrLfTail,
       FALSE, true},
      {"two changes closer than twice the context", kHead + "a\n" + Lines(50, 5) + "b\n" + kTail,
       kHead + "A\n" + Lines(50, 5) + "B\n" + kTail, FALSE, true},
      {"two changes just apart", kHead + "a\n" + Lines(50, 7) + "b\n" + kTail,
       kHead + "A\n" + Lines(50, 7) + "B\n" + kTail, FALSE, true},
      {"a new file", "", kHead, TRUE, false},
      {"identical texts", kHead + kTail, kHead + kTail, FALSE, true},
      {"lines added at the end", kHead, kHead + Lines(200, 3), FALSE, true},
      {"lines removed at the end", kHead + Lines(200, 3), kHead, FALSE, true},
      {"lines added at the start", kTail, Lines(200, 3) + kTail, FALSE, false},
      {"everything removed", kHead, "", FALSE, false},
      {"a line inserted in a run of equal lines", kHead + Repeat("x\n", 20) + kTail,
       kHead + Repeat("x\n", 21) + kTail, FALSE, true},
      {"a run of equal lines grows at its end", kHead + Repeat("x\n", 20),
       kHead + Repeat("x\n", 23), FALSE, true},
      {"a line removed from equal lines", Repeat("x\n", 30) + "y\n" + Repeat("x\n", 30),
       Repeat("x\n", 29) + "y\n" + Repeat("x\n", 30), FALSE, true},
      {"a change whose line shares bytes with the tail", kHead + "abc\n" + kTail,
       kHead + "ab\nc\n" + kTail, FALSE, true},
      {"a line split by a new line end", kHead + "line50\n" + kTail, kHead + "line5\n0\n" + kTail,
       FALSE, true},
      {"lines that repeat the head's last ones", kHead + kTail, kHead + Lines(38, 3) + kTail, FALSE,
       true},
      {"a shifted block", kHead + Lines(60, 10) + Lines(80, 10) + kTail,
       kHead + Lines(80, 10) + Lines(60, 10) + kTail, FALSE, true},
  };
  // Each row also with every middle, however small, in a temporary copy where the system
  // keeps one; a copy reads the same when it is printed again.
  for (const Row& row : kRows) {
    for (const unsigned long long qwCopyFrom : {kDiffCopyFrom, 0ull}) {
      SCOPED_TRACE(std::string(row.lpszName) + (qwCopyFrom == 0 ? ", in copies" : ""));
      CDiffParts whole;
      whole.strOld = row.strOld;
      whole.strNew = row.strNew;
      CDiffParts trimmed;
      TrimForDiff(row.strOld, row.strNew, trimmed, qwCopyFrom);
      const std::string strWhole = Printed(whole, row.bNewFile);
      EXPECT_EQ(Printed(trimmed, row.bNewFile), strWhole);
      if (qwCopyFrom == 0) {
        EXPECT_EQ(Printed(trimmed, row.bNewFile), strWhole);
      } else {
        EXPECT_TRUE(trimmed.oldCopy == nullptr && trimmed.newCopy == nullptr);
      }
      EXPECT_EQ(trimmed.qwHeadLines > 0, row.bTrimsHead) << trimmed.qwHeadLines;
      EXPECT_LT(trimmed.strOld.size() + trimmed.strNew.size(),
                row.strOld.size() + row.strNew.size() + 1);
      // A middle in a copy is not held in memory as well.
      if (trimmed.oldCopy != nullptr) {
        EXPECT_EQ(trimmed.strOld, "");
      }
      if (trimmed.newCopy != nullptr) {
        EXPECT_EQ(trimmed.strNew, "");
      }
      EXPECT_FALSE(trimmed.bOldOnDisk);
      EXPECT_TRUE(trimmed.strError.IsEmpty());
    }
  }
}

// The old middle is copied a megabyte of the old text at a time, each part told once it is
// copied, so that the caller can give back what held it: the parts cover the middle, in order.
TEST(UnifiedDiff, OldMiddleCopiedInParts) {
  const size_t kMB = size_t{1} << 20;
  std::string strOld = "head\n";
  for (int i = 0; strOld.size() < 3 * kMB; ++i) strOld += "line " + std::to_string(i) + "\n";
  strOld += "tail\n";
  const std::string strNew = "head\nnew\ntail\n";
  CDiffParts whole;
  TrimForDiff(strOld, strNew, whole);
  // The same whether the middle is held in memory or goes to a temporary copy.
  for (const unsigned long long qwCopyFrom : {kDiffCopyFrom, 0ull}) {
    SCOPED_TRACE(qwCopyFrom == 0 ? "in a copy" : "in memory");
    std::vector<std::pair<unsigned long long, size_t>> vecParts;
    CDiffParts parts;
    ASSERT_TRUE(TrimForDiff(
        strOld.data(), strOld.size(), strNew.size(),
        [&](const std::function<bool(const char*, DWORD)>& fn) {
          return fn(strNew.data(), static_cast<DWORD>(strNew.size()));
        },
        parts,
        [&](unsigned long long qwFrom, size_t nCount) { vecParts.emplace_back(qwFrom, nCount); },
        qwCopyFrom));
    if (parts.oldCopy == nullptr) {
      EXPECT_EQ(parts.strOld, whole.strOld);
      EXPECT_EQ(parts.strNew, whole.strNew);
    }
    EXPECT_EQ(Printed(parts, FALSE), Printed(whole, FALSE));
    ASSERT_EQ(vecParts.size(), 4u);
    unsigned long long qwAt = 0;
    for (size_t i = 0; i < vecParts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(vecParts[i].first, qwAt);
      qwAt += vecParts[i].second;
      if (i + 1 < vecParts.size()) {
        EXPECT_EQ(qwAt % kMB, 0u);
      }
    }
    EXPECT_EQ(qwAt, strOld.size());
  }
}

// The middles are read from the new text's pieces as they come, without the whole text.
TEST(UnifiedDiff, TrimmedMiddlesFromPieces) {
  const std::string strOld = Lines(1, 100) + "old\n" + Lines(200, 100);
  const std::string strNew = Lines(1, 100) + "new\nmore\n" + Lines(200, 100);
  for (size_t nPiece : {size_t{1}, size_t{7}, size_t{4096}, strNew.size()}) {
    SCOPED_TRACE(nPiece);
    CDiffParts fromPieces, fromWhole;
    ASSERT_TRUE(TrimForDiff(
        strOld.data(), strOld.size(), strNew.size(),
        [&](const std::function<bool(const char*, DWORD)>& fn) {
          for (size_t n = 0; n < strNew.size(); n += nPiece)
            if (!fn(strNew.data() + n, static_cast<DWORD>(std::min(nPiece, strNew.size() - n))))
              return false;
          return true;
        },
        fromPieces));
    TrimForDiff(strOld, strNew, fromWhole);
    EXPECT_EQ(fromPieces.qwHeadLines, fromWhole.qwHeadLines);
    EXPECT_EQ(fromPieces.strOld, fromWhole.strOld);
    EXPECT_EQ(fromPieces.strNew, fromWhole.strNew);
    // The shared lines beyond those kept around the change are left out on both sides.
    EXPECT_EQ(fromWhole.qwHeadLines, 95u);
    EXPECT_EQ(fromWhole.strOld, Lines(96, 5) + "old\n" + Lines(200, 5));
    EXPECT_EQ(fromWhole.strNew, Lines(96, 5) + "new\nmore\n" + Lines(200, 5));
  }
  // A visit that fails fails the trimming.
  CDiffParts parts;
  EXPECT_FALSE(TrimForDiff(
      strOld.data(), strOld.size(), strNew.size(),
      [](const std::function<bool(const char*, DWORD)>&) { return false; }, parts));
}
