// The golden cases of the six commands: a row gives the arguments, the files of a fresh folder
// before the run, the files that differ afterwards, the lines expected on standard error and the
// exit status under --exit-code. RunCases runs every row twice, with and without --exit-code,
// and after each run compares the whole folder: files not named in `after` must keep their
// bytes and their (backdated) modification time, and no other file may appear.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/SkeletonText.h"
#include "tests/TestSupport.h"

namespace commandcases {

// The declaration and implementation skeletons of CFoo, 229 and 144 bytes.
using testsupport::kDeclarationCFoo;
using testsupport::kImplementationCFoo;

// strFolder, the system's separator, strName: a counterpart as the tool composes it
// ("master/Foo.h" on POSIX, "master\Foo.h" on Windows).
std::string Composed(const std::string& strFolder, const std::string& strName);
std::string ReplaceAll(std::string s, const std::string& strFrom, const std::string& strTo);
// The shared skeleton and marker lines (SkeletonText.h), with CFoo as the default name.
std::string Decl(const std::string& strName = "CFoo");
std::string Begin(const std::string& strName = "CFoo");
std::string End(const std::string& strName = "CFoo");

// One expected line of standard error: exact, or a prefix when the rest is the system's text.
struct CLine {
  std::string strText;
  bool bPrefix;
};

CLine Box(const std::string& strText);
CLine FileErrorBox();
// The line under a file error box: the path, then the system's reason.
CLine Detail(const std::string& strPath);
CLine Usage(char chLetter);
// The line under a failure box that tells its known cause: "  PATH: reason".
CLine Because(const std::string& strPath, const std::string& strReason);
CLine Unclosed(const std::string& strPath, const std::string& strName = "CFoo");

// Paths relative to the folder; a path ending in '/' is a folder, its bytes are ignored.
using CFiles = testsupport::CFolderSnapshot;

struct CCase {
  const char* lpszWhat;
  std::vector<std::string> vecArgs;
  CFiles before;
  CFiles after;  // the files that differ from `before` or are new
  std::vector<CLine> vecStderr;
  int nExitCode;  // with --exit-code; without it the status is 0
};

// Fails the test unless the lines of strStderr are the expected ones.
void ExpectStderr(const std::string& strStderr, const std::vector<CLine>& vecExpected);
// Every file and folder under strRoot; folders keyed with a trailing '/'.
CFiles Snapshot(const std::string& strRoot);

void RunCases(const std::vector<CCase>& vecCases);

}  // namespace commandcases
