/*
 * Turns each scan into one short string and compares it with the string a table row expects, then
 * checks the name comparison on its own. Describe fills a buffer with the row's text, scans it and
 * prints the sections, then the strays, then the head's end, so one comparison covers all three
 * parts of the result. Offsets count bytes from the start of the row's text.
 */
#include "sections/SectionScan.h"

#include <gtest/gtest.h>

#include <string>

#include "sections/TextStore.h"

namespace {

// The scan in a few words: each section as NAME[contents] (NAME[...open when no end marker
// closes it, NAME[!lf when its begin line has no LF), each stray end marker as ~NAME@offset,
// and the head's end as |offset.
std::string Describe(const std::string& strText) {
  CSourceBuffer text;
  EXPECT_TRUE(FillBuffer(text, strText));
  CSectionScan scan = ScanSections(text);
  std::string strResult;
  for (const CSectionSpan& span : scan.vecSections) {
    strResult += span.begin.strName.str() + "[";
    // Asked before bClosed: a section whose begin line has no LF is never closed either, so the
    // other order would print it as "...open".
    if (!span.begin.bLineEnd) {
      strResult += "!lf";
    } else if (!span.bClosed) {
      strResult += "...open";
    } else {
      // From behind the begin line's LF up to the end marker's first byte: with
      // "//%%RaRuz:CFoo%%\nx\n" in front of the end marker these are bytes 17 and 18, "x\n".
      strResult += strText.substr(span.ContentsStart(), span.ContentsEnd() - span.ContentsStart());
      strResult += "]";
      if (!span.end.bLineEnd) strResult += "!lf";
    }
    strResult += " ";
  }
  // Strays follow the sections even when they stand first in the text. In the second row the stray
  // is at 39: 17 bytes of begin line, 2 of contents, 20 of the first end marker's line.
  for (const CMarkerPlace& stray : scan.vecStrayEnds)
    strResult += "~" + stray.strName.str() + "@" + std::to_string(stray.dwStart) + " ";
  return strResult + "|" + std::to_string(scan.dwHeadEnd);
}

TEST(SectionScanTest, FindsTheSectionsAndStraysAsTheOperationsWalkThem) {
  struct Row {
    const char* lpszCase;
    std::string strText;
    std::string strScan;
  } rows[] = {
      {"one section between a head and a tail",
       "h\n//%%RaRuz:CFoo%%\r\nx\r\n//%%EndRaRuz:CFoo%%\r\nt\n", "CFoo[x\r\n] |2"},
      {"an end marker that closes nothing",
       "//%%RaRuz:CFoo%%\nx\n//%%EndRaRuz:cfoo%%\n//%%EndRaRuz:CFoo%%\n", "CFoo[x\n] ~CFoo@39 |0"},
      {"two sections of a name",
       "//%%RaRuz:A%%\n1\n//%%EndRaRuz:A%%\n//%%RaRuz:A%%\n2\n//%%EndRaRuz:A%%\n",
       "A[1\n] A[2\n] |0"},
      {"a begin marker inside a section is contents",
       "//%%RaRuz:A%%\n//%%RaRuz:A%%\n//%%EndRaRuz:A%%\n", "A[//%%RaRuz:A%%\n] |0"},
      {"no end marker", "x\n//%%RaRuz:A%%\n1\n//%%EndRaRuz:B%%\n", "A[...open ~B@18 |2"},
      {"a begin marker on the last line without LF", "x\n//%%RaRuz:A%%", "A[!lf |2"},
      {"an end marker on the last line without LF", "//%%RaRuz:A%%\n//%%EndRaRuz:A%%", "A[]!lf |0"},
      {"an end marker in front of the begin marker",
       "//%%EndRaRuz:A%%\n//%%RaRuz:A%%\n//%%EndRaRuz:A%%\n", "A[] ~A@0 |17"},
      {"sections of two names overlap",
       "//%%RaRuz:A%%\n//%%RaRuz:B%%\n//%%EndRaRuz:A%%\n//%%EndRaRuz:B%%\n",
       "A[//%%RaRuz:B%%\n] B[//%%EndRaRuz:A%%\n] |0"},
      {"keyword and name in other case, locked form",
       "//%%raruz:cfoo%%Locked\nx\n//%%ENDRARUZ:CFOO%%\n", "cfoo[x\n] |0"},
      {"a prefix without %% ends the head but is no marker", "a\n//%%RaRuz:CFoo\n", "|2"},
      {"an end marker on the begin marker's line",
       "//%%RaRuz:A%% //%%EndRaRuz:A%%\nx\n//%%EndRaRuz:A%%\n", "A[x\n] ~A@14 |0"},
      {"no marker at all", "int x;\n", "|7"},
      {"an empty text", "", "|0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszCase);
    EXPECT_EQ(Describe(row.strText), row.strScan);
  }
}

TEST(SectionScanTest, NamesAreOneButForTheCaseOfAToZ) {
  EXPECT_TRUE(SameSectionName("CFoo", "cfOO"));
  EXPECT_FALSE(SameSectionName("CFoo", "CFooBar"));
  // The bytes 0xC4 and 0xE4 are 32 apart, as 'A' and 'a' are, but only a-z is folded, so they stay
  // two names.
  EXPECT_FALSE(SameSectionName("C\xC4", "C\xE4"));
}

}  // namespace
