#include "sections/Markers.h"

#include <cstring>

#include "platform/FindByte.h"

const char kBeginPrefix[] = "//%%RaRuz:";
const char kEndPrefix[] = "//%%EndRaRuz:";

namespace {

// The first LF at or after the cursor, or null. REQUIRES: the buffer is locked.
const char* FindLf(const CSourceBuffer& buffer) {
  DWORD dwLeft = buffer.GetSize() - buffer.GetOffset();
  if (buffer.GetCurrent() == nullptr || dwLeft == 0) return nullptr;
  return FindByte(buffer.GetCurrent(), '\n', dwLeft);
}

// The first LF at or after dwFrom, in *pdwLf: FALSE when there is none. The line ends that
// marker lines have (LF, CR LF) are looked at before the rest of the text is searched.
// REQUIRES: the buffer is locked; dwFrom <= GetSize().
BOOL FindLfFrom(const CSourceBuffer& buffer, DWORD dwFrom, DWORD* pdwLf) {
  const DWORD dwLeft = buffer.GetSize() - dwFrom;
  const char* lpFrom = buffer.GetCurrent() - buffer.GetOffset() + dwFrom;
  if (dwLeft >= 2 && lpFrom[0] == '\r' && lpFrom[1] == '\n') {
    *pdwLf = dwFrom + 1;
    return TRUE;
  }
  const char* pLf = dwLeft != 0 ? FindByte(lpFrom, '\n', dwLeft) : nullptr;
  if (pLf == nullptr) return FALSE;
  *pdwLf = dwFrom + static_cast<DWORD>(pLf - lpFrom);
  return TRUE;
}

// How far behind a match of strFound a match of strNext can start first: no start in between
// can match, as each differs from the bytes just matched in a byte that both searches compare
// (the first exactly, the rest without regard to the case of A-Z). strFound's length when none
// can start inside it.
DWORD FirstStartBehind(const CString& strFound, const CString& strNext) {
  auto Fold = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; };
  const int nFound = strFound.GetLength(), nNext = strNext.GetLength();
  // Comparing every start with every byte takes the square of the length: a name longer than
  // any class name has its next search start at the next byte.
  if (nFound > 4096) return 1;
  for (int i = 1; i < nFound; ++i) {
    BOOL bPossible = TRUE;
    for (int j = 0; bPossible && j < nNext && i + j < nFound; ++j)
      bPossible = Fold(strFound[i + j]) == Fold(strNext[j]);
    if (bPossible) return static_cast<DWORD>(i);
  }
  return static_cast<DWORD>(nFound);
}

// TRUE when a line end (LF or CR LF) stands at dwAt, with *pdwNext the start of the next line.
BOOL LineEndAt(const char* lpBase, DWORD dwSize, DWORD dwAt, DWORD* pdwNext) {
  if (dwAt < dwSize && lpBase[dwAt] == '\n') {
    *pdwNext = dwAt + 1;
    return TRUE;
  }
  if (dwSize - dwAt >= 2 && lpBase[dwAt] == '\r' && lpBase[dwAt + 1] == '\n') {
    *pdwNext = dwAt + 2;
    return TRUE;
  }
  return FALSE;
}

// Asks for the text from *pdwAsked up to kReadAhead bytes past dwAt from memory, a cache line
// at a time, and moves *pdwAsked there: short sections hand the text to the searches a few
// hundred bytes at a time, and without this each of them would wait for memory in turn.
const DWORD kReadAhead = 4096;

void ReadAhead(const char* lpBase, DWORD dwSize, DWORD dwAt, DWORD* pdwAsked) {
  DWORD dwAsked = *pdwAsked > dwAt ? *pdwAsked : dwAt;
  const DWORD dwTo = dwSize - dwAt > kReadAhead ? dwAt + kReadAhead : dwSize;
  for (; dwAsked < dwTo; dwAsked += 64) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(lpBase + dwAsked);
#endif
  }
  *pdwAsked = dwAsked;
  (void)lpBase;
}

void LockAndRewind(CSourceBuffer& buffer) {
  if (!buffer.IsLocked()) buffer.Lock();
  buffer.Rewind();
}

int WriteMarker(CSourceBuffer& output, LPCSTR lpszPrefix, const CString& strName, int bLocked,
                LPCSTR lpszEol) {
  CString strLine = lpszPrefix + strName + (bLocked ? "%%Locked" : "%%");
  strLine += lpszEol;
  if (!output.Reserve(static_cast<DWORD>(strLine.GetLength()))) return 0;
  return output.AppendText(strLine) ? 1 : 0;
}

}  // namespace

CString BeginMarkerText(const CString& strName) { return kBeginPrefix + strName + "%%"; }

CString EndMarkerText(const CString& strName) { return kEndPrefix + strName + "%%"; }

CString WrittenLineEnd(EEolMode eEol, CSourceBuffer* pTarget) {
  if (eEol == EEolMode::kLf) return CString("\n");
  if (eEol == EEolMode::kCrLf || pTarget == nullptr) return CString("\r\n");
  LockAndRewind(*pTarget);
  const char* lpLf = FindLf(*pTarget);
  BOOL bLf = lpLf != nullptr && (lpLf == pTarget->GetCurrent() || lpLf[-1] != '\r');
  return CString(bLf ? "\n" : "\r\n");
}

BOOL FindMarkerLineEnd(CSourceBuffer& source) {
  // One memchr over the rest of the text: a line of lone CRs or of marker fragments costs no
  // more than any other text.
  const char* lpLf = FindLf(source);
  if (lpLf == nullptr) return FALSE;
  return source.Seek(source.GetOffset() + static_cast<DWORD>(lpLf - source.GetCurrent()));
}

int CopyHeadBeforeSection(CSourceBuffer& source, CSourceBuffer& output, const CString& strName) {
  CString strBegin = BeginMarkerText(strName);
  LockAndRewind(source);
  if (!output.IsLocked()) output.Lock();
  DWORD dwTo = source.FindText(strBegin) ? source.GetOffset() : 0xFFFFFFFF;
  return source.CopyRange(output, 0, dwTo) ? 1 : 0;
}

int CopySectionContents(CSourceBuffer& source, CSourceBuffer& output, const CString& strName) {
  // Each search goes on from the match before it, its text prepared once for all the sections.
  CSearchText begin(BeginMarkerText(strName));
  CSearchText end(EndMarkerText(strName));
  // The LF that ends a begin marker's line lies behind the marker text, which holds none unless
  // the name does.
  const int nLfInMarker = begin.GetText().Find('\n');
  const DWORD dwLineEndFrom =
      nLfInMarker >= 0 ? static_cast<DWORD>(nLfInMarker) : begin.GetLength();
  // No begin marker starts inside the end marker just found, before this far behind its start.
  const DWORD dwNextBeginFrom = FirstStartBehind(end.GetText(), begin.GetText());
  // Where nothing but the line end follows that end marker, no begin marker starts before the
  // next line (one holding no LF cannot reach over it), and one usually starts right there.
  const BOOL bNextLineFirst = nLfInMarker < 0 && dwNextBeginFrom == end.GetLength();
  LockAndRewind(source);
  if (!source.FindText(begin)) return 1;
  const char* lpBase = source.GetCurrent() - source.GetOffset();
  const DWORD dwSize = source.GetSize();
  DWORD dwAsked = 0;  // the text is asked for from memory up to here
  for (;;) {
    ReadAhead(lpBase, dwSize, source.GetOffset(), &dwAsked);
    DWORD dwLf = 0;
    if (!FindLfFrom(source, source.GetOffset() + dwLineEndFrom, &dwLf)) return 0;
    source.Seek(dwLf);
    if (!source.FindText(end)) return 0;
    const DWORD dwEnd = source.GetOffset();
    if (!source.CopyRange(output, dwLf + 1, dwEnd)) return 0;
    DWORD dwNext = dwEnd + dwNextBeginFrom;
    if (bNextLineFirst && LineEndAt(lpBase, dwSize, dwNext, &dwNext)) {
      if (source.IsTextAt(begin, dwNext)) {
        source.Seek(dwNext);
        continue;
      }
    }
    source.Seek(dwNext);
    if (!source.FindText(begin)) return 1;
  }
}

int CopyTailAfterSection(CSourceBuffer& source, CSourceBuffer& output, const CString& strName) {
  return CopyTailAfterSectionFrom(source, output, strName, 0);
}

int CopyTailAfterSectionFrom(CSourceBuffer& source, CSourceBuffer& output, const CString& strName,
                             DWORD dwSearchFrom) {
  CString strBegin = BeginMarkerText(strName);
  CString strEnd = EndMarkerText(strName);
  LockAndRewind(source);
  source.Seek(dwSearchFrom);
  // The end marker that closes the section is the first one behind its begin marker. A section
  // that is never closed has no tail to keep: the rest of the file would be lost, so it fails.
  if (!source.FindText(strBegin)) return 1;
  if (!source.FindText(strEnd)) return 0;
  if (!FindMarkerLineEnd(source)) return 0;
  DWORD dwFrom = source.GetOffset() + 1;
  return source.CopyRange(output, dwFrom, 0xFFFFFFFF) ? 1 : 0;
}

BOOL IsSectionUnclosed(CSourceBuffer& source, const CString& strName) {
  LockAndRewind(source);
  return source.FindText(BeginMarkerText(strName)) && !source.FindText(EndMarkerText(strName));
}

int WriteBeginMarker(CSourceBuffer& output, const CString& strName, int bLocked, LPCSTR lpszEol) {
  if (!output.IsLocked()) output.Lock();
  return WriteMarker(output, kBeginPrefix, strName, bLocked, lpszEol);
}

int WriteEndMarker(CSourceBuffer& output, const CString& strName, int bLocked, LPCSTR lpszEol) {
  return WriteMarker(output, kEndPrefix, strName, bLocked, lpszEol);
}
