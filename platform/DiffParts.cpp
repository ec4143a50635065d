#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/UnifiedDiff.h"

namespace {

typedef unsigned long long QWORD_COUNT;

// The shared lines kept on each side of a change: the three lines of context a hunk shows, and
// those the diff programs keep beyond them when they set the shared ends aside themselves
// (the system's diff keeps its context lines and one more line of the tail).
const int kKeptLines = 5;
const size_t kCompareStep = 4096;
const unsigned long long kCopyPart = 1 << 20;  // the old middle is copied a megabyte at a time

// The length of the run p and q begin with alike, up to n.
size_t SameAtStart(const char* p, const char* q, size_t n) {
  if (p == q) return n;
  size_t nAt = 0;
  while (nAt < n) {
    const size_t nStep = std::min(kCompareStep, n - nAt);
    if (std::memcmp(p + nAt, q + nAt, nStep) != 0) {
      while (p[nAt] == q[nAt]) ++nAt;
      return nAt;
    }
    nAt += nStep;
  }
  return n;
}

// One past the last byte where p and q differ within their first n bytes; 0 when none does.
size_t LastDifferenceEnd(const char* p, const char* q, size_t n) {
  if (p == q) return 0;
  size_t nEnd = n;
  while (nEnd > 0) {
    const size_t nStep = std::min(kCompareStep, nEnd);
    if (std::memcmp(p + nEnd - nStep, q + nEnd - nStep, nStep) != 0) {
      while (p[nEnd - 1] == q[nEnd - 1]) --nEnd;
      return nEnd;
    }
    nEnd -= nStep;
  }
  return 0;
}

// The start of the line before the one that starts at qwAt (0 stays 0).
QWORD_COUNT LineBefore(const char* lpText, QWORD_COUNT qwAt) {
  if (qwAt == 0) return 0;
  QWORD_COUNT q = qwAt - 1;
  while (q > 0 && lpText[q - 1] != '\n') --q;
  return q;
}

// Just past the first line end at qwAt or after it; qwSize when there is none.
QWORD_COUNT NextLine(const char* lpText, QWORD_COUNT qwSize, QWORD_COUNT qwAt) {
  if (qwAt >= qwSize) return qwSize;
  const void* p = std::memchr(lpText + qwAt, '\n', static_cast<size_t>(qwSize - qwAt));
  return p == nullptr ? qwSize : static_cast<QWORD_COUNT>(static_cast<const char*>(p) - lpText) + 1;
}

}  // namespace

BOOL TrimForDiff(const char* lpOld, unsigned long long qwOld, unsigned long long qwNew,
                 const CTextPieces& visitNew, CDiffParts& parts,
                 const std::function<void(unsigned long long, size_t)>& fnOldCopied,
                 unsigned long long qwCopyFrom) {
  parts = CDiffParts();
  const QWORD_COUNT qwShorter = std::min(qwOld, qwNew);
  // New byte j stands against old byte j + qwOld - qwNew when both texts are aligned at their
  // ends; the new bytes before qwLowest have no old byte there.
  const QWORD_COUNT qwLowest = qwNew > qwOld ? qwNew - qwOld : 0;
  QWORD_COUNT qwPrefix = qwShorter;  // the bytes both texts begin with
  BOOL bPrefixFound = FALSE;
  QWORD_COUNT qwDifferEnd = 0;  // one past the last new byte unlike its old one from the end
  QWORD_COUNT qwAt = 0;
  const bool bVisited = visitNew([&](const char* lpBytes, DWORD dwCount) {
    const QWORD_COUNT qwFrom = qwAt;
    qwAt += dwCount;
    if (!bPrefixFound && qwFrom < qwShorter) {
      const size_t n = static_cast<size_t>(std::min(qwAt, qwShorter) - qwFrom);
      const size_t nSame = SameAtStart(lpBytes, lpOld + qwFrom, n);
      if (nSame < n) {
        qwPrefix = qwFrom + nSame;
        bPrefixFound = TRUE;
      }
    }
    if (qwAt <= qwLowest) {
      qwDifferEnd = qwAt;
      return true;
    }
    const QWORD_COUNT qwStart = std::max(qwFrom, qwLowest);
    if (qwStart > qwFrom) qwDifferEnd = qwStart;
    const size_t nEnd =
        LastDifferenceEnd(lpBytes + (qwStart - qwFrom), lpOld + (qwStart + qwOld - qwNew),
                          static_cast<size_t>(qwAt - qwStart));
    if (nEnd != 0) qwDifferEnd = qwStart + nEnd;
    return true;
  });
  if (!bVisited) return FALSE;
  // The bytes both end with, not reaching into those they begin with.
  const QWORD_COUNT qwSuffix = std::min(qwNew - qwDifferEnd, qwShorter - qwPrefix);

  // The head left out: whole lines of the shared start, all but kKeptLines of them.
  QWORD_COUNT qwHead = qwPrefix;
  while (qwHead > 0 && lpOld[qwHead - 1] != '\n') --qwHead;
  for (int i = 0; i < kKeptLines; ++i) qwHead = LineBefore(lpOld, qwHead);
  // The tail left out: whole lines of the shared end (the first line of the shared end may
  // start inside the new text's change), all but kKeptLines of them.
  QWORD_COUNT qwTail = NextLine(lpOld, qwOld, qwOld - qwSuffix);
  for (int i = 0; i < kKeptLines; ++i) qwTail = NextLine(lpOld, qwOld, qwTail);

  parts.qwHeadLines =
      static_cast<QWORD_COUNT>(std::count(lpOld, lpOld + static_cast<size_t>(qwHead), '\n'));
  // A large middle goes to its copy as it is made; a copy that cannot be made or written ends
  // the trimming with parts.strError set.
  auto Start = [&](QWORD_COUNT qwSize, std::string& strMiddle, std::shared_ptr<CDiffCopy>& copy) {
    if (qwSize >= qwCopyFrom && !MakeDiffCopy(parts.qwHeadLines, copy, parts.strError))
      return false;
    if (copy == nullptr) strMiddle.reserve(static_cast<size_t>(qwSize));
    return true;
  };
  auto Append = [&](std::string& strMiddle, CDiffCopy* pCopy, const char* lpBytes, size_t nCount) {
    if (pCopy == nullptr) {
      strMiddle.append(lpBytes, nCount);
      return true;
    }
    return AppendToDiffCopy(*pCopy, lpBytes, nCount, parts.strError) != FALSE;
  };
  auto Finish = [&](CDiffCopy* pCopy) {
    return pCopy == nullptr || FinishDiffCopy(*pCopy, parts.strError) != FALSE;
  };
  // The visit itself did not fail: TRUE, with parts.strError saying why the diff cannot be shown.
  auto CopyFailed = [&] {
    parts.oldCopy.reset();
    parts.newCopy.reset();
    return TRUE;
  };
  // Parts end on the old text's megabytes, so that whole pages of it can be given back.
  if (!Start(qwTail - qwHead, parts.strOld, parts.oldCopy)) return CopyFailed();
  for (QWORD_COUNT q = qwHead; q < qwTail;) {
    const QWORD_COUNT qwPartEnd = std::min(qwTail, (q / kCopyPart + 1) * kCopyPart);
    if (!Append(parts.strOld, parts.oldCopy.get(), lpOld + q, static_cast<size_t>(qwPartEnd - q)))
      return CopyFailed();
    if (fnOldCopied) fnOldCopied(q, static_cast<size_t>(qwPartEnd - q));
    q = qwPartEnd;
  }
  if (!Finish(parts.oldCopy.get())) return CopyFailed();
  const QWORD_COUNT qwNewTail = qwTail + qwNew - qwOld;
  if (!Start(qwNewTail - qwHead, parts.strNew, parts.newCopy)) return CopyFailed();
  CDiffCopy* pNewCopy = parts.newCopy.get();
  bool bWritten = true;
  qwAt = 0;
  const bool bCopied =
      visitNew([&](const char* lpBytes, DWORD dwCount) {
        const QWORD_COUNT qwFrom = qwAt;
        qwAt += dwCount;
        const QWORD_COUNT qwStart = std::max(qwFrom, qwHead), qwEnd = std::min(qwAt, qwNewTail);
        if (qwStart < qwEnd && !Append(parts.strNew, pNewCopy, lpBytes + (qwStart - qwFrom),
                                       static_cast<size_t>(qwEnd - qwStart))) {
          bWritten = false;
          return false;
        }
        return qwAt < qwNewTail;
      }) ||
      qwAt >= qwNewTail;
  if (!bWritten || !Finish(pNewCopy)) return CopyFailed();
  return bCopied;
}

void TrimForDiff(const std::string& strOld, const std::string& strNew, CDiffParts& parts,
                 unsigned long long qwCopyFrom) {
  TrimForDiff(
      strOld.data(), strOld.size(), strNew.size(),
      [&](const std::function<bool(const char*, DWORD)>& fn) {
        return strNew.empty() || fn(strNew.data(), static_cast<DWORD>(strNew.size()));
      },
      parts, nullptr, qwCopyFrom);
}
