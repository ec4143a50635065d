#include "sections/SectionScan.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "sections/Markers.h"

namespace {

char FoldCase(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch; }

std::string FoldedName(const CString& strName) {
  std::string strFolded = strName.str();
  for (char& ch : strFolded) ch = FoldCase(ch);
  return strFolded;
}

// Every marker of lpszPrefix, in text order: the name ends at the first "%%" on its line.
void FindMarkers(CSourceBuffer& text, LPCSTR lpszPrefix, std::vector<CMarkerPlace>& vecMarkers,
                 DWORD* pdwFirst) {
  const CString strPrefix(lpszPrefix);
  const DWORD dwPrefix = static_cast<DWORD>(strPrefix.GetLength());
  const DWORD dwSize = text.GetSize();
  text.Rewind();
  while (text.FindText(strPrefix)) {
    const DWORD dwStart = text.GetOffset();
    if (pdwFirst != nullptr && *pdwFirst == dwSize) *pdwFirst = dwStart;
    const char* lpBase = text.GetCurrent() - dwStart;
    const char* lpName = lpBase + dwStart + dwPrefix;
    const char* lpEnd = lpBase + dwSize;
    const char* lpLf = static_cast<const char*>(std::memchr(lpName, '\n', lpEnd - lpName));
    const char* lpLineEnd = lpLf != nullptr ? lpLf : lpEnd;
    const char* lpClose = lpName;
    while (lpClose + 1 < lpLineEnd && !(lpClose[0] == '%' && lpClose[1] == '%')) ++lpClose;
    if (lpClose + 1 < lpLineEnd) {
      CMarkerPlace marker;
      marker.strName = CString(lpName, static_cast<int>(lpClose - lpName));
      marker.dwStart = dwStart;
      marker.bLineEnd = lpLf != nullptr;
      marker.dwLineEnd = static_cast<DWORD>(lpLineEnd - lpBase) + (lpLf != nullptr ? 1 : 0);
      vecMarkers.push_back(marker);
    }
    text.Seek(dwStart + dwPrefix);
  }
}

// One name's markers, begin and end, in text order.
struct CNameMarkers {
  std::vector<const CMarkerPlace*> vecMarkers;
  std::vector<char> vecBegin;
};

void WalkSections(const CNameMarkers& name, CSectionScan& scan) {
  BOOL bInside = FALSE, bFirst = TRUE;
  DWORD dwFrom = 0;  // bInside: where the end marker is searched from (the begin line's LF)
  CSectionSpan span;
  for (size_t i = 0; i < name.vecMarkers.size(); ++i) {
    const CMarkerPlace& marker = *name.vecMarkers[i];
    if (!bInside) {
      if (!name.vecBegin[i]) {
        scan.vecStrayEnds.push_back(marker);
        continue;
      }
      span = CSectionSpan();
      span.bFirstOfName = bFirst;
      bFirst = FALSE;
      span.begin = marker;
      bInside = TRUE;
      // A begin marker line without an LF leaves the rest of the text to its section.
      if (!marker.bLineEnd) break;
      dwFrom = marker.dwLineEnd - 1;
    } else if (!name.vecBegin[i]) {
      if (marker.dwStart < dwFrom) {
        scan.vecStrayEnds.push_back(marker);  // on the begin marker's own line
        continue;
      }
      span.bClosed = TRUE;
      span.end = marker;
      scan.vecSections.push_back(span);
      bInside = FALSE;
    }
  }
  if (bInside) scan.vecSections.push_back(span);
}

}  // namespace

BOOL SameSectionName(const CString& a, const CString& b) {
  if (a.GetLength() != b.GetLength()) return FALSE;
  for (int i = 0; i < a.GetLength(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return FALSE;
  return TRUE;
}

CSectionScan ScanSections(CSourceBuffer& text) {
  CSectionScan scan;
  scan.dwHeadEnd = text.GetSize();
  if (!text.IsLocked()) text.Lock();
  if (text.GetSize() == 0 || text.GetCurrent() == nullptr) return scan;
  std::vector<CMarkerPlace> vecBegins, vecEnds;
  FindMarkers(text, kBeginPrefix, vecBegins, &scan.dwHeadEnd);
  FindMarkers(text, kEndPrefix, vecEnds, nullptr);

  // Both lists merged in text order, then split by name; names in the order they first show.
  std::unordered_map<std::string, size_t> mapNames;
  mapNames.reserve(vecBegins.size());
  std::vector<CNameMarkers> vecNames;
  size_t b = 0, e = 0;
  while (b < vecBegins.size() || e < vecEnds.size()) {
    const BOOL bBegin =
        e >= vecEnds.size() || (b < vecBegins.size() && vecBegins[b].dwStart < vecEnds[e].dwStart);
    const CMarkerPlace& marker = bBegin ? vecBegins[b++] : vecEnds[e++];
    auto inserted = mapNames.emplace(FoldedName(marker.strName), vecNames.size());
    if (inserted.second) vecNames.emplace_back();
    CNameMarkers& name = vecNames[inserted.first->second];
    name.vecMarkers.push_back(&marker);
    name.vecBegin.push_back(bBegin ? 1 : 0);
  }
  for (const CNameMarkers& name : vecNames) WalkSections(name, scan);
  // Sections and strays in text order, whatever their names: the sections through an order
  // of their indexes, so that each is copied once.
  std::vector<size_t> vecOrder(scan.vecSections.size());
  for (size_t i = 0; i < vecOrder.size(); ++i) vecOrder[i] = i;
  std::sort(vecOrder.begin(), vecOrder.end(), [&](size_t x, size_t y) {
    return scan.vecSections[x].begin.dwStart < scan.vecSections[y].begin.dwStart;
  });
  std::vector<CSectionSpan> vecSorted;
  vecSorted.reserve(vecOrder.size());
  for (size_t i : vecOrder) vecSorted.push_back(scan.vecSections[i]);
  scan.vecSections.swap(vecSorted);
  std::sort(scan.vecStrayEnds.begin(), scan.vecStrayEnds.end(),
            [](const CMarkerPlace& x, const CMarkerPlace& y) { return x.dwStart < y.dwStart; });
  return scan;
}
