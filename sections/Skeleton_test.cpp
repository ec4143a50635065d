/*
 * Compares the skeleton texts byte for byte with the expected CFoo texts, and with those texts
 * under other names. Write is the common path: it prepares a small locked buffer, calls one of the
 * two writers through a pointer, checks the return value, the lock and the size, and hands back
 * what lies in front of the cursor. The tests vary the name, the text already in the buffer and
 * whether the heap refuses to grow.
 */
#include "sections/Skeleton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/SkeletonText.h"

namespace {

using testsupport::kDeclarationCFoo;
using testsupport::kImplementationCFoo;

// The CFoo text with another name in every place the name stands.
std::string WithName(const std::string& text, const std::string& name) {
  return testsupport::WithClassName(text, name);
}

CString Str(const std::string& s) { return CString(s.data(), static_cast<int>(s.size())); }

using Writer = int (*)(CSourceBuffer&, const CString&, LPCSTR);

// Runs a skeleton writer on a locked output that already holds strBefore, the way the create
// operation calls it after the begin marker line; returns what the output then holds. With
// bRefuse the heap refuses the growth that the writer needs.
std::string Write(Writer fn, const std::string& name, const std::string& strBefore = "",
                  bool bRefuse = false) {
  CSourceBuffer output;
  // Ten bytes are less than any skeleton, so the writer has to grow the buffer; the "0123" of the
  // refusal test still fits without growth.
  EXPECT_EQ(output.Allocate(10), TRUE);
  output.Lock();
  EXPECT_EQ(output.AppendText(Str(strBefore)), TRUE);
  // Set only after strBefore is in, so that the refusal meets the writer's growth and not this
  // function's own preparation.
  if (bRefuse) GlobalTestRefuseNext(1);
  // The line end is passed explicitly because a call through a function pointer can't use the
  // default argument.
  EXPECT_EQ(fn(output, Str(name), "\r\n"), bRefuse ? 0 : 1);
  GlobalTestReset();
  EXPECT_EQ(output.IsLocked(), TRUE);
  // The size never falls below the ten bytes allocated: after a refused append to "0123" the
  // cursor is at 4 and the size still 10, while a full CFoo declaration gives 229 for both.
  EXPECT_EQ(output.GetSize(), std::max<DWORD>(10, output.GetOffset()));
  // Cut at the cursor, not at the size, since bytes behind the cursor were never written.
  // GetCurrent less GetOffset is the start of the buffer.
  return std::string(output.GetCurrent() - output.GetOffset(), output.GetOffset());
}

class SkeletonTest : public testing::Test {
 protected:
  // Covers a test that leaves Write before its own reset, so that a pending refusal can't reach
  // the next test.
  void TearDown() override { GlobalTestReset(); }
};

TEST_F(SkeletonTest, SkeletonsOfCFoo) {
  struct Row {
    const char* lpszName;
    Writer fn;
    CString (*pfnText)(const CString&, LPCSTR);
    const std::string& expected;
    size_t nBytes;
  };
  const Row rows[] = {
      {"declaration", AppendClassDeclaration, ClassDeclarationText, kDeclarationCFoo, 229},
      {"implementation", AppendClassImplementation, ClassImplementationText, kImplementationCFoo,
       144},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszName);
    const std::string strWritten = Write(row.fn, "CFoo");
    EXPECT_EQ(strWritten, row.expected);
    EXPECT_EQ(strWritten.size(), row.nBytes);
    EXPECT_EQ(strWritten.find_first_not_of('/'), 86u);  // the banner is 86 slashes, not 80
    EXPECT_EQ(row.pfnText("CFoo", "\r\n").str(), strWritten);
    // Another line end replaces every CR LF and adds nothing else.
    std::string strLf = row.expected;
    // Erasing one byte at the match drops the CR and keeps the LF, so the next search moves on to
    // a later line.
    for (size_t n; (n = strLf.find("\r\n")) != std::string::npos;) strLf.erase(n, 1);
    EXPECT_EQ(row.pfnText("CFoo", "\n").str(), strLf);
  }
}

TEST_F(SkeletonTest, AnEmptyName) {
  std::string declaration = Write(AppendClassDeclaration, "");
  EXPECT_EQ(declaration, WithName(kDeclarationCFoo, ""));
  EXPECT_NE(declaration.find("\r\nclass \r\n"), std::string::npos);
  // Four blanks: three of indentation and the one in front of the parentheses, with nothing
  // between them.
  EXPECT_NE(declaration.find("\r\n    ();\r\n"), std::string::npos);
  EXPECT_NE(declaration.find("\r\n   virtual ~ ();\r\n"), std::string::npos);
  std::string implementation = Write(AppendClassImplementation, "");
  EXPECT_EQ(implementation, WithName(kImplementationCFoo, ""));
  EXPECT_NE(implementation.find("\r\n:: ()\r\n"), std::string::npos);
  EXPECT_NE(implementation.find("\r\n::~()\r\n"), std::string::npos);
}

TEST_F(SkeletonTest, ANameWithBlanksIsInsertedVerbatim) {
  // "CFooCFoo" contains the very name that WithName replaces, so it must come out whole in each
  // place and not be replaced again.
  for (const std::string& name :
       {std::string("C Foo"), std::string(" CBar "), std::string("CFooCFoo")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Write(AppendClassDeclaration, name), WithName(kDeclarationCFoo, name));
    EXPECT_EQ(Write(AppendClassImplementation, name), WithName(kImplementationCFoo, name));
  }
}

TEST_F(SkeletonTest, AppendedAtTheCursor) {
  const std::string kMarkerLine = "//%%RaRuz:CFoo%%\r\n";
  EXPECT_EQ(Write(AppendClassDeclaration, "CFoo", kMarkerLine), kMarkerLine + kDeclarationCFoo);
  EXPECT_EQ(Write(AppendClassImplementation, "CFoo", kMarkerLine),
            kMarkerLine + kImplementationCFoo);
}

TEST_F(SkeletonTest, RefusedGrowthAppendsNothing) {
  for (Writer fn : {AppendClassDeclaration, AppendClassImplementation}) {
    EXPECT_EQ(Write(fn, "CFoo", "0123", true), "0123");
  }
}

}  // namespace
