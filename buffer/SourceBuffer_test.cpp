#include "buffer/SourceBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/EveryHeapTest.h"

namespace {

// A buffer whose base address the tests can see.
class CTestBuffer : public CSourceBuffer {
 public:
  LPSTR Base() const { return m_lpBase; }
};

// The cursor invariants: while locked the cursor address is the current block address plus the
// offset and the buffer holds one heap lock; while unlocked all three fields are zero.
void ExpectCursorValid(const CTestBuffer& buffer) {
  HGLOBAL h = buffer.GetHandle();
  if (buffer.IsLocked()) {
    ASSERT_NE(h, 0u);
    EXPECT_NE(buffer.Base(), nullptr);
    EXPECT_EQ(buffer.GetCurrent(), buffer.Base() + buffer.GetOffset());
    EXPECT_LE(buffer.GetOffset(), buffer.GetSize());
    EXPECT_EQ(GlobalTestLockCount(h), 1u);
    // A second lock neither moves the block nor, once released, changes the count: the base
    // must be where the block is now, not where it was before a move.
    EXPECT_EQ(GlobalLock(h), static_cast<LPVOID>(buffer.Base()));
    GlobalUnlock(h);
  } else {
    EXPECT_EQ(buffer.GetCurrent(), nullptr);
    EXPECT_EQ(buffer.Base(), nullptr);
    EXPECT_EQ(buffer.GetOffset(), 0u);
    EXPECT_EQ(GlobalTestLockCount(h), 0u);
  }
}

#define EXPECT_CURSOR_VALID(buffer)    \
  do {                                 \
    SCOPED_TRACE("cursor invariants"); \
    ExpectCursorValid(buffer);         \
  } while (0)

// The block's bytes, read without moving the cursor.
std::string Text(const CTestBuffer& buffer) {
  if (buffer.GetHandle() == 0) return std::string();
  if (buffer.IsLocked()) return std::string(buffer.Base(), buffer.GetSize());
  const char* p = static_cast<const char*>(GlobalLock(buffer.GetHandle()));
  std::string s(p, buffer.GetSize());
  GlobalUnlock(buffer.GetHandle());
  return s;
}

CString Str(const std::string& s) { return CString(s.data(), static_cast<int>(s.size())); }

// Gives buffer exactly the bytes of s, locked with the cursor at dwOffset.
void Fill(CTestBuffer& buffer, const std::string& s, DWORD dwOffset = 0) {
  ASSERT_EQ(buffer.Allocate(static_cast<DWORD>(s.size())), TRUE);
  ASSERT_NE(buffer.Lock(), nullptr);
  ASSERT_EQ(buffer.AppendText(Str(s)), TRUE);
  ASSERT_EQ(buffer.GetSize(), s.size());
  ASSERT_EQ(buffer.Seek(dwOffset), TRUE);
}

class SourceBufferTest : public CEveryHeapTest {};
INSTANTIATE_EVERY_HEAP(SourceBufferTest);

TEST_P(SourceBufferTest, NewBuffer) {
  CTestBuffer buffer;
  EXPECT_CURSOR_VALID(buffer);
  EXPECT_EQ(buffer.GetSize(), 0u);
  EXPECT_EQ(buffer.GetHandle(), 0u);
  EXPECT_EQ(buffer.Seek(0), FALSE);
  EXPECT_EQ(buffer.Lock(), nullptr);
  EXPECT_EQ(buffer.IsLocked(), FALSE);
  buffer.Rewind();
  EXPECT_EQ(buffer.Unlock(), FALSE);
  EXPECT_CURSOR_VALID(buffer);
  // Searches on a buffer that is not locked find nothing and touch nothing.
  EXPECT_EQ(buffer.FindLineEnd(), FALSE);
  EXPECT_EQ(buffer.FindPairBackward("\r\n"), FALSE);
  EXPECT_EQ(buffer.FindText("a"), FALSE);
  EXPECT_EQ(buffer.Free(), TRUE);
  EXPECT_CURSOR_VALID(buffer);
}

TEST_P(SourceBufferTest, LockKeepsTheCursorOfALockedBuffer) {
  CTestBuffer buffer;
  Fill(buffer, "0123456789", 5);
  LPSTR lpBase = buffer.Base();
  EXPECT_EQ(buffer.Lock(), lpBase);
  EXPECT_EQ(buffer.GetOffset(), 5u);
  EXPECT_CURSOR_VALID(buffer);
  EXPECT_EQ(buffer.Unlock(), TRUE);
  EXPECT_CURSOR_VALID(buffer);
  EXPECT_EQ(buffer.Unlock(), FALSE);
  EXPECT_NE(buffer.Lock(), nullptr);
  EXPECT_EQ(buffer.GetOffset(), 0u);
  EXPECT_CURSOR_VALID(buffer);
  EXPECT_EQ(Text(buffer), "0123456789");
}

TEST_P(SourceBufferTest, SeekAndRewind) {
  CTestBuffer buffer;
  Fill(buffer, "abcdef");
  EXPECT_EQ(buffer.Seek(4), TRUE);
  EXPECT_EQ(*buffer.GetCurrent(), 'e');
  EXPECT_CURSOR_VALID(buffer);
  EXPECT_EQ(buffer.Seek(6), TRUE);  // the end itself is a cursor position
  EXPECT_CURSOR_VALID(buffer);
  buffer.Rewind();
  EXPECT_EQ(buffer.GetOffset(), 0u);
  EXPECT_CURSOR_VALID(buffer);
  buffer.Unlock();
  EXPECT_EQ(buffer.Seek(3), FALSE);
  buffer.Rewind();
  EXPECT_CURSOR_VALID(buffer);
}

// Allocate on a locked, an unlocked and an empty buffer, granted and refused: a locked buffer
// keeps its cursor when the block grows, and is left unlocked at 0 when the heap refuses.
TEST_P(SourceBufferTest, Allocate) {
  struct Row {
    const char* lpszName;
    std::string text;  // empty: a buffer without a block
    bool bLocked;
    DWORD dwCursor;
    bool bRefuse;
    DWORD dwBytes;
    BOOL bResult;
    bool bLockedAfter;
    DWORD dwCursorAfter;
    DWORD dwSizeAfter;
  };
  const Row rows[] = {
      {"locked, grown", "0123456789", true, 7, false, 1000, TRUE, true, 7, 1000},
      {"unlocked, grown", "0123456789", false, 0, false, 15, TRUE, false, 0, 15},
      {"locked, refused", "0123456789", true, 7, true, 1000, FALSE, false, 0, 10},
      {"unlocked, refused", "0123456789", false, 0, true, 1000, FALSE, false, 0, 10},
      {"empty, refused", "", false, 0, true, 4, FALSE, false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszName);
    CTestBuffer buffer;
    if (!row.text.empty()) {
      Fill(buffer, row.text, row.dwCursor);
      if (!row.bLocked) buffer.Unlock();
    }
    HGLOBAL h = buffer.GetHandle();
    if (row.bRefuse) GlobalTestRefuseNext(1);
    EXPECT_EQ(buffer.Allocate(row.dwBytes), row.bResult);
    GlobalTestReset();
    EXPECT_EQ(buffer.IsLocked(), row.bLockedAfter ? TRUE : FALSE);
    EXPECT_EQ(buffer.GetOffset(), row.dwCursorAfter);
    EXPECT_EQ(buffer.GetSize(), row.dwSizeAfter);
    if (row.bRefuse) {
      EXPECT_EQ(buffer.GetHandle(), h);  // the old block stays, or none
    }
    EXPECT_EQ(Text(buffer).substr(0, row.text.size()), row.text);
    if (row.bLockedAfter) {
      EXPECT_EQ(*buffer.GetCurrent(), row.text[row.dwCursor]);
    }
    EXPECT_CURSOR_VALID(buffer);
  }
}

TEST_P(SourceBufferTest, FreeOnALockedBufferClearsTheCursor) {
  CTestBuffer buffer;
  Fill(buffer, "abc", 2);
  EXPECT_EQ(buffer.Free(), TRUE);
  EXPECT_EQ(buffer.GetHandle(), 0u);
  EXPECT_EQ(buffer.IsLocked(), FALSE);
  EXPECT_CURSOR_VALID(buffer);
  EXPECT_EQ(GlobalTestLiveBlocks(), m_dwLive);
}

// A freed buffer kept its old size, so Reserve let a copy through into a block that was gone.
TEST_P(SourceBufferTest, CopyIntoAFreedBufferIsRefused) {
  CTestBuffer source, dest;
  Fill(source, "abcdef", 0);
  Fill(dest, "0123456789", 0);
  dest.Free();
  EXPECT_EQ(dest.GetSize(), 0u);
  EXPECT_EQ(source.CopyRange(dest, 0, 3), TRUE);  // a fresh block, as for an empty buffer
  EXPECT_EQ(dest.GetSize(), 3u);
  dest.Lock();
  EXPECT_EQ(std::string(dest.GetCurrent(), 3), "abc");
  EXPECT_CURSOR_VALID(dest);
}

TEST_P(SourceBufferTest, DestructorOfALockedBufferReleasesTheBlock) {
  {
    CTestBuffer buffer;
    Fill(buffer, "abc", 1);
  }
  EXPECT_EQ(GlobalTestLiveBlocks(), m_dwLive);
}

struct SearchRow {
  std::string text;
  DWORD dwStart;
  std::string pattern;  // the pair, or the text searched for
  BOOL bFound;
  DWORD dwCursor;  // after the search
};

std::ostream& operator<<(std::ostream& os, const SearchRow& row) {
  return os << "text \"" << row.text << "\" from " << row.dwStart << " pattern \"" << row.pattern
            << "\"";
}

TEST_P(SourceBufferTest, FindPairAndFindLineEnd) {
  const std::string kCrLf = "\r\n";
  const SearchRow rows[] = {
      {"", 0, kCrLf, FALSE, 0},
      {"\r", 0, kCrLf, FALSE, 0},
      {"\r", 1, kCrLf, FALSE, 1},
      {"ab\r\n", 0, kCrLf, TRUE, 2},
      {"ab\r\n", 2, kCrLf, TRUE, 2},   // a hit is found again until the caller steps past it
      {"ab\r\n", 3, kCrLf, FALSE, 3},  // no pair fits from here: the cursor stays
      {"ab\r\n", 4, kCrLf, FALSE, 4},
      {"abc", 0, kCrLf, FALSE, 2},  // a miss leaves the cursor at size - 1
      {"abc", 2, kCrLf, FALSE, 2},
      {"\r\n", 0, kCrLf, TRUE, 0},
      {"a\r\r\n", 0, kCrLf, TRUE, 2},
      {"\r\r", 0, kCrLf, FALSE, 1},
      {"\n\r", 0, kCrLf, FALSE, 1},
      {"\r\nx\r\n", 1, kCrLf, TRUE, 3},
      {"x\ry\r\n", 0, kCrLf, TRUE, 3},
      {std::string("a\0\xE9"
                   "b",
                   4),
       0, std::string("\0\xE9", 2), TRUE, 1},
      {"xAB", 0, "ab", FALSE, 2},  // exact comparison
      {"abab", 1, "ab", TRUE, 2},
  };
  for (const SearchRow& row : rows) {
    SCOPED_TRACE(row);
    for (bool bLineEnd : {false, true}) {
      if (bLineEnd && row.pattern != kCrLf) continue;
      SCOPED_TRACE(bLineEnd ? "FindLineEnd" : "FindPair");
      CTestBuffer buffer;
      Fill(buffer, row.text, row.dwStart);
      BOOL bFound = bLineEnd ? buffer.FindLineEnd() : buffer.FindPair(row.pattern.data());
      EXPECT_EQ(bFound, row.bFound);
      EXPECT_EQ(buffer.GetOffset(), row.dwCursor);
      EXPECT_CURSOR_VALID(buffer);
    }
  }
}

TEST_P(SourceBufferTest, FindPairBackward) {
  const std::string kCrLf = "\r\n";
  const SearchRow rows[] = {
      {"", 0, kCrLf, FALSE, 0},
      {"\n", 1, kCrLf, FALSE, 1},  // fewer than 2 bytes: the cursor stays
      {"ab\r\n", 3, kCrLf, TRUE, 2},
      {"ab\r\n", 1, kCrLf, FALSE, 0},  // a miss leaves the cursor at 0
      {"ab\r\n", 0, kCrLf, FALSE, 0},
      {"ab\r\n", 2, kCrLf, FALSE, 0},  // the byte at the cursor is the pair's second byte
      {"ab\r\n", 4, kCrLf, TRUE, 2},   // from the very end the last byte is the first examined
      {"\r\nab\r\n", 3, kCrLf, TRUE, 0},
      {"\r\nab", 1, kCrLf, TRUE, 0},
      {"\r\n\r\n", 3, kCrLf, TRUE, 2},
      {"aAb", 2, "ab", FALSE, 0},  // exact comparison
      {std::string("\0\xE9z", 3), 2, std::string("\0\xE9", 2), TRUE, 0},
  };
  for (const SearchRow& row : rows) {
    SCOPED_TRACE(row);
    CTestBuffer buffer;
    Fill(buffer, row.text, row.dwStart);
    EXPECT_EQ(buffer.FindPairBackward(row.pattern.data()), row.bFound);
    EXPECT_EQ(buffer.GetOffset(), row.dwCursor);
    EXPECT_CURSOR_VALID(buffer);
  }
}

TEST_P(SourceBufferTest, FindText) {
  const std::string kMarker = "//%%RaRuz:CFoo%%";
  const SearchRow rows[] = {
      // Searches that do not start leave the cursor where it was.
      {"abc", 1, "", FALSE, 1},
      {"ab", 0, "abc", FALSE, 0},
      {"ab", 1, "ab", FALSE, 1},  // cannot start at or after the cursor
      {"xab", 2, "b", TRUE, 2},
      {"xab", 3, "b", FALSE, 3},
      // Hits: the cursor stands on the first byte of the match.
      {"abc", 0, "abc", TRUE, 0},
      {"xabc", 0, "abc", TRUE, 1},  // a match may end at the end of the text
      {"xab", 0, "ab", TRUE, 1},
      {"aab", 0, "ab", TRUE, 1},  // every position is examined, also right after a near-miss
      {"aaab", 0, "aab", TRUE, 1},
      {"abcab", 1, "ab", TRUE, 3},
      {"/" + kMarker + "\r\n", 0, kMarker, TRUE, 1},  // a marker behind a third slash
      {"xabc", 0, "aBC", TRUE, 1},
      {"aZ", 0, "az", TRUE, 0},
      {"az", 0, "aZ", TRUE, 0},
      {"//%%raruz:cfoo%%Locked", 0, kMarker, TRUE, 0},
      {std::string("a\0b", 3), 0, std::string("\0B", 2), TRUE, 1},
      {std::string("a\0b", 3), 0, std::string("a\0b", 3), TRUE, 0},
      // Misses: the cursor stands at last + 1, last being the last position a match could start.
      {"xabc", 0, "Abc", FALSE, 2},  // the first byte is compared exactly
      {"Cfoo", 0, "cfoo", FALSE, 1},
      {"abc", 0, "x", FALSE, 3},
      {"abab", 0, "abX", FALSE, 2},
      {"xxab", 0, "abc", FALSE, 2},
      {"x\xE9", 0, "x\xC9", FALSE, 1},  // bytes over 127 are not folded
      {"a[", 0, "a{", FALSE, 1},        // nor are '[' and '{', 32 apart like 'A' and 'a'
      {"a@", 0, "a`", FALSE, 1},
      {"//%%RaRuz:CFooBar%%", 0, kMarker, FALSE, 4},
      {"//%%RaRuz:CFo", 0, kMarker, FALSE, 0},
  };
  for (const SearchRow& row : rows) {
    SCOPED_TRACE(row);
    CTestBuffer buffer;
    Fill(buffer, row.text, row.dwStart);
    EXPECT_EQ(buffer.FindText(Str(row.pattern)), row.bFound);
    EXPECT_EQ(buffer.GetOffset(), row.dwCursor);
    EXPECT_CURSOR_VALID(buffer);
  }
}

// The search FindText made before it filtered many positions at once, kept as the reference:
// memchr for the first byte after the first that is rare in source and not a letter, then the
// whole comparison, stepping one byte past a miss. Returns the match or npos; *pCursor is where
// FindText leaves the cursor.
size_t ReferenceFindText(const std::string& strIn, size_t nFrom, const std::string& strText,
                         size_t* pCursor) {
  *pCursor = nFrom;
  if (strText.empty() || strText.size() > strIn.size()) return std::string::npos;
  const size_t nLast = strIn.size() - strText.size();
  if (nFrom > nLast) return std::string::npos;
  size_t nAnchor = 0;
  for (size_t i = 1; i < strText.size() && nAnchor == 0; ++i) {
    unsigned char c = static_cast<unsigned char>(strText[i]);
    bool bLetter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    bool bRare = c >= 0x80 || (c < 0x20 && c != '\t' && c != '\r' && c != '\n') ||
                 (c != 0 && std::strchr("%@$`~^\\?!|#&", c) != nullptr);
    if (!bLetter && bRare) nAnchor = i;
  }
  auto Fold = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; };
  for (size_t n = nFrom; n <= nLast; ++n) {
    const void* p = std::memchr(strIn.data() + n + nAnchor, strText[nAnchor], nLast - n + 1);
    if (p == nullptr) break;
    n = static_cast<size_t>(static_cast<const char*>(p) - strIn.data()) - nAnchor;
    bool bMatch = strIn[n] == strText[0];
    for (size_t i = 1; bMatch && i < strText.size(); ++i)
      bMatch = Fold(strIn[n + i]) == Fold(strText[i]);
    if (bMatch) return *pCursor = n;
  }
  *pCursor = nLast + 1;
  return std::string::npos;
}

// FindText finds exactly what the reference finds, and leaves the cursor where it does, on text
// made of marker fragments (where candidates come one or two bytes apart), on lone CRs, and on
// random text over a small alphabet where near-misses and matches are frequent.
TEST(FindTextTest, FindsWhatTheReferenceFinds) {
  const std::vector<std::string> kPatterns = {"//%%RaRuz:CFoo%%",
                                              "//%%EndRaRuz:CFoo%%",
                                              "//%%RaRuz:",
                                              "//%%RaRuz:%%",
                                              "\r\n",
                                              "%",
                                              "ab",
                                              "aB%",
                                              "/%/",
                                              "abcdefghijklmnopqrstuvwxyz"};
  std::vector<std::string> vecTexts;
  auto Repeat = [](const std::string& strPiece, size_t nBytes) {
    std::string s;
    while (s.size() < nBytes) s += strPiece;
    return s.substr(0, nBytes);
  };
  for (const char* lpszPiece : {"/%", "//%%", "//%%RaRuz:CFo\r\n", "\r", "/:x%"})
    vecTexts.push_back(Repeat(lpszPiece, 5000));
  // The same with a match near the end, and one at the very end.
  vecTexts.push_back(Repeat("/%", 4999) + "//%%rAruZ:cfOO%%x");
  vecTexts.push_back(Repeat("//%%", 6001) + "//%%EndRaRuz:CFoo%%");
  uint32_t nSeed = 12345;
  auto Next = [&nSeed]() { return (nSeed = nSeed * 1103515245u + 12345u) >> 16; };
  const std::string kAlphabet = "/%:RraAbBuzZEndCFo\r\n";
  for (int nText = 0; nText < 40; ++nText) {
    std::string s;
    size_t nBytes = Next() % 3000;
    while (s.size() < nBytes) {
      // Mostly single bytes, now and then a whole or cut-off pattern.
      if (Next() % 8 == 0) {
        const std::string& strPattern = kPatterns[Next() % kPatterns.size()];
        s += strPattern.substr(0, Next() % (strPattern.size() + 1));
      } else {
        s += kAlphabet[Next() % kAlphabet.size()];
      }
    }
    vecTexts.push_back(s);
  }
  int nMatches = 0;
  for (size_t nText = 0; nText < vecTexts.size(); ++nText) {
    const std::string& strIn = vecTexts[nText];
    for (const std::string& strPattern : kPatterns) {
      SCOPED_TRACE(testing::Message() << "text " << nText << ", pattern " << strPattern);
      CTestBuffer buffer;
      Fill(buffer, strIn);
      // Every match from the start on, as the copying primitives walk a file, and from a few
      // starting points.
      size_t nFrom = 0;
      for (;;) {
        size_t nCursor;
        size_t nExpected = ReferenceFindText(strIn, nFrom, strPattern, &nCursor);
        ASSERT_EQ(buffer.Seek(static_cast<DWORD>(nFrom)), TRUE);
        ASSERT_EQ(buffer.FindText(Str(strPattern)), nExpected != std::string::npos ? TRUE : FALSE)
            << "from " << nFrom;
        ASSERT_EQ(buffer.GetOffset(), nCursor) << "from " << nFrom;
        if (nExpected == std::string::npos) break;
        ++nMatches;
        nFrom = nExpected + 1 + Next() % 3;
        if (nFrom > strIn.size()) break;
      }
      buffer.Free();
    }
  }
  EXPECT_GT(nMatches, 1000);  // the texts hold matches, not only near-misses
}

// Every byte of a sixteen-byte marker decides: with any one of them changed it is not found,
// wherever it stands relative to the sixteen positions filtered at once, both where the text
// around it is ordinary (one memchr hit at a time) and where it is made of marker fragments
// (filtered sixteen positions at a time); the real marker behind it is found exactly.
TEST(FindTextTest, EveryByteOfASixteenByteMarkerIsCompared) {
  const std::string kMarker = "//%%RaRuz:CFoo%%";
  ASSERT_EQ(kMarker.size(), 16u);
  struct FillerRow {
    const char* lpszName;
    std::string strPiece;
  } fillers[] = {{"ordinary text", "int m_nCount;\r\n"}, {"marker fragments", "/%"}};
  for (const FillerRow& filler : fillers) {
    auto Filler = [&](size_t nBytes) {
      std::string s;
      while (s.size() < nBytes) s += filler.strPiece;
      return s.substr(0, nBytes);
    };
    for (size_t nShift = 0; nShift < 32; ++nShift) {
      for (size_t nChanged = 0; nChanged < kMarker.size(); ++nChanged) {
        for (char chInstead : {'x', '#'}) {
          SCOPED_TRACE(testing::Message() << filler.lpszName << ", shifted by " << nShift
                                          << ", byte " << nChanged << " made " << chInstead);
          std::string strMiss = kMarker;
          strMiss[nChanged] = chInstead;
          const std::string strHead = Filler(100 + nShift) + strMiss;
          const std::string strIn = strHead + Filler(70 + nShift) + kMarker + Filler(20);
          CTestBuffer buffer;
          Fill(buffer, strIn);
          ASSERT_EQ(buffer.FindText(Str(kMarker)), TRUE);
          EXPECT_EQ(buffer.GetOffset(), strIn.size() - 20 - kMarker.size());
          buffer.Free();
          CTestBuffer miss;
          Fill(miss, strHead + Filler(20));
          EXPECT_EQ(miss.FindText(Str(kMarker)), FALSE);
          EXPECT_EQ(miss.GetOffset(), strHead.size() + 20 - kMarker.size() + 1);
        }
      }
    }
  }
}

// Many marker lines of other names that fail on one byte, then on another: the marker between
// and behind them is found as the reference finds it, in either letter case, and in the end
// marker's longer text too.
TEST(FindTextTest, MarkerLinesOfOtherNamesDoNotHideTheMarker) {
  auto Lines = [](const std::string& strLine, int nCount) {
    std::string s;
    for (int i = 0; i < nCount; ++i) s += strLine + "\r\n";
    return s;
  };
  const std::string strIn = Lines("//%%RaRuz:CFaX%%", 500) + "//%%rARUZ:cfAB%%\r\n" +
                            Lines("//%%RaRuz:CXab%%", 500) + "//%%RaRuz:CFab%%Locked\r\n" +
                            Lines("//%%EndRaRuz:CFaX%%", 300) + Lines("//%%RaRuz:CFab%", 300) +
                            "//%%EndRaRuz:CFab%%\r\n" + Lines("//%%RaRuz:CFaX%%", 40) +
                            "//%%RaRuz:CFab%%";
  for (const std::string strPattern : {"//%%RaRuz:CFab%%", "//%%EndRaRuz:CFab%%"}) {
    SCOPED_TRACE(strPattern);
    CTestBuffer buffer;
    Fill(buffer, strIn);
    size_t nFrom = 0, nMatches = 0;
    for (;;) {
      size_t nCursor;
      size_t nExpected = ReferenceFindText(strIn, nFrom, strPattern, &nCursor);
      ASSERT_EQ(buffer.FindText(Str(strPattern)), nExpected != std::string::npos ? TRUE : FALSE)
          << "from " << nFrom;
      ASSERT_EQ(buffer.GetOffset(), nCursor) << "from " << nFrom;
      if (nExpected == std::string::npos) break;
      ++nMatches;
      nFrom = nExpected + 1;
      ASSERT_EQ(buffer.Seek(static_cast<DWORD>(nFrom)), TRUE);
    }
    EXPECT_EQ(nMatches, strPattern[4] == 'R' ? 3u : 1u);
  }
}

TEST_P(SourceBufferTest, CopyRangeOfTheWholeSourceIntoALockedDest) {
  CTestBuffer source;
  Fill(source, std::string("ab\0\xE9\r\n", 6), 2);
  CTestBuffer dest;
  Fill(dest, "XY", 2);
  ASSERT_EQ(source.CopyRange(dest, 0, 0xFFFFFFFF), TRUE);
  EXPECT_EQ(source.GetOffset(), 6u);
  EXPECT_EQ(dest.GetOffset(), 8u);
  EXPECT_EQ(dest.GetSize(), 8u);  // grown to exactly the end of the copy
  EXPECT_EQ(Text(dest), std::string("XYab\0\xE9\r\n", 8));
  EXPECT_CURSOR_VALID(source);
  EXPECT_CURSOR_VALID(dest);
}

TEST_P(SourceBufferTest, CopyRangeInsideTheDestKeepsItsSize) {
  CTestBuffer source;
  Fill(source, "abcdef");
  CTestBuffer dest;
  Fill(dest, "0123456789", 2);
  HGLOBAL h = dest.GetHandle();
  LPSTR lpBase = dest.Base();
  ASSERT_EQ(source.CopyRange(dest, 1, 4), TRUE);
  EXPECT_EQ(Text(dest), "01bcd56789");
  EXPECT_EQ(dest.GetSize(), 10u);
  EXPECT_EQ(dest.GetOffset(), 5u);
  EXPECT_EQ(source.GetOffset(), 4u);
  // No reallocation: even a heap that moves on every one left the block in place.
  EXPECT_EQ(dest.GetHandle(), h);
  EXPECT_EQ(dest.Base(), lpBase);
  EXPECT_CURSOR_VALID(source);
  EXPECT_CURSOR_VALID(dest);
}

TEST_P(SourceBufferTest, CopyRangeFromEqualToCopiesNothing) {
  CTestBuffer source;
  Fill(source, "abcdef");
  CTestBuffer dest;
  Fill(dest, "XY", 1);
  ASSERT_EQ(source.CopyRange(dest, 3, 3), TRUE);
  EXPECT_EQ(source.GetOffset(), 3u);
  EXPECT_EQ(dest.GetOffset(), 1u);
  EXPECT_EQ(Text(dest), "XY");
  EXPECT_CURSOR_VALID(source);
  EXPECT_CURSOR_VALID(dest);
}

TEST_P(SourceBufferTest, CopyRangeIntoAnUnlockedDestWritesAtZeroAndUnlocksAgain) {
  CTestBuffer source;
  Fill(source, "abcdef");
  struct Row {
    const char* lpszName;
    std::string dest;  // empty: a buffer with no block
    bool bHasBlock;
    std::string expected;
  };
  const Row rows[] = {
      {"no block", "", false, "cde"},
      {"smaller", "XY", true, "cde"},
      {"larger", "0123456789", true, "cde3456789"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszName);
    CTestBuffer dest;
    if (row.bHasBlock) {
      Fill(dest, row.dest, 1);
      dest.Unlock();
    }
    ASSERT_EQ(source.CopyRange(dest, 2, 5), TRUE);
    EXPECT_EQ(dest.IsLocked(), FALSE);
    EXPECT_EQ(Text(dest), row.expected);
    EXPECT_EQ(source.GetOffset(), 5u);
    EXPECT_CURSOR_VALID(dest);
    EXPECT_CURSOR_VALID(source);
  }
}

TEST_P(SourceBufferTest, RefusedGrowthInCopyRangeCopiesNothing) {
  CTestBuffer source;
  Fill(source, "abcdef", 1);
  for (bool bDestLocked : {true, false}) {
    SCOPED_TRACE(bDestLocked ? "locked dest" : "unlocked dest");
    CTestBuffer dest;
    Fill(dest, "XY", 2);
    if (!bDestLocked) dest.Unlock();
    HGLOBAL h = dest.GetHandle();
    GlobalTestRefuseNext(1);
    EXPECT_EQ(source.CopyRange(dest, 0, 0xFFFFFFFF), FALSE);
    EXPECT_EQ(source.GetOffset(), 1u);
    EXPECT_EQ(dest.IsLocked(), bDestLocked ? TRUE : FALSE);
    EXPECT_EQ(dest.GetOffset(), bDestLocked ? 2u : 0u);
    EXPECT_EQ(dest.GetHandle(), h);
    EXPECT_EQ(dest.GetSize(), 2u);
    EXPECT_EQ(Text(dest), "XY");
    EXPECT_CURSOR_VALID(source);
    EXPECT_CURSOR_VALID(dest);
  }
}

TEST_P(SourceBufferTest, CopyRangeRefusesInvalidArguments) {
  CTestBuffer source;
  Fill(source, "abcdef", 1);
  CTestBuffer dest;
  Fill(dest, "XY", 2);
  struct Row {
    const char* lpszName;
    DWORD dwFrom;
    DWORD dwTo;
    bool bSelf;
  };
  const Row rows[] = {
      {"from after to", 4, 2, false},
      {"to past the size", 0, 7, false},
      {"from past the size, to the end", 7, 0xFFFFFFFF, false},
      {"the source as dest", 0, 3, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszName);
    EXPECT_EQ(source.CopyRange(row.bSelf ? source : dest, row.dwFrom, row.dwTo), FALSE);
    EXPECT_EQ(source.GetOffset(), 1u);
    EXPECT_EQ(dest.GetOffset(), 2u);
    EXPECT_EQ(Text(source), "abcdef");
    EXPECT_EQ(Text(dest), "XY");
  }
  source.Unlock();
  EXPECT_EQ(source.CopyRange(dest, 0, 2), FALSE);  // the source is not locked
  EXPECT_EQ(Text(dest), "XY");
  EXPECT_CURSOR_VALID(source);
  EXPECT_CURSOR_VALID(dest);
}

// Reserve on a locked buffer of 10 bytes: with room it changes nothing (not even an unlock,
// which the moving heap would show); otherwise the size becomes exactly cursor + count; an
// end past 32 bits is refused.
TEST_P(SourceBufferTest, ReserveOnALockedBuffer) {
  struct Row {
    DWORD dwCursor;
    DWORD dwBytes;
    BOOL bResult;
    DWORD dwSize;
  };
  const Row rows[] = {{2, 0, TRUE, 10},  {2, 1, TRUE, 10},           {2, 8, TRUE, 10},
                      {2, 9, TRUE, 11},  {10, 5, TRUE, 15},          {0, 11, TRUE, 11},
                      {10, 1, TRUE, 11}, {10, 0xFFFFFFFF, FALSE, 10}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "cursor " << row.dwCursor << " bytes " << row.dwBytes);
    CTestBuffer buffer;
    Fill(buffer, "0123456789", row.dwCursor);
    HGLOBAL h = buffer.GetHandle();
    LPSTR lpBase = buffer.Base();
    EXPECT_EQ(buffer.Reserve(row.dwBytes), row.bResult);
    EXPECT_EQ(buffer.GetSize(), row.dwSize);
    EXPECT_EQ(buffer.GetOffset(), row.dwCursor);
    EXPECT_EQ(buffer.IsLocked(), TRUE);
    if (row.dwSize == 10) {
      EXPECT_EQ(buffer.GetHandle(), h);
      EXPECT_EQ(buffer.Base(), lpBase);
    }
    EXPECT_EQ(Text(buffer).substr(0, 10), "0123456789");
    EXPECT_CURSOR_VALID(buffer);
  }
}

TEST_P(SourceBufferTest, ReserveOnAnUnlockedBufferCountsFromZero) {
  CTestBuffer empty;
  EXPECT_EQ(empty.Reserve(4), TRUE);
  EXPECT_NE(empty.GetHandle(), 0u);
  EXPECT_EQ(empty.GetSize(), 4u);
  EXPECT_CURSOR_VALID(empty);

  CTestBuffer buffer;
  Fill(buffer, "abc");
  buffer.Unlock();
  EXPECT_EQ(buffer.Reserve(3), TRUE);
  EXPECT_EQ(buffer.GetSize(), 3u);
  EXPECT_EQ(buffer.Reserve(5), TRUE);
  EXPECT_EQ(buffer.GetSize(), 5u);
  EXPECT_EQ(buffer.IsLocked(), FALSE);
  EXPECT_EQ(Text(buffer).substr(0, 3), "abc");
  EXPECT_CURSOR_VALID(buffer);
}

TEST_P(SourceBufferTest, RefusedReserveLeavesEverything) {
  for (bool bLocked : {true, false}) {
    SCOPED_TRACE(bLocked ? "locked" : "unlocked");
    CTestBuffer buffer;
    Fill(buffer, "0123456789", 10);
    if (!bLocked) buffer.Unlock();
    HGLOBAL h = buffer.GetHandle();
    GlobalTestRefuseNext(1);
    EXPECT_EQ(buffer.Reserve(20), FALSE);
    EXPECT_EQ(buffer.IsLocked(), bLocked ? TRUE : FALSE);
    EXPECT_EQ(buffer.GetOffset(), bLocked ? 10u : 0u);
    EXPECT_EQ(buffer.GetHandle(), h);
    EXPECT_EQ(buffer.GetSize(), 10u);
    EXPECT_EQ(Text(buffer), "0123456789");
    EXPECT_CURSOR_VALID(buffer);
  }
}

TEST_P(SourceBufferTest, AppendTextWritesNoTerminatingZero) {
  CTestBuffer buffer;
  Fill(buffer, "0123456789", 10);
  ASSERT_EQ(buffer.AppendText("abc"), TRUE);
  EXPECT_EQ(buffer.GetSize(), 13u);
  EXPECT_EQ(buffer.GetOffset(), 13u);
  EXPECT_EQ(Text(buffer), "0123456789abc");
  EXPECT_CURSOR_VALID(buffer);

  // Inside the text the bytes are written over what is there, and nothing after them.
  ASSERT_EQ(buffer.Seek(2), TRUE);
  ASSERT_EQ(buffer.AppendText(Str(std::string("\0\xE9", 2))), TRUE);
  EXPECT_EQ(Text(buffer), std::string("01\0\xE9"
                                      "456789abc",
                                      13));
  EXPECT_EQ(buffer.GetOffset(), 4u);
  EXPECT_CURSOR_VALID(buffer);

  // Running past the end grows the block to exactly the end of the write.
  ASSERT_EQ(buffer.Seek(12), TRUE);
  ASSERT_EQ(buffer.AppendText("XYZ"), TRUE);
  EXPECT_EQ(Text(buffer), std::string("01\0\xE9"
                                      "456789abXYZ",
                                      15));
  EXPECT_CURSOR_VALID(buffer);
}

TEST_P(SourceBufferTest, AppendTextOfAnEmptyString) {
  CTestBuffer buffer;
  Fill(buffer, "abc", 1);
  LPSTR lpBase = buffer.Base();
  EXPECT_EQ(buffer.AppendText(""), TRUE);
  EXPECT_EQ(buffer.GetOffset(), 1u);
  EXPECT_EQ(buffer.GetSize(), 3u);
  EXPECT_EQ(buffer.Base(), lpBase);
  EXPECT_EQ(Text(buffer), "abc");
  EXPECT_CURSOR_VALID(buffer);
}

TEST_P(SourceBufferTest, AppendTextOnAnUnlockedBufferWritesNothing) {
  CTestBuffer buffer;
  Fill(buffer, "ab");
  buffer.Unlock();
  EXPECT_EQ(buffer.AppendText("wxyz"), FALSE);
  EXPECT_EQ(buffer.IsLocked(), FALSE);
  EXPECT_EQ(Text(buffer).substr(0, 2), "ab");  // the reservation may have grown the block
  EXPECT_CURSOR_VALID(buffer);

  CTestBuffer empty;
  EXPECT_EQ(empty.AppendText(""), FALSE);
  EXPECT_EQ(empty.AppendText("ab"), FALSE);
  EXPECT_CURSOR_VALID(empty);
}

TEST_P(SourceBufferTest, RefusedGrowthInAppendTextWritesNothing) {
  CTestBuffer buffer;
  Fill(buffer, "abc", 2);
  HGLOBAL h = buffer.GetHandle();
  GlobalTestRefuseNext(1);
  EXPECT_EQ(buffer.AppendText("XYZ"), FALSE);
  EXPECT_EQ(buffer.GetOffset(), 2u);
  EXPECT_EQ(buffer.GetSize(), 3u);
  EXPECT_EQ(buffer.GetHandle(), h);
  EXPECT_EQ(Text(buffer), "abc");
  EXPECT_CURSOR_VALID(buffer);
  // The next request is granted again.
  EXPECT_EQ(buffer.AppendText("XYZ"), TRUE);
  EXPECT_EQ(Text(buffer), "abXYZ");
  EXPECT_CURSOR_VALID(buffer);
}

TEST_P(SourceBufferTest, ManyAppendsKeepTheCursorAcrossEveryGrowth) {
  CTestBuffer buffer;
  ASSERT_EQ(buffer.Allocate(10), TRUE);
  buffer.Lock();
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    std::string piece(static_cast<size_t>(i % 7 + 1), static_cast<char>('a' + i % 26));
    ASSERT_EQ(buffer.AppendText(Str(piece)), TRUE);
    expected += piece;
    ASSERT_EQ(buffer.GetOffset(), expected.size());
  }
  EXPECT_EQ(Text(buffer), expected);
  EXPECT_CURSOR_VALID(buffer);
}

}  // namespace
