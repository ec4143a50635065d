/*
 * Turns a text and its section scan into protocol JSON. ScanText makes the scan that the rest
 * reads, and its offsets are valid for exactly the text it was made from. SectionDiagnostics
 * reports the document's own broken markers first and then, given a counterpart, the differences,
 * for which ContentsByName gathers each name's contents as byte ranges on both sides. Symbols and
 * folding ranges share SectionEnd, so they agree on where a section stops. No state is kept
 * between calls.
 */
#include "app/LspFeatures.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sections/TextStore.h"

using nlohmann::json;

namespace {

enum : int { kError = 1, kWarning = 2, kInformation = 3 };

json PositionJson(const CLspPosition& position) {
  return {{"line", position.nLine}, {"character", position.nCharacter}};
}

// The marker's line without its line end.
json MarkerRange(const CLspText& text, const CMarkerPlace& marker) {
  // dwLineEnd lies behind the line end's bytes, so CR and LF are stepped back over: a line from 10
  // to 32 that ends in CR LF gives [10, 30). The bound dwStart keeps the walk out of the line
  // before.
  size_t nTo = marker.dwLineEnd;
  const std::string& strText = text.Text();
  while (nTo > marker.dwStart && (strText[nTo - 1] == '\n' || strText[nTo - 1] == '\r')) --nTo;
  return RangeOf(text, marker.dwStart, nTo);
}

json Diagnostic(const json& range, int nSeverity, const std::string& strCode,
                const CString& strMessage) {
  return {{"range", range},
          {"severity", nSeverity},
          {"source", "pelmoric"},
          {"code", strCode},
          {"message", strMessage.str()}};
}

// Maps a to z to capitals byte by byte, by no locale, and leaves other bytes alone: "CFoo" becomes
// "CFOO". Lookups in a CNameContentsMap must use a key folded this way, or they miss.
std::string FoldedName(const CString& strName) {
  std::string s = strName.str();
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return s;
}

// Whether the joined contents of a and b are the same bytes, compared range by range.
bool SameContents(const std::string& strA, const CNameContents& a, const std::string& strB,
                  const CNameContents& b) {
  // Equal totals are what lets the loop stop when either list runs out: the ranges left on the
  // other side can then only be empty.
  if (a.nLength != b.nLength) return false;
  size_t i = 0, j = 0, nOffA = 0, nOffB = 0;
  while (i < a.vecRanges.size() && j < b.vecRanges.size()) {
    // Each pass compares the largest piece that lies in one range on both sides. Ranges of 5 and 3
    // bytes against 2 and 6 are compared as pieces of 2, 3 and 3, so how the contents are split
    // among sections makes no difference.
    const size_t nLeftA = a.vecRanges[i].second - nOffA, nLeftB = b.vecRanges[j].second - nOffB;
    const size_t n = std::min(nLeftA, nLeftB);
    if (strA.compare(a.vecRanges[i].first + nOffA, n, strB, b.vecRanges[j].first + nOffB, n) != 0)
      return false;
    nOffA += n;
    nOffB += n;
    // At least one side finishes its range in each pass, so the loop moves on even when n is 0.
    if (nOffA == a.vecRanges[i].second) ++i, nOffA = 0;
    if (nOffB == b.vecRanges[j].second) ++j, nOffB = 0;
  }
  return true;
}

void AddBrokenMarkers(const CLspText& text, const CSectionScan& scan, json& diagnostics) {
  for (const CSectionSpan& span : scan.vecSections) {
    const bool bFirst = span.bFirstOfName;
    const CString& strName = span.begin.strName;
    // A section gets at most one of these errors: the begin marker's line end is tested first,
    // then the missing end marker, then the end marker's line end, which counts for a name's first
    // section alone.
    if (!span.begin.bLineEnd) {
      diagnostics.push_back(Diagnostic(MarkerRange(text, span.begin), kError, "no-line-end",
                                       "begin marker of " + strName +
                                           " without a line end: the operations on " + strName +
                                           " fail"));
    } else if (!span.bClosed) {
      diagnostics.push_back(Diagnostic(MarkerRange(text, span.begin), kError, "no-end-marker",
                                       "begin marker of " + strName +
                                           " without its end marker: the operations on " + strName +
                                           " fail"));
    } else if (bFirst && !span.end.bLineEnd) {
      diagnostics.push_back(Diagnostic(MarkerRange(text, span.end), kError, "no-line-end",
                                       "end marker of " + strName +
                                           " without a line end: the operations writing " +
                                           strName + " into this file fail"));
    }
  }
  for (const CMarkerPlace& stray : scan.vecStrayEnds)
    diagnostics.push_back(
        Diagnostic(MarkerRange(text, stray), kWarning, "no-begin-marker",
                   "end marker of " + stray.strName + " without its begin marker"));
}

json RelatedTo(const CCounterpartText& counterpart, const std::string& strMessage) {
  json range = {{"start", {{"line", 0}, {"character", 0}}},
                {"end", {{"line", 0}, {"character", 0}}}};
  return json::array(
      {{{"location", {{"uri", counterpart.strUri}, {"range", range}}}, {"message", strMessage}}});
}

void AddComparisons(const CLspText& text, const CScannedText& scanned,
                    const CCounterpartText& counterpart, json& diagnostics) {
  const CSectionScan& scan = *scanned.pScan;
  const CSectionScan& other = *counterpart.text.pScan;
  // The head is everything in front of the first begin marker of any name, as CopyFileHead
  // takes it.
  const std::string& strText = *scanned.pText;
  const std::string& strOther = *counterpart.text.pText;
  if (strText.compare(0, scan.dwHeadEnd, strOther, 0, other.dwHeadEnd) != 0) {
    size_t nLineEnd = strText.find('\n');
    json d =
        Diagnostic(RangeOf(text, 0, nLineEnd == std::string::npos ? 0 : nLineEnd), kInformation,
                   "head-differs", "the head differs from the head of " + counterpart.strPath);
    d["relatedInformation"] = RelatedTo(counterpart, "the head of the counterpart");
    diagnostics.push_back(d);
  }
  const CNameContentsMap mapMine = ContentsByName(scanned);
  CNameContentsMap mapComputed;
  // Contents the caller already has are used as they are. mapComputed is declared outside the
  // condition because mapTheirs may refer to it until the end.
  if (counterpart.pContents == nullptr) mapComputed = ContentsByName(counterpart.text);
  const CNameContentsMap& mapTheirs =
      counterpart.pContents != nullptr ? *counterpart.pContents : mapComputed;
  for (const CSectionSpan& span : scan.vecSections) {
    // ContentsByName joined all sections of a name, so one comparison at the first of them covers
    // the rest.
    if (!span.bFirstOfName) continue;
    const CString& strName = span.begin.strName;
    const std::string strFolded = FoldedName(strName);
    // at() finds the name because mapMine was built from this same scan with the same folding.
    const CNameContents& mine = mapMine.at(strFolded);
    auto itTheirs = mapTheirs.find(strFolded);
    // A broken name's ranges are incomplete, so comparing them would report a difference that is
    // no more than the missing marker.
    if (mine.bBroken || (itTheirs != mapTheirs.end() && itTheirs->second.bBroken)) continue;
    CString strMessage;
    if (itTheirs == mapTheirs.end()) {
      strMessage = counterpart.strPath + " has no section " + strName;
    } else if (!SameContents(strText, mine, strOther, itTheirs->second)) {
      strMessage = strName + " differs from its section in " + counterpart.strPath;
    } else {
      continue;
    }
    json d = Diagnostic(MarkerRange(text, span.begin), kInformation, "section-differs", strMessage);
    d["relatedInformation"] = RelatedTo(counterpart, "the counterpart of " + strName.str());
    diagnostics.push_back(d);
  }
}

}  // namespace

CNameContentsMap ContentsByName(const CScannedText& text) {
  CNameContentsMap mapNames;
  mapNames.reserve(text.pScan->vecSections.size());
  for (const CSectionSpan& span : text.pScan->vecSections) {
    // The entry is made before the section is judged, so a broken name is in the map and is not
    // taken for a missing one.
    CNameContents& name = mapNames[FoldedName(span.begin.strName)];
    if (!span.bClosed || !span.begin.bLineEnd) {
      name.bBroken = true;
    } else {
      // Good sections are added even when another of the same name is broken, so bBroken must be
      // tested before the ranges are used.
      const size_t nLength = span.ContentsEnd() - span.ContentsStart();
      name.vecRanges.emplace_back(span.ContentsStart(), nLength);
      name.nLength += nLength;
    }
  }
  return mapNames;
}

json RangeOf(const CLspText& text, size_t nFrom, size_t nTo) {
  return {{"start", PositionJson(text.PositionOf(nFrom))},
          {"end", PositionJson(text.PositionOf(nTo))}};
}

BOOL ScanText(const std::string& strText, CSectionScan& scan) {
  CSourceBuffer buffer;
  // The scan works on a buffer that goes away on return; its offsets count in strText as well. On
  // failure scan is left as it was.
  if (!FillBuffer(buffer, strText)) return FALSE;
  scan = ScanSections(buffer);
  return TRUE;
}

json SectionDiagnostics(const CLspText& text, const CScannedText& scanned,
                        const CCounterpartText* pCounterpart) {
  json diagnostics = json::array();
  AddBrokenMarkers(text, *scanned.pScan, diagnostics);
  if (pCounterpart != nullptr) AddComparisons(text, scanned, *pCounterpart, diagnostics);
  return diagnostics;
}

namespace {

// The bytes a section covers: from its begin marker to the end of its end marker's line, or to
// the end of the text.
size_t SectionEnd(const CLspText& text, const CSectionSpan& span) {
  if (!span.bClosed) return text.Text().size();
  size_t nTo = span.end.dwLineEnd;
  while (nTo > span.end.dwStart && (text.Text()[nTo - 1] == '\n' || text.Text()[nTo - 1] == '\r'))
    --nTo;
  return nTo;
}

}  // namespace

json SectionSymbols(const CLspText& text, const CSectionScan& scan, bool bHierarchical,
                    const std::string& strUri) {
  enum : int { kClass = 5 };
  json symbols = json::array();
  for (const CSectionSpan& span : scan.vecSections) {
    // The range starts where selectionRange starts and ends no earlier, as the protocol wants the
    // selection inside the range.
    json range = RangeOf(text, span.begin.dwStart, SectionEnd(text, span));
    if (bHierarchical) {
      symbols.push_back({{"name", span.begin.strName.str()},
                         {"kind", kClass},
                         {"range", range},
                         {"selectionRange", MarkerRange(text, span.begin)}});
    } else {
      symbols.push_back({{"name", span.begin.strName.str()},
                         {"kind", kClass},
                         {"location", {{"uri", strUri}, {"range", range}}}});
    }
  }
  return symbols;
}

json SectionFoldingRanges(const CLspText& text, const CSectionScan& scan) {
  json ranges = json::array();
  for (const CSectionSpan& span : scan.vecSections) {
    long nStart = text.PositionOf(span.begin.dwStart).nLine;
    long nEnd = text.PositionOf(SectionEnd(text, span)).nLine;
    if (nEnd > nStart)
      ranges.push_back({{"startLine", nStart}, {"endLine", nEnd}, {"kind", "region"}});
  }
  return ranges;
}
