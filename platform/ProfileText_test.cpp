// The profile text's reading and one-key edits, in memory: the same on every system.
#include <gtest/gtest.h>

#include <string>

#include "platform/Profile.h"

namespace {

// The byte count comes from the std::string, so the length does not rest on finding a terminating
// zero.
CString Bytes(const std::string& s) { return CString(s.data(), static_cast<int>(s.size())); }

// One lookup and its result. strValue counts only when bFound is true; strText is a std::string so
// that a row can be joined from parts, as the one with kLong is.
struct CLookupRow {
  const char* lpszName;
  std::string strText;
  const char* lpszSection;
  const char* lpszKey;
  bool bFound;
  std::string strValue;
};

TEST(ProfileText, LookupFollowsTheWindowsRules) {
  // Longer than a 256-byte buffer, so a lookup that cut values at that length would fail its row.
  const std::string kLong(300, 'x');
  // Most texts are as small as the rule they show allows. In "key only in a later section of the
  // name" the first [S] has no k, k=2 belongs to T, and so the second [S] must give 3.
  const CLookupRow kRows[] = {
      {"plain", "[Settings]\nPreviewPages=2\n", "Settings", "PreviewPages", true, "2"},
      {"section without regard to case", "[recent FILE list]\nFile1=a\n", "Recent File List",
       "File1", true, "a"},
      {"key without regard to case", "[S]\nfILE1=a\n", "S", "File1", true, "a"},
      {"blanks around key and value dropped", "[S]\n \t File1 \t=  a b \t\n", "S", "File1", true,
       "a b"},
      {"first of two keys", "[S]\nk=1\nK=2\n", "S", "k", true, "1"},
      {"first of two sections of the name", "[S]\nk=1\n[T]\nk=2\n[s]\nk=3\n", "S", "k", true, "1"},
      {"key only in a later section of the name", "[S]\n[T]\nk=2\n[S]\nk=3\n", "S", "k", true, "3"},
      {"key of another section", "[T]\nk=2\n", "S", "k", false, ""},
      {"key before the first section", "k=0\n[S]\n", "S", "k", false, ""},
      {"carriage return belongs to the line end", "[S]\r\nk=v\r\n", "S", "k", true, "v"},
      {"last line without line end", "[S]\nk=v", "S", "k", true, "v"},
      {"byte-order mark skipped", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", true, "v"},
      {"semicolon comment", "[S]\n;k=v\n", "S", "k", false, ""},
      {"hash comment", "[S]\n  #k=v\n", "S", "k", false, ""},
      {"semicolon inside a value is kept", "[S]\nk=C:\\A;B.CPP ; not a comment\n", "S", "k", true,
       "C:\\A;B.CPP ; not a comment"},
      {"split at the first equals sign", "[S]\nk=a=b\n", "S", "k", true, "a=b"},
      {"indented line is a key, not a continuation", "[S]\nj=a\n  k=b\n", "S", "k", true, "b"},
      {"colon is no separator", "[S]\nk:a=b\n", "S", "k", false, ""},
      {"empty value", "[S]\nk=\n", "S", "k", true, ""},
      {"text after the bracket ignored", "[S] ; note\nk=v\n", "S", "k", true, "v"},
      {"value of 300 characters kept whole", "[S]\nk=" + kLong + "\n", "S", "k", true, kLong},
      {"line without equals sign: malformed", "[S]\nk=v\nstray\n", "S", "k", false, ""},
      {"unclosed section: malformed", "[S]\nk=v\n[T\n", "S", "k", false, ""},
  };
  for (const CLookupRow& row : kRows) {
    SCOPED_TRACE(row.lpszName);
    CProfileText text(Bytes(row.strText));
    // A marker no row's text holds. It separates a value left alone from one set to empty: "empty
    // value" must end as "", the rows that find nothing must still read "unchanged".
    CString strValue("unchanged");
    EXPECT_EQ(text.Lookup(row.lpszSection, row.lpszKey, strValue), row.bFound ? TRUE : FALSE);
    EXPECT_EQ(strValue.str(), row.bFound ? row.strValue : "unchanged");
  }
}

// strAfter is the whole text expected after the edit, not just the changed line, so a lost blank
// or a changed line end elsewhere fails the row too.
struct CSetRow {
  const char* lpszName;
  std::string strBefore;
  const char* lpszSection;
  const char* lpszKey;
  const char* lpszValue;
  std::string strAfter;
};

TEST(ProfileText, SetValueChangesOneKeyAndKeepsEveryOtherByte) {
  // A new key goes straight after the last key, before any empty line: "[A]", "k1=1", an empty
  // line and "[B]" become "[A]", "k1=1", "k2=v", the empty line and "[B]". Where the last line has
  // no line end, one must be added first, or the new text would run on from the old value.
  const CSetRow kRows[] = {
      {"value replaced in place, spelling and blanks kept",
       "; mine\r\n[recent file list]\r\n  file1 =  old  \r\nFile2=x\r\n", "Recent File List",
       "File1", "new", "; mine\r\n[recent file list]\r\n  file1 =  new  \r\nFile2=x\r\n"},
      {"empty value filled", "[S]\nk=\n", "S", "k", "v", "[S]\nk=v\n"},
      {"first of two keys changed", "[S]\nk=1\nk=2\n", "S", "k", "9", "[S]\nk=9\nk=2\n"},
      {"outer blanks of the value not written", "[S]\nk=1\n", "S", "k", "  v \t", "[S]\nk=v\n"},
      {"new key after the section's last key", "[A]\nk1=1\n\n[B]\nx=1\n", "A", "k2", "v",
       "[A]\nk1=1\nk2=v\n\n[B]\nx=1\n"},
      {"new key in a section without keys", "[A]\r\n[B]\r\n", "A", "k", "v",
       "[A]\r\nk=v\r\n[B]\r\n"},
      {"new key after a last line without line end", "[A]\nk1=1", "A", "k2", "v",
       "[A]\nk1=1\nk2=v\n"},
      {"new section at the end, line ends as the file's", "[A]\r\nk=1\r\n", "S", "k", "v",
       "[A]\r\nk=1\r\n[S]\r\nk=v\r\n"},
      {"new section after a last line without line end", "[A]\nk=1", "S", "k", "v",
       "[A]\nk=1\n[S]\nk=v\n"},
      {"new section in an empty text", "", "S", "k", "v", "[S]\nk=v\n"},
      {"byte-order mark kept", "\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "2", "\xEF\xBB\xBF[S]\nk=2\n"},
  };
  for (const CSetRow& row : kRows) {
    SCOPED_TRACE(row.lpszName);
    CProfileText text(Bytes(row.strBefore));
    EXPECT_TRUE(text.SetValue(row.lpszSection, row.lpszKey, row.lpszValue));
    EXPECT_EQ(text.GetBytes().str(), row.strAfter);
    // A lookup finds what was set, without its outer blanks.
    std::string strSet = row.lpszValue;
    // Each row's value needs a character that is not a blank; without one find_first_not_of gives
    // npos and substr throws.
    strSet = strSet.substr(strSet.find_first_not_of(" \t"));
    // The index of the last kept character plus one is the length: in "v \t" it is 0, so one
    // character stays.
    strSet = strSet.substr(0, strSet.find_last_not_of(" \t") + 1);
    CString strValue;
    // The lookup uses the row's spelling, not the text's, so "File1" must also find the line that
    // kept "file1".
    EXPECT_TRUE(text.Lookup(row.lpszSection, row.lpszKey, strValue));
    EXPECT_EQ(strValue.str(), strSet);
  }
}

TEST(ProfileText, SetValueRefusesAMalformedTextAndALineBreak) {
  // The key stands before the stray line, so the refusal shows that the whole text is judged
  // before any edit is made.
  const std::string kMalformed = "[S]\nk=1\nstray\n";
  CProfileText malformed(Bytes(kMalformed));
  EXPECT_FALSE(malformed.SetValue("S", "k", "2"));
  EXPECT_EQ(malformed.GetBytes().str(), kMalformed);

  CProfileText text(Bytes("[S]\nk=1\n"));
  // Written as it is, this value would end k's line and add a second key, b, in a text that would
  // still be well formed.
  EXPECT_FALSE(text.SetValue("S", "k", "a\nb=c"));
  // A carriage return is refused even without a line feed after it.
  EXPECT_FALSE(text.SetValue("S", "k", "a\rb"));
  EXPECT_EQ(text.GetBytes().str(), "[S]\nk=1\n");
}

}  // namespace
