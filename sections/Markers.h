// Marked sections and the primitives that assemble a rewritten file.
//
// A section named N lies between a begin marker line and an end marker line:
//   "//%%RaRuz:" + N + "%%"      begin marker (locked form: ... "%%Locked")
//   "//%%EndRaRuz:" + N + "%%"   end marker   (locked form: ... "%%Locked")
// A marker line as written is the marker text followed at once by LineEnd(). A marker is found
// anywhere in a line, with the first byte compared exactly and the rest without regard to the
// case of A-Z; the search text ends in "%%", so it finds the locked form and any text after it,
// but never the markers of a longer name (CFoo does not find CFooBar).
//
// A marker line ends at its first LF, a CR right in front of that LF belonging to the line end,
// so "//%%RaRuz:CFoo%%\n" and "//%%RaRuz:CFoo%%\r\n" both end where the next line starts.
//
// Regions of a file for the name N:
//   head          start of file .. first begin marker (the whole file when there is none)
//   contents      after the LF ending a begin marker line .. the next end marker
//   tail          after the LF ending the first end marker line behind the first begin
//                 marker .. end of file; empty when there is no begin marker. A begin marker
//                 with no end marker behind it leaves no tail that could be kept: copying
//                 the tail fails, so the operation keeps the file as it was rather than
//                 drop everything behind that marker.
// Text in front of a begin marker on its line belongs to the head, text in front of an end
// marker to the contents, and text after a marker on its line is dropped when it is rewritten.
//
// Every primitive appends to the output buffer at its cursor and returns 1, or 0 on failure
// (what was appended before a failure stays; the operation then discards the whole output).
// CopyHeadBeforeSection and WriteBeginMarker lock the output when it is not; the others
// REQUIRE it locked. Copying primitives lock their source when needed and rewind it first.
// Exceptions (no memory for a string) pass through to the operation.
#pragma once

#include "buffer/SourceBuffer.h"
#include "platform/CString.h"
#include "sections/Settings.h"

extern const char kBeginPrefix[];  // "//%%RaRuz:"
extern const char kEndPrefix[];    // "//%%EndRaRuz:"

// The search texts for a name: prefix + N + "%%".
CString BeginMarkerText(const CString& strName);
CString EndMarkerText(const CString& strName);

// Written lines end in the line end the operation passes: the run's EEolMode decides it
// through WrittenLineEnd (by default, kAuto: the target's own). Reading is the same in every
// mode.

// The line end that written lines carry, marker lines and skeletons: CR LF (kCrLf), LF (kLf),
// or (kAuto) the target's own: LF when the first line end of *pTarget is a lone LF, CR LF
// otherwise (no line end at all, or CR LF). A new file (pTarget null) has no text to follow
// and gets CR LF. kAuto leaves *pTarget locked and rewound; the other modes do not touch it.
CString WrittenLineEnd(EEolMode eEol, CSourceBuffer* pTarget);

// Moves source's cursor from a marker to the LF that ends its line: TRUE with the cursor on the
// LF, the next line starting one byte further on. FALSE when the marker's line has no LF.
// REQUIRES: source is locked and its cursor stands on a marker's first byte.
BOOL FindMarkerLineEnd(CSourceBuffer& source);

// Appends the head of source. Leaves source's cursor where no begin marker of the name lies in
// front of it (on the first one, or where none could start any more), success or not: the tail's
// search can go on from there.
int CopyHeadBeforeSection(CSourceBuffer& source, CSourceBuffer& output, const CString& strName);
// Appends the contents of every section of the name, in file order, with nothing between. 1
// when there is no begin marker; 0 when a begin marker has no line end, or no end marker, after
// it ("a begin marker with no line end after it makes the copy fail"). A second begin marker
// inside a section is copied as contents; an end marker with no begin marker is passed over.
int CopySectionContents(CSourceBuffer& source, CSourceBuffer& output, const CString& strName);
// Appends the tail of source. 1 when source has no begin marker of the name; 0 when the first
// begin marker has no end marker behind it, or that end marker has no line end after it. An end
// marker in front of the first begin marker, or in a file with no begin marker, is ordinary text of
// the head: it never makes text appear twice.
int CopyTailAfterSection(CSourceBuffer& source, CSourceBuffer& output, const CString& strName);
// The same, the first begin marker looked for from dwSearchFrom on: the offset at which
// CopyHeadBeforeSection left source's cursor, so that a text without the section is searched
// once, not twice.
int CopyTailAfterSectionFrom(CSourceBuffer& source, CSourceBuffer& output, const CString& strName,
                             DWORD dwSearchFrom);
// TRUE when the first begin marker of the name in source has no end marker behind it: the
// section is never closed, and CopyTailAfterSection fails on it.
BOOL IsSectionUnclosed(CSourceBuffer& source, const CString& strName);
// Append one marker line ending in lpszEol; bLocked nonzero writes the locked form. 0 when no
// room can be made.
int WriteBeginMarker(CSourceBuffer& output, const CString& strName, int bLocked,
                     LPCSTR lpszEol = "\r\n");
int WriteEndMarker(CSourceBuffer& output, const CString& strName, int bLocked,
                   LPCSTR lpszEol = "\r\n");
