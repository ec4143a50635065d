#include "sections/Markers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "buffer/OutputBuffer.h"
#include "platform/FindByte.h"
#include "tests/EveryHeapTest.h"
#include "tests/TestSupport.h"

namespace {

const std::string kBegin = "//%%RaRuz:CFoo%%";
const std::string kEnd = "//%%EndRaRuz:CFoo%%";

CString Str(const std::string& s) { return CString(s.data(), static_cast<int>(s.size())); }

// Puts the bytes of s into buffer the way a load leaves it: unlocked, cursor fields zero.
void Load(CSourceBuffer& buffer, const std::string& s) {
  ASSERT_EQ(buffer.Allocate(static_cast<DWORD>(s.size())), TRUE);
  buffer.Lock();
  ASSERT_EQ(buffer.AppendText(Str(s)), TRUE);
  buffer.Unlock();
}

// An output buffer as the operations start it: a first allocation of 10 bytes, unlocked.
void StartOutput(CSourceBuffer& output) { ASSERT_EQ(output.Allocate(10), TRUE); }

// The bytes in front of the output's cursor: everything the primitives appended.
std::string Appended(const CSourceBuffer& output) {
  if (!output.IsLocked()) return std::string();
  return std::string(output.GetCurrent() - output.GetOffset(), output.GetOffset());
}

class MarkersTest : public CEveryHeapTest {};
INSTANTIATE_EVERY_HEAP(MarkersTest);

using Primitive = std::function<int(CSourceBuffer&, CSourceBuffer&, const CString&)>;

struct RegionRow {
  const char* lpszCase;
  std::string text;
  std::string name;
  std::string head;
  std::string contents;
  int nContents;
  std::string tail;
  int nTail;
};

// The three copying primitives on one row. Each runs on a fresh output, once on a source as
// loaded and once on a source that is already locked with its cursor at the end, which must
// not matter: every primitive rewinds its source.
void ExpectRegions(const RegionRow& row) {
  struct Step {
    const char* lpszName;
    Primitive fn;
    bool bOutputLocked;  // the last two rely on a locked output
    const std::string& expected;
    int nExpected;
  };
  const Step steps[] = {
      {"head", CopyHeadBeforeSection, false, row.head, 1},
      {"contents", CopySectionContents, true, row.contents, row.nContents},
      {"tail", CopyTailAfterSection, true, row.tail, row.nTail},
      // As the operations go on: the tail's search starts where the head's stopped.
      {"tail after the head",
       [](CSourceBuffer& source, CSourceBuffer& output, const CString& strName) {
         CSourceBuffer head;
         StartOutput(head);
         CopyHeadBeforeSection(source, head, strName);
         return CopyTailAfterSectionFrom(source, output, strName, source.GetOffset());
       },
       true, row.tail, row.nTail},
  };
  for (const Step& step : steps) {
    for (bool bSourceLocked : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << step.lpszName << (bSourceLocked ? ", source locked at its end" : ""));
      CSourceBuffer source;
      Load(source, row.text);
      if (bSourceLocked) {
        source.Lock();
        source.Seek(source.GetSize());
      }
      CSourceBuffer output;
      StartOutput(output);
      if (step.bOutputLocked) output.Lock();
      EXPECT_EQ(step.fn(source, output, Str(row.name)), step.nExpected);
      EXPECT_EQ(output.IsLocked(), TRUE);
      EXPECT_EQ(Appended(output), step.expected);
      EXPECT_EQ(output.GetSize(), std::max<DWORD>(10, output.GetOffset()));
      EXPECT_EQ(source.IsLocked(), TRUE);  // the source is left locked for the operation
    }
  }
}

TEST_P(MarkersTest, Regions) {
  const std::string B = kBegin, E = kEnd;
  const RegionRow rows[] = {
      {"no marker of the name", "int a;\r\nint b;", "CFoo", "int a;\r\nint b;", "", 1, "", 1},
      {"an empty file", "", "CFoo", "", "", 1, "", 1},
      {"one section", "h\r\n" + B + "\r\nc1\r\nc2\r\n" + E + "\r\nt\r\n", "CFoo", "h\r\n",
       "c1\r\nc2\r\n", 1, "t\r\n", 1},
      {"an empty section", "h\r\n" + B + "\r\n" + E + "\r\nt", "CFoo", "h\r\n", "", 1, "t", 1},
      {"a section at the very start and end", B + "\r\nc\r\n" + E + "\r\n", "CFoo", "", "c\r\n", 1,
       "", 1},
      {"indented markers with text after them",
       "h\r\n  " + B + " begin\r\nc\r\n    " + E + " end\r\n  t\r\n", "CFoo", "h\r\n  ",
       "c\r\n    ", 1, "  t\r\n", 1},
      {"locked markers in other letter case",
       "h\r\n//%%raruz:cfoo%%Locked\r\nc\r\n//%%ENDRARUZ:CFOO%%Locked\r\nt\r\n", "CFoo", "h\r\n",
       "c\r\n", 1, "t\r\n", 1},
      {"only the markers of a longer name",
       "h\r\n//%%RaRuz:CFooBar%%\r\nc\r\n//%%EndRaRuz:CFooBar%%\r\nt", "CFoo",
       "h\r\n//%%RaRuz:CFooBar%%\r\nc\r\n//%%EndRaRuz:CFooBar%%\r\nt", "", 1, "", 1},
      {"a longer name's section in front",
       "//%%RaRuz:CFooBar%%\r\nx\r\n//%%EndRaRuz:CFooBar%%\r\n" + B + "\r\nc\r\n" + E + "\r\nt",
       "CFoo", "//%%RaRuz:CFooBar%%\r\nx\r\n//%%EndRaRuz:CFooBar%%\r\n", "c\r\n", 1, "t", 1},
      {"two sections of the name",
       "h\r\n" + B + "\r\nc1\r\n" + E + "\r\nm\r\n" + B + "\r\nc2\r\n" + E + "\r\nt\r\n", "CFoo",
       "h\r\n", "c1\r\nc2\r\n", 1, "m\r\n" + B + "\r\nc2\r\n" + E + "\r\nt\r\n", 1},
      {"a second begin marker inside a section", B + "\r\na\r\n" + B + "\r\nb\r\n" + E + "\r\nt",
       "CFoo", "", "a\r\n" + B + "\r\nb\r\n", 1, "t", 1},
      // An unclosed section has no tail that could be kept: copying it fails.
      {"a missing end marker", "h\r\n" + B + "\r\nc\r\n", "CFoo", "h\r\n", "", 0, "", 0},
      {"a begin marker on the last line without line end", "h\r\n" + B, "CFoo", "h\r\n", "", 0, "",
       0},
      {"an unclosed section in front of another name's section",
       B + "\r\nc\r\n//%%RaRuz:CBar%%\r\nb\r\n//%%EndRaRuz:CBar%%\r\n", "CFoo", "", "", 0, "", 0},
      {"an end marker on the last line without line end", "h\r\n" + B + "\r\nc\r\n" + E, "CFoo",
       "h\r\n", "c\r\n", 1, "", 0},
      // A marker line ends at its first LF, whatever follows.
      {"an end marker followed by a lone LF", "h\r\n" + B + "\r\nc\r\n" + E + "\nt1\nt2\r\n",
       "CFoo", "h\r\n", "c\r\n", 1, "t1\nt2\r\n", 1},
      {"a begin marker followed by a lone LF", "h\n" + B + "\nc1\nc2\r\n" + E + "\r\nt", "CFoo",
       "h\n", "c1\nc2\r\n", 1, "t", 1},
      {"a CR before the CR LF of a marker line", B + " x\ry\r\nc\r\n" + E + "\r\r\nt", "CFoo", "",
       "c\r\n", 1, "t", 1},
      {"a marker line ending in a lone CR has no line end", B + "\rc\r" + E + "\rt", "CFoo", "", "",
       0, "", 0},
      {"a stray end marker before the section",
       "a\r\n" + E + "\r\nb\r\n" + B + "\r\nc\r\n" + E + "\r\nt\r\n", "CFoo",
       "a\r\n" + E + "\r\nb\r\n", "c\r\n", 1, "t\r\n", 1},
      {"a stray end marker without a section", "a\r\n" + E + "\r\nb\r\n", "CFoo",
       "a\r\n" + E + "\r\nb\r\n", "", 1, "", 1},
      {"a stray end marker with an unclosed section", E + "\r\nb\r\n" + B + "\r\nc\r\n", "CFoo",
       E + "\r\nb\r\n", "", 0, "", 0},
      {"markers behind a third slash", "h\r\n/" + B + "\r\nc\r\n/" + E + "\r\nt", "CFoo", "h\r\n/",
       "c\r\n/", 1, "t", 1},
      {"an empty name", "h\r\n//%%RaRuz:%%\r\nc\r\n//%%EndRaRuz:%%\r\nt", "", "h\r\n", "c\r\n", 1,
       "t", 1},
      {"an empty name against a named section", "h\r\n" + B + "\r\nc\r\n" + E + "\r\nt", "",
       "h\r\n" + B + "\r\nc\r\n" + E + "\r\nt", "", 1, "", 1},
      {"a name with blanks", "//%%RaRuz:A B%%\r\nc\r\n//%%EndRaRuz:A B%%\r\n", "A B", "", "c\r\n",
       1, "", 1},
      {"NUL bytes and lone CRs are kept",
       std::string("h\0\r", 3) + B + "\r\n" + std::string("\0c\rx\r\n", 6) + E + "\r\n\xE9", "CFoo",
       std::string("h\0\r", 3), std::string("\0c\rx\r\n", 6), 1, "\xE9", 1},
  };
  for (const RegionRow& row : rows) {
    SCOPED_TRACE(row.lpszCase);
    ExpectRegions(row);
  }
}

TEST_P(MarkersTest, Writers) {
  struct Row {
    std::string name;
    int bLocked;
    std::string begin;
    std::string end;
  };
  const Row rows[] = {
      {"CFoo", 0, "//%%RaRuz:CFoo%%\r\n", "//%%EndRaRuz:CFoo%%\r\n"},
      {"CFoo", 1, "//%%RaRuz:CFoo%%Locked\r\n", "//%%EndRaRuz:CFoo%%Locked\r\n"},
      {"CFoo", 7, "//%%RaRuz:CFoo%%Locked\r\n", "//%%EndRaRuz:CFoo%%Locked\r\n"},
      {"", 0, "//%%RaRuz:%%\r\n", "//%%EndRaRuz:%%\r\n"},
      {" A b ", 0, "//%%RaRuz: A b %%\r\n", "//%%EndRaRuz: A b %%\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "name \"" << row.name << "\" locked " << row.bLocked);
    CSourceBuffer output;
    StartOutput(output);
    // The begin marker locks an unlocked output; the end marker finds it locked.
    EXPECT_EQ(WriteBeginMarker(output, Str(row.name), row.bLocked), 1);
    EXPECT_EQ(output.IsLocked(), TRUE);
    EXPECT_EQ(Appended(output), row.begin);
    EXPECT_EQ(WriteEndMarker(output, Str(row.name), row.bLocked), 1);
    EXPECT_EQ(Appended(output), row.begin + row.end);
    EXPECT_EQ(output.GetSize(), std::max<size_t>(10, row.begin.size() + row.end.size()));
  }
}

TEST_P(MarkersTest, WritersInsideRoomLeaveTheSize) {
  CSourceBuffer output;
  ASSERT_EQ(output.Allocate(100), TRUE);
  output.Lock();
  ASSERT_EQ(output.Seek(3), TRUE);
  EXPECT_EQ(WriteEndMarker(output, "CFoo", 0), 1);
  EXPECT_EQ(output.GetOffset(), 3 + kEnd.size() + 2);
  EXPECT_EQ(output.GetSize(), 100u);
  EXPECT_EQ(Appended(output).substr(3), kEnd + "\r\n");
}

TEST_P(MarkersTest, AssembledOutputIsHeadMarkersContentsTail) {
  CSourceBuffer target;
  Load(target, "head\r\n  " + kBegin + "\r\nold\r\n" + kEnd + "\r\ntail");
  CSourceBuffer source;
  Load(source, "x\r\n" + kBegin + "\r\n  new\r\n  " + kEnd + "\r\n");
  CSourceBuffer output;
  StartOutput(output);
  const CString strName("CFoo");
  EXPECT_EQ(CopyHeadBeforeSection(target, output, strName), 1);
  EXPECT_EQ(output.GetOffset(), 8u);  // "head\r\n  " was appended, and the size is still 10
  EXPECT_EQ(WriteBeginMarker(output, strName, 0), 1);
  EXPECT_EQ(CopySectionContents(source, output, strName), 1);
  EXPECT_EQ(WriteEndMarker(output, strName, 0), 1);
  EXPECT_EQ(CopyTailAfterSection(target, output, strName), 1);
  const std::string expected = "head\r\n  " + kBegin + "\r\n  new\r\n  " + kEnd + "\r\ntail";
  EXPECT_EQ(Appended(output), expected);
  EXPECT_EQ(output.GetSize(), expected.size());
}

// Each primitive, when the output cannot grow, fails and leaves the output as it was.
TEST_P(MarkersTest, RefusedGrowthAppendsNothing) {
  const std::string kLong = "a head of more than ten bytes\r\n";
  const std::string kText = kLong + kBegin + "\r\n" + kLong + kEnd + "\r\n" + kLong;
  struct Row {
    const char* lpszName;
    std::function<int(CSourceBuffer& source, CSourceBuffer& output)> fn;
  };
  const Row rows[] = {
      {"CopyHeadBeforeSection",
       [](CSourceBuffer& s, CSourceBuffer& o) { return CopyHeadBeforeSection(s, o, "CFoo"); }},
      {"CopySectionContents",
       [](CSourceBuffer& s, CSourceBuffer& o) { return CopySectionContents(s, o, "CFoo"); }},
      {"CopyTailAfterSection",
       [](CSourceBuffer& s, CSourceBuffer& o) { return CopyTailAfterSection(s, o, "CFoo"); }},
      {"WriteBeginMarker",
       [](CSourceBuffer&, CSourceBuffer& o) { return WriteBeginMarker(o, "CFoo", 0); }},
      {"WriteEndMarker",
       [](CSourceBuffer&, CSourceBuffer& o) { return WriteEndMarker(o, "CFoo", 0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszName);
    CSourceBuffer source;
    Load(source, kText);
    CSourceBuffer output;
    StartOutput(output);
    output.Lock();
    ASSERT_EQ(output.AppendText("0123"), TRUE);
    GlobalTestRefuseNext(1);
    EXPECT_EQ(row.fn(source, output), 0);
    GlobalTestReset();
    EXPECT_EQ(output.IsLocked(), TRUE);
    EXPECT_EQ(Appended(output), "0123");
    EXPECT_EQ(output.GetSize(), 10u);
  }
}

// The contents of the sections before a failing one stay in the output: a later section that
// is malformed, or whose copy the heap refuses.
TEST_P(MarkersTest, ContentsCopiedBeforeAFailureStay) {
  struct Row {
    const char* lpszName;
    std::string text;
    bool bRefuse;
  };
  const Row rows[] = {
      {"a malformed second section",
       kBegin + "\r\nfirst\r\n" + kEnd + "\r\n" + kBegin + "\r\nc2\r\n", false},
      // "first\r\n" fits into the first 10 bytes; the second copy needs growth, which is refused.
      {"a refused second copy",
       kBegin + "\r\nfirst\r\n" + kEnd + "\r\n" + kBegin + "\r\nsecond, longer\r\n" + kEnd + "\r\n",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszName);
    CSourceBuffer source;
    Load(source, row.text);
    CSourceBuffer output;
    StartOutput(output);
    output.Lock();
    if (row.bRefuse) GlobalTestRefuseNext(1);
    EXPECT_EQ(CopySectionContents(source, output, "CFoo"), 0);
    GlobalTestReset();
    EXPECT_EQ(Appended(output), "first\r\n");
  }
}

// Sections one after another, where the search for the next begin marker goes on from the
// end marker just found: what stands right behind that end marker decides where it is.
TEST_P(MarkersTest, SectionAfterSection) {
  const std::string B = kBegin, E = kEnd;
  struct Row {
    const char* lpszCase;
    std::string text;
    std::string name;
    std::string contents;
    int nResult;
  };
  const std::string strLong(5000, 'N');  // a name too long to look for starts inside it
  const std::string strForty(40, 'F'), strLonger(60, 'L');
  const Row rows[] = {
      {"a very long name, back to back",
       "//%%RaRuz:" + strLong + "%%\na\n//%%EndRaRuz:" + strLong + "%%\n//%%RaRuz:" + strLong +
           "%%\nb\n//%%EndRaRuz:" + strLong + "%%\n",
       strLong, "a\nb\n", 1},
      {"back to back, CR LF", B + "\r\na\r\n" + E + "\r\n" + B + "\r\nb\r\n" + E + "\r\n", "CFoo",
       "a\r\nb\r\n", 1},
      {"back to back, LF", B + "\na\n" + E + "\n" + B + "\nb\n" + E + "\n", "CFoo", "a\nb\n", 1},
      {"empty sections back to back",
       B + "\r\n" + E + "\r\n" + B + "\r\n" + E + "\r\n" + B + "\r\nc\r\n" + E, "CFoo", "c\r\n", 1},
      {"the next begin marker on the end marker's line",
       B + "\r\na\r\n" + E + B + "\r\nb\r\n" + E + "\r\n", "CFoo", "a\r\nb\r\n", 1},
      {"locked end marker, then the next section",
       B + "\r\na\r\n" + E + "Locked\r\n" + B + "\r\nb\r\n" + E, "CFoo", "a\r\nb\r\n", 1},
      {"the next begin marker in other letter case",
       B + "\r\na\r\n" + E + "\r\n//%%raruz:cFOO%%\r\nb\r\n" + E + "\r\n", "CFoo", "a\r\nb\r\n", 1},
      {"a line one byte short of a begin marker",
       B + "\r\na\r\n" + E + "\r\n/%%RaRuz:CFoo%%\r\nb\r\n" + E + "\r\n" + B + "\r\nc\r\n" + E,
       "CFoo", "a\r\nc\r\n", 1},
      {"a longer name's section right behind",
       B + "\r\na\r\n" + E + "\r\n//%%RaRuz:CFooBar%%\r\nx\r\n//%%EndRaRuz:CFooBar%%\r\n" + B +
           "\r\nb\r\n" + E + "\r\n",
       "CFoo", "a\r\nb\r\n", 1},
      {"a shorter name's section right behind",
       B + "\r\na\r\n" + E + "\r\n//%%RaRuz:CFo%%\r\nx\r\n//%%EndRaRuz:CFo%%\r\n" + B +
           "\r\nb\r\n" + E + "\r\n",
       "CFoo", "a\r\nb\r\n", 1},
      {"a begin marker behind a third slash", B + "\r\na\r\n" + E + "\r\n/" + B + "\r\nb\r\n" + E,
       "CFoo", "a\r\nb\r\n", 1},
      {"a blank line between", B + "\r\na\r\n" + E + "\r\n\r\n" + B + "\r\nb\r\n" + E, "CFoo",
       "a\r\nb\r\n", 1},
      {"a lone CR behind the end marker", B + "\r\na\r\n" + E + "\r" + B + "\r\nb\r\n" + E, "CFoo",
       "a\r\nb\r\n", 1},
      {"the text ends in the end marker", B + "\r\na\r\n" + E, "CFoo", "a\r\n", 1},
      {"the text ends in the end marker's CR", B + "\r\na\r\n" + E + "\r", "CFoo", "a\r\n", 1},
      {"the text ends in part of a begin marker", B + "\r\na\r\n" + E + "\r\n" + B.substr(0, 15),
       "CFoo", "a\r\n", 1},
      {"the text ends in a begin marker", B + "\r\na\r\n" + E + "\r\n" + B, "CFoo", "a\r\n", 0},
      {"an unclosed section right behind", B + "\r\na\r\n" + E + "\n" + B + "\nb\n", "CFoo",
       "a\r\n", 0},
      {"a '%' in the contents in front of the end marker",
       B + "\r\nprintf(\"%d\");\r\n" + E + "\r\n" + B + "\r\nb\r\n" + E, "CFoo",
       "printf(\"%d\");\r\nb\r\n", 1},
      {"part of an end marker in the contents",
       B + "\r\n//%%EndRaRuz:CFo\r\n" + E + "\r\n" + B + "\r\nb\r\n" + E, "CFoo",
       "//%%EndRaRuz:CFo\r\nb\r\n", 1},
      {"LF sections around a CR LF one",
       B + "\na\n" + E + "\n" + B + "\r\nb\r\n" + E + "\r\n" + B + "\nc\n" + E + "\n" + B +
           "\nd\n" + E,
       "CFoo", "a\nb\r\nc\nd\n", 1},
      {"an end marker in other letter case, then the next section",
       B + "\r\na\r\n//%%endRARUZ:cfoo%%\r\n" + B + "\r\nb\r\n" + E + "\r\n" + B + "\r\nc\r\n" + E,
       "CFoo", "a\r\nb\r\nc\r\n", 1},
      {"text after the next begin marker",
       B + "\r\na\r\n" + E + "\r\n" + B + " x\r\nb\r\n" + E + "\r\n" + B + "\r\nc\r\n" + E, "CFoo",
       "a\r\nb\r\nc\r\n", 1},
      {"the text ends in the next begin marker's line", B + "\r\na\r\n" + E + "\r\n" + B + "\r\n",
       "CFoo", "a\r\n", 0},
      {"a name of 40 letters, back to back",
       "//%%RaRuz:" + strForty + "%%\r\na\r\n//%%EndRaRuz:" + strForty +
           "%%\r\n//%%RaRuz:" + strForty + "%%\r\nb\r\n//%%EndRaRuz:" + strForty + "%%\r\n",
       strForty, "a\r\nb\r\n", 1},
      {"a name of 60 letters, back to back",
       "//%%RaRuz:" + strLonger + "%%\na\n//%%EndRaRuz:" + strLonger +
           "%%\n//%%RaRuz:" + strLonger + "%%\nb\n//%%EndRaRuz:" + strLonger + "%%\n",
       strLonger, "a\nb\n", 1},
      {"an empty name, back to back",
       "//%%RaRuz:%%\na\n//%%EndRaRuz:%%\n//%%RaRuz:%%\nb\n//%%EndRaRuz:%%", "", "a\nb\n", 1},
      // The end marker of "//" ends in a begin marker's first bytes: that begin marker counts.
      {"a begin marker starting inside the end marker",
       "//%%RaRuz://%%\na\n//%%EndRaRuz://%%RaRuz://%%\nb\n//%%EndRaRuz://%%\n", "//", "a\nb\n", 1},
      // A begin marker line ends at its first LF, here inside the marker.
      {"a name holding an LF",
       "//%%RaRuz:A\nB%%\r\na\r\n//%%EndRaRuz:A\nB%%\r\n//%%RaRuz:A\nB%%\r\nb\r\n//"
       "%%EndRaRuz:A\nB%%",
       "A\nB", "B%%\r\na\r\nB%%\r\nb\r\n", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszCase);
    CSourceBuffer source;
    Load(source, row.text);
    CSourceBuffer output;
    StartOutput(output);
    output.Lock();
    EXPECT_EQ(CopySectionContents(source, output, Str(row.name)), row.nResult);
    EXPECT_EQ(Appended(output), row.contents);
  }
}

// Many sections, more than are handed to the output at once, in shapes that follow each other
// in every order (line ends, markers in other letter case or locked, text between sections,
// markers' bytes in the contents): the contents are the same whether the output copies them
// or keeps them as ranges.
TEST_P(MarkersTest, ManySectionsIntoEitherOutput) {
  std::string text = "head\r\n", expected;
  for (int i = 0; i < 1500; ++i) {
    const std::string strEol = i % 7 == 3 ? "\n" : "\r\n";
    const std::string strContents = "  int n" + std::to_string(i) +
                                    (i % 5 == 1 ? " = 100 % 7;" : ";") + strEol +
                                    (i % 11 == 4 ? "//%%EndRaRuz:CFo" + strEol : "");
    text += (i % 13 == 6 ? "//%%raruz:CFOO%%" : kBegin) + strEol + strContents +
            (i % 9 == 2 ? "//%%ENDRaRuz:cfoo%%Locked" : kEnd) + strEol;
    if (i % 17 == 8) text += "between" + strEol;
    expected += strContents;
  }
  text += "tail\r\n";
  for (bool bKeeps : {false, true}) {
    SCOPED_TRACE(bKeeps ? "kept" : "copied");
    CSourceBuffer source;
    Load(source, text);
    COutputBuffer kept;
    CSourceBuffer copied;
    CSourceBuffer& output = bKeeps ? static_cast<CSourceBuffer&>(kept) : copied;
    StartOutput(output);
    output.Lock();
    EXPECT_EQ(CopySectionContents(source, output, "CFoo"), 1);
    std::string strText;
    if (bKeeps) {
      ASSERT_EQ(kept.Allocate(kept.GetOffset()), TRUE);  // the unwritten rest cut, as operations do
      kept.AppendTextTo(strText);
    } else {
      strText = Appended(copied);
    }
    EXPECT_EQ(strText, expected);
  }
}

// A mapped file whose memory was given back is searched a step at a time, giving back what each
// step passed (FindByte.h): the primitives copy from it what they copy from the same text in
// memory, and leave the cursor where they leave it there. Long stretches stand wherever a search
// crosses them: in front of a section, inside one, between sections, behind the last.
TEST(MarkersGivenBackTest, ATextGivenBackGivesWhatItsCopyGives) {
  auto Plain = [](size_t nBytes, const std::string& strEol) {
    std::string s;
    for (int i = 0; s.size() < nBytes; ++i) s += "  int n" + std::to_string(i) + ";" + strEol;
    return s;
  };
  const size_t kMB = size_t{1} << 20;
  const std::string text = Plain(3 * kMB, "\r\n") + kBegin + "\r\n" + Plain(5 * kMB, "\r\n") +
                           kEnd + "\r\n" + Plain(3 * kMB, "\r\n") + "//%%raruz:CFOO%%\n" +
                           "small\n" + kEnd + "\n" + "//%%RaRuz:CBar%%\r\n" + Plain(3 * kMB, "\n") +
                           "//%%EndRaRuz:CBar%%\r\n" + kBegin + "\n" + "last\n" + kEnd + "\n" +
                           Plain(2 * kMB, "\r\n");
  testsupport::CTempDir dir;
  testsupport::WriteFileBytes(dir / "big.h", text);
  CSourceBuffer mapped;
  ASSERT_EQ(mapped.LoadFromFile((dir / "big.h").c_str()), TRUE);
  const char* lpMapped = static_cast<const char*>(mapped.Lock());
  ASSERT_NE(lpMapped, nullptr);
  mapped.ReleaseMemory(0, mapped.GetSize());
  // Files are read on Windows: nothing there is given back.
  EXPECT_EQ(IsGivenBack(lpMapped), mapped.IsBorrowed());
  mapped.Unlock();
  const struct {
    const char* lpszName;
    Primitive fn;
  } steps[] = {
      {"head", CopyHeadBeforeSection},
      {"contents", CopySectionContents},
      {"tail", CopyTailAfterSection},
  };
  for (const auto& step : steps) {
    for (const char* lpszClass : {"CFoo", "CBar", "CBaz"}) {
      SCOPED_TRACE(std::string(step.lpszName) + " of " + lpszClass);
      CSourceBuffer copy, fromCopy, fromMapped;
      Load(copy, text);
      StartOutput(fromCopy);
      StartOutput(fromMapped);
      fromCopy.Lock();
      fromMapped.Lock();
      EXPECT_EQ(step.fn(mapped, fromMapped, lpszClass), step.fn(copy, fromCopy, lpszClass));
      EXPECT_EQ(mapped.GetOffset(), copy.GetOffset());
      EXPECT_TRUE(Appended(fromMapped) == Appended(fromCopy))
          << Appended(fromMapped).size() << " bytes against " << Appended(fromCopy).size();
    }
  }
}

TEST(MarkerTextsTest, SearchTexts) {
  EXPECT_EQ(BeginMarkerText("CFoo").str(), kBegin);
  EXPECT_EQ(EndMarkerText("CFoo").str(), kEnd);
  EXPECT_EQ(BeginMarkerText("").str(), "//%%RaRuz:%%");
  EXPECT_EQ(EndMarkerText("").str(), "//%%EndRaRuz:%%");
}

// The line end written lines carry, by mode and by the target's first line end.
TEST(MarkerTextsTest, WrittenLineEnd) {
  struct Row {
    EEolMode eEol;
    const char* lpszTarget;  // null: a new file
    const char* lpszEol;
  } rows[] = {
      {EEolMode::kCrLf, "a\nb\n", "\r\n"}, {EEolMode::kLf, "a\r\nb\r\n", "\n"},
      {EEolMode::kLf, nullptr, "\n"},      {EEolMode::kAuto, nullptr, "\r\n"},
      {EEolMode::kAuto, "a\nb\r\n", "\n"}, {EEolMode::kAuto, "a\r\nb\n", "\r\n"},
      {EEolMode::kAuto, "\nb", "\n"},      {EEolMode::kAuto, "no line end", "\r\n"},
      {EEolMode::kAuto, "", "\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.lpszTarget == nullptr ? "(new)" : row.lpszTarget) + " mode " +
                 std::to_string(static_cast<int>(row.eEol)));
    CSourceBuffer target;
    if (row.lpszTarget != nullptr) Load(target, row.lpszTarget);
    EXPECT_EQ(WrittenLineEnd(row.eEol, row.lpszTarget == nullptr ? nullptr : &target).str(),
              row.lpszEol);
    if (row.lpszTarget != nullptr && row.eEol == EEolMode::kAuto) {
      EXPECT_TRUE(target.IsLocked());
      EXPECT_EQ(target.GetOffset(), 0u);
    }
  }
}

}  // namespace
