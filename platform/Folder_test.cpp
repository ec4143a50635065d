// Folder walks, paths beneath a root and whole-file reads (platform/Folder.h), on both systems.
#include "platform/Folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/File.h"
#include "tests/TestSupport.h"
#include "tests/support/Process.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/Wide.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/Beneath.h"
#include "tests/shims/FaultShim.h"
#endif

using testsupport::CTempDir;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

// Makes strLink a link to strTarget (as written, relative to the link's folder or absolute).
// FALSE when the system refuses (Windows without the right to make links).
bool MakeLink(const std::string& strTarget, const std::string& strLink, bool bFolder) {
#ifdef _WIN32
  std::string strWindows = strTarget;
  for (char& ch : strWindows)
    if (ch == '/') ch = '\\';
  // Wine makes links that its own file functions cannot open: those count as none.
  const std::wstring wstrLink = WideFromNarrow(strLink);
  return ::CreateSymbolicLinkW(wstrLink.c_str(), WideFromNarrow(strWindows).c_str(),
                               (bFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                                   SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
         ::GetFileAttributesW(wstrLink.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  (void)bFolder;
  return ::symlink(strTarget.c_str(), strLink.c_str()) == 0;
#endif
}

// Makes the folder strPath, of any length (Windows: in the long form past MAX_PATH).
bool MakeFolder(const std::string& strPath) {
#ifdef _WIN32
  return ::CreateDirectoryW(LongPathFrom(strPath).c_str(), nullptr) != 0;
#else
  return ::mkdir(strPath.c_str(), 0777) == 0;
#endif
}

// WriteFileBytes, for a name that is UTF-8 on every system (the narrow file functions of
// Windows take the ANSI code page instead).
void WriteNamedInUtf8(const std::string& strPath, const std::string& strBytes) {
#ifdef _WIN32
  std::FILE* pFile = ::_wfopen(WideFromNarrow(strPath).c_str(), L"wb");
  ASSERT_NE(pFile, nullptr);
  std::fwrite(strBytes.data(), 1, strBytes.size(), pFile);
  std::fclose(pFile);
#else
  WriteFileBytes(strPath, strBytes);
#endif
}

const char* KindName(EBeneath eKind) {
  switch (eKind) {
    case EBeneath::kMissing:
      return "missing";
    case EBeneath::kFile:
      return "file";
    case EBeneath::kFolder:
      return "folder";
    case EBeneath::kOther:
      return "other";
    case EBeneath::kOutside:
      return "outside";
  }
  return "?";
}

// Every entry fnEntry was given, "path kind", walking into every folder not starting with "x".
std::vector<std::string> WalkAll(const std::string& strRoot, BOOL& bWalked) {
  std::vector<std::string> vecSeen;
  CString strReason;
  bWalked = WalkFolder(
      strRoot.c_str(),
      [&](const CString& strRelative, EBeneath eKind) {
        vecSeen.push_back(strRelative.str() + " " + KindName(eKind));
        return strRelative.str()[0] != 'x';
      },
      strReason);
  return vecSeen;
}

TEST(WalkFolder, EachFolderInByteOrderDepthFirst) {
  CTempDir dir;
  for (const char* lpszName :
       {"a.h", "a/x.h", "a/b/y.h", "a-b.h", "Z.h", "b.h", ".hidden/z.h", "x/skipped.h"})
    WriteFileBytes(dir / ("root/" + std::string(lpszName)), "");
  BOOL bWalked = FALSE;
  const std::vector<std::string> vecSeen = WalkAll(dir / "root", bWalked);
  EXPECT_TRUE(bWalked);
  // Bytes, not letters: "Z.h" before "a". "a" sorts before "a-b.h" and "a.h": the whole folder
  // comes first. Nothing below "x".
  EXPECT_EQ(vecSeen,
            (std::vector<std::string>{".hidden folder", ".hidden/z.h file", "Z.h file", "a folder",
                                      "a/b folder", "a/b/y.h file", "a/x.h file", "a-b.h file",
                                      "a.h file", "b.h file", "x folder"}));
}

TEST(WalkFolder, MissingRootFailsWithTheSystemsReason) {
  CTempDir dir;
  CString strReason;
  int nCalls = 0;
  EXPECT_FALSE(WalkFolder((dir / "absent").c_str(),
                          [&](const CString&, EBeneath) {
                            ++nCalls;
                            return TRUE;
                          },
                          strReason));
  EXPECT_FALSE(strReason.IsEmpty());
  EXPECT_EQ(nCalls, 0);
  EXPECT_EQ(ExamineBeneath((dir / "absent").c_str(), ""), EBeneath::kMissing);
  EXPECT_EQ(CRootExaminer((dir / "absent").c_str()).Examine("a.h"), EBeneath::kMissing);
}

TEST(ExamineBeneath, LinksFollowedOnlyWhileTheyStayBeneathTheRoot) {
  CTempDir dir;
  WriteFileBytes(dir / "root/sub/in.h", "");
  WriteFileBytes(dir / "out/secret.h", "");
  struct CRow {
    const char* lpszLink;    // made under root/
    const char* lpszTarget;  // as written in the link; "@" stands for the temporary folder
    bool bFolder;
    const char* lpszExamined;
    EBeneath eKind;
  };
  const CRow rows[] = {
      {nullptr, nullptr, false, "sub/in.h", EBeneath::kFile},
      {nullptr, nullptr, false, "sub", EBeneath::kFolder},
      {nullptr, nullptr, false, "", EBeneath::kFolder},
      {nullptr, nullptr, false, "sub/none.h", EBeneath::kMissing},
      {nullptr, nullptr, false, "sub/../sub/in.h", EBeneath::kFile},
      {nullptr, nullptr, false, "../out/secret.h", EBeneath::kOutside},
      {"file.h", "sub/in.h", false, "file.h", EBeneath::kFile},
      {"up.h", "../out/secret.h", false, "up.h", EBeneath::kOutside},
      {"absolute.h", "@/out/secret.h", false, "absolute.h", EBeneath::kOutside},
      {"dangling.h", "sub/none.h", false, "dangling.h", EBeneath::kMissing},
      {"folder", "sub", true, "folder/in.h", EBeneath::kFile},
      {"folderout", "../out", true, "folderout/secret.h", EBeneath::kOutside},
      {"folderout2", "../out", true, "folderout2/new.h", EBeneath::kOutside},
      {"sub/back.h", "../sub/in.h", false, "sub/back.h", EBeneath::kFile},
      {"sub/twice.h", "../../out/secret.h", false, "sub/twice.h", EBeneath::kOutside},
  };
  for (const CRow& row : rows) {
    SCOPED_TRACE(row.lpszExamined);
    if (row.lpszLink != nullptr) {
      std::string strTarget = row.lpszTarget;
      if (strTarget[0] == '@') strTarget = dir.Path() + strTarget.substr(1);
      if (!MakeLink(strTarget, dir / ("root/" + std::string(row.lpszLink)), row.bFolder))
        GTEST_SKIP() << "this system makes no links here";
    }
    EXPECT_STREQ(KindName(ExamineBeneath((dir / "root").c_str(), row.lpszExamined)),
                 KindName(row.eKind));
    // The root taken once says the same.
    EXPECT_STREQ(KindName(CRootExaminer((dir / "root").c_str()).Examine(row.lpszExamined)),
                 KindName(row.eKind));
#ifndef _WIN32
    // Where the kernel cannot follow beneath the root, the same rule holds part by part.
    int fdRoot = ::open((dir / "root").c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(fdRoot, 0);
    for (EResolve eResolve : {EResolve::kKernel, EResolve::kByHand}) {
      int fd = OpenBeneath(fdRoot, row.lpszExamined, O_PATH, eResolve);
      int nErrno = errno;
      if (fd >= 0) ::close(fd);
      EXPECT_EQ(fd >= 0 ? 0 : nErrno, row.eKind == EBeneath::kOutside   ? EXDEV
                                      : row.eKind == EBeneath::kMissing ? ENOENT
                                                                        : 0)
          << (eResolve == EResolve::kByHand ? "by hand" : "by the kernel");
    }
    ::close(fdRoot);
#endif
  }
}

TEST(WalkFolder, LinksReportWhatTheyLeadToAndAreNeverWalkedInto) {
  CTempDir dir;
  WriteFileBytes(dir / "root/sub/in.h", "");
  WriteFileBytes(dir / "out/secret.h", "");
  if (!MakeLink("../out/secret.h", dir / "root/evil.h", false) ||
      !MakeLink("sub/in.h", dir / "root/good.h", false) ||
      !MakeLink("sub", dir / "root/linked", true)) {
    GTEST_SKIP() << "this system makes no links here";
  }
  BOOL bWalked = FALSE;
  EXPECT_EQ(WalkAll(dir / "root", bWalked),
            (std::vector<std::string>{"evil.h outside", "good.h file", "linked folder",
                                      "sub folder", "sub/in.h file"}));
  EXPECT_TRUE(bWalked);
}

// The cause a read or a replacement of strPath raised, or none; sets strText to what was read.
int Cause(const std::string& strPath, bool bReplace, std::string& strText) {
  try {
    if (bReplace) {
      CFile file(strPath.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
      file.WriteHuge("new", 3);
      file.Close();
    } else {
      CFile file(strPath.c_str(), CFile::modeRead | CFile::typeBinary);
      char ach[64];
      strText.assign(ach, file.ReadHuge(ach, sizeof ach));
      file.Close();
    }
  } catch (const CFileException& e) {
    return e.m_cause;
  }
  return CFileException::none;
}

TEST(FileRoots, FilesAreOpenedBeneathTheirRootsOnly) {
  CTempDir dir;
  WriteFileBytes(dir / "root/sub/x.h", "inside");
  WriteFileBytes(dir / "out/secret.h", "secret");
  // Where the system makes no links here, the rows without them still run.
  const bool bLinks = MakeLink("../out/secret.h", dir / "root/evil.h", false) &&
                      MakeLink("sub/x.h", dir / "root/good.h", false) &&
                      MakeLink("../out", dir / "root/outdir", true);
  struct CRow {
    const char* lpszPath;
    bool bReplace;
    int nCause;
    bool bLink;
  };
  const int kOutside = CFileException::outsideRoots;
  const CRow rows[] = {
      {"root/sub/x.h", false, CFileException::none, false},
      {"root/good.h", false, CFileException::none, true},
      {"root/evil.h", false, kOutside, true},
      {"root/../out/secret.h", false, kOutside, false},
      {"root/outdir/secret.h", false, kOutside, true},
      {"out/secret.h", false, CFileException::none, false},  // under no root
      {"root/../out/new.h", true, kOutside, false},
      {"root/evil.h", true, kOutside, true},
      {"root/outdir/new.h", true, kOutside, true},
      {"root/good.h", true, CFileException::none, true},
  };
  {
    CFileRoots roots({(dir / "root").c_str()});
    for (const CRow& row : rows) {
      if (row.bLink && !bLinks) continue;
      SCOPED_TRACE(std::string(row.lpszPath) + (row.bReplace ? ", replaced" : ", read"));
      std::string strText;
      EXPECT_EQ(Cause(dir / row.lpszPath, row.bReplace, strText), row.nCause);
      if (!row.bReplace && row.nCause == CFileException::none) {
        EXPECT_EQ(strText, std::string(row.lpszPath) == "out/secret.h" ? "secret" : "inside");
      }
    }
    EXPECT_EQ(ReadFileBytes(dir / "out/secret.h"), "secret");
    EXPECT_FALSE(testsupport::FileExists(dir / "out/new.h"));
    if (bLinks) {
      EXPECT_EQ(ReadFileBytes(dir / "root/sub/x.h"), "new");  // through good.h
    }
    CFileException e(kOutside, -1, "root/evil.h");
    EXPECT_STREQ(e.GetReason(), "outside the roots");
  }
  // Without the roots, paths are followed as ever.
  std::string strText;
  EXPECT_EQ(Cause(dir / "root/../out/secret.h", false, strText), CFileException::none);
  EXPECT_EQ(strText, "secret");
}

// A path past MAX_PATH (260) beneath a root is beneath it as any other: a file made new in a
// folder of a long name, read, replaced, and examined. The temporary folder, the root and one
// name of 240 characters take the folder's path there.
TEST(FileRoots, PathsPastMaxPathBeneathARootAreBeneathIt) {
  // On Windows a path is beneath a root when the final path the system gives for it is. Wine
  // gives none of 268 characters or more (GetFinalPathNameByHandleW fails with ERROR_MORE_DATA
  // whatever the buffer), and such a path is refused there as outside; Windows gives any.
  if (RunsUnderWine())
    GTEST_SKIP() << "Wine gives no final path past MAX_PATH, which the check of a root needs";
  CTempDir dir;
  const std::string kFolder = std::string(240, 'd');
  const std::string kRelative = kFolder + "/" + std::string(40, 'x') + ".h";
  const std::string kPath = dir / ("root/" + kRelative);
  ASSERT_TRUE(MakeFolder(dir / "root"));
  ASSERT_TRUE(MakeFolder(dir / ("root/" + kFolder)));
  ASSERT_GT(kPath.size(), 300u);
  CFileRoots roots({(dir / "root").c_str()});
  std::string strText;
  ASSERT_EQ(Cause(kPath, true, strText), CFileException::none) << "made new";
  EXPECT_EQ(Cause(kPath, false, strText), CFileException::none);
  EXPECT_EQ(strText, "new");
  {
    CFile file(kPath.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
    file.WriteHuge("replaced\r\n", 10);
    file.Close();
  }
  EXPECT_EQ(Cause(kPath, false, strText), CFileException::none);
  EXPECT_EQ(strText, "replaced\r\n");
  EXPECT_EQ(ExamineBeneath((dir / "root").c_str(), kRelative.c_str()), EBeneath::kFile);
  EXPECT_EQ(CRootExaminer((dir / "root").c_str()).Examine(kFolder.c_str()), EBeneath::kFolder);
}

// A root whose own path passes MAX_PATH keeps a ".." out of it outside, read, replaced or made
// new: where the system gives no final path that long (Wine), the root holds nothing at all.
TEST(FileRoots, DotDotOutOfARootPastMaxPathStaysOutside) {
  CTempDir dir;
  const std::string kRoot = dir / std::string(240, 'r');
  ASSERT_TRUE(MakeFolder(kRoot));
  WriteFileBytes(dir / "out/secret.h", "secret");
  CFileRoots roots({kRoot.c_str()});
  std::string strText;
  EXPECT_EQ(Cause(kRoot + "/../out/secret.h", false, strText), CFileException::outsideRoots);
  EXPECT_EQ(Cause(kRoot + "/../out/secret.h", true, strText), CFileException::outsideRoots);
  EXPECT_EQ(Cause(kRoot + "/../out/new.h", true, strText), CFileException::outsideRoots);
  EXPECT_EQ(ReadFileBytes(dir / "out/secret.h"), "secret");
  EXPECT_FALSE(testsupport::FileExists(dir / "out/new.h"));
}

TEST(ReadWholeFile, EveryByteOfAnyNameAndTheReasonOfAFailure) {
  CTempDir dir;
  const std::string strBytes("a\r\nb\0c\n\x1a", 8);
  const std::string strPath = dir / "r\xc3\xa9quests \xe2\x82\xac.txt";  // "réquests €.txt"
  WriteNamedInUtf8(strPath, strBytes);
  std::string strText;
  CString strReason;
  EXPECT_TRUE(ReadWholeFile(strPath.c_str(), strText, strReason));
  EXPECT_EQ(strText, strBytes);
  EXPECT_FALSE(ReadWholeFile((dir / "absent.txt").c_str(), strText, strReason));
  EXPECT_EQ(strText, "");
  EXPECT_EQ(strReason.str(), "No such file or directory");
}

#ifndef _WIN32
// Only POSIX calls are interrupted by signals; Windows has no such failure to retry.
TEST(Interrupted, OpensAndReadsAreRetried) {
  CTempDir dir;
  WriteFileBytes(dir / "root/a/x.h", "");
  WriteFileBytes(dir / "requests.txt", "H a.h - CFoo\n");
  faultshim::InterruptOpens();
  faultshim::InterruptReads();
  std::string strText;
  CString strReason;
  EXPECT_TRUE(ReadWholeFile((dir / "requests.txt").c_str(), strText, strReason)) << strReason;
  EXPECT_EQ(strText, "H a.h - CFoo\n");
  BOOL bWalked = FALSE;
  EXPECT_EQ(WalkAll(dir / "root", bWalked), (std::vector<std::string>{"a folder", "a/x.h file"}));
  EXPECT_TRUE(bWalked);
  EXPECT_EQ(ExamineBeneath((dir / "root").c_str(), "a/x.h"), EBeneath::kFile);
  faultshim::Reset();
}
#endif

}  // namespace
