#include "platform/UnifiedDiff.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/File.h"
#include "platform/System.h"

// Windows has no diff program: the diff is made here. Lines keep their line ends, so two lines
// are equal only when every byte is. The edit script is Myers's shortest one, found after the
// lines the two texts share at their start and end are set aside; hunks are printed as
// `diff -u` prints them.

namespace {

const int kContext = 3;
// Beyond this many differences the shortest script costs too much memory to find; the changed
// middle is then shown as removed whole and added whole, which is still a correct diff.
const int kMaxDifferences = 4000;

std::vector<std::string> SplitLines(const std::string& strText) {
  std::vector<std::string> vecLines;
  size_t nStart = 0;
  while (nStart < strText.size()) {
    size_t nLineFeed = strText.find('\n', nStart);
    size_t nEnd = nLineFeed == std::string::npos ? strText.size() : nLineFeed + 1;
    vecLines.push_back(strText.substr(nStart, nEnd - nStart));
    nStart = nEnd;
  }
  return vecLines;
}

enum class EEdit { kKeep, kRemove, kAdd };

// The shortest edit script from a[nA0, nA1) to b[nB0, nB1), appended to vecEdits.
void ShortestEdits(const std::vector<std::string>& a, int nA0, int nA1,
                   const std::vector<std::string>& b, int nB0, int nB1,
                   std::vector<EEdit>& vecEdits) {
  const int n = nA1 - nA0, m = nB1 - nB0;
  const int nMax = n + m;
  const int nLimit = nMax < kMaxDifferences ? nMax : kMaxDifferences;
  // vecTrace[d] holds the furthest x reached on each diagonal k (offset by d) after d steps.
  std::vector<std::vector<int>> vecTrace;
  std::vector<int> v(2 * static_cast<size_t>(nLimit) + 3, 0);
  const int nOffset = nLimit + 1;
  int nFound = -1;
  for (int d = 0; d <= nLimit && nFound < 0; ++d) {
    for (int k = -d; k <= d; k += 2) {
      int x = (k == -d || (k != d && v[nOffset + k - 1] < v[nOffset + k + 1]))
                  ? v[nOffset + k + 1]
                  : v[nOffset + k - 1] + 1;
      int y = x - k;
      while (x < n && y < m && a[nA0 + x] == b[nB0 + y]) ++x, ++y;
      v[nOffset + k] = x;
      if (x >= n && y >= m) {
        nFound = d;
        break;
      }
    }
    vecTrace.push_back(v);
  }
  if (nFound < 0) {
    vecEdits.insert(vecEdits.end(), static_cast<size_t>(n), EEdit::kRemove);
    vecEdits.insert(vecEdits.end(), static_cast<size_t>(m), EEdit::kAdd);
    return;
  }
  // Back from the end, one step of the trace at a time.
  std::vector<EEdit> vecBackwards;
  int x = n, y = m;
  for (int d = nFound; d > 0; --d) {
    const std::vector<int>& vPrev = vecTrace[static_cast<size_t>(d - 1)];
    int k = x - y;
    bool bDown = k == -d || (k != d && vPrev[nOffset + k - 1] < vPrev[nOffset + k + 1]);
    int kPrev = bDown ? k + 1 : k - 1;
    int xPrev = vPrev[nOffset + kPrev];
    int yPrev = xPrev - kPrev;
    while (x > xPrev + (bDown ? 0 : 1) && y > yPrev + (bDown ? 1 : 0)) {
      vecBackwards.push_back(EEdit::kKeep);
      --x, --y;
    }
    vecBackwards.push_back(bDown ? EEdit::kAdd : EEdit::kRemove);
    x = xPrev;
    y = yPrev;
  }
  while (x > 0 && y > 0) {
    vecBackwards.push_back(EEdit::kKeep);
    --x, --y;
  }
  vecEdits.insert(vecEdits.end(), vecBackwards.rbegin(), vecBackwards.rend());
}

std::vector<EEdit> EditScript(const std::vector<std::string>& a,
                              const std::vector<std::string>& b) {
  int nA = static_cast<int>(a.size()), nB = static_cast<int>(b.size());
  int nHead = 0;
  while (nHead < nA && nHead < nB && a[nHead] == b[nHead]) ++nHead;
  int nTail = 0;
  while (nTail < nA - nHead && nTail < nB - nHead && a[nA - 1 - nTail] == b[nB - 1 - nTail])
    ++nTail;
  std::vector<EEdit> vecEdits(static_cast<size_t>(nHead), EEdit::kKeep);
  ShortestEdits(a, nHead, nA - nTail, b, nHead, nB - nTail, vecEdits);
  vecEdits.insert(vecEdits.end(), static_cast<size_t>(nTail), EEdit::kKeep);
  return vecEdits;
}

// "l,s" as diff writes a range of s lines from line l (1-based): "l" alone for one line, and
// the line before the range for an empty one.
std::string Range(unsigned long long qwStart, int nCount) {
  if (nCount == 1) return std::to_string(qwStart + 1);
  return std::to_string(nCount == 0 ? qwStart : qwStart + 1) + "," + std::to_string(nCount);
}

void PrintLine(std::string& strOut, char chMark, const std::string& strLine) {
  strOut += chMark;
  strOut += strLine;
  if (strLine.empty() || strLine.back() != '\n') strOut += "\n\\ No newline at end of file\n";
}

// The lines a and b hold are counted from qwFirstLine on in the hunks' line numbers.
std::string Hunks(const std::vector<std::string>& a, const std::vector<std::string>& b,
                  const std::vector<EEdit>& vecEdits, unsigned long long qwFirstLine) {
  std::string strOut;
  const int nEdits = static_cast<int>(vecEdits.size());
  int i = 0;
  while (i < nEdits) {
    while (i < nEdits && vecEdits[static_cast<size_t>(i)] == EEdit::kKeep) ++i;
    if (i == nEdits) break;
    // A hunk runs from kContext lines before its first change to kContext lines after its last,
    // taking in later changes whose context would meet it.
    int nFirst = i - kContext < 0 ? 0 : i - kContext;
    int nLast = i;
    for (;;) {
      while (nLast < nEdits && vecEdits[static_cast<size_t>(nLast)] != EEdit::kKeep) ++nLast;
      int nNext = nLast;
      while (nNext < nEdits && vecEdits[static_cast<size_t>(nNext)] == EEdit::kKeep) ++nNext;
      if (nNext < nEdits && nNext - nLast <= 2 * kContext) {
        nLast = nNext;
        continue;
      }
      nLast = nLast + kContext < nEdits ? nLast + kContext : nEdits;
      break;
    }
    // Line numbers where the hunk starts in each text.
    int nA = 0, nB = 0;
    for (int j = 0; j < nFirst; ++j) {
      EEdit e = vecEdits[static_cast<size_t>(j)];
      if (e != EEdit::kAdd) ++nA;
      if (e != EEdit::kRemove) ++nB;
    }
    int nCountA = 0, nCountB = 0;
    for (int j = nFirst; j < nLast; ++j) {
      EEdit e = vecEdits[static_cast<size_t>(j)];
      if (e != EEdit::kAdd) ++nCountA;
      if (e != EEdit::kRemove) ++nCountB;
    }
    strOut += "@@ -" + Range(qwFirstLine + static_cast<unsigned>(nA), nCountA) + " +" +
              Range(qwFirstLine + static_cast<unsigned>(nB), nCountB) + " @@\n";
    // Each run of changes: its removed lines first, then its added lines.
    int j = nFirst;
    while (j < nLast) {
      if (vecEdits[static_cast<size_t>(j)] == EEdit::kKeep) {
        PrintLine(strOut, ' ', a[static_cast<size_t>(nA)]);
        ++nA, ++nB, ++j;
        continue;
      }
      int nRunEnd = j;
      while (nRunEnd < nLast && vecEdits[static_cast<size_t>(nRunEnd)] != EEdit::kKeep) ++nRunEnd;
      for (int r = j; r < nRunEnd; ++r)
        if (vecEdits[static_cast<size_t>(r)] == EEdit::kRemove)
          PrintLine(strOut, '-', a[static_cast<size_t>(nA++)]);
      for (int r = j; r < nRunEnd; ++r)
        if (vecEdits[static_cast<size_t>(r)] == EEdit::kAdd)
          PrintLine(strOut, '+', b[static_cast<size_t>(nB++)]);
      j = nRunEnd;
    }
    i = nLast;
  }
  return strOut;
}

BOOL ReadOldText(const CString& strPath, std::string& strText, CString& strError) {
  try {
    CFile file(strPath, CFile::modeRead | CFile::typeBinary);
    DWORD dwLength = file.GetLength();
    strText.resize(dwLength);
    DWORD dwRead = dwLength == 0 ? 0 : file.ReadHuge(&strText[0], dwLength);
    strText.resize(dwRead);
    file.Close();
    return TRUE;
  } catch (const CFileException& e) {
    strError = strPath + ": " + e.GetReason();
    return FALSE;
  }
}

}  // namespace

// Every middle is kept in memory: no copy is ever made.
class CDiffCopy {};

BOOL MakeDiffCopy(unsigned long long, std::shared_ptr<CDiffCopy>& copy, CString&) {
  copy.reset();
  return TRUE;
}

BOOL AppendToDiffCopy(CDiffCopy&, const char*, size_t, CString& strError) {
  strError = "no copy of a middle is made";
  return FALSE;
}

BOOL FinishDiffCopy(CDiffCopy&, CString&) { return TRUE; }

BOOL PrintUnifiedDiff(const CString& strPath, BOOL bNewFile, const CDiffParts& parts,
                      CString& strError) {
  if (!parts.strError.IsEmpty()) {
    strError = parts.strError;
    return FALSE;
  }
  std::string strOldText;
  if (!bNewFile && parts.bOldOnDisk && !ReadOldText(strPath, strOldText, strError)) return FALSE;
  const std::string& strOld = bNewFile ? strOldText : parts.bOldOnDisk ? strOldText : parts.strOld;
  const std::vector<std::string> a = SplitLines(strOld), b = SplitLines(parts.strNew);
  const std::string strHunks = Hunks(a, b, EditScript(a, b), parts.qwHeadLines);
  if (strHunks.empty()) return TRUE;
  std::string strOldLabel, strNewLabel;
  GetDiffLabels(strPath, bNewFile, strOldLabel, strNewLabel);
  const std::string strOut = "--- " + strOldLabel + "\n+++ " + strNewLabel + "\n" + strHunks;
  AfxWriteText(stdout, strOut);
  std::fflush(stdout);
  return TRUE;
}
