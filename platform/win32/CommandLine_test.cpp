// The options of a Windows command line are cut as the system's own CommandLineToArgvW cuts
// them: after --batch every word is an option or an operand, so the two must agree word for word.
#include "platform/CommandLine.h"

#include <gtest/gtest.h>
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/win32/Wide.h"

namespace {

std::vector<std::string> SystemWords(const std::string& strLine) {
  int nCount = 0;
  LPWSTR* ppWords = ::CommandLineToArgvW(WideFromNarrow(strLine).c_str(), &nCount);
  std::vector<std::string> vecWords;
  for (int i = 1; ppWords != nullptr && i < nCount; ++i)
    vecWords.push_back(NarrowFromWide(ppWords[i]));
  ::LocalFree(ppWords);
  return vecWords;
}

TEST(Win32CommandLine, OptionsAreCutAsCommandLineToArgvWCutsThem) {
  const char* const kLines[] = {
      "p.exe --batch r.txt -j 2 --check",  "p.exe --batch \"C:\\My Requests\\r.txt\"",
      "p.exe --batch \"C:\\a b\\\\\" -j3", "p.exe --batch C:\\a\\\\\\\"b",
      "p.exe --batch C:\\a\\b\\ --tree",   "p.exe --batch a\"b c\"d\t--eol=lf",
      "p.exe --batch \"a\"\"b\" c",        "p.exe --batch \"\"\"a\"\"\" b \"\"\"\"",
      "p.exe --batch a\\\\\"b c\" d",      "p.exe --batch --include=\"*.h\" \"\" x",
  };
  for (const char* lpszLine : kLines) {
    SCOPED_TRACE(lpszLine);
    std::vector<std::string> vecOurs;
    std::vector<CString> vecArgs = AfxSplitCommandLine(lpszLine);
    for (size_t i = 1; i < vecArgs.size(); ++i) vecOurs.push_back(vecArgs[i].str());
    EXPECT_EQ(vecOurs, SystemWords(lpszLine));
  }
}

}  // namespace
