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

// CopySectionContents where the markers hold no LF and no begin marker starts inside an end
// marker (every usual name): one loop over the offsets of the locked text that looks for each
// marker and line end where it usually stands (the end marker at the first '%' behind the
// contents, the next begin marker on the next line) and compares it there without a call,
// gathering the contents' ranges to hand them to the output a run at a time. Where sections
// follow each other as they usually do, the end marker, its line end, the next begin marker
// and its line end are compared as one text. Whatever is not where it usually stands is
// looked for by the searches CopySectionContents makes otherwise, so that the contents and the
// result are the same, and the source's cursor too unless the output refused a range for want
// of memory (the cursor then stands behind a later section).
class CSectionWalk {
 public:
  // REQUIRES: source locked, its cursor on a begin marker found by FindText(begin); output is
  // another buffer; the markers hold no LF, and no begin marker starts inside an end marker.
  CSectionWalk(CSourceBuffer& source, CSourceBuffer& output, CSearchText& begin, CSearchText& end)
      : m_source(source),
        m_output(output),
        m_begin(begin),
        m_end(end),
        m_lpBase(source.GetCurrent() - source.GetOffset()),
        m_dwSize(source.GetSize()) {
    m_beginProbe.Prepare(begin.GetText().GetData(), begin.GetLength());
    m_endProbe.Prepare(end.GetText().GetData(), end.GetLength());
  }
  // FALSE when the markers are too long to compare in place (CopySectionContents then walks
  // by its searches alone). Every marker text starts "//%%": the '%' at 2 is looked for.
  BOOL IsReady() const {
    return !m_beginProbe.IsEmpty() && !m_endProbe.IsEmpty() && m_end.GetLength() > kRare &&
           m_end.GetText()[static_cast<int>(kRare)] == '%';
  }
  int Run();

 private:
  static const DWORD kRare = 2;
  static const size_t kRun = 256;  // ranges handed to the output together

  // The LF that ends the line of the begin marker at dwAt, in *pdwLf; FALSE when there is none.
  BOOL FindBeginLineEnd(DWORD dwAt, DWORD* pdwLf) const {
    const DWORD dwFrom = dwAt + m_begin.GetLength();
    if (m_dwSize - dwFrom >= 2 && m_lpBase[dwFrom] == '\r' && m_lpBase[dwFrom + 1] == '\n') {
      *pdwLf = dwFrom + 1;
      return TRUE;
    }
    return FindLfFrom(m_source, dwFrom, pdwLf);
  }
  // TRUE when the text at dwAt holds probe's string, compared as FindText compares.
  BOOL IsAt(const CTextProbe& probe, const CSearchText& text, DWORD dwAt) const {
    return probe.GetReach() <= m_dwSize - dwAt ? probe.Matches(m_lpBase + dwAt)
                                               : m_source.IsTextAt(text, dwAt);
  }
  // Prepares m_joint for the sections that follow the one whose begin marker's line ends at
  // dwLf: its end marker, the line end of that begin marker, the next begin marker, the line
  // end again. Left empty for any other line end.
  void PrepareJoint(DWORD dwAt, DWORD dwLf);
  // Asks for the text up to kReadAhead bytes past dwAt from memory, eight cache lines at a
  // time where the text goes on that far.
  void ReadAhead(DWORD dwAt) {
    if (m_dwAsked < dwAt) m_dwAsked = dwAt;
    const DWORD dwTo = m_dwSize - dwAt > kReadAhead ? dwAt + kReadAhead : m_dwSize;
    while (m_dwAsked < dwTo) {
      if (m_dwSize - m_dwAsked >= 512) {
#if defined(__GNUC__) || defined(__clang__)
        for (DWORD i = 0; i < 512; i += 64) __builtin_prefetch(m_lpBase + m_dwAsked + i);
#endif
        m_dwAsked += 512;
      } else {
        ::ReadAhead(m_lpBase, m_dwSize, m_dwAsked, &m_dwAsked);
        break;
      }
    }
  }
  // Hands the gathered ranges to the output, the source's cursor left where it stands: FALSE
  // when the output could not take one (no memory).
  BOOL Flush() {
    const size_t nCount = m_nCount;
    m_nCount = 0;
    if (nCount == 0) return TRUE;
    const DWORD dwCursor = m_source.GetOffset();
    const BOOL bKept = m_source.CopyRanges(m_output, m_adwBounds, nCount);
    m_source.Seek(dwCursor);
    return bKept;
  }

  CSourceBuffer& m_source;
  CSourceBuffer& m_output;
  CSearchText& m_begin;
  CSearchText& m_end;
  const char* const m_lpBase;
  const DWORD m_dwSize;
  CTextProbe m_beginProbe;
  CTextProbe m_endProbe;
  CTextProbe m_joint;
  // From the start of the joint: the next begin marker, and the next section's contents.
  DWORD m_dwJointBegin = 0;
  DWORD m_dwJointNext = 0;
  DWORD m_dwAsked = 0;  // the text is asked for from memory up to here
  DWORD m_adwBounds[2 * kRun];
  size_t m_nCount = 0;
};

void CSectionWalk::PrepareJoint(DWORD dwAt, DWORD dwLf) {
  // A probe compares its first byte exactly and letters after it in either case, as the
  // searches compare each marker: the joint's begin marker must not start with a letter.
  const DWORD dwFrom = dwAt + m_begin.GetLength();
  const char chFirst = m_begin.GetText()[0];
  if ((chFirst | 0x20) >= 'a' && (chFirst | 0x20) <= 'z') return;
  LPCSTR lpszEol = dwLf == dwFrom                                   ? "\n"
                   : dwLf == dwFrom + 1 && m_lpBase[dwFrom] == '\r' ? "\r\n"
                                                                    : nullptr;
  if (lpszEol == nullptr) return;
  CString strJoint = m_end.GetText();
  strJoint += lpszEol;
  m_dwJointBegin = static_cast<DWORD>(strJoint.GetLength());
  strJoint += m_begin.GetText();
  strJoint += lpszEol;
  m_joint.Prepare(strJoint.GetData(), static_cast<DWORD>(strJoint.GetLength()));
  m_dwJointNext = static_cast<DWORD>(strJoint.GetLength());
}

int CSectionWalk::Run() {
  const DWORD dwEndLen = m_end.GetLength();
  DWORD dwAt = m_source.GetOffset();  // a begin marker lies here
  DWORD dwLf = 0;                     // and its line ends here
  if (!FindBeginLineEnd(dwAt, &dwLf)) return 0;
  PrepareJoint(dwAt, dwLf);
  for (;;) {
    ReadAhead(dwAt);
    // The end marker, first looked for where the first '%' that could be its third byte lies:
    // no position in front of that holds one.
    DWORD dwEnd = 0;
    DWORD dwSearchFrom = dwLf;
    BOOL bFound = FALSE;
    if (dwEndLen <= m_dwSize && dwLf <= m_dwSize - dwEndLen) {
      const DWORD dwLastStart = m_dwSize - dwEndLen;
      // A text given back is searched by FindByte, which gives back what it passes.
      const char* lpFrom = m_lpBase + dwLf + kRare;
      const size_t nLeft = dwLastStart - dwLf + 1;
      const void* p = nLeft >= kGivenBackStep && IsGivenBack(lpFrom)
                          ? FindByte(lpFrom, '%', nLeft)
                          : std::memchr(lpFrom, '%', nLeft);
      if (p == nullptr) {
        m_source.Seek(dwLastStart + 1);  // where the search leaves the cursor when it fails
        Flush();
        return 0;
      }
      dwEnd = static_cast<DWORD>(static_cast<const char*>(p) - m_lpBase) - kRare;
      if (!m_joint.IsEmpty() && m_joint.GetReach() <= m_dwSize - dwEnd &&
          m_joint.Matches(m_lpBase + dwEnd)) {
        // The usual step: the next section right behind, its contents from here on.
        m_adwBounds[2 * m_nCount] = dwLf + 1;
        m_adwBounds[2 * m_nCount + 1] = dwEnd;
        if (++m_nCount == kRun && !Flush()) {
          m_source.Seek(dwEnd);
          return 0;
        }
        dwAt = dwEnd + m_dwJointBegin;
        dwLf = dwEnd + m_dwJointNext - 1;
        continue;
      }
      bFound = IsAt(m_endProbe, m_end, dwEnd);
      dwSearchFrom = dwEnd + 1;
    }
    if (!bFound) {
      m_source.Seek(dwSearchFrom);
      if (!m_source.FindText(m_end)) {
        Flush();
        return 0;
      }
      dwEnd = m_source.GetOffset();
    }
    m_adwBounds[2 * m_nCount] = dwLf + 1;
    m_adwBounds[2 * m_nCount + 1] = dwEnd;
    if (++m_nCount == kRun && !Flush()) {
      m_source.Seek(dwEnd);
      return 0;
    }
    // The next begin marker, on the line after the end marker's where it usually is.
    DWORD dwNext = dwEnd + dwEndLen;
    if (LineEndAt(m_lpBase, m_dwSize, dwNext, &dwNext) && IsAt(m_beginProbe, m_begin, dwNext)) {
      dwAt = dwNext;
    } else {
      m_source.Seek(dwNext);
      if (!m_source.FindText(m_begin)) return Flush() ? 1 : 0;
      dwAt = m_source.GetOffset();
    }
    if (!FindBeginLineEnd(dwAt, &dwLf)) {
      m_source.Seek(dwAt);
      Flush();
      return 0;
    }
  }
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
  if (bNextLineFirst && &output != &source) {
    CSectionWalk walk(source, output, begin, end);
    if (walk.IsReady()) return walk.Run();
  }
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
