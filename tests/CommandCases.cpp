/*
 * Turns table rows into runs of the pelmoric program and checks what each run leaves behind. Small
 * builders produce the expected standard error lines, exact or as prefixes. For a row, RunCase
 * fills a new temporary folder, runs the program there, then compares exit status, both output
 * streams and the folder's contents. The expected contents come from ExpectedFiles, which lays the
 * row's changes over its starting files.
 */
#include "tests/CommandCases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "platform/System.h"

using namespace testsupport;
using namespace std::string_literals;

namespace commandcases {

std::string Composed(const std::string& strFolder, const std::string& strName) {
  return strFolder + AfxGetPathSeparator() + strName;
}

std::string ReplaceAll(std::string s, const std::string& strFrom, const std::string& strTo) {
  // The search resumes behind the inserted text, so a replacement that contains strFrom is not
  // replaced again: "\n" to "\r\n" ends after one pass. strFrom must not be empty, since an empty
  // string is found at every position and the loop would not end.
  for (size_t n = s.find(strFrom); n != std::string::npos; n = s.find(strFrom, n + strTo.size()))
    s.replace(n, strFrom.size(), strTo);
  return s;
}

std::string Decl(const std::string& strName) { return DeclarationOf(strName); }
std::string Begin(const std::string& strName) { return BeginLine(strName); }
std::string End(const std::string& strName) { return EndLine(strName); }

CLine Box(const std::string& strText) {
  return {"Pelmoric Windows Application: " + strText, false};
}
CLine FileErrorBox() { return Box("Erreur de fichier !!!"); }
// The line under a file error box: the path, then the system's reason.
CLine Detail(const std::string& strPath) { return {"  " + strPath + ": ", true}; }
// The s suffix makes this a std::string; a plain literal plus a char would move the pointer
// instead of appending.
CLine Usage(char chLetter) { return {"usage: pelmoric "s + chLetter + " ", true}; }
CLine Because(const std::string& strPath, const std::string& strReason) {
  return {"  " + strPath + ": " + strReason, false};
}
CLine Unclosed(const std::string& strPath, const std::string& strName) {
  return Because(strPath, "the section " + strName + " has no end marker");
}

bool IsFolder(const std::string& strPath) { return !strPath.empty() && strPath.back() == '/'; }

CFiles Snapshot(const std::string& strRoot) { return SnapshotFolder(strRoot, true); }

CFiles ExpectedFiles(const CCase& row) {
  CFiles files = row.before;
  for (const auto& [strPath, strBytes] : row.after) files[strPath] = strBytes;
  CFiles folders;
  for (const auto& entry : files) {
    // Adds each parent folder: "master/sub/Foo.h" gives "master/" and "master/sub/". The size test
    // stops at a trailing '/', as that path is already a key itself.
    for (size_t n = entry.first.find('/'); n != std::string::npos && n + 1 < entry.first.size();
         n = entry.first.find('/', n + 1))
      folders[entry.first.substr(0, n + 1)] = "";
  }
  for (auto& [strPath, strBytes] : files)
    if (IsFolder(strPath)) strBytes = "";
  files.insert(folders.begin(), folders.end());
  return files;
}

void ExpectStderr(const std::string& strStderr, const std::vector<CLine>& vecExpected) {
  std::vector<std::string> vecLines;
  std::istringstream in(strStderr);
  for (std::string strLine; std::getline(in, strLine);) vecLines.push_back(strLine);
  // getline hides a missing final newline, so it is checked here.
  EXPECT_TRUE(strStderr.empty() || strStderr.back() == '\n') << strStderr;
  // Stops here on a mismatch, because the loop indexes both vectors with the same i.
  ASSERT_EQ(vecLines.size(), vecExpected.size()) << strStderr;
  for (size_t i = 0; i < vecLines.size(); ++i) {
    const CLine& line = vecExpected[i];
    if (line.bPrefix)
      EXPECT_EQ(vecLines[i].substr(0, line.strText.size()), line.strText) << "line " << i;
    else
      EXPECT_EQ(vecLines[i], line.strText) << "line " << i;
  }
}

void RunCase(const CCase& row, bool bExitCode) {
  SCOPED_TRACE(bExitCode ? "with --exit-code" : "without options");
  CTempDir work;
  CTempDir config;  // keeps the user's profile out of reach
  for (const auto& [strPath, strBytes] : row.before) {
    if (IsFolder(strPath))
      std::filesystem::create_directories(work / strPath);
    else
      WriteFileBytes(work / strPath, strBytes);
  }
  for (const auto& entry : row.before)
    if (!IsFolder(entry.first)) BackdateFile(work / entry.first);

  std::vector<std::string> vecArgs = row.vecArgs;
  // The option goes in front of the command letter.
  if (bExitCode) vecArgs.insert(vecArgs.begin(), "--exit-code");
  CRunResult r = RunPelmoric(vecArgs, work.Path(), {"XDG_CONFIG_HOME=" + config.Path()});

  EXPECT_EQ(r.nExitStatus, bExitCode ? row.nExitCode : 0);
  EXPECT_EQ(r.strStdout, "");
  ExpectStderr(r.strStderr, row.vecStderr);

  CFiles expected = ExpectedFiles(row);
  EXPECT_SAME_FILES(Snapshot(work.Path()), expected);

  // A file whose bytes stay is never rewritten.
  for (const auto& [strPath, strBytes] : row.before) {
    // Only files expected to keep their bytes are checked; a changed file must get a new time.
    if (IsFolder(strPath) || expected[strPath] != strBytes) continue;
    EXPECT_EQ(ModificationTime(work / strPath), kBackdatedTime) << strPath << " was rewritten";
  }
}

std::string Describe(const CCase& row) {
  std::string s = std::string(row.lpszWhat) + "\n  argv:";
  for (const std::string& strArg : row.vecArgs) s += " [" + strArg + "]";
  return s;
}

void RunCases(const std::vector<CCase>& vecCases) {
  for (const CCase& row : vecCases) {
    SCOPED_TRACE(Describe(row));
    // Each call builds its own folders, so the second run does not see the first one's results.
    RunCase(row, false);
    RunCase(row, true);
  }
}

}  // namespace commandcases
