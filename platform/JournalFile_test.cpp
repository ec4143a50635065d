// The journal of a rewrite in place, end to end through CFile, the same on every system: a run
// killed half way (this test program run again as the writer, ending without any clean-up)
// leaves a journal, and what the next open of the file does with what it finds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "tests/TestSupport.h"
#include "tests/support/Process.h"

#ifdef _WIN32
#include <windows.h>

namespace {
bool MakeHardLink(const std::string& strTo, const std::string& strLink) {
  return ::CreateHardLinkA(strLink.c_str(), strTo.c_str(), nullptr) != 0;
}
std::string ThisProgram() {
  char ach[MAX_PATH * 4];
  DWORD dw = ::GetModuleFileNameA(nullptr, ach, sizeof ach);
  return std::string(ach, dw);
}
}  // namespace
#else
#include <unistd.h>

namespace {
bool MakeHardLink(const std::string& strTo, const std::string& strLink) {
  return ::link(strTo.c_str(), strLink.c_str()) == 0;
}
std::string ThisProgram() { return std::filesystem::read_symlink("/proc/self/exe").string(); }
}  // namespace
#endif

using testsupport::CTempDir;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

const UINT kRead = CFile::modeRead | CFile::typeBinary;
const UINT kReplace = CFile::modeCreate | CFile::modeWrite | CFile::typeBinary;

// Run again by the tests below as a writer that dies half way: rewrites PELMORIC_TEST_WRITER
// (a file with a second name, so rewritten in place) with PELMORIC_TEST_TEXT, waits
// PELMORIC_TEST_WAIT_MS, and ends at once, without closing anything.
TEST(JournalFileWriter, StandsInForARunKilledHalfWay) {
  const char* lpszPath = std::getenv("PELMORIC_TEST_WRITER");
  if (lpszPath == nullptr) GTEST_SKIP() << "run by the tests below only";
  const char* lpszText = std::getenv("PELMORIC_TEST_TEXT");
  std::string strText = lpszText != nullptr ? lpszText : "";
  CFile* pFile = new CFile(lpszPath, kReplace);
  pFile->WriteHuge(strText.data(), static_cast<DWORD>(strText.size()));
  if (const char* lpszWait = std::getenv("PELMORIC_TEST_WAIT_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(lpszWait)));
  std::_Exit(0);
}

// The ways a file is opened, each of which must find its journal: by its path, beneath the
// roots of a tree run, and through a lock this thread holds on it (beneath a root or not).
enum class EOpenedBy { path, root, lock, rootAndLock };

// Runs fnOpen on strPath opened as eBy says (the roots being its folder).
void OpenedBy(EOpenedBy eBy, const std::string& strPath, const std::function<void()>& fnOpen) {
  std::unique_ptr<CFileRoots> pRoots;
  std::unique_ptr<CFileLock> pLock;
  if (eBy == EOpenedBy::root || eBy == EOpenedBy::rootAndLock) {
    std::string strFolder = std::filesystem::path(strPath).parent_path().string();
    pRoots = std::make_unique<CFileRoots>(std::vector<CString>{CString(strFolder.c_str())});
  }
  if (eBy == EOpenedBy::lock || eBy == EOpenedBy::rootAndLock)
    pLock = std::make_unique<CFileLock>(strPath.c_str());
  fnOpen();
}

// Run again by the tests below as a check run (one that changes nothing) reading
// PELMORIC_TEST_CHECK, opened as PELMORIC_TEST_OPENED_BY (an EOpenedBy; by its path when
// unset): writes what it read, and whether the file awaits recovery (asked while it is opened
// so and after), to standard output.
TEST(JournalFileWriter, StandsInForACheckRun) {
  const char* lpszPath = std::getenv("PELMORIC_TEST_CHECK");
  if (lpszPath == nullptr) GTEST_SKIP() << "run by the tests below only";
  const char* lpszBy = std::getenv("PELMORIC_TEST_OPENED_BY");
  CFile::ChangeNothing();
  std::string strText;
  bool bAwaitsWhileOpened = false;
  OpenedBy(static_cast<EOpenedBy>(lpszBy != nullptr ? std::atoi(lpszBy) : 0), lpszPath, [&] {
    CFile file(lpszPath, kRead);
    strText.resize(file.GetLength());
    strText.resize(file.ReadHuge(&strText[0], static_cast<DWORD>(strText.size())));
    bAwaitsWhileOpened = CFile::AwaitsRecovery(lpszPath) != FALSE;
  });
  bool bRefused = false;
  try {
    CFile file(lpszPath, kReplace);
  } catch (const CFileException& e) {
    bRefused = e.m_cause == CFileException::accessDenied;
  }
  std::printf("[%s] awaits %d, writing refused %d, awaits while opened %d\n", strText.c_str(),
              CFile::AwaitsRecovery(lpszPath) ? 1 : 0, bRefused ? 1 : 0,
              bAwaitsWhileOpened ? 1 : 0);
  std::fflush(stdout);
  std::_Exit(0);
}

// Leaves dir/f.h (linked as g.h) as a run does that is killed after writing strNew in place.
void InterruptRewrite(const CTempDir& dir, const std::string& strNew, int nWaitMs = 0) {
  CProcessResult r = RunProcess(
      {ThisProgram(), "--gtest_filter=JournalFileWriter.StandsInForARunKilledHalfWay"}, dir.Path(),
      {"PELMORIC_TEST_WRITER=" + (dir / "f.h"), "PELMORIC_TEST_TEXT=" + strNew,
       "PELMORIC_TEST_WAIT_MS=" + std::to_string(nWaitMs)},
      {});
  ASSERT_EQ(r.nExitStatus, 0) << r.strError << r.strStdout << r.strStderr;
}

// Opens strPath for reading and reads it whole; what the open said comes in strSaid.
std::string OpenAndRead(const std::string& strPath, std::string& strSaid, bool& bThrew) {
  std::string strText;
  bThrew = false;
  ::testing::internal::CaptureStderr();
  try {
    CFile file(strPath.c_str(), kRead);
    strText.resize(file.GetLength());
    strText.resize(file.ReadHuge(&strText[0], static_cast<DWORD>(strText.size())));
    file.Close();
  } catch (const CFileException&) {
    bThrew = true;
  }
  strSaid = ::testing::internal::GetCapturedStderr();
  return strText;
}

void Overwrite(const std::string& strPath, std::streamoff nAt, const std::string& strBytes) {
  std::fstream f(strPath, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(nAt);
  f.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
  ASSERT_TRUE(f.good()) << strPath;
}

TEST(JournalFile, InterruptedRewriteInPlaceIsPutRightByTheNextOpen) {
  const std::string strOld = "old content\r\nline two\r\n";
  const std::string strNew = "the new content, longer than the old\r\n";
  auto journal = [](const CTempDir& d) { return d / ".f.h.pelmoric-journal"; };
  struct CRow {
    const char* lpszName;
    std::function<void(const CTempDir&)> fnInterrupt;  // leaves what the next open finds
    std::string strExpected;                           // what that open reads
    const char* lpszMessage;                           // in what it says
    bool bSetAside;                                    // the journal is kept under another name
  };
  const CRow aRows[] = {
      {"new text written, not closed", [&](const CTempDir& d) { InterruptRewrite(d, strNew); },
       strOld, "restored the text it had before an interrupted rewrite", false},
      {"shorter new text written, not closed", [&](const CTempDir& d) { InterruptRewrite(d, "n"); },
       strOld, "restored the text it had before", false},
      {"a fix saved in place since",
       [&](const CTempDir& d) {
         InterruptRewrite(d, strNew);
         WriteFileBytes(d / "f.h", "fixed by hand\r\n");
       },
       "fixed by hand\r\n", "it is kept, and the journal with its earlier text is set aside", true},
      {"journal cut short",
       [&](const CTempDir& d) {
         InterruptRewrite(d, strNew);
         std::filesystem::resize_file(journal(d), std::filesystem::file_size(journal(d)) - 1);
       },
       strNew, "removed the incomplete journal", false},
      {"journal header torn where no length tells",
       [&](const CTempDir& d) {
         InterruptRewrite(d, strNew);
         Overwrite(journal(d), 40, "\xff\xff");  // in the birth time
       },
       strNew, "removed the incomplete journal", false},
      {"file replaced by another since",
       [&](const CTempDir& d) {
         InterruptRewrite(d, strNew);
         WriteFileBytes(d / "other", "another file");
         std::filesystem::rename(d / "other", d / "f.h");
       },
       "another file", "of a file since replaced", false},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    WriteFileBytes(dir / "f.h", strOld);
    ASSERT_TRUE(MakeHardLink(dir / "f.h", dir / "g.h"));
    row.fnInterrupt(dir);
    ASSERT_TRUE(FileExists(journal(dir)));
    std::string strSaid;
    bool bThrew = false;
    EXPECT_EQ(OpenAndRead(dir / "f.h", strSaid, bThrew), row.strExpected);
    EXPECT_FALSE(bThrew);
    EXPECT_NE(strSaid.find(row.lpszMessage), std::string::npos) << strSaid;
    EXPECT_FALSE(FileExists(journal(dir)));
    EXPECT_EQ(FileExists(journal(dir) + ".aside"), row.bSetAside);
    // Nothing is left to put right: the next open says nothing.
    EXPECT_EQ(OpenAndRead(dir / "f.h", strSaid, bThrew), row.strExpected);
    EXPECT_EQ(strSaid, "");
  }
}

// A run that only shows what would change writes nothing, not even to put right what an
// interrupted rewrite left: it reads the text recovery would give, says that a rewrite awaits
// recovery, and leaves the file and its journal as they were.
TEST(JournalFile, CheckRunReadsWhatRecoveryWouldGiveAndChangesNothing) {
  CTempDir dir;
  WriteFileBytes(dir / "f.h", "old");
  ASSERT_TRUE(MakeHardLink(dir / "f.h", dir / "g.h"));
  InterruptRewrite(dir, "new text");
  const std::string strJournal = ReadFileBytes(dir / ".f.h.pelmoric-journal");
  CProcessResult r =
      RunProcess({ThisProgram(), "--gtest_filter=JournalFileWriter.StandsInForACheckRun"},
                 dir.Path(), {"PELMORIC_TEST_CHECK=" + (dir / "f.h")}, {});
  ASSERT_EQ(r.nExitStatus, 0) << r.strError << r.strStderr;
  EXPECT_NE(r.strStdout.find("[old] awaits 1, writing refused 1"), std::string::npos)
      << r.strStdout;
  EXPECT_NE(r.strStderr.find("f.h: an interrupted rewrite awaits recovery"), std::string::npos)
      << r.strStderr;
  EXPECT_EQ(ReadFileBytes(dir / "f.h"), "new text");
  EXPECT_EQ(ReadFileBytes(dir / ".f.h.pelmoric-journal"), strJournal);
}

// Every way of opening a file looks for its journal in the folder the file was found in: a run
// that may change files puts the old text back, a check run reads it and leaves the journal.
TEST(JournalFile, EveryWayOfOpeningFindsTheJournal) {
  const struct {
    const char* lpszName;
    EOpenedBy eBy;
  } aRows[] = {
      {"by its path", EOpenedBy::path},
      {"beneath a root", EOpenedBy::root},
      {"through this thread's lock", EOpenedBy::lock},
      {"through a lock beneath a root", EOpenedBy::rootAndLock},
  };
  for (const auto& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    const std::string strJournal = dir / ".f.h.pelmoric-journal";
    WriteFileBytes(dir / "f.h", "old");
    ASSERT_TRUE(MakeHardLink(dir / "f.h", dir / "g.h"));
    InterruptRewrite(dir, "new text");
    const std::string strJournalBytes = ReadFileBytes(strJournal);
    CProcessResult r = RunProcess(
        {ThisProgram(), "--gtest_filter=JournalFileWriter.StandsInForACheckRun"}, dir.Path(),
        {"PELMORIC_TEST_CHECK=" + (dir / "f.h"),
         "PELMORIC_TEST_OPENED_BY=" + std::to_string(static_cast<int>(row.eBy))},
        {});
    ASSERT_EQ(r.nExitStatus, 0) << r.strError << r.strStderr;
    EXPECT_NE(r.strStdout.find("[old] awaits 1, writing refused 1, awaits while opened 1"),
              std::string::npos)
        << r.strStdout;
    EXPECT_EQ(ReadFileBytes(strJournal), strJournalBytes);

    // A lock puts it right as it is taken, before the open.
    std::string strText, strSaid, strSaidByLock;
    bool bThrew = false;
    ::testing::internal::CaptureStderr();
    OpenedBy(row.eBy, dir / "f.h", [&] {
      strSaidByLock = ::testing::internal::GetCapturedStderr();
      strText = OpenAndRead(dir / "f.h", strSaid, bThrew);
    });
    EXPECT_EQ(strText, "old");
    EXPECT_FALSE(bThrew);
    EXPECT_NE((strSaidByLock + strSaid).find("restored the text it had before"), std::string::npos)
        << strSaidByLock << strSaid;
    EXPECT_FALSE(FileExists(strJournal));
    EXPECT_EQ(ReadFileBytes(dir / "g.h"), "old");
  }
}

// A reader that meets a rewrite still running (its writer alive, holding the journal) changes
// nothing and fails, whatever it found on disk; once the writer is gone, the next open puts
// the old text back.
TEST(JournalFile, ReaderDuringALiveRewriteChangesNothing) {
  CTempDir dir;
  WriteFileBytes(dir / "f.h", "old");
  ASSERT_TRUE(MakeHardLink(dir / "f.h", dir / "g.h"));
  std::thread writer([&] { InterruptRewrite(dir, "new text", 3000); });
  bool bStarted = false;
  for (int n = 0; n < 400 && !bStarted; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bStarted = ReadFileBytes(dir / "g.h") == "new text";
  }
  std::string strSaid;
  bool bThrew = false;
  if (bStarted) OpenAndRead(dir / "f.h", strSaid, bThrew);
  std::string strDuring = ReadFileBytes(dir / "g.h");
  writer.join();
  ASSERT_TRUE(bStarted);
  EXPECT_TRUE(bThrew);
  EXPECT_NE(strSaid.find("another run is rewriting it now; nothing is changed"), std::string::npos)
      << strSaid;
  EXPECT_EQ(strDuring, "new text");
  EXPECT_EQ(OpenAndRead(dir / "f.h", strSaid, bThrew), "old");
  EXPECT_FALSE(bThrew);
}

// A reader that meets a rewrite still running waits for it; when that rewrite is cut short
// while the reader waits, the journal it leaves is found then, however it stood when the reader
// first looked, and the old text goes back before a byte is read. (Here the journal is out of
// its place while the reader first looks, and back before the writer ends.)
TEST(JournalFile, ReaderWaitingForARewriteFindsTheJournalItLeaves) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows renames no journal that its writer holds open";
#endif
  CTempDir dir;
  WriteFileBytes(dir / "f.h", "old");
  ASSERT_TRUE(MakeHardLink(dir / "f.h", dir / "g.h"));
  const std::string strJournal = dir / ".f.h.pelmoric-journal", strAway = dir / ".f.h.away";
  std::thread writer([&] { InterruptRewrite(dir, "new text", 1500); });
  bool bStarted = false;
  for (int n = 0; n < 400 && !bStarted; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bStarted = ReadFileBytes(dir / "g.h") == "new text" && FileExists(strJournal);
  }
  std::error_code ec;
  if (bStarted) std::filesystem::rename(strJournal, strAway, ec);
  std::string strText, strSaid;
  bool bThrew = false;
  std::thread reader([&] {
    if (bStarted && !ec) strText = OpenAndRead(dir / "f.h", strSaid, bThrew);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::error_code ecBack;
  if (bStarted && !ec) std::filesystem::rename(strAway, strJournal, ecBack);
  reader.join();
  writer.join();
  ASSERT_TRUE(bStarted);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_FALSE(ecBack) << ecBack.message();
  EXPECT_FALSE(bThrew) << strSaid;
  EXPECT_EQ(strText, "old") << strSaid;
  EXPECT_NE(strSaid.find("restored the text it had before"), std::string::npos) << strSaid;
  EXPECT_FALSE(FileExists(strJournal));
  EXPECT_EQ(ReadFileBytes(dir / "g.h"), "old");
}

}  // namespace
