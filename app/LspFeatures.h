// What the language server shows of one document's sections, as protocol JSON: diagnostics,
// document symbols and folding ranges. Everything is computed from the text and its section
// scan (sections/SectionScan.h) and, for the comparisons, from the counterpart's.
//
// Diagnostics:
//   error        a begin marker without its end marker, or without a line end: the operations
//                fail on such a file ("begin marker of CFoo without its end marker");
//                the end marker of a name's first section without a line end (it ends a target)
//   warning      an end marker that closes no section ("end marker of CFoo without its begin
//                marker")
//   information  only with a counterpart: a class whose sections differ from the counterpart's
//                ("CFoo differs from its section in /p/master/a.h", or "... has no section
//                CFoo"), on its first begin marker; a head that differs from the counterpart's
//                head, on the first line. A name with a broken section on either side is not
//                compared.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/LspText.h"
#include "platform/CString.h"
#include "sections/SectionScan.h"

// A text with its scan; both belong to the caller.
struct CScannedText {
  const std::string* pText = nullptr;
  const CSectionScan* pScan = nullptr;
};

// Scans strText (a copy goes into a buffer for the search). FALSE when no buffer can be had.
BOOL ScanText(const std::string& strText, CSectionScan& scan);

// Each name's sections as CopySectionContents joins them (the byte ranges of their contents),
// by the name folded to capitals; a name with a section that is not closed is broken.
struct CNameContents {
  bool bBroken = false;
  size_t nLength = 0;
  std::vector<std::pair<size_t, size_t>> vecRanges;  // offset and length in the text
};
using CNameContentsMap = std::unordered_map<std::string, CNameContents>;
CNameContentsMap ContentsByName(const CScannedText& text);

struct CCounterpartText {
  CString strPath;
  std::string strUri;
  CScannedText text;
  const CNameContentsMap* pContents = nullptr;  // ContentsByName(text) when known, else null
};

// The document's diagnostics; pCounterpart null when no project pair names its counterpart or
// the counterpart cannot be read.
nlohmann::json SectionDiagnostics(const CLspText& text, const CScannedText& scanned,
                                  const CCounterpartText* pCounterpart);

// One symbol per section, named after its class (kind Class): DocumentSymbol objects with
// bHierarchical, else SymbolInformation objects in strUri.
nlohmann::json SectionSymbols(const CLspText& text, const CSectionScan& scan, bool bHierarchical,
                              const std::string& strUri);

// One folding range per section, from its begin marker's line to its end marker's (a section
// that is not closed: to the last line).
nlohmann::json SectionFoldingRanges(const CLspText& text, const CSectionScan& scan);

// A protocol range of the bytes [nFrom, nTo) of text.
nlohmann::json RangeOf(const CLspText& text, size_t nFrom, size_t nTo);
