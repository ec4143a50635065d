/*
 * Feeds whole Windows command lines to AfxSplitCommandLine and compares the complete argument
 * list, so an extra, missing or wrongly joined argument fails as surely as a wrong character. One
 * table drives one loop: each row holds a description, the line and the expected arguments. The
 * function takes its line as a parameter and reads nothing from the process, so the rows run alike
 * on every system.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// How a Windows command line is cut: the program's name, the options and their operands by
// CommandLineToArgvW's rules, then the request as typed.
TEST(AfxSplitCommandLine, NameOptionsAndTheRestAsTyped) {
  // A row is a complete case by itself: the splitter keeps no state between calls, so rows may be
  // added or reordered freely.
  struct CRow {
    const char* lpszWhat;
    const char* lpszLine;
    std::vector<std::string> vecArgs;
  };
  // Backslashes are escaped once more for C++ here: four in the source are two on the command
  // line, and before a quote those two give one in the argument. In "-j 2 --batch r.txt" the 2
  // would start the request if "-j" did not mark it as an operand, and r.txt is cut as a word
  // because "--batch" rules out a request.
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
      {"--tree and its operands",
       "p.exe --tree L work master",
       {"p.exe", "--tree", "L", "work", "master"}},
      {"--tree with CLASS, then an option",
       "p.exe --tree L work master CFoo --check",
       {"p.exe", "--tree", "L", "work", "master", "CFoo", "--check"}},
      {"-j N before --batch", "p.exe -j 2 --batch r.txt", {"p.exe", "-j", "2", "--batch", "r.txt"}},
      {"--batch after other options",
       "p.exe --check -j3 --batch r.txt --eol=lf",
       {"p.exe", "--check", "-j3", "--batch", "r.txt", "--eol=lf"}},
      {"a quoted operand with a blank",
       "p.exe --batch \"C:\\My Requests\\r.txt\"",
       {"p.exe", "--batch", "C:\\My Requests\\r.txt"}},
      {"a quoted glob",
       "p.exe --include=\"*.h\" --tree F a b",
       {"p.exe", "--include=*.h", "--tree", "F", "a", "b"}},
      {"2n backslashes before a quote: n, and the quote closes",
       "p.exe --tree F \"C:\\a b\\\\\" m",
       {"p.exe", "--tree", "F", "C:\\a b\\", "m"}},
      {"2n+1 backslashes before a quote: n and a literal quote",
       "p.exe --tree F a\\\"b m",
       {"p.exe", "--tree", "F", "a\"b", "m"}},
      {"backslashes not before a quote stand as they are",
       "p.exe --tree F C:\\w\\\\ m",
       {"p.exe", "--tree", "F", "C:\\w\\\\", "m"}},
      {"-- ends the options: the rest is the request",
       "p.exe --check --  H -x.h - C ",
       {"p.exe", "--check", "--", "H -x.h - C "}},
      {"a request with quoted pieces stays as typed",
       "p.exe --exit-code H \"C:\\Users\\First Last\\Foo.h\" - CFoo",
       {"p.exe", "--exit-code", "H \"C:\\Users\\First Last\\Foo.h\" - CFoo"}},
      {"/? is the help", "p.exe /?", {"p.exe", "--help"}},
      {"\"-\" alone begins the request", "p.exe - x", {"p.exe", "- x"}},
  };
  for (const CRow& row : kRows) {
    // Names the row in a failure's message, since all rows share one EXPECT_EQ.
    SCOPED_TRACE(row.lpszWhat);
    std::vector<std::string> vecGot;
    for (const CString& str : AfxSplitCommandLine(row.lpszLine)) vecGot.push_back(str.str());
    EXPECT_EQ(vecGot, row.vecArgs);
  }
}

}  // namespace
