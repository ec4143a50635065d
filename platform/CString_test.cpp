/*
 * Checks the byte string against std::string values, going through Bytes and Str so that zero
 * bytes and bytes over 127 take part in the comparisons. Searching and cutting run from tables of
 * edge cases; the other tests cover construction, joining, moving and copying. No state is shared
 * between the tests, so their order does not matter.
 */
#include "platform/CString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A string of any bytes, NUL included, written as a std::string literal.
CString Bytes(const std::string& s) { return CString(s.data(), static_cast<int>(s.size())); }

// Compares by full length; the conversion to LPCSTR would end at the first zero byte.
std::string Str(const CString& s) { return s.str(); }

TEST(CStringTest, ConstructorsKeepEveryByte) {
  EXPECT_EQ(Str(Bytes(std::string("a\0b\xE9", 4))), std::string("a\0b\xE9", 4));
  EXPECT_EQ(Bytes(std::string("a\0b", 3)).GetLength(), 3);
  EXPECT_EQ(Str(CString("abc", 2)), "ab");
  EXPECT_EQ(Str(CString('/', 4)), "////");
  EXPECT_TRUE(CString('/', 0).IsEmpty());
  EXPECT_TRUE(CString('/', -3).IsEmpty());
  EXPECT_TRUE(CString("abc", -1).IsEmpty());
  // The cast makes the argument an LPCSTR, so the constructor taking a terminated string is the
  // one tested.
  EXPECT_TRUE(CString(static_cast<LPCSTR>(nullptr)).IsEmpty());
  EXPECT_TRUE(CString().IsEmpty());
}

TEST(CStringTest, IndexingReadsNulAndHighBytes) {
  // The literal is split because a hex escape takes in all the hex digits that follow: "\xFFa"
  // would be read as one escape.
  CString s =
      Bytes(std::string("\0\xFF"
                        "a",
                        3));
  EXPECT_EQ(s[0], '\0');
  // Where char is signed this byte reads as -1, so it is compared as unsigned.
  EXPECT_EQ(static_cast<unsigned char>(s[1]), 0xFF);
  EXPECT_EQ(s.GetAt(2), 'a');
}

TEST(CStringTest, Find) {
  struct Row {
    std::string text;
    char ch;
    int nExpected;
  };
  const Row rows[] = {
      {"abcabc", 'a', 0},
      {"abcabc", 'c', 2},
      {"abcabc", 'x', -1},
      {"", 'a', -1},
      {std::string("ab\0c", 4), '\0', 2},
      {std::string("ab\0c", 4), 'c', 3},  // the search goes on past a NUL
      {"a\xE9z\xE9", '\xE9', 1},
      {"a\\b/c", '/', 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "text \"" << row.text << "\" char " << int(row.ch));
    EXPECT_EQ(Bytes(row.text).Find(row.ch), row.nExpected);
  }
}

TEST(CStringTest, LeftAndMidStayInsideTheString) {
  const std::string text("ab\0\xE9z", 5);
  struct Row {
    int nCount;
    std::string left;
    std::string mid;
  };
  // In each row the two parts join up to the whole text: a count of 3 gives "ab\0" and "\xE9z".
  const Row rows[] = {
      {-100, "", text},
      {-1, "", text},
      {0, "", text},
      {1, "a", text.substr(1)},
      {3, std::string("ab\0", 3), std::string("\xE9z", 2)},
      {4, std::string("ab\0\xE9", 4), "z"},
      {5, text, ""},
      {6, text, ""},
      {1000000, text, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "count " << row.nCount);
    EXPECT_EQ(Str(Bytes(text).Left(row.nCount)), row.left);
    EXPECT_EQ(Str(Bytes(text).Mid(row.nCount)), row.mid);
  }
  EXPECT_TRUE(CString().Left(3).IsEmpty());
  EXPECT_TRUE(CString().Mid(-3).IsEmpty());
  EXPECT_TRUE(CString().Mid(3).IsEmpty());
}

TEST(CStringTest, ConcatenationKeepsEveryByte) {
  const CString strNul = Bytes(std::string("x\0", 2));
  const CString strHigh("\xE9\xFF");
  EXPECT_EQ(Str(strNul + strHigh), std::string("x\0\xE9\xFF", 4));
  EXPECT_EQ(Str(strNul + "lit"), std::string("x\0lit", 5));
  EXPECT_EQ(Str("lit" + strNul), std::string("litx\0", 5));
  EXPECT_EQ(Str(strNul + '\0'), std::string("x\0\0", 3));
  EXPECT_EQ(Str(CString() + CString()), "");
  EXPECT_EQ(Str("" + CString("a") + ""), "a");

  CString s("a");
  s += strNul;
  s += "b";
  s += '\xE9';
  // Null adds nothing, nor does the empty string after it, so the length is 1 + 2 + 1 + 1 = 5.
  s += static_cast<LPCSTR>(nullptr);
  s += CString();
  EXPECT_EQ(Str(s), std::string("ax\0b\xE9", 5));
  EXPECT_EQ(s.GetLength(), 5);
}

// A moved string's text is taken over, not copied, and its source is left empty; a vector of
// records holding strings moves them as it grows, so a large text beside them is never copied.
TEST(CStringTest, MovesTakeTheTextOver) {
  CString a = Bytes(std::string(1000, 'x') + std::string("\0y", 2));
  const std::string strText = Str(a);
  CString b(std::move(a));
  EXPECT_EQ(Str(b), strText);
  EXPECT_TRUE(a.IsEmpty());  // NOLINT(bugprone-use-after-move): what a move leaves is promised
  CString c("old");
  c = std::move(b);
  EXPECT_EQ(Str(c), strText);
  EXPECT_TRUE(b.IsEmpty());  // NOLINT(bugprone-use-after-move)
  // The reference makes this a move of c onto itself, which must keep the text and not clear it.
  CString& self = c;
  c = std::move(self);
  EXPECT_EQ(Str(c), strText);

  struct CRecord {
    CString strName;
    std::string strLarge;
  };
  std::vector<CRecord> vecRecords;
  vecRecords.push_back({"first", std::string(1 << 20, 'a')});
  const char* lpLarge = vecRecords[0].strLarge.data();
  // These additions force the vector to grow. It moves records only if their move cannot throw, so
  // without noexcept on CString's move constructor it would copy them and the large text's address
  // would change.
  for (int i = 0; i < 100; ++i) vecRecords.push_back({"more", std::string()});
  EXPECT_EQ(vecRecords[0].strLarge.data(), lpLarge) << "the large text was copied";
  EXPECT_EQ(Str(vecRecords[0].strName), "first");
}

TEST(CStringTest, AssignmentCopiesAndLeavesTheSourceAlone) {
  CString a = Bytes(std::string("q\0r", 3));
  CString b("old");
  b = a;
  EXPECT_EQ(b, a);
  // Changing the copy and then reading the source shows that the two share no text.
  b += "s";
  EXPECT_EQ(Str(a), std::string("q\0r", 3));
  EXPECT_NE(b, a);

  CString& self = b;
  b = self;
  EXPECT_EQ(Str(b), std::string("q\0rs", 4));

  b = "literal";
  EXPECT_EQ(Str(b), "literal");
  b = static_cast<LPCSTR>(nullptr);
  EXPECT_TRUE(b.IsEmpty());

  CString c(a);
  EXPECT_EQ(c, a);
  c.Empty();
  EXPECT_TRUE(c.IsEmpty());
  EXPECT_EQ(a.GetLength(), 3);
}

}  // namespace
