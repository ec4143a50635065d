// Many requests in one run: --batch and --tree, with --list, -j, the messages with their
// origin, the summary, the exit statuses and the progress line; and "--" ending the options.
// The main property is equivalence: a run of many requests leaves every file exactly as the
// same requests run one by one, in order, and says the same things.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "platform/System.h"
#include "tests/BatchRequests.h"
#include "tests/SkeletonText.h"
#include "tests/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const char* const kClasses[] = {"CFoo", "CBar", "CBaz"};

std::string Section(const std::string& strClass, const std::string& strContents) {
  return SectionText(strClass, strContents);
}

// Every file below strRoot, by path relative to it, with its bytes.
CFolderSnapshot TreeFiles(const std::string& strRoot) { return SnapshotFolder(strRoot); }

// The lines of strText without the summary line at its end.
std::string WithoutSummary(const std::string& strText) {
  size_t nLast = strText.rfind("pelmoric: ");
  if (nLast == std::string::npos || (nLast > 0 && strText[nLast - 1] != '\n')) return strText;
  return strText.substr(0, nLast);
}

// A path the program composes: strRoot, the system's separator unless strRoot ends in it, and
// strName ("master/a.h" on POSIX, "master\\a.h" on Windows, where "work/" gives "work/\\a.h").
std::string Joined(const std::string& strRoot, const std::string& strName) {
  const char chSeparator = AfxGetPathSeparator();
  return strRoot + (strRoot.back() == chSeparator ? "" : std::string(1, chSeparator)) + strName;
}

// An argument as a user types it on the system's command line: on Windows, where the program
// gets one line, a piece with a blank goes in double quotes; elsewhere each argument arrives
// as it is.
std::string Typed(const std::string& strArg) {
  const bool bOneLine = AfxGetPathSeparator() == '\\';
  return bOneLine && strArg.find(' ') != std::string::npos ? "\"" + strArg + "\"" : strArg;
}

// The system's reason for a missing file: ENOENT and ERROR_FILE_NOT_FOUND are both 2.
std::string NoSuchFile() { return AfxGetSystemErrorText(2).str(); }

std::string Summary(const std::string& strStderr) {
  size_t nLast = strStderr.rfind("pelmoric: ");
  return nLast == std::string::npos ? "" : strStderr.substr(nLast);
}

// A random file of the pool: a head, then sections of some classes (some twice), a tail.
std::string RandomText(std::mt19937& rng, int nSerial) {
  std::string strText = "// file " + std::to_string(nSerial) + "\r\n#pragma once\r\n";
  for (const char* lpszClass : kClasses) {
    int nCount = static_cast<int>(rng() % 4);  // 0 to 3 sections, 2 and 3 rarely
    if (nCount > 1 && rng() % 2 == 0) nCount = 1;
    for (int i = 0; i < nCount; ++i)
      strText += Section(lpszClass, "// " + std::to_string(rng() % 1000) + "\r\n");
  }
  if (rng() % 2 == 0) strText += "// tail " + std::to_string(rng() % 100) + "\r\n";
  return strText;
}

// work/ and master/ with files at the same places, some only in one of them.
void MakeTrees(const CTempDir& dir, std::mt19937& rng, int nFiles) {
  for (int i = 0; i < nFiles; ++i) {
    const std::string strRelative = (i % 3 == 0 ? "sub/" : "") + std::string("f") +
                                    std::to_string(i) + (i % 2 == 0 ? ".h" : ".cpp");
    if (i % 7 != 6) WriteFileBytes(dir / ("work/" + strRelative), RandomText(rng, i));
    if (i % 5 != 4) WriteFileBytes(dir / ("master/" + strRelative), RandomText(rng, 100 + i));
  }
}

// A random request on the pool: every letter, the same files again and again (so that requests
// depend on each other), a file named in two ways, new files for H and A.
std::string RandomLine(std::mt19937& rng, int nFiles) {
  const char chLetter = "AFGHLU"[rng() % 6];
  const int i = static_cast<int>(rng() % static_cast<unsigned>(nFiles + 1));
  std::string strRelative = i == nFiles ? "new" + std::to_string(rng() % 3) + ".h"
                                        : (i % 3 == 0 ? "sub/" : "") + std::string("f") +
                                              std::to_string(i) + (i % 2 == 0 ? ".h" : ".cpp");
  const std::string strClass = kClasses[rng() % 3];
  switch (chLetter) {
    case 'A':
    case 'H': {
      const char* lpszRoot = rng() % 2 == 0 ? "work/" : rng() % 2 == 0 ? "./work/" : "master/";
      return std::string(1, chLetter) + " " + lpszRoot + strRelative + " - " + strClass;
    }
    case 'F':
    case 'G':
      return std::string(1, chLetter) + " work/" + strRelative + " master work";
    default:
      return std::string(1, chLetter) + " work/" + strRelative + " master work " + strClass;
  }
}

// Runs every line of strRequests as a run of its own, in order, in strWorkDir; the stderr
// lines of each run are prefixed as a many-request run prefixes them.
std::string RunOneByOne(const std::string& strRequests, const std::string& strWorkDir,
                        const std::string& strFileName,
                        const std::vector<std::string>& vecOptions) {
  std::istringstream in(strRequests);
  std::string strLine, strStderr;
  for (int nLine = 1; std::getline(in, strLine); ++nLine) {
    if (strLine.empty()) continue;
    std::vector<std::string> vecArgs = vecOptions;
    vecArgs.push_back(strLine);  // the arguments are joined with blanks: one is the line itself
    CRunResult r = RunPelmoric(vecArgs, strWorkDir);
    std::istringstream err(r.strStderr);
    for (std::string strErr; std::getline(err, strErr);)
      strStderr += strFileName + ":" + std::to_string(nLine) + ": " + strErr + "\n";
  }
  return strStderr;
}

// ---------------------------------------------------------------------------------------------
// Equivalence

TEST(BatchEquivalence, RandomBatchesLeaveTheFilesAndMessagesOfOneByOneRuns) {
  const int nFiles = 12;
  for (unsigned nSeed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(nSeed));
    std::mt19937 rng(nSeed);
    CTempDir batchDir, singleDir;
    std::mt19937 rngTrees(nSeed * 7919);
    MakeTrees(batchDir, rngTrees, nFiles);
    rngTrees.seed(nSeed * 7919);
    MakeTrees(singleDir, rngTrees, nFiles);
    std::string strRequests;
    for (int i = 0; i < 40; ++i) strRequests += RandomLine(rng, nFiles) + "\n";
    WriteFileBytes(batchDir / "r.txt", strRequests);
    WriteFileBytes(singleDir / "r.txt", strRequests);

    CRunResult r = RunPelmoric({"-j", "15", "--batch", "r.txt"}, batchDir.Path());
    EXPECT_EQ(r.nExitStatus, 0);
    const std::string strExpected = RunOneByOne(strRequests, singleDir.Path(), "r.txt", {});
    EXPECT_SAME_FILES(TreeFiles(batchDir.Path()), TreeFiles(singleDir.Path())) << strRequests;
    EXPECT_EQ(WithoutSummary(r.strStderr), strExpected) << strRequests;
    EXPECT_NE(Summary(r.strStderr).find("40 requests"), std::string::npos) << r.strStderr;
  }
}

TEST(BatchEquivalence, TwoAndFifteenJobsAndOneJobGiveTheSameFiles) {
  std::map<std::string, std::string> first;
  for (const char* lpszJobs : {"1", "2", "15"}) {
    SCOPED_TRACE(std::string("-j ") + lpszJobs);
    std::mt19937 rng(42);
    CTempDir dir;
    MakeTrees(dir, rng, 30);
    std::string strRequests;
    for (int i = 0; i < 120; ++i) strRequests += RandomLine(rng, 30) + "\n";
    WriteFileBytes(dir / "r.txt", strRequests);
    CRunResult r = RunPelmoric({std::string("--jobs=") + lpszJobs, "--batch", "r.txt"}, dir.Path());
    EXPECT_EQ(r.nExitStatus, 0);
    std::map<std::string, std::string> files = TreeFiles(dir.Path());
    if (first.empty()) first = files;
    EXPECT_SAME_FILES(files, first);
  }
}

TEST(TreeEquivalence, EveryLetterEqualsItsListedRequestsRunOneByOne) {
  for (const char* lpszLetter : {"F", "G", "L", "U"}) {
    for (bool bClass : {false, true}) {
      if (bClass && (*lpszLetter == 'F' || *lpszLetter == 'G')) continue;
      SCOPED_TRACE(std::string(lpszLetter) + (bClass ? " CBar" : ""));
      std::mt19937 rngTrees(5);
      CTempDir treeDir, singleDir;
      MakeTrees(treeDir, rngTrees, 20);
      rngTrees.seed(5);
      MakeTrees(singleDir, rngTrees, 20);
      std::vector<std::string> vecTree{"--tree", lpszLetter, "work", "master"};
      if (bClass) vecTree.push_back("CBar");

      std::vector<std::string> vecList = vecTree;
      vecList.push_back("--list");
      CRunResult list = RunPelmoric(vecList, treeDir.Path());
      EXPECT_EQ(list.nExitStatus, 0) << list.strStderr;
      EXPECT_EQ(list.strStderr, "");
      ASSERT_NE(list.strStdout, "");

      CRunResult r = RunPelmoric(vecTree, treeDir.Path());
      EXPECT_EQ(r.nExitStatus, 0);
      RunOneByOne(list.strStdout, singleDir.Path(), "", {});
      EXPECT_SAME_FILES(TreeFiles(treeDir.Path()), TreeFiles(singleDir.Path())) << list.strStdout;
      // Of 20 files, 6 and 13 have no work file and are never looked at; 4, 9, 14 and 19 have
      // no counterpart in master.
      EXPECT_NE(Summary(r.strStderr).find(", 4 without counterpart"), std::string::npos)
          << r.strStderr;
    }
  }
}

TEST(TreeEquivalence, ListRoundTripsThroughBatch) {
  std::mt19937 rngTrees(9);
  CTempDir treeDir, batchDir;
  MakeTrees(treeDir, rngTrees, 20);
  rngTrees.seed(9);
  MakeTrees(batchDir, rngTrees, 20);
  CRunResult list = RunPelmoric({"--tree", "L", "work", "master", "--list"}, batchDir.Path());
  ASSERT_EQ(list.nExitStatus, 0);
  WriteFileBytes(batchDir / "r.txt", list.strStdout);
  WriteFileBytes(treeDir / "r.txt", list.strStdout);

  CRunResult tree = RunPelmoric({"--tree", "L", "work", "master"}, treeDir.Path());
  CRunResult batch = RunPelmoric({"--batch", "r.txt"}, batchDir.Path());
  EXPECT_EQ(tree.nExitStatus, 0);
  EXPECT_EQ(batch.nExitStatus, 0);
  EXPECT_SAME_FILES(TreeFiles(treeDir.Path()), TreeFiles(batchDir.Path()));
  // The batch has no counterparts to count; the requests and their results are the same.
  EXPECT_EQ(Summary(tree.strStderr).substr(0, Summary(tree.strStderr).find(", 0 failed")),
            Summary(batch.strStderr).substr(0, Summary(batch.strStderr).find(", 0 failed")));
}

// Names that need quotes in a line: --list quotes them, and --batch of the list runs the same
// requests as the tree.
TEST(TreeEquivalence, ListQuotesWhatNeedsItAndBatchRunsTheSameRequests) {
  CTempDir treeDir, batchDir;
  // No Windows file name can hold '"': those names are made where names can hold one.
  std::vector<std::string> vecNames = {"a b.h", "plain.h", "sub dir/c.h"};
  const bool bQuotes = std::ofstream(treeDir / "\"probe").good();
  if (bQuotes) vecNames.insert(vecNames.end(), {"\"q.h", "x\"y z.h"});
  std::error_code ec;
  fs::remove(treeDir / "\"probe", ec);
  for (const CTempDir* pDir : {&treeDir, &batchDir}) {
    for (const std::string& strName : vecNames) {
      WriteFileBytes(*pDir / ("my work/" + strName),
                     Section("CFoo", "new\r\n") + Section("C Bar ", "b\r\n"));
      WriteFileBytes(*pDir / ("my master/" + strName), Section("CFoo", "old\r\n"));
    }
  }
  CRunResult list =
      RunPelmoric({"--tree", "L", Typed("my work"), Typed("my master"), "--list"}, batchDir.Path());
  ASSERT_EQ(list.nExitStatus, 0) << list.strStderr;
  if (bQuotes) {
    EXPECT_NE(list.strStdout.find("L \"my work/\"\"q.h\" \"my master\" \"my work\" CFoo\n"),
              std::string::npos)
        << list.strStdout;
  }
  EXPECT_NE(list.strStdout.find("L \"" + Joined("my work", "a b.h") +
                                "\" \"my master\" \"my work\" CFoo\n"),
            std::string::npos)
      << list.strStdout;
  WriteFileBytes(batchDir / "r.txt", list.strStdout);
  CRunResult tree =
      RunPelmoric({"--tree", "L", Typed("my work"), Typed("my master")}, treeDir.Path());
  CRunResult batch = RunPelmoric({"--batch", "r.txt"}, batchDir.Path());
  EXPECT_EQ(batch.nExitStatus, 0);
  EXPECT_EQ(Summary(tree.strStderr), Summary(batch.strStderr));
  const std::string strCount = std::to_string(2 * vecNames.size());
  EXPECT_NE(Summary(batch.strStderr).find(strCount + " requests, " + strCount + " changed"),
            std::string::npos)
      << batch.strStderr;
  fs::remove(batchDir / "r.txt");
  EXPECT_EQ(TreeFiles(treeDir.Path()), TreeFiles(batchDir.Path()));
}

// ---------------------------------------------------------------------------------------------
// Trees: which files and requests

TEST(TreeRequests, ClassesInFileOrderOnceHiddenEntriesAndOtherNamesSkipped) {
  CTempDir dir;
  WriteFileBytes(dir / "work/a.h", Section("CBar", "b\r\n") + Section("CFoo", "f\r\n") +
                                       Section("CBar", "b2\r\n") + Section("cfoo", "f3\r\n"));
  WriteFileBytes(dir / "master/a.h", "");
  for (const char* lpszSkipped :
       {"work/.hidden.h", "work/.git/b.h", "work/notes.txt", "work/Makefile"}) {
    WriteFileBytes(dir / lpszSkipped, Section("CFoo", ""));
    WriteFileBytes(dir / (std::string("master") + (lpszSkipped + 4)), "");
  }
  WriteFileBytes(dir / "work/z z.cpp", Section("CFoo", ""));
  WriteFileBytes(dir / "master/z z.cpp", "");
  fs::create_directories(dir / "outside");
  WriteFileBytes(dir / "outside/c.h", Section("CFoo", ""));
  // A link out of the tree, where the system makes links (Wine makes none).
  std::error_code ec;
  fs::create_directory_symlink(dir / "outside", dir / "work/linked", ec);

  CRunResult r = RunPelmoric({"--tree", "L", "work", "master", "--list"}, dir.Path());
  // The name with a blank is quoted.
  EXPECT_EQ(r.strStdout, "L " + Joined("work", "a.h") + " master work CBar\n" + "L " +
                             Joined("work", "a.h") + " master work CFoo\n" + "L \"" +
                             Joined("work", "z z.cpp") + "\" master work CFoo\n");
  EXPECT_EQ(r.strStderr, "");
  EXPECT_EQ(r.nExitStatus, 0);

  r = RunPelmoric(
      {"--include=*.txt", "--include=Make*", "--tree", "F", "work/", "master", "--list"},
      dir.Path());
  EXPECT_EQ(r.strStdout, "F " + Joined("work/", "Makefile") + " master work/\nF " +
                             Joined("work/", "notes.txt") + " master work/\n");
  r = RunPelmoric({"--tree", "U", "work", "master", "CFoo", "--list"}, dir.Path());
  EXPECT_EQ(r.strStdout, "") << "U takes its classes from the counterparts, which have none";
}

TEST(TreeRequests, FileNameWithABlankIsRunAndItsFailureNamed) {
  CTempDir dir;
  WriteFileBytes(dir / "work/my file.h", "work head\r\n" + Section("CFoo", "new\r\n"));
  WriteFileBytes(dir / "master/my file.h", "master head\r\n" + Section("CFoo", "old\r\n"));
  WriteFileBytes(dir / "work/no marker.h", Section("CFoo", "x\r\n"));
  WriteFileBytes(dir / "master/no marker.h", "no marker at all\r\n");
  WriteFileBytes(dir / "work/alone.h", Section("CFoo", "x\r\n"));

  CRunResult r = RunPelmoric({"--exit-code", "--tree", "F", "work", "master"}, dir.Path());
  EXPECT_EQ(ReadFileBytes(dir / "master/my file.h"), "work head\r\n" + Section("CFoo", "old\r\n"));
  EXPECT_EQ(ReadFileBytes(dir / "master/no marker.h"), "no marker at all\r\n");
  EXPECT_FALSE(FileExists(dir / "master/alone.h"));
  const std::string strFile = Joined("work", "no marker.h");
  EXPECT_EQ(r.strStderr,
            strFile + ": Pelmoric Windows Application: Copy of " + strFile + " to " +
                Joined("master", "no marker.h") +
                " not possible\n"
                "pelmoric: 2 requests, 1 changed, 0 unchanged, 1 failed, 1 without counterpart\n");
  EXPECT_EQ(r.nExitStatus, 1);
}

// ---------------------------------------------------------------------------------------------
// Request files, messages and exit statuses

TEST(BatchFile, LineEndsEmptyLinesStandardInputAndFailuresWithTheirLine) {
  CTempDir dir;
  WriteCounterparts(dir);
  WriteFileBytes(dir / "r.txt", kMixedRequests);
  const std::string strExpected =
      "r.txt:4: Pelmoric Windows Application: Erreur de fichier !!!\n"
      "r.txt:4:   work/missing.h: " +
      NoSuchFile() +
      "\n"
      "r.txt:4: Pelmoric Windows Application: Copy of work/missing.h to " +
      Joined("master", "missing.h") +
      "  not possible\n"
      "r.txt:5: pelmoric: no operation: the line does not begin with A, F, G, H, L or U\n"
      "r.txt:6: usage: pelmoric H FILE IGNORED CLASS\n"
      "pelmoric: 5 requests, 2 changed, 0 unchanged, 3 failed, 0 without counterpart\n";

  CRunResult r = RunPelmoric({"--batch", "r.txt"}, dir.Path());
  EXPECT_EQ(r.strStderr, strExpected);
  EXPECT_EQ(r.nExitStatus, 0);
  EXPECT_EQ(ReadFileBytes(dir / "master/a.h"), Section("CFoo", "from work\r\n"));
  EXPECT_NE(ReadFileBytes(dir / "work/b.h").find("class CNew"), std::string::npos);
}

TEST(BatchFile, ExitStatusOverAllRequests) {
  struct CCase {
    const char* lpszName;
    std::vector<std::string> vecOptions;
    const char* lpszRequests;
    int nStatus;
  };
  const char* lpszChange = "L work/a.h master work CFoo\n";
  const char* lpszSame = "L work/a.h work work CFoo\n";
  const char* lpszFail = "F work/missing.h master work\n";
  const std::vector<CCase> cases = {
      {"plain, a failure", {}, lpszFail, 0},
      {"exit-code, all fine", {"--exit-code"}, lpszChange, 0},
      {"exit-code, a failure", {"--exit-code"}, lpszFail, 1},
      {"check, nothing would change", {"--check"}, lpszSame, 0},
      {"check, a change", {"--check"}, lpszChange, 1},
      {"check, a change and a failure", {"--check"}, "L work/a.h master work CFoo\nF x y z\n", 2},
      {"diff, a change", {"--diff"}, lpszChange, 1},
      {"exit-code, a line without operation", {"--exit-code"}, "Q\n", 1},
      {"empty request file", {"--check"}, "", 0},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.lpszName);
    CTempDir dir;
    WriteCounterparts(dir);
    WriteFileBytes(dir / "r.txt", c.lpszRequests);
    std::vector<std::string> vecArgs = c.vecOptions;
    vecArgs.insert(vecArgs.end(), {"--batch", "r.txt"});
    CRunResult r = RunPelmoric(vecArgs, dir.Path());
    EXPECT_EQ(r.nExitStatus, c.nStatus) << r.strStderr;
  }
}

TEST(BatchFile, UsageErrors) {
  struct CCase {
    std::vector<std::string> vecArgs;
    const char* lpszMessage;
  };
  const std::vector<CCase> cases = {
      {{"--batch", "absent.txt"}, "pelmoric: cannot read absent.txt: No such file or directory\n"},
      {{"--batch"}, "pelmoric: --batch needs a FILE\n"},
      {{"--tree", "L", "work"}, "pelmoric: --tree needs LETTER [FILE_ROOT OTHER_ROOT [CLASS]]\n"},
      {{"--tree", "H", "work", "master"}, "pelmoric: --tree takes the letter F, G, L or U\n"},
      {{"--tree", "F", "work", "master", "CFoo"},
       "pelmoric: --tree F and --tree G take no CLASS\n"},
      {{"--tree", "F", "absent", "master"}, "pelmoric: not a folder: absent\n"},
      {{"--batch", "r.txt", "--tree", "F", "a", "b"},
       "pelmoric: --batch and --tree cannot be given together\n"},
      {{"--batch", "r.txt", "H", "a.h", "-", "CFoo"},
       "pelmoric: no command line may follow --batch or --tree\n"},
      {{"--list", "H", "a.h", "-", "CFoo"}, "pelmoric: --list needs --batch or --tree\n"},
      {{"--include=*.h", "--batch", "r.txt"}, "pelmoric: --include needs --tree\n"},
      {{"-j", "0", "--batch", "r.txt"}, "pelmoric: invalid number of jobs '0' (use 1 to 4096)\n"},
      {{"--jobs=x", "--batch", "r.txt"}, "pelmoric: invalid number of jobs 'x' (use 1 to 4096)\n"},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.lpszMessage);
    CTempDir dir;
    WriteFileBytes(dir / "r.txt", "H a.h - CFoo\n");
    CRunResult r = RunPelmoric(c.vecArgs, dir.Path());
    EXPECT_EQ(r.nExitStatus, 2);
    EXPECT_EQ(r.strStderr.substr(0, r.strStderr.find('\n') + 1), c.lpszMessage);
    EXPECT_FALSE(FileExists(dir / "a.h"));
  }
}

TEST(BatchFile, DiffPrintsEveryChangeInRequestOrder) {
  CTempDir dir;
  std::string strRequests;
  for (int i = 0; i < 30; ++i) {
    const std::string strName = "f" + std::to_string(i) + ".h";
    WriteFileBytes(dir / ("work/" + strName), Section("CFoo", "new " + std::to_string(i) + "\n"));
    WriteFileBytes(dir / ("master/" + strName), Section("CFoo", "old\n"));
    strRequests += "L work/" + strName + " master work CFoo\n";
  }
  WriteFileBytes(dir / "r.txt", strRequests);
  CRunResult r = RunPelmoric({"--diff", "-j15", "--batch", "r.txt"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 1);
  std::string strExpected;
  for (int i = 0; i < 30; ++i) {
    const std::string strName = "master/f" + std::to_string(i) + ".h";
    strExpected += "--- a/" + strName + "\n+++ b/" + strName +
                   "\n@@ -1,3 +1,3 @@\n //%%RaRuz:CFoo%%\r\n-old\n+new " + std::to_string(i) +
                   "\n //%%EndRaRuz:CFoo%%\r\n";
  }
  EXPECT_EQ(r.strStdout, strExpected);
  EXPECT_EQ(ReadFileBytes(dir / "master/f0.h"), Section("CFoo", "old\n"));
}

TEST(BatchFile, CheckRunSeesWhatEarlierRequestsWouldHaveWritten) {
  CTempDir dir;
  WriteCounterparts(dir);
  // L makes master's CFoo that of work; U after it then finds nothing to do. The second H finds
  // the section the first one would have written.
  WriteFileBytes(dir / "r.txt",
                 "L work/a.h master work CFoo\n"
                 "U work/a.h master work CFoo\n"
                 "H work/new.h - CNew\n"
                 "H work/new.h - CNew\n");
  CRunResult r = RunPelmoric({"--diff", "--batch", "r.txt"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 1);
  EXPECT_EQ(r.strStderr,
            "pelmoric: 4 requests, 2 would change, 2 unchanged, 0 failed, 0 without counterpart\n");
  EXPECT_EQ(r.strStdout.rfind("--- a/master/a.h\n", 0), 0u) << r.strStdout;
  EXPECT_NE(r.strStdout.find("--- /dev/null\n+++ b/work/new.h\n"), std::string::npos);
  EXPECT_EQ(r.strStdout.find("work/a.h\n"), std::string::npos) << r.strStdout;
  EXPECT_FALSE(FileExists(dir / "work/new.h"));
  EXPECT_EQ(ReadFileBytes(dir / "master/a.h"), Section("CFoo", "old\r\n"));
}

// A check run names each target that would change on standard output, in request order, once
// per request that would change it; the summary says "would change".
TEST(BatchFile, CheckRunNamesTheFilesThatWouldChange) {
  CTempDir dir;
  WriteCounterparts(dir);
  WriteFileBytes(dir / "r.txt",
                 "L work/a.h master work CFoo\n"
                 "H \"work/new file.h\" - CNew\n"
                 "H \"work/new file.h\" - CNew\n"
                 "L work/absent.h master work CFoo\n"
                 "U work/a.h master work CFoo\n");
  CRunResult r = RunPelmoric({"--check", "--batch", "r.txt"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 2);
  EXPECT_EQ(r.strStdout, Joined("master", "a.h") + "\nwork/new file.h\n");
  EXPECT_NE(r.strStderr.find("pelmoric: 5 requests, 2 would change, 2 unchanged, 1 failed, "),
            std::string::npos)
      << r.strStderr;
  EXPECT_EQ(ReadFileBytes(dir / "master/a.h"), Section("CFoo", "old\r\n"));
  EXPECT_FALSE(FileExists(dir / "work/new file.h"));
}

// ---------------------------------------------------------------------------------------------
// "--" ends the options

TEST(EndOfOptions, RunsTheCommandLineAfterIt) {
  CTempDir dir;
  CRunResult r = RunPelmoric({"--", "H", "t.h", "-", "CFoo"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 0);
  EXPECT_EQ(r.strStderr, "");
  EXPECT_NE(ReadFileBytes(dir / "t.h").find("class CFoo"), std::string::npos);
}

TEST(EndOfOptions, DiffOnAPathBeginningWithADash) {
  CTempDir dir;
  WriteFileBytes(dir / "-t.h", Section("CFoo", "old\r\n"));
  CRunResult r = RunPelmoric({"--diff", "--", "-t.h master . CFoo"}, dir.Path());
  // The letter is '-': no operation. With the letter first, the path is the first piece.
  EXPECT_EQ(r.nExitStatus, 2);
  r = RunPelmoric({"--diff", "--", "H", "-t.h", "-", "CFoo"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 1) << r.strStderr;
  EXPECT_EQ(r.strStdout.rfind("--- a/-t.h\n+++ b/-t.h\n@@ ", 0), 0u) << r.strStdout;
  EXPECT_NE(r.strStdout.find("+class CFoo\r\n"), std::string::npos) << r.strStdout;
  EXPECT_EQ(ReadFileBytes(dir / "-t.h"), Section("CFoo", "old\r\n"));
}

}  // namespace
