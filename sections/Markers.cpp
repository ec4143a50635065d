#include "sections/Markers.h"

const char kBeginPrefix[] = "//%%RaRuz:";
const char kEndPrefix[] = "//%%EndRaRuz:";

namespace {

void LockAndRewind(CSourceBuffer& buffer) {
  if (!buffer.IsLocked()) buffer.Lock();
  buffer.Rewind();
}

int WriteMarker(CSourceBuffer& output, LPCSTR lpszPrefix, const CString& strName, int bLocked) {
  CString strLine = lpszPrefix + strName + (bLocked ? "%%Locked" : "%%");
  strLine += LineEnd();
  if (!output.Reserve(static_cast<DWORD>(strLine.GetLength()))) return 0;
  return output.AppendText(strLine) ? 1 : 0;
}

}  // namespace

CString BeginMarkerText(const CString& strName) { return kBeginPrefix + strName + "%%"; }

CString EndMarkerText(const CString& strName) { return kEndPrefix + strName + "%%"; }

CString LineEnd() { return CString("\r\n"); }

BOOL FindMarkerLineEnd(CSourceBuffer& source) { return source.FindLineEnd(); }

DWORD MarkerLineEndLength(const CSourceBuffer& /*source*/) { return 2; }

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
    DWORD dwStart = source.GetOffset() + MarkerLineEndLength(source);
    if (!source.FindText(strEnd)) return 0;
    DWORD dwEnd = source.GetOffset();
    if (!source.CopyRange(output, dwStart, dwEnd)) return 0;
    source.Seek(dwEnd);
    if (!source.FindText(strBegin)) return 1;
  }
}

int CopyTailAfterSection(CSourceBuffer& source, CSourceBuffer& output, const CString& strName) {
  CString strBegin = BeginMarkerText(strName);
  CString strEnd = EndMarkerText(strName);
  LockAndRewind(source);
  // The end marker that closes the section is the first one behind its begin marker.
  if (!source.FindText(strBegin)) return 1;
  if (!source.FindText(strEnd)) return 1;
  if (!FindMarkerLineEnd(source)) return 0;
  DWORD dwFrom = source.GetOffset() + MarkerLineEndLength(source);
  return source.CopyRange(output, dwFrom, 0xFFFFFFFF) ? 1 : 0;
}

int WriteBeginMarker(CSourceBuffer& output, const CString& strName, int bLocked) {
  if (!output.IsLocked()) output.Lock();
  return WriteMarker(output, kBeginPrefix, strName, bLocked);
}

int WriteEndMarker(CSourceBuffer& output, const CString& strName, int bLocked) {
  return WriteMarker(output, kEndPrefix, strName, bLocked);
}
