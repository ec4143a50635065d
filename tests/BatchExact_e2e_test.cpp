// A batch stands for its requests run one at a time, in order, also when some of them fail:
// it leaves exactly the files and says exactly the lines that those runs leave and say, and a
// check run of it fails exactly the requests that the real run fails. A text that could not
// be saved is never read by a later request; two names of one file, also of one still to be
// made, are one file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <system_error>

#include "tests/SkeletonText.h"
#include "tests/TestSupport.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

std::string WithoutSummary(const std::string& strText) {
  size_t nLast = strText.rfind("pelmoric: ");
  if (nLast == std::string::npos || (nLast > 0 && strText[nLast - 1] != '\n')) return strText;
  return strText.substr(0, nLast);
}

// The lines that the requests of strRequests say when each runs on its own, each after
// "r.txt:LINE: " as a batch prefixes them.
std::string RunOneByOne(const std::string& strRequests, const std::string& strWorkDir,
                        const std::vector<std::string>& vecEnv) {
  std::istringstream in(strRequests);
  std::string strLine, strStderr;
  for (int nLine = 1; std::getline(in, strLine); ++nLine) {
    CRunResult r = RunPelmoric({strLine}, strWorkDir, vecEnv);
    EXPECT_EQ(r.nExitStatus, 0) << strLine;
    std::istringstream err(r.strStderr);
    for (std::string strErr; std::getline(err, strErr);)
      strStderr += "r.txt:" + std::to_string(nLine) + ": " + strErr + "\n";
  }
  return strStderr;
}

// A fixture: folders and files made in a fresh folder; FALSE when the system cannot make it
// here (the row is then skipped).
using CSetup = std::function<bool(const CTempDir&)>;

struct CExactCase {
  const char* lpszWhat;
  CSetup fnSetup;
  std::string strRequests;
  int nFailed;  // how many requests fail
  std::vector<std::string> vecEnv = {};
  bool bForeseen = true;  // a check run can tell the failures beforehand
};

bool MakeFolders(const CTempDir& dir) {
  fs::create_directories(dir / "w");
  fs::create_directories(dir / "m/nodir");
  WriteFileBytes(dir / "w/a.h", SectionText("C", "old\r\n"));
  WriteFileBytes(dir / "m/a.h", SectionText("C", "m\r\n"));
  return true;
}

bool MakeImmutableTarget(const CTempDir& dir) {
  MakeFolders(dir);
  WriteFileBytes(dir / "w/imm.h", SectionText("C", "frozen\r\n"));
  WriteFileBytes(dir / "m/imm.h", SectionText("C", "m\r\n"));
  return geteuid() == 0 &&
         RunProgram({"chattr", "+i", dir / "w/imm.h"}, dir.Path()).nExitStatus == 0;
}

#ifdef PELMORIC_RENAME_SHIM
// w/src.h, whose rename the preloaded shim makes fail, and m/src.h, a link to m/real.h.
bool MakeUnrenamableSource(const CTempDir& dir) {
  MakeFolders(dir);
  WriteFileBytes(dir / "w/src.h", SectionText("C", "old\r\n"));
  WriteFileBytes(dir / "m/real.h", SectionText("C", "m\r\n"));
  std::error_code ec;
  fs::create_symlink("real.h", dir / "m/src.h", ec);
  return !ec;
}
#endif

void ClearImmutable(const CTempDir& dir) {
  if (FileExists(dir / "w/imm.h")) RunProgram({"chattr", "-i", dir / "w/imm.h"}, dir.Path());
}

TEST(BatchExactness, FailedSavesLeaveWhatOneByOneRunsLeave) {
  std::vector<CExactCase> cases = {
      {"a new file in a missing folder, then copied from", MakeFolders,
       "H w/nodir/n.h - C\n"
       "L w/nodir/n.h m w C\n",
       2},
      {"A twice on a missing folder", MakeFolders,
       "A w/nodir/x.cpp - C\n"
       "A w/nodir/x.cpp - C\n",
       2},
      {"each failure names its own spelling of the path", MakeFolders,
       "H w/nodir/n.h - C\n"
       "H ./w/nodir/n.h - D\n"
       "H w/../w/nodir/n.h - E\n",
       3},
      {"an immutable target, then copied from", MakeImmutableTarget,
       "H w/imm.h - C\n"
       "L w/imm.h m w C\n"
       "H w/a.h - C\n",
       1},
      {"a failure among successes on other files", MakeFolders,
       "H w/a.h - D\n"
       "H w/nodir/n.h - C\n"
       "L w/a.h m w D\n"
       "L w/nodir/n.h m w C\n",
       2},
  };
#ifdef PELMORIC_RENAME_SHIM
  // No check can foresee an I/O error in the rename: the copy reads the old text from the disk.
  cases.push_back({"a save that fails in its rename, then copied from",
                   MakeUnrenamableSource,
                   "H w/src.h - C\n"
                   "L w/src.h m w C\n",
                   1,
                   {"LD_PRELOAD=" PELMORIC_RENAME_SHIM, "PELMORIC_TEST_FAIL_RENAME=src.h"},
                   false});
  // The failed rename is the file's, whichever name saved it: each request that changed it fails,
  // its detail line under its own spelling.
  cases.push_back({"a failed rename of one file under two names",
                   MakeFolders,
                   "L w/a.h m w C\n"
                   "L w/a.h ./m w C\n"
                   "H m/../m/a.h - D\n",
                   3,
                   {"LD_PRELOAD=" PELMORIC_RENAME_SHIM, "PELMORIC_TEST_FAIL_RENAME=a.h"},
                   false});
  // A failed folder sync leaves the new text in place: every request that changed it fails.
  cases.push_back({"a failed folder sync after the rename",
                   MakeFolders,
                   "H w/a.h - D\n"
                   "H w/a.h - E\n",
                   2,
                   {"LD_PRELOAD=" PELMORIC_RENAME_SHIM, "PELMORIC_TEST_FAIL_FOLDER_SYNC=w"},
                   false});
#endif
  for (const CExactCase& c : cases) {
    SCOPED_TRACE(std::string(c.lpszWhat) + "\n" + c.strRequests);
    CTempDir batchDir, checkDir, singleDir;
    if (!c.fnSetup(batchDir) || !c.fnSetup(checkDir) || !c.fnSetup(singleDir)) {
      // An immutable file needs root and a filesystem that has them.
      for (const CTempDir* pDir : {&batchDir, &checkDir, &singleDir}) ClearImmutable(*pDir);
      continue;
    }
    WriteFileBytes(batchDir / "r.txt", c.strRequests);
    WriteFileBytes(checkDir / "r.txt", c.strRequests);
    WriteFileBytes(singleDir / "r.txt", c.strRequests);
    const CFolderSnapshot before = SnapshotFolder(checkDir.Path(), true);

    const std::string strExpected = RunOneByOne(c.strRequests, singleDir.Path(), c.vecEnv);
    CRunResult batch =
        RunPelmoric({"--exit-code", "-j", "4", "--batch", "r.txt"}, batchDir.Path(), c.vecEnv);
    CRunResult check =
        RunPelmoric({"--check", "-j", "4", "--batch", "r.txt"}, checkDir.Path(), c.vecEnv);
    for (const CTempDir* pDir : {&batchDir, &checkDir, &singleDir}) ClearImmutable(*pDir);

    EXPECT_EQ(batch.nExitStatus, c.nFailed > 0 ? 1 : 0) << batch.strStderr;
    EXPECT_SAME_TEXT(WithoutSummary(batch.strStderr), strExpected);
    EXPECT_SAME_FILES(SnapshotFolder(batchDir.Path(), true),
                      SnapshotFolder(singleDir.Path(), true));
    const std::string strFailed = ", " + std::to_string(c.nFailed) + " failed";
    EXPECT_NE(batch.strStderr.find(strFailed), std::string::npos) << batch.strStderr;

    // The check run foresees the same failures, with the same lines, and writes nothing.
    EXPECT_SAME_FILES(SnapshotFolder(checkDir.Path(), true), before);
    if (!c.bForeseen) continue;
    EXPECT_EQ(check.nExitStatus, 2) << check.strStderr;
    EXPECT_SAME_TEXT(WithoutSummary(check.strStderr), strExpected);
    EXPECT_NE(check.strStderr.find(strFailed), std::string::npos) << check.strStderr;
  }
}

// A batch holds each file's text once: rewritten where it lies, or copied from the mapped file
// with the pages given back. Whichever it does, it leaves byte for byte what its requests leave
// one at a time, on small files and on large ones (mapped where the system maps them),
// replaced and rewritten in place (a second name keeps a file from being replaced), and a file
// whose text ends as it was is not written at all.
TEST(BatchExactness, TextsHeldOnceLeaveWhatOneByOneRunsLeave) {
  struct Row {
    const char* lpszWhat;
    std::string strRequests;
    bool bTargetKept;  // m/a.h is left as it was, not written
  } rows[] = {
      {"three requests on one file", "H m/a.h - C\nA m/a.h - E\nH m/a.h - F\n", false},
      {"sections copied from the file itself, out of their order", "L m/a.h m m C\nH m/a.h - D\n",
       false},
      {"a file read after a request changed it", "H w/a.h - C\nL w/a.h m w C\nH m/a.h - D\n",
       false},
      {"a large section copied in, then the old one back", "L w/a.h m w C\nL v/a.h m v C\n", true},
      {"a head copied, then a section", "F w/a.h m w\nH m/a.h - C\n", false},
  };
  for (size_t nFill : {size_t(0), size_t(3) << 19}) {
    std::string strFill;
    for (int i = 0; strFill.size() < nFill; ++i)
      strFill += "line " + std::to_string(i) + " of the file\r\n";
    for (bool bInPlace : {false, true}) {
      for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.lpszWhat) + (bInPlace ? ", in place, " : ", replaced, ") +
                     std::to_string(nFill) + " bytes of filler\n" + row.strRequests);
        CTempDir batchDir, singleDir;
        for (const CTempDir* pDir : {&batchDir, &singleDir}) {
          const CTempDir& dir = *pDir;
          for (const char* lpszFolder : {"w", "v", "m"}) fs::create_directories(dir / lpszFolder);
          WriteFileBytes(dir / "w/a.h", strFill + SectionText("C", strFill + "w\r\n") +
                                            SectionText("D", "wd\r\n"));
          WriteFileBytes(dir / "v/a.h", SectionText("C", "m\r\n"));
          WriteFileBytes(dir / "m/a.h", strFill + SectionText("C", "m\r\n") + "between\r\n" +
                                            SectionText("C", "second\r\n") + strFill);
          if (bInPlace)
            for (const char* lpszFile : {"w/a.h", "m/a.h"})
              fs::create_hard_link(dir / lpszFile, dir / (std::string(lpszFile) + ".link"));
          WriteFileBytes(dir / "r.txt", row.strRequests);
        }
        struct stat before;
        ASSERT_EQ(::stat((batchDir / "m/a.h").c_str(), &before), 0);
        const std::string strExpected = RunOneByOne(row.strRequests, singleDir.Path(), {});
        CRunResult batch = RunPelmoric({"--exit-code", "--batch", "r.txt"}, batchDir.Path());
        EXPECT_EQ(batch.nExitStatus, 0) << batch.strStderr;
        EXPECT_SAME_TEXT(WithoutSummary(batch.strStderr), strExpected);
        EXPECT_SAME_FILES(SnapshotFolder(batchDir.Path()), SnapshotFolder(singleDir.Path()));
        struct stat after;
        ASSERT_EQ(::stat((batchDir / "m/a.h").c_str(), &after), 0);
        EXPECT_EQ(after.st_nlink, bInPlace ? 2u : 1u);
        if (row.bTargetKept) {
          EXPECT_EQ(after.st_ino, before.st_ino);
          EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
          EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        }
      }
    }
  }
}

// w/dl.h is a link to dl_target.h, which does not exist yet: H through the link and A on the
// target's own name make one file, whichever comes first and whatever runs beside them.
TEST(BatchExactness, TwoNamesOfAFileStillToBeMadeAreOneFile) {
  for (bool bLinkFirst : {true, false}) {
    for (int nRun = 0; nRun < 12; ++nRun) {
      SCOPED_TRACE((bLinkFirst ? "link first, run " : "target first, run ") + std::to_string(nRun));
      CTempDir dir;
      fs::create_directories(dir / "w");
      fs::create_symlink("dl_target.h", dir / "w/dl.h");
      std::string strRequests;
      for (int i = 0; i < 6; ++i) strRequests += "H w/other" + std::to_string(i) + ".h - CX\n";
      const std::string strLink = "H w/dl.h - CFoo\n", strTarget = "A w/dl_target.h - CBar\n";
      strRequests += bLinkFirst ? strLink + strTarget : strTarget + strLink;
      WriteFileBytes(dir / "r.txt", strRequests);

      CRunResult r = RunPelmoric({"--exit-code", "-j", "8", "--batch", "r.txt"}, dir.Path());
      EXPECT_EQ(r.nExitStatus, 0) << r.strStderr;
      const std::string strFoo = BeginLine("CFoo") + kDeclarationCFoo + EndLine("CFoo");
      const std::string strBar = BeginLine("CBar") + ImplementationOf("CBar") + EndLine("CBar");
      ASSERT_SAME_TEXT(ReadFileBytes(dir / "w/dl_target.h"),
                       bLinkFirst ? strFoo + strBar : strBar + strFoo);
      EXPECT_TRUE(fs::is_symlink(dir / "w/dl.h"));
    }
  }
}

// A NUL byte cannot stand in a file name: the line fails, and nothing is written under the
// name in front of it.
TEST(BatchExactness, NulByteInARequestLineFailsAsAnInvalidFileName) {
  CTempDir dir;
  WriteFileBytes(dir / "r.txt", std::string("H a.h\0.bak - CFoo\nH b.h - CFoo\n", 30));
  CRunResult r = RunPelmoric({"--exit-code", "--batch", "r.txt"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 1);
  EXPECT_EQ(r.strStderr,
            "r.txt:1: pelmoric: invalid file name: the line holds a NUL byte\n"
            "pelmoric: 2 requests, 1 changed, 0 unchanged, 1 failed, 0 without counterpart\n");
  EXPECT_FALSE(FileExists(dir / "a.h"));
  EXPECT_TRUE(FileExists(dir / "b.h"));
}

}  // namespace
