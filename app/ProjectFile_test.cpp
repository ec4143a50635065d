/*
 * Feeds project files to the reader and checks the pairs, the line-end mode and the exact error
 * text that come back. Most cases hand literal text to ParseProjectText, with a path that names no
 * real file, so they need no disk; the search and the reading of files work in a temporary folder
 * of their own. Expected paths go through Under, which keeps them right whichever separator the
 * system uses.
 */
#include "app/ProjectFile.h"

#include <gtest/gtest.h>

#include "app/PathCompose.h"
#include "platform/System.h"
#include "tests/TestSupport.h"

namespace {

// The project's folder joined with a path of the file, "/" as the system's separator.
CString Under(const CString& strFolder, std::string strRelative) {
  // Where the separator is "/" this changes nothing; on Windows "w/x" becomes "w\x", the form in
  // which the reader gives a pair's folders.
  for (char& ch : strRelative)
    if (ch == '/') ch = AfxGetPathSeparator();
  return JoinPath(strFolder, strRelative.c_str());
}

TEST(ProjectFileTest, ReadsPairsAndEolRelativeToTheFilesFolder) {
  const CString strPath = Under("..", "pelmoric.json");
  CProjectFile project;
  CString strError;
  // The second pair gives "master" before "work": a pair is read by its keys, not by their order.
  ASSERT_TRUE(ParseProjectText(
      R"({"trees": [{"work": "src", "master": "../master/src"}, {"master": "m", "work": "w/x"}],
          "eol": "lf"})",
      strPath, project, strError))
      << strError;
  EXPECT_EQ(project.strPath, strPath);
  ASSERT_EQ(project.vecTrees.size(), 2u);
  EXPECT_EQ(project.vecTrees[0].strWork, Under("..", "src"));
  EXPECT_EQ(project.vecTrees[0].strMaster, Under("..", "../master/src"));
  EXPECT_EQ(project.vecTrees[1].strWork, Under("..", "w/x"));
  EXPECT_EQ(project.vecTrees[1].strMaster, Under("..", "m"));
  EXPECT_TRUE(project.bEol);
  EXPECT_EQ(project.eEol, EEolMode::kLf);
}

TEST(ProjectFileTest, EveryKeyIsOptionalAndAFileInTheCurrentFolderAddsNoPrefix) {
  // bEol is what tells an explicit "crlf" from no "eol" at all, since eEol is kCrLf in both cases.
  // The last row begins with the UTF-8 byte order mark, which must not count as bad JSON; it is no
  // raw string because its \x escapes have to be processed.
  struct Row {
    const char* lpszText;
    size_t nTrees;
    BOOL bEol;
    EEolMode eEol;
  } rows[] = {
      {"{}", 0, FALSE, EEolMode::kCrLf},
      {R"({"trees": []})", 0, FALSE, EEolMode::kCrLf},
      {R"({"eol": "auto"})", 0, TRUE, EEolMode::kAuto},
      {R"({"eol": "crlf", "trees": [{"work": "a", "master": "b"}]})", 1, TRUE, EEolMode::kCrLf},
      {"\xEF\xBB\xBF{\"eol\": \"lf\"}", 0, TRUE, EEolMode::kLf},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszText);
    CProjectFile project;
    CString strError;
    ASSERT_TRUE(ParseProjectText(row.lpszText, "pelmoric.json", project, strError)) << strError;
    EXPECT_EQ(project.vecTrees.size(), row.nTrees);
    EXPECT_EQ(project.bEol, row.bEol);
    EXPECT_EQ(project.eEol, row.eEol);
    // Guards the index, as the other rows give no pair. The folder of a bare "pelmoric.json" is
    // empty, so "a" must stay "a".
    if (row.nTrees == 1) {
      EXPECT_EQ(project.vecTrees[0].strWork, CString("a"));
    }
  }
}

TEST(ProjectFileTest, AnUnknownKeyOrABadValueIsAnErrorNamingTheFileAndTheKey) {
  // Each lpszError begins with "p/pelmoric.json", which the loop replaces by the path in the
  // system's own form. A text that ends with a blank is compared as a beginning, the others in
  // full.
  struct Row {
    const char* lpszText;
    const char* lpszError;
  } rows[] = {
      {R"({"tree": []})", "p/pelmoric.json: unknown key 'tree' (use trees and eol)"},
      {R"({"trees": {}})", "p/pelmoric.json: trees: not a list of pairs"},
      {R"({"trees": ["src"]})",
       "p/pelmoric.json: trees[0]: not an object with the keys work and master"},
      {R"({"trees": [{"work": "a", "master": "b"}, {"work": "a", "wrok": "b"}]})",
       "p/pelmoric.json: trees[1]: unknown key 'wrok' (use work and master)"},
      {R"({"trees": [{"work": "a"}]})", "p/pelmoric.json: trees[0]: no key master"},
      {R"({"trees": [{"work": "", "master": "b"}]})",
       "p/pelmoric.json: trees[0].work: not a folder (a non-empty string)"},
      {R"({"trees": [{"work": "a", "master": 3}]})",
       "p/pelmoric.json: trees[0].master: not a folder (a non-empty string)"},
      {R"({"eol": "cr"})", "p/pelmoric.json: eol: invalid value 'cr' (use crlf, lf or auto)"},
      {R"({"eol": true})", "p/pelmoric.json: eol: invalid value 'true' (use crlf, lf or auto)"},
      {R"(["trees"])", "p/pelmoric.json: not a JSON object"},
      {"", "p/pelmoric.json: not valid JSON: parse error at line 1, column 1: "},
      {"{\"eol\": \"lf\",\n \"trees\" [] }",
       "p/pelmoric.json: not valid JSON: parse error at line 2, column 10: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lpszText);
    CProjectFile project;
    CString strError;
    const CString strPath = Under("p", "pelmoric.json");
    std::string strExpected = row.lpszError;
    // Replaces the first 15 characters, one for "p" and 14 for "/pelmoric.json". A row that began
    // otherwise would lose part of its message here.
    strExpected.replace(0, 1 + std::string("/pelmoric.json").size(), strPath.str());
    EXPECT_FALSE(ParseProjectText(row.lpszText, strPath, project, strError));
    // A JSON error goes on with the parser's own words.
    EXPECT_EQ(strError.str().substr(0, strExpected.size()), strExpected);
    if (strExpected.back() != ' ') {
      EXPECT_EQ(strError.str(), strExpected);
    }
  }
}

TEST(ProjectFileTest, IsFoundInTheFolderOrTheNearestFolderAbove) {
  testsupport::CTempDir dir;
  testsupport::WriteFileBytes(dir / "p/pelmoric.json", "{}");
  // Written for its folders: it makes p/a/b exist, with no project file in b or a.
  testsupport::WriteFileBytes(dir / "p/a/b/x.h", "");
  const CString strTop = Under(dir.Path().c_str(), "p");
  CString strPath;
  ASSERT_TRUE(FindProjectFile(strTop, strPath));
  EXPECT_EQ(strPath, Under(strTop, "pelmoric.json"));
  // The search climbs two levels, from b over a to p, and the path must come out as p's own, with
  // no trace of a/b.
  ASSERT_TRUE(FindProjectFile(Under(strTop, "a/b"), strPath));
  EXPECT_EQ(strPath, Under(strTop, "pelmoric.json"));
  // None in the folders above (a machine keeps no pelmoric.json in its temporary folder).
  EXPECT_FALSE(FindProjectFile(dir.Path().c_str(), strPath));
}

TEST(ProjectFileTest, ReadingAMissingFileOrAFolderFails) {
  testsupport::CTempDir dir;
  // Makes a folder that bears the project file's name. It exists, so it must be told apart from a
  // missing file and gets a message of its own below.
  testsupport::WriteFileBytes(dir / "d/pelmoric.json/x", "");
  CProjectFile project;
  CString strError;
  const CString strMissing = Under(dir.Path().c_str(), "pelmoric.json");
  EXPECT_FALSE(ReadProjectFile(strMissing, project, strError));
  EXPECT_EQ(strError, strMissing + ": cannot be read");
  const CString strFolder = Under(dir.Path().c_str(), "d/pelmoric.json");
  EXPECT_FALSE(ReadProjectFile(strFolder, project, strError));
  EXPECT_EQ(strError, strFolder + ": a folder");
}

}  // namespace
