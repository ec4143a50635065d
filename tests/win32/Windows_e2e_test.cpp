// The Windows side of the built programs: the raw command line, the backslash in composed
// paths and messages, the profile in the Windows folder, boxes as lines in pelmoric.exe and
// in a pelmoricw.exe that has no display, a target locked by another run, and the resources
// compiled into both executables.
#include <gtest/gtest.h>

#include <cctype>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/File.h"
#include "tests/SkeletonText.h"
#include "tests/TestSupport.h"
#include "tests/support/Process.h"

// After our headers: the system's would rename what they declare.
#include <windows.h>

using namespace testsupport;

namespace {

const std::string kCrLf = "\r\n";
const std::string kTitle = "Pelmoric Windows Application";

std::string Begin() { return BeginLine("CFoo"); }
std::string End() { return EndLine("CFoo"); }
std::string Box(const std::string& strText) { return kTitle + ": " + strText + "\n"; }

// pelmoricw.exe lies beside pelmoric.exe.
std::string WindowsProgram() {
  std::string strBin = PelmoricBinary();
  return strBin.substr(0, strBin.size() - std::string("pelmoric.exe").size()) + "pelmoricw.exe";
}

std::wstring Wide(const std::string& str) {
  return std::wstring(str.begin(), str.end());  // ASCII only here
}

// The command line reaches the program as typed: quotes, backslashes and blanks stay, and "\"
// separates the composed counterpart from its root.
TEST(WindowsCommandLine, PiecesAndCounterpartsAsTyped) {
  struct CRow {
    const char* lpszWhat;
    std::vector<std::string> vecArgs;  // joined with single blanks into the command line
    std::string strStderr;
  };
  const std::string kFileError = Box("Erreur de fichier !!!");
  const CRow kRows[] = {
      {"a backslash joins the counterpart",
       {"U", "work\\Foo.h", "master", "work", "CFoo"},
       kFileError + "  master\\Foo.h: " +
           Box("Copy of the class CFoo from master\\Foo.h to work\\Foo.h not possible")},
      {"a root ending in a backslash adds none",
       {"U", "work\\Foo.h", "master\\", "work\\", "CFoo"},
       kFileError + "  master\\Foo.h: " +
           Box("Copy of the class CFoo from master\\Foo.h to work\\Foo.h not possible")},
      {"a slash in a given path stays",
       {"U", "work/Foo.h", "master", "work", "CFoo"},
       kFileError + "  master\\Foo.h: " +
           Box("Copy of the class CFoo from master\\Foo.h to work/Foo.h not possible")},
      {"a quoted piece is one piece without its quotes",
       {"F", "\"work\\Foo.h\"", "master", "work"},
       kFileError + "  master\\Foo.h: " + Box("Copy of work\\Foo.h to master\\Foo.h not possible")},
  };
  for (const CRow& row : kRows) {
    SCOPED_TRACE(row.lpszWhat);
    CTempDir dir;
    WriteFileBytes(dir / "work/Foo.h", "// work\r\n" + Begin() + "w\r\n" + End());
    CRunResult r = RunPelmoric(row.vecArgs, dir.Path());
    EXPECT_EQ(r.nExitStatus, 0);
    EXPECT_EQ(r.strStdout, "");
    // The detail line ends in the system's reason, which is Wine's or Windows' own text.
    std::string strGot = r.strStderr;
    size_t nDetail = strGot.find(": ", kFileError.size());
    size_t nLineEnd = strGot.find('\n', nDetail);
    if (nDetail != std::string::npos && nLineEnd != std::string::npos)
      strGot.erase(nDetail + 2, nLineEnd + 1 - (nDetail + 2));
    EXPECT_EQ(strGot, row.strStderr) << r.strStderr;
  }
}

TEST(WindowsCommandLine, CopiesThroughBackslashPaths) {
  CTempDir dir;
  const std::string kWork = "// work head\r\n" + Begin() + "w\r\n" + End();
  const std::string kMaster = "// master head\r\n" + Begin() + "m\r\n" + End();
  WriteFileBytes(dir / "work/sub/Foo.h", kWork);
  WriteFileBytes(dir / "master/sub/Foo.h", kMaster);
  CRunResult r = RunPelmoric({"F", "work\\sub\\Foo.h", "master", "work"}, dir.Path());
  EXPECT_EQ(r.strStderr, "");
  EXPECT_EQ(ReadFileBytes(dir / "master/sub/Foo.h"),
            "// work head\r\n" + Begin() + "m\r\n" + End());
  EXPECT_EQ(ReadFileBytes(dir / "work/sub/Foo.h"), kWork);

  // Blanks inside the last piece stay: the class name is the rest of the line.
  r = RunPelmoric({"H", "New.h", "-", "CFoo  Bar"}, dir.Path());
  EXPECT_EQ(r.strStderr, "");
  EXPECT_EQ(ReadFileBytes(dir / "New.h").find("//%%RaRuz:CFoo  Bar%%\r\n"), 0u);
}

TEST(WindowsCommandLine, OptionsComeFirstAndSetTheStatus) {
  CTempDir dir;
  CRunResult r =
      RunPelmoric({"--exit-code", "U", "work\\Foo.h", "master", "work", "CFoo"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 1);
  r = RunPelmoric({"--version"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 0);
  EXPECT_EQ(r.strStdout, "pelmoric 1.0.0.1\n");
  r = RunPelmoric({"--bogus", "H", "x", "-", "CFoo"}, dir.Path());
  EXPECT_EQ(r.nExitStatus, 2);
}

// A new file in a drive's root folder: its folder is "C:\", whichever way the path reaches it
// (whole, relative to the drive's current folder, or to the current drive's root).
TEST(WindowsPaths, NewFileInADrivesRootFolder) {
  const std::string kName = "PELMORIC-ROOT-" + std::to_string(::GetCurrentProcessId()) + ".H";
  CTempDir dir;  // on C: or elsewhere
  std::string strError;
  const std::string kOnC = MakeTempFolder("pelmoric-root-", strError, "C:\\");
  ASSERT_FALSE(kOnC.empty()) << strError;
  struct CRow {
    const char* lpszWhat;
    std::string strFile;
    std::string strWorkDir;
  };
  std::vector<CRow> vecRows = {
      {"a whole path", "C:\\" + kName, dir.Path()},
      {"relative to the drive's current folder, its root", "C:" + kName, "C:\\"},
      {"relative to the current drive's root", "\\" + kName, kOnC},
  };
  // From another drive (Z: under Wine), C: has no current folder but its root.
  wchar_t wszProgram[MAX_PATH + 1] = {};
  ::GetModuleFileNameW(nullptr, wszProgram, MAX_PATH);
  const std::string kProgram(wszProgram, wszProgram + std::wcslen(wszProgram));  // ASCII here
  if (kProgram.size() > 2 && kProgram[1] == ':' && std::toupper(kProgram[0]) != 'C')
    vecRows.push_back({"relative to another drive's current folder", "C:" + kName,
                       kProgram.substr(0, kProgram.find_last_of('\\'))});
  for (const CRow& row : vecRows) {
    SCOPED_TRACE(row.lpszWhat);
    // No "=C:" variable: the drive's current folder is its root.
    CProcessResult r = RunProcess({PelmoricBinary(), "H", row.strFile, "-", "CFoo"}, row.strWorkDir,
                                  {}, {"=C:", "PELMORIC_EOL"});
    EXPECT_EQ(r.strError, "");
    EXPECT_EQ(r.nExitStatus, 0);
    EXPECT_EQ(r.strStderr, "");
    if (!FileExists("C:\\" + kName)) {
      ADD_FAILURE() << "no C:\\" << kName;
      continue;
    }
    EXPECT_EQ(ReadFileBytes("C:\\" + kName).find(Begin()), 0u);
    EXPECT_TRUE(::DeleteFileW(Wide("C:\\" + kName).c_str()));
  }
  RemoveTree(kOnC);
}

// The profile is PELMORIC.INI in the Windows folder: never created, and left byte for byte.
TEST(WindowsProfile, LivesInTheWindowsFolderAndStaysByteForByte) {
  wchar_t wszFolder[MAX_PATH + 1];
  UINT nLength = ::GetWindowsDirectoryW(wszFolder, MAX_PATH + 1);
  ASSERT_GT(nLength, 0u);
  std::string strFolder;
  for (UINT i = 0; i < nLength; ++i) strFolder += static_cast<char>(wszFolder[i]);
  const std::string kProfile = strFolder + "\\PELMORIC.INI";
  CTempDir dir;
  const std::vector<std::string> kRequest = {"H", "Foo.h", "-", "CFoo"};

  // A profile of the machine's own is never touched by a test.
  if (FileExists(kProfile)) GTEST_SKIP() << kProfile << " exists: left alone";
  RunPelmoric(kRequest, dir.Path());
  EXPECT_FALSE(FileExists(kProfile)) << "a missing profile is not created";

  const std::string kBytes =
      "; kept\r\n[Recent File List]\r\nFile1 = C:\\PROJ\\FOO.H\r\nFile2=C:\\B.H  \r\n\r\n"
      "[Settings]\r\nPreviewPages=2\r\n";
  WriteFileBytes(kProfile, kBytes);
  BackdateFile(kProfile);
  RunPelmoric(kRequest, dir.Path());
  EXPECT_EQ(ReadFileBytes(kProfile), kBytes);
  EXPECT_EQ(ModificationTime(kProfile), kBackdatedTime) << "the profile was rewritten";
  ::DeleteFileW(Wide(kProfile).c_str());
}

// pelmoric.exe shows boxes as standard-error lines ending in LF alone. pelmoricw.exe shows
// real boxes; with no display to show them on, it still ends at once with status 0 (whether
// the system then reports its boxes as failed, and they become lines, is the system's affair).
TEST(WindowsBoxes, LinesOnTheConsoleAndNoWaitWithoutADisplay) {
  CTempDir dir;
  const std::vector<std::string> kFailing = {"U", "work\\Foo.h", "master", "work", "CFoo"};
  CRunResult r = RunPelmoric(kFailing, dir.Path());
  EXPECT_EQ(r.nExitStatus, 0);
  const std::string kFailure =
      Box("Copy of the class CFoo from master\\Foo.h to work\\Foo.h not possible");
  EXPECT_EQ(r.strStderr.find(Box("Erreur de fichier !!!") + "  master\\Foo.h: "), 0u)
      << r.strStderr;
  ASSERT_GE(r.strStderr.size(), kFailure.size());
  EXPECT_EQ(r.strStderr.substr(r.strStderr.size() - kFailure.size()), kFailure);
  EXPECT_EQ(r.strStderr.find('\r'), std::string::npos) << "no CR before the line ends";

  std::vector<std::string> vecArgv = {WindowsProgram()};
  vecArgv.insert(vecArgv.end(), kFailing.begin(), kFailing.end());
  r = RunProgram(vecArgv, dir.Path(), {"DISPLAY="});
  EXPECT_EQ(r.nExitStatus, 0);
  EXPECT_NE(r.strStderr.find("  master\\Foo.h: "), std::string::npos) << r.strStderr;
}

// A run holds a target's lock (a named mutex, which every program of the session sees) while it
// works on it: another run that may not wait fails with the lock message and leaves the file as
// it was. This test plays the first run, with the lock pelmoric.exe takes.
TEST(WindowsLock, TargetLockedByAnotherRunIsLeftAsItWas) {
  CTempDir dir;
  const std::string kOld = "head" + kCrLf + Begin() + "old" + kCrLf + End();
  WriteFileBytes(dir / "Foo.h", kOld);
  CRunResult r;
  {
    CFileLock lock((dir / "Foo.h").c_str());
    r = RunPelmoric({"--exit-code", "H", "Foo.h", "-", "CNew"}, dir.Path(),
                    {"PELMORIC_LOCK_TIMEOUT=0"});
  }
  EXPECT_EQ(r.nExitStatus, 1);
  EXPECT_EQ(r.strStderr.find(Box("Erreur de fichier !!!") + "  Foo.h: locked by another run\n"), 0u)
      << r.strStderr;
  EXPECT_EQ(ReadFileBytes(dir / "Foo.h"), kOld);

  // Released: the same run goes through.
  r = RunPelmoric({"--exit-code", "H", "Foo.h", "-", "CNew"}, dir.Path(),
                  {"PELMORIC_LOCK_TIMEOUT=0"});
  EXPECT_EQ(r.nExitStatus, 0) << r.strStderr;
  EXPECT_NE(ReadFileBytes(dir / "Foo.h").find("class CNew"), std::string::npos);
}

// Both executables carry the resources: the strings, menu, accelerators and about box, the
// icon and the version block with its strings.
TEST(WindowsResources, CompiledIntoBothExecutables) {
  for (const std::string& strProgram : {PelmoricBinary(), WindowsProgram()}) {
    SCOPED_TRACE(strProgram);
    HMODULE hModule = ::LoadLibraryExW(Wide(strProgram).c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(hModule, nullptr);
    wchar_t wszText[256];
    int nLength = ::LoadStringW(hModule, 57344, wszText, 256);
    EXPECT_EQ(std::wstring(wszText, static_cast<size_t>(nLength)), L"Pelmoric Windows Application");
    nLength = ::LoadStringW(hModule, 57345, wszText, 256);
    EXPECT_EQ(std::wstring(wszText, static_cast<size_t>(nLength)), L"Ready");
    EXPECT_NE(::FindResourceW(hModule, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(4)), nullptr)
        << "menu 2";
    EXPECT_NE(::FindResourceW(hModule, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(9)), nullptr)
        << "accelerators 2";
    EXPECT_NE(::FindResourceW(hModule, MAKEINTRESOURCEW(100), MAKEINTRESOURCEW(5)), nullptr)
        << "dialog 100";
    EXPECT_NE(::FindResourceW(hModule, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(14)), nullptr)
        << "icon 2";
    HMENU hMenu = ::LoadMenuW(hModule, MAKEINTRESOURCEW(2));
    ASSERT_NE(hMenu, nullptr);
    EXPECT_EQ(::GetMenuItemCount(hMenu), 3);
    nLength = ::GetMenuStringW(hMenu, 57601, wszText, 256, MF_BYCOMMAND);
    EXPECT_EQ(std::wstring(wszText, static_cast<size_t>(nLength)), L"&Open...\tCtrl+O");
    ::DestroyMenu(hMenu);

    HRSRC hVersion = ::FindResourceW(hModule, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
    ASSERT_NE(hVersion, nullptr);
    const BYTE* lpVersion =
        static_cast<const BYTE*>(::LockResource(::LoadResource(hModule, hVersion)));
    DWORD dwSize = ::SizeofResource(hModule, hVersion);
    // The fixed part follows the block's header and "VS_VERSION_INFO": find its signature.
    const VS_FIXEDFILEINFO* pFixed = nullptr;
    for (DWORD i = 0; i + sizeof(VS_FIXEDFILEINFO) <= dwSize; i += 4) {
      const VS_FIXEDFILEINFO* p = reinterpret_cast<const VS_FIXEDFILEINFO*>(lpVersion + i);
      if (p->dwSignature == 0xFEEF04BD) {
        pFixed = p;
        break;
      }
    }
    ASSERT_NE(pFixed, nullptr);
    EXPECT_EQ(pFixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(pFixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(pFixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(pFixed->dwFileType, 1u);
    std::wstring wstrBlock(reinterpret_cast<const wchar_t*>(lpVersion), dwSize / 2);
    for (const wchar_t* lpwsz :
         {L"040904E4", L"PELMORIC MFC Application", L"1.0.001", L"PELMORIC.EXE", L"Translation"})
      EXPECT_NE(wstrBlock.find(lpwsz), std::wstring::npos) << "missing a version string";
    ::FreeLibrary(hModule);
  }
}

// The bytes of resource (id, type) of hModule; empty when it has none.
std::string ResourceBytes(HMODULE hModule, LPCWSTR lpszId, LPCWSTR lpszType) {
  HRSRC hResource = ::FindResourceW(hModule, lpszId, lpszType);
  if (hResource == nullptr) return std::string();
  const char* lp = static_cast<const char*>(::LockResource(::LoadResource(hModule, hResource)));
  return std::string(lp, ::SizeofResource(hModule, hResource));
}

unsigned Word(const std::string& s, size_t n) {
  return static_cast<unsigned char>(s[n]) | static_cast<unsigned char>(s[n + 1]) << 8;
}

// Both executables carry an application manifest (caller's rights, the supported Windows
// versions, DPI awareness, common controls 6), and an icon of 16 and 32 pixels whose corners
// are transparent (their bits of the AND mask set) and whose middle is not.
TEST(WindowsResources, ManifestAndATransparentIconOfTwoSizes) {
  for (const std::string& strProgram : {PelmoricBinary(), WindowsProgram()}) {
    SCOPED_TRACE(strProgram);
    HMODULE hModule = ::LoadLibraryExW(Wide(strProgram).c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(hModule, nullptr);
    const std::string strManifest =
        ResourceBytes(hModule, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    for (const char* lpsz :
         {"level=\"asInvoker\"", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
          "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
          "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "<dpiAware", "<dpiAwareness",
          "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""})
      EXPECT_NE(strManifest.find(lpsz), std::string::npos) << "manifest without " << lpsz;

    // The group: a header of 6 bytes, then 14 bytes an image (width, height, ..., its id).
    const std::string strGroup = ResourceBytes(hModule, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(14));
    ASSERT_GE(strGroup.size(), 6u);
    ASSERT_EQ(Word(strGroup, 4), 2u) << "images in the icon";
    ASSERT_EQ(strGroup.size(), 6u + 2 * 14);
    for (size_t nEntry = 6; nEntry < strGroup.size(); nEntry += 14) {
      const unsigned nSize = static_cast<unsigned char>(strGroup[nEntry]);
      SCOPED_TRACE(nSize);
      EXPECT_TRUE(nSize == 16 || nSize == 32);
      EXPECT_EQ(static_cast<unsigned char>(strGroup[nEntry + 1]), nSize) << "square";
      const std::string strImage = ResourceBytes(
          hModule, MAKEINTRESOURCEW(Word(strGroup, nEntry + 12)), MAKEINTRESOURCEW(3));
      // Header, 16 colours, 4-bit pixels and then the mask, rows of whole DWORDs, bottom up.
      const size_t nPixelRow = (nSize / 2 + 3) / 4 * 4, nMaskRow = (nSize / 8 + 3) / 4 * 4;
      const size_t nMask = 40 + 16 * 4 + nPixelRow * nSize;
      ASSERT_EQ(strImage.size(), nMask + nMaskRow * nSize);
      auto transparent = [&](size_t x, size_t y) {
        return (strImage[nMask + y * nMaskRow + x / 8] & (0x80 >> (x % 8))) != 0;
      };
      for (size_t y : {size_t{0}, size_t{nSize - 1}})
        for (size_t x : {size_t{0}, size_t{nSize - 1}}) EXPECT_TRUE(transparent(x, y));
      EXPECT_FALSE(transparent(nSize / 2, nSize / 2));
    }
    ::FreeLibrary(hModule);
  }
}

}  // namespace
