#include "sections/Markers.h"

#include <cstring>

const char kBeginPrefix[] = "//%%RaRuz:";
const char kEndPrefix[] = "//%%EndRaRuz:";

namespace {

// The first LF at or after the cursor, or null. REQUIRES: the buffer is locked.
const char* FindLf(const CSourceBuffer& buffer) {
  DWORD dwLeft = buffer.GetSize() - buffer.GetOffset();
  if (buffer.GetCurrent() == nullptr || dwLeft == 0) return nullptr;
  return static_cast<const char*>(std::memchr(buffer.GetCurrent(), '\n', dwLeft));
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
  CString strBegin = BeginMarkerText(strName);
  CString strEnd = EndMarkerText(strName);
  LockAndRewind(source);
  if (!source.FindText(strBegin)) return 1;
  for (;;) {
    if (!FindMarkerLineEnd(source)) return 0;
    DWORD dwStart = source.GetOffset() + 1;
    if (!source.FindText(strEnd)) return 0;
    DWORD dwEnd = source.GetOffset();
    if (!source.CopyRange(output, dwStart, dwEnd)) return 0;
    source.Seek(dwEnd);
    if (!source.FindText(strBegin)) return 1;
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
