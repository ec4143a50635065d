// The marked sections of a whole text as the operations find them (Markers.h), for a front end
// that shows them: every section of every name with the places of its markers, the end
// markers that close no section, and where the head ends. Markers are found with FindText,
// exactly as the operations find them; names are compared without regard to the case of A-Z.
//
// For one name the sections follow each other as CopySectionContents walks them: a section
// starts at a begin marker, its contents after the LF that ends that marker's line, and it
// closes at the first end marker of the name from that LF on; the next section starts at the
// next begin marker from that end marker on. A begin marker inside a section is contents. A
// section whose begin marker line has no LF, or that no end marker closes, is the last of its
// name: everything behind it belongs to it. An end marker that closes nothing is a stray.
//   "//%%RaRuz:CFoo%%\nx\n//%%EndRaRuz:cfoo%%\n//%%EndRaRuz:CFoo%%\n"
//     one closed section CFoo (contents "x\n") and one stray end marker, on the last line.
#pragma once

#include <vector>

#include "buffer/SourceBuffer.h"
#include "platform/CString.h"

// One marker: its first byte, the end of its line (the byte after its LF; the text's size when
// the line has no LF) and the name between the prefix and the next "%%" on its line.
struct CMarkerPlace {
  CString strName;
  DWORD dwStart = 0;
  DWORD dwLineEnd = 0;
  BOOL bLineEnd = FALSE;  // the marker's line ends in an LF
};

struct CSectionSpan {
  CMarkerPlace begin;
  BOOL bFirstOfName = FALSE;  // the first section of its name (the one a target's rewrite takes)
  BOOL bClosed = FALSE;       // an end marker closes it; else it runs to the end of the text
  CMarkerPlace end;           // bClosed: the end marker
  // The contents: from begin.dwLineEnd to end.dwStart (bClosed and begin.bLineEnd).
  DWORD ContentsStart() const { return begin.dwLineEnd; }
  DWORD ContentsEnd() const { return end.dwStart; }
};

struct CSectionScan {
  std::vector<CSectionSpan> vecSections;   // every section of every name, by begin marker
  std::vector<CMarkerPlace> vecStrayEnds;  // end markers that close no section, in text order
  DWORD dwHeadEnd = 0;  // the first begin marker of any name ("//%%RaRuz:"), else the size
};

// Scans text whole, twice (begin markers, end markers). Locks text when it is not locked and
// leaves it locked, its cursor moved. A marker whose name no "%%" ends on its line is no marker
// of any name (it still ends the head).
CSectionScan ScanSections(CSourceBuffer& text);

// Whether two section names are one: equal but for the case of A-Z.
BOOL SameSectionName(const CString& a, const CString& b);
