#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/System.h"

namespace {

// How a Windows command line is cut: the program's name, the options, then the rest as typed.
TEST(AfxSplitCommandLine, NameOptionsAndTheRestAsTyped) {
  struct CRow {
    const char* lpszWhat;
    const char* lpszLine;
    std::vector<std::string> vecArgs;
  };
  const CRow kRows[] = {
      {"the original's request",
       "PELMORIC.EXE H C:\\PROJ\\FOO.H - CFoo",
       {"PELMORIC.EXE", "H C:\\PROJ\\FOO.H - CFoo"}},
      {"a quoted name with a blank",
       "\"C:\\Program Files\\pelmoric.exe\"  L a b c CFoo",
       {"C:\\Program Files\\pelmoric.exe", "L a b c CFoo"}},
      {"tabs after the name", "p.exe\t\tH x", {"p.exe", "H x"}},
      {"blanks and quotes inside stay",
       "p.exe H \"a  b\"  - C\\ D ",
       {"p.exe", "H \"a  b\"  - C\\ D "}},
      {"options, then the rest",
       "p.exe --check  --eol=lf H x - C",
       {"p.exe", "--check", "--eol=lf", "H x - C"}},
      {"an option last", "p.exe --help", {"p.exe", "--help"}},
      {"only a name", "p.exe", {"p.exe"}},
      {"trailing blanks after the name", "p.exe   ", {"p.exe"}},
      {"a name with no closing quote", "\"p.exe H x", {"p.exe H x"}},
      {"an empty line", "", {""}},
      {"-- inside the rest is not an option", "p.exe H --x - C", {"p.exe", "H --x - C"}},
  };
  for (const CRow& row : kRows) {
    SCOPED_TRACE(row.lpszWhat);
    std::vector<std::string> vecGot;
    for (const CString& str : AfxSplitCommandLine(row.lpszLine)) vecGot.push_back(str.str());
    EXPECT_EQ(vecGot, row.vecArgs);
  }
}

}  // namespace
