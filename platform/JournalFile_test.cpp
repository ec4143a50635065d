// The journal of a rewrite in place, end to end through CFile, the same on every system: a run
// killed half way (this test program run again as the writer, ending without any clean-up)
// leaves a journal, and what the next open of the file does with what it finds and says of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "platform/Journal.h"
#include "platform/MessageBox.h"
#include "tests/TestSupport.h"
#include "tests/support/Process.h"

// What each system does its own way, in this one place; every test below is the same on both.
// Shown: a journal's path as the lines name it. Reason: what the two lines of a journal that
// stays where it is (it could not be removed, or set aside) add after it: POSIX the system's
// text of the error, Windows nothing. CStateFolder names the state folder (or leaves the run
// none, which kNoStateFolder is the line's words for), and StateJournalName is a journal's name
// there. CRefusedOpens, CFailingSync and CKeptJournal make the failures the lines tell of, each
// as long as it lives: through the fault shim linked into this program on POSIX, through the
// file layer's seams (or the file's read-only attribute) on Windows.
#ifdef _WIN32
#include <windows.h>

#include "platform/win32/FileSupport.h"
#include "platform/win32/Wide.h"
#include "tests/support/win32/FailingFlush.h"

namespace {
bool MakeHardLink(const std::string& strTo, const std::string& strLink) {
  return ::CreateHardLinkA(strLink.c_str(), strTo.c_str(), nullptr) != 0;
}
std::string ThisProgram() {
  char ach[MAX_PATH * 4];
  DWORD dw = ::GetModuleFileNameA(nullptr, ach, sizeof ach);
  return std::string(ach, dw);
}

// The full path, with backslashes only.
std::string Shown(const std::string& strPath) {
  std::string str = std::filesystem::absolute(strPath).string();
  std::replace(str.begin(), str.end(), '/', '\\');
  return str;
}
std::string Reason(const char*) { return std::string(); }
std::string ReasonInParentheses(const char*) { return std::string(); }

// For as long as it lives, the user's state folder, where journals go that fit nowhere else,
// is strFolder\pelmoric, or, with strFolder empty, there is none: no LOCALAPPDATA.
class CStateFolder {
 public:
  explicit CStateFolder(const std::string& strFolder)
      : m_appData("LOCALAPPDATA", strFolder.empty() ? nullptr : strFolder.c_str()) {}

 private:
  CVariableSetting m_appData;
};
const char kNoStateFolder[] = "a state folder (no LOCALAPPDATA)";

// The name of the journal of strTarget in the state folder: its volume's serial number and its
// file index, in hexadecimal.
std::string StateJournalName(const std::string& strTarget) {
  BY_HANDLE_FILE_INFORMATION info = {};
  HANDLE h = ::CreateFileW(LongPathFrom(strTarget).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << strTarget;
  if (h != INVALID_HANDLE_VALUE) {
    EXPECT_TRUE(::GetFileInformationByHandle(h, &info));
    ::CloseHandle(h);
  }
  std::ostringstream ss;
  ss << std::hex << "journal-" << info.dwVolumeSerialNumber << "-"
     << ((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
  return ss.str();
}

// Every open of a file named strName (with bOnlyWriting, every one that asks to write) is
// refused: access denied.
class CRefusedOpens {
 public:
  CRefusedOpens(const std::string& strName, bool bOnlyWriting) {
    s_wstrName.assign(strName.begin(), strName.end());
    s_bOnlyWriting = bOnlyWriting;
    g_pfnCreateFileW = &Open;
  }
  ~CRefusedOpens() { g_pfnCreateFileW = ::CreateFileW; }
  CRefusedOpens(const CRefusedOpens&) = delete;
  CRefusedOpens& operator=(const CRefusedOpens&) = delete;

 private:
  static HANDLE WINAPI Open(LPCWSTR lpwszName, DWORD dwAccess, DWORD dwShare,
                            LPSECURITY_ATTRIBUTES lpAttributes, DWORD dwDisposition, DWORD dwFlags,
                            HANDLE hTemplate) {
    std::wstring wstr = lpwszName;
    std::wstring::size_type nSlash = wstr.find_last_of(L"\\/");
    if (wstr.substr(nSlash + 1) == s_wstrName && (!s_bOnlyWriting || (dwAccess & GENERIC_WRITE))) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(lpwszName, dwAccess, dwShare, lpAttributes, dwDisposition, dwFlags,
                         hTemplate);
  }
  static std::wstring s_wstrName;
  static bool s_bOnlyWriting;
};
std::wstring CRefusedOpens::s_wstrName;
bool CRefusedOpens::s_bOnlyWriting = false;

// The next flush of a file's data fails: the disk is full.
class CFailingSync : public testsupport::CFailingFlush {
 public:
  CFailingSync() : CFailingFlush(1, 1) {}
};

// The file strPath cannot be removed: it is read-only.
class CKeptJournal {
 public:
  explicit CKeptJournal(const std::string& strPath) : m_strPath(strPath) {
    ::SetFileAttributesA(m_strPath.c_str(), FILE_ATTRIBUTE_READONLY);
  }
  ~CKeptJournal() { ::SetFileAttributesA(m_strPath.c_str(), FILE_ATTRIBUTE_NORMAL); }
  CKeptJournal(const CKeptJournal&) = delete;
  CKeptJournal& operator=(const CKeptJournal&) = delete;

 private:
  std::string m_strPath;
};
}  // namespace
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tests/shims/FaultShim.h"

namespace {
bool MakeHardLink(const std::string& strTo, const std::string& strLink) {
  return ::link(strTo.c_str(), strLink.c_str()) == 0;
}
std::string ThisProgram() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// As the folder's path and the name were put together.
std::string Shown(const std::string& strPath) { return strPath; }
std::string Reason(const char* lpszReason) { return std::string(": ") + lpszReason; }
std::string ReasonInParentheses(const char* lpszReason) {
  return std::string(" (") + lpszReason + ")";
}

// For as long as it lives, the user's state folder, where journals go that fit nowhere else,
// is strFolder/pelmoric, or, with strFolder empty, there is none: no XDG_STATE_HOME, no HOME,
// and no home in the password database.
class CStateFolder {
 public:
  explicit CStateFolder(const std::string& strFolder)
      : m_state("XDG_STATE_HOME", strFolder.empty() ? nullptr : strFolder.c_str()) {
    if (!strFolder.empty()) return;
    m_pHome = std::make_unique<CVariableSetting>("HOME", nullptr);
    faultshim::HideUsers();
  }
  ~CStateFolder() {
    if (m_pHome) faultshim::Reset();
  }
  CStateFolder(const CStateFolder&) = delete;
  CStateFolder& operator=(const CStateFolder&) = delete;

 private:
  CVariableSetting m_state;
  std::unique_ptr<CVariableSetting> m_pHome;  // with no state folder, no home either
};
const char kNoStateFolder[] = "a state folder (no XDG_STATE_HOME, no home)";

// The name of the journal of strTarget in the state folder: its device and inode number, in
// hexadecimal.
std::string StateJournalName(const std::string& strTarget) {
  struct stat st = {};
  EXPECT_EQ(::stat(strTarget.c_str(), &st), 0) << strTarget;
  std::ostringstream ss;
  ss << std::hex << "journal-" << static_cast<unsigned long long>(st.st_dev) << "-"
     << static_cast<unsigned long long>(st.st_ino);
  return ss.str();
}

// Every open of a file named strName (with bOnlyWriting, every one that asks to write) is
// refused: permission denied.
class CRefusedOpens {
 public:
  CRefusedOpens(const std::string& strName, bool bOnlyWriting) {
    faultshim::RefuseOpensOf(strName.c_str(), bOnlyWriting, EACCES);
  }
  ~CRefusedOpens() { faultshim::Reset(); }
  CRefusedOpens(const CRefusedOpens&) = delete;
  CRefusedOpens& operator=(const CRefusedOpens&) = delete;
};

// The next sync of a file's data fails: an I/O error.
class CFailingSync {
 public:
  CFailingSync() { faultshim::FailNextFsync(EIO); }
  ~CFailingSync() { faultshim::Reset(); }
  CFailingSync(const CFailingSync&) = delete;
  CFailingSync& operator=(const CFailingSync&) = delete;
};

// The next removal of a file fails: an I/O error.
class CKeptJournal {
 public:
  explicit CKeptJournal(const std::string&) { faultshim::FailNextUnlink(EIO); }
  ~CKeptJournal() { faultshim::Reset(); }
  CKeptJournal(const CKeptJournal&) = delete;
  CKeptJournal& operator=(const CKeptJournal&) = delete;
};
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

// Leaves strTarget (a file with a second name) as a run does that is killed after writing
// strNew in place.
void InterruptRewrite(const std::string& strTarget, const std::string& strNew, int nWaitMs = 0) {
  CProcessResult r =
      RunProcess({ThisProgram(), "--gtest_filter=JournalFileWriter.StandsInForARunKilledHalfWay"},
                 std::filesystem::path(strTarget).parent_path().string(),
                 {"PELMORIC_TEST_WRITER=" + strTarget, "PELMORIC_TEST_TEXT=" + strNew,
                  "PELMORIC_TEST_WAIT_MS=" + std::to_string(nWaitMs)},
                 {});
  ASSERT_EQ(r.nExitStatus, 0) << r.strError << r.strStdout << r.strStderr;
}

// Where the journal of a rewrite in place goes: beside its file, or in the user's state folder,
// for a file whose name leaves no room for a journal's name beside it (stateFolder) or one
// beside which a folder has the journal's name (besideTaken).
enum class EPlace { beside, stateFolder, besideTaken };
const EPlace kPlaces[] = {EPlace::beside, EPlace::stateFolder};

const char* NameOf(EPlace ePlace) {
  switch (ePlace) {
    case EPlace::beside:
      return "journal beside the file";
    case EPlace::stateFolder:
      return "journal in the state folder";
    case EPlace::besideTaken:
      return "journal in the state folder, its name beside the file a folder's";
  }
  return "";
}

// A folder with the file that a test rewrites in place, linked as g.h; away from beside, a
// state folder of the test's own, which this run and the writers it starts are given for as
// long as this lives.
class CRewriteSetting {
 public:
  explicit CRewriteSetting(EPlace ePlace) : m_ePlace(ePlace) {
    m_strTarget = m_dir / (ePlace == EPlace::stateFolder ? std::string(240, 'n') : "f.h");
    if (ePlace == EPlace::beside) {
      m_strJournal = m_dir / ".f.h.pelmoric-journal";
      return;
    }
    m_pState = std::make_unique<CStateFolder>(m_dirState.Path());
    if (ePlace == EPlace::besideTaken)
      std::filesystem::create_directory(m_dir / ".f.h.pelmoric-journal");
  }
  const CTempDir& Dir() const { return m_dir; }
  const std::string& Target() const { return m_strTarget; }
  std::string Linked() const { return m_dir / "g.h"; }
  // Where the journal of Target() is, once MakeTarget has made it.
  const std::string& Journal() const { return m_strJournal; }
  std::string JournalName() const {
    return std::filesystem::path(m_strJournal).filename().string();
  }
  // Makes Target() holding strText, and its second name.
  void MakeTarget(const std::string& strText) {
    WriteFileBytes(m_strTarget, strText);
    ASSERT_TRUE(MakeHardLink(m_strTarget, Linked()));
    if (m_ePlace != EPlace::beside)
      m_strJournal = m_dirState / ("pelmoric/" + StateJournalName(m_strTarget));
  }

 private:
  EPlace m_ePlace;
  CTempDir m_dir, m_dirState;
  std::unique_ptr<CStateFolder> m_pState;
  std::string m_strTarget, m_strJournal;
};

void Overwrite(const std::string& strPath, std::streamoff nAt, const std::string& strBytes) {
  std::fstream f(strPath, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(nAt);
  f.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
  ASSERT_TRUE(f.good()) << strPath;
}

// What the run says while fnWork runs; bThrew tells whether fnWork raised a CFileException.
std::string SaidWhile(const std::function<void()>& fnWork, bool& bThrew) {
  bThrew = false;
  CMessageCapture capture;
  try {
    fnWork();
  } catch (const CFileException&) {
    bThrew = true;
  }
  return capture.TakeText();
}

// Opens strPath for reading and reads it whole; the lines the open said come in strSaid.
std::string OpenAndRead(const std::string& strPath, std::string& strSaid, bool& bThrew) {
  std::string strText;
  strSaid = SaidWhile(
      [&] {
        CFile file(strPath.c_str(), kRead);
        strText.resize(file.GetLength());
        strText.resize(file.ReadHuge(&strText[0], static_cast<DWORD>(strText.size())));
        file.Close();
      },
      bThrew);
  return strText;
}

// The line a run says of the file strPath: "pelmoric: PATH: WHAT".
std::string Line(const std::string& strPath, const std::string& strWhat) {
  return "pelmoric: " + strPath + ": " + strWhat + "\n";
}

// Writes h over the header of the journal strJournal, each part's check made again.
void ForgeHeader(const std::string& strJournal, const CJournalHeader& h) {
  unsigned char abHeader[kJournalHeaderSize];
  EncodeJournalHeader(h, abHeader);
  Overwrite(strJournal, 0, std::string(reinterpret_cast<const char*>(abHeader), sizeof abHeader));
}

CJournalHeader HeaderOf(const std::string& strJournal) {
  const std::string strBytes = ReadFileBytes(strJournal);
  CJournalHeader h;
  EXPECT_GE(strBytes.size(), kJournalHeaderSize);
  if (strBytes.size() >= kJournalHeaderSize) {
    EXPECT_TRUE(DecodeJournalHeader(reinterpret_cast<const unsigned char*>(strBytes.data()), h));
  }
  return h;
}

// Each state an interrupted rewrite (or a user since) can leave is put right by the next open,
// which says in one line what it did and leaves no journal behind, wherever the journal was.
TEST(JournalFile, InterruptedRewriteInPlaceIsPutRightByTheNextOpen) {
  const std::string strOld = "old content\r\nline two\r\n";
  const std::string strNew = "the new content, longer than the old\r\n";
  struct CRow {
    const char* lpszName;
    std::function<void(const CRewriteSetting&)> fnInterrupt;  // leaves what the next open finds
    std::string strExpected;                                  // what that open reads
    const char* lpszMessage;                                  // what it says of the file
    bool bSetAside;  // the journal is kept under another name, which the line ends with
    // A journal in the state folder is named by its file's number, which a file put in its
    // place does not have: that file has none.
    bool bBesideOnly;
  };
  const CRow aRows[] = {
      {"new text written, not closed",
       [&](const CRewriteSetting& s) { InterruptRewrite(s.Target(), strNew); }, strOld,
       "restored the text it had before an interrupted rewrite", false, false},
      {"shorter new text written, not closed",
       [&](const CRewriteSetting& s) { InterruptRewrite(s.Target(), "n"); }, strOld,
       "restored the text it had before an interrupted rewrite", false, false},
      {"whole new text written and recorded so, not closed",
       [&](const CRewriteSetting& s) {
         InterruptRewrite(s.Target(), strNew);
         CJournalHeader h = HeaderOf(s.Journal());
         ASSERT_TRUE(h.bHasNew);
         h.bComplete = true;  // as a run leaves it killed just before the journal goes
         ForgeHeader(s.Journal(), h);
       },
       strNew, "an interrupted rewrite had written the whole new text; it is kept", false, false},
      {"a fix saved in place since",
       [&](const CRewriteSetting& s) {
         InterruptRewrite(s.Target(), strNew);
         WriteFileBytes(s.Target(), "fixed by hand\r\n");
       },
       "fixed by hand\r\n",
       "changed since a rewrite of it was interrupted; it is kept, and the journal with its "
       "earlier text is set aside",
       true, false},
      {"journal cut short",
       [&](const CRewriteSetting& s) {
         InterruptRewrite(s.Target(), strNew);
         std::filesystem::resize_file(s.Journal(), std::filesystem::file_size(s.Journal()) - 1);
       },
       strNew,
       "removed the incomplete journal of a rewrite that had not begun; the file is as it was",
       false, false},
      {"journal header torn where no length tells",
       [&](const CRewriteSetting& s) {
         InterruptRewrite(s.Target(), strNew);
         Overwrite(s.Journal(), 40, "\xff\xff");  // in the birth time
       },
       strNew,
       "removed the incomplete journal of a rewrite that had not begun; the file is as it was",
       false, false},
      {"file replaced by another since",
       [&](const CRewriteSetting& s) {
         InterruptRewrite(s.Target(), strNew);
         WriteFileBytes(s.Dir() / "other", "another file");
         std::filesystem::rename(s.Dir() / "other", s.Target());
       },
       "another file", "removed the journal of an interrupted rewrite of a file since replaced",
       false, true},
      {"journal of an earlier file with this one's number",
       [&](const CRewriteSetting& s) {
         InterruptRewrite(s.Target(), strNew);
         CJournalHeader h = HeaderOf(s.Journal());
         ++h.id.qwBirth;  // another birth time, or generation
         ForgeHeader(s.Journal(), h);
       },
       strNew, "removed the journal of an interrupted rewrite of a file since replaced", false,
       false},
  };
  for (EPlace ePlace : kPlaces) {
    for (const CRow& row : aRows) {
      if (row.bBesideOnly && ePlace != EPlace::beside) continue;
      SCOPED_TRACE(std::string(NameOf(ePlace)) + ": " + row.lpszName);
      CRewriteSetting s(ePlace);
      s.MakeTarget(strOld);
      row.fnInterrupt(s);
      ASSERT_TRUE(FileExists(s.Journal()));
      std::string strSaid;
      bool bThrew = false;
      EXPECT_EQ(OpenAndRead(s.Target(), strSaid, bThrew), row.strExpected);
      EXPECT_FALSE(bThrew);
      const std::string strAside = row.bSetAside ? " as " + Shown(s.Journal() + ".aside") : "";
      EXPECT_EQ(strSaid, Line(s.Target(), row.lpszMessage + strAside));
      EXPECT_FALSE(FileExists(s.Journal()));
      EXPECT_EQ(FileExists(s.Journal() + ".aside"), row.bSetAside);
      // Nothing is left to put right: the next open says nothing.
      EXPECT_EQ(OpenAndRead(s.Target(), strSaid, bThrew), row.strExpected);
      EXPECT_EQ(strSaid, "");
    }
  }
}

// A journal that a run may not or cannot apply as it stands: the open says why in one line and
// changes nothing it should not (the journal stays for a later run), and a run without the
// fault puts the file right, wherever the journal was. Rows whose cause differs by system say
// so in the block at the top.
TEST(JournalFile, JournalThatIsNotAppliedIsReportedAndKept) {
  const std::string strOld = "old content\r\n";
  const std::string strNew = "the new content, longer than the old\r\n";
  const std::string kRestored = "restored the text it had before an interrupted rewrite";
  struct CRow {
    const char* lpszName;
    std::function<void(const CRewriteSetting&)> fnPrepare;  // after the interrupted rewrite
    // Makes the failure, for as long as what it gives lives (the first open).
    std::function<std::shared_ptr<void>(const CRewriteSetting&)> fnFault;
    // What the first open says of the file.
    std::function<std::string(const CRewriteSetting&)> fnSaid;
    bool bThrows;         // the first open fails
    std::string strText;  // what the file holds after it
    bool bLaterRestored;  // else the next open, without the fault, meets the same
  };
  auto none = [](const CRewriteSetting&) {};
  auto noFault = [](const CRewriteSetting&) { return std::shared_ptr<void>(); };
  const CRow aRows[] = {
      {"a journal with a second name, which its maker could change: untrusted",
       [&](const CRewriteSetting& s) {
         ASSERT_TRUE(MakeHardLink(s.Journal(), s.Journal() + ".kept"));
       },
       noFault,
       [&](const CRewriteSetting& s) {
         return "ignored " + Shown(s.Journal()) +
                ": a file of its journal's name that its owner may not leave there";
       },
       false, strNew, false},
      {"a trusted journal that cannot be opened", none,
       [&](const CRewriteSetting& s) {
         return std::make_shared<CRefusedOpens>(s.JournalName(), false);
       },
       [](const CRewriteSetting&) {
         return std::string(
             "the journal of an interrupted rewrite cannot be read; nothing is changed");
       },
       true, strNew, true},
      {"a target that cannot be opened for writing", none,
       [&](const CRewriteSetting& s) {
         return std::make_shared<CRefusedOpens>(
             std::filesystem::path(s.Target()).filename().string(), true);
       },
       [](const CRewriteSetting&) {
         return std::string("an interrupted rewrite left a journal that this run may not apply");
       },
       true, strNew, true},
      {"an old text that cannot be made durable again", none,
       [&](const CRewriteSetting&) { return std::make_shared<CFailingSync>(); },
       [](const CRewriteSetting&) {
         return std::string("the text it had before an interrupted rewrite could not be put back");
       },
       true, strOld, true},
      {"a journal that cannot be removed once applied", none,
       [&](const CRewriteSetting& s) { return std::make_shared<CKeptJournal>(s.Journal()); },
       [&](const CRewriteSetting& s) {
         return "its journal " + Shown(s.Journal()) + " could not be removed" +
                Reason("Input/output error");
       },
       true, strOld, true},
      {"a journal that cannot tell this file from a later one with its number",
       [&](const CRewriteSetting& s) {
         CJournalHeader h = HeaderOf(s.Journal());
         h.id.qwBirth = 0;  // neither a birth time nor a generation recorded
         ForgeHeader(s.Journal(), h);
       },
       noFault,
       [&](const CRewriteSetting& s) {
         return "a journal of an interrupted rewrite may be of this file or of an earlier one "
                "with its number, which cannot be told; nothing is changed (" +
                Shown(s.Journal()) + ")";
       },
       true, strNew, false},
      {"a file changed since whose journal cannot be set aside: every name for it is taken",
       [&](const CRewriteSetting& s) {
         WriteFileBytes(s.Target(), "fixed by hand\r\n");
         WriteFileBytes(s.Journal() + ".aside", "");
         for (int n = 2; n < 100; ++n)
           WriteFileBytes(s.Journal() + ".aside-" + std::to_string(n), "");
       },
       noFault,
       [](const CRewriteSetting&) {
         return "changed since a rewrite of it was interrupted; it is kept, and the journal with "
                "its earlier text is set aside, but it could not be moved" +
                Reason("File exists");
       },
       true, "fixed by hand\r\n", false},
  };
  for (EPlace ePlace : kPlaces) {
    for (const CRow& row : aRows) {
      SCOPED_TRACE(std::string(NameOf(ePlace)) + ": " + row.lpszName);
      CRewriteSetting s(ePlace);
      s.MakeTarget(strOld);
      InterruptRewrite(s.Target(), strNew);
      ASSERT_EQ(ReadFileBytes(s.Linked()), strNew);
      row.fnPrepare(s);
      const std::string strJournalBytes = ReadFileBytes(s.Journal());
      std::string strSaid, strText;
      bool bThrew = false;
      {
        std::shared_ptr<void> pFault = row.fnFault(s);
        strText = OpenAndRead(s.Target(), strSaid, bThrew);
      }
      EXPECT_EQ(strSaid, Line(s.Target(), row.fnSaid(s)));
      EXPECT_EQ(bThrew, row.bThrows);
      if (!row.bThrows) {
        EXPECT_EQ(strText, row.strText);
      }
      EXPECT_EQ(ReadFileBytes(s.Linked()), row.strText);
      ASSERT_TRUE(FileExists(s.Journal()));
      EXPECT_EQ(ReadFileBytes(s.Journal()), strJournalBytes);

      // Without the fault, the old text goes back; a journal that stays as it was is reported
      // again, and the file is read as it is (or not at all).
      const bool bRestored = row.bLaterRestored;
      strText = OpenAndRead(s.Target(), strSaid, bThrew);
      EXPECT_EQ(strSaid, Line(s.Target(), bRestored ? kRestored : row.fnSaid(s)));
      EXPECT_EQ(bThrew, !bRestored && row.bThrows);
      if (!bThrew) {
        EXPECT_EQ(strText, bRestored ? strOld : row.strText);
      }
      EXPECT_EQ(ReadFileBytes(s.Linked()), bRestored ? strOld : row.strText);
      EXPECT_EQ(FileExists(s.Journal()), !bRestored);
    }
  }
}

// A journal's path in a line is the one its system's file layer has, also for a file named
// from the current folder: on POSIX the folder as it was given, on Windows the full path.
TEST(JournalFile, JournalOfAFileNamedFromTheCurrentFolderIsNamedAsItsSystemHasIt) {
  CTempDir dir;
  WriteFileBytes(dir / "sub/f.h", "old");
  ASSERT_TRUE(MakeHardLink(dir / "sub/f.h", dir / "sub/g.h"));
  InterruptRewrite(dir / "sub/f.h", "new text");
  ASSERT_TRUE(MakeHardLink(dir / "sub/.f.h.pelmoric-journal", dir / "kept"));
  const std::filesystem::path pathWas = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  std::string strSaid, strJournal = Shown("sub/.f.h.pelmoric-journal");
  bool bThrew = false;
  const std::string strText = OpenAndRead("sub/f.h", strSaid, bThrew);
  std::filesystem::current_path(pathWas);
  EXPECT_EQ(strText, "new text");
  EXPECT_FALSE(bThrew);
  EXPECT_EQ(strSaid, Line("sub/f.h", "ignored " + strJournal +
                                         ": a file of its journal's name that its owner may "
                                         "not leave there"));
}

// A rewrite in place that cannot remove its journal once it is over, whether it wrote the whole
// new text or failed and put the old one back, fails, saying so in one line, and leaves the
// journal, which the next open then applies and removes.
TEST(JournalFile, RewriteWhoseJournalCannotBeRemovedFailsAndLeavesItForTheNextOpen) {
  const std::string strOld = "old content\r\n";
  const std::string strNew = "the new content, longer than the old\r\n";
  const struct {
    const char* lpszName;
    bool bFails;            // the new text cannot be made durable: the old text goes back
    std::string strText;    // what the file holds after the rewrite, and after the next open
    const char* lpszLater;  // what the next open says of the file
  } aRows[] = {
      {"rewrite finished", false, strNew,
       "an interrupted rewrite had written the whole new text; it is kept"},
      {"rewrite failed, the old text put back", true, strOld,
       "restored the text it had before an interrupted rewrite"},
  };
  for (EPlace ePlace : kPlaces) {
    for (const auto& row : aRows) {
      SCOPED_TRACE(std::string(NameOf(ePlace)) + ": " + row.lpszName);
      CRewriteSetting s(ePlace);
      s.MakeTarget(strOld);
      bool bThrew = false;
      std::string strSaid = SaidWhile(
          [&] {
            CFile file(s.Target().c_str(), kReplace);
            file.WriteHuge(strNew.data(), static_cast<DWORD>(strNew.size()));
            ASSERT_TRUE(FileExists(s.Journal()));
            CKeptJournal kept(s.Journal());
            std::unique_ptr<CFailingSync> pFailingSync;
            if (row.bFails) pFailingSync = std::make_unique<CFailingSync>();
            file.Close();
          },
          bThrew);
      EXPECT_TRUE(bThrew);
      EXPECT_EQ(strSaid,
                Line(s.Target(), "its journal " + Shown(s.Journal()) + " could not be removed" +
                                     Reason("Input/output error")));
      EXPECT_EQ(ReadFileBytes(s.Linked()), row.strText);
      ASSERT_TRUE(FileExists(s.Journal()));

      EXPECT_EQ(OpenAndRead(s.Target(), strSaid, bThrew), row.strText);
      EXPECT_FALSE(bThrew);
      EXPECT_EQ(strSaid, Line(s.Target(), row.lpszLater));
      EXPECT_FALSE(FileExists(s.Journal()));
    }
  }
}

// A run that only shows what would change writes nothing, not even to put right what an
// interrupted rewrite left: it reads the text recovery would give, says that a rewrite awaits
// recovery, and leaves the file and its journal as they were, wherever the journal is.
TEST(JournalFile, CheckRunReadsWhatRecoveryWouldGiveAndChangesNothing) {
  for (EPlace ePlace : kPlaces) {
    SCOPED_TRACE(NameOf(ePlace));
    CRewriteSetting s(ePlace);
    s.MakeTarget("old");
    InterruptRewrite(s.Target(), "new text");
    const std::string strJournal = ReadFileBytes(s.Journal());
    CProcessResult r =
        RunProcess({ThisProgram(), "--gtest_filter=JournalFileWriter.StandsInForACheckRun"},
                   s.Dir().Path(), {"PELMORIC_TEST_CHECK=" + s.Target()}, {});
    ASSERT_EQ(r.nExitStatus, 0) << r.strError << r.strStderr;
    EXPECT_NE(r.strStdout.find("[old] awaits 1, writing refused 1"), std::string::npos)
        << r.strStdout;
    std::string strSaid = r.strStderr;
    strSaid.erase(std::remove(strSaid.begin(), strSaid.end(), '\r'), strSaid.end());
    EXPECT_EQ(strSaid, Line(s.Target(),
                            "an interrupted rewrite awaits recovery; this run reads the text it "
                            "had before it and changes nothing"));
    EXPECT_EQ(ReadFileBytes(s.Linked()), "new text");
    EXPECT_EQ(ReadFileBytes(s.Journal()), strJournal);
  }
}

// Every way of opening a file looks for its journal where it was put, beside the file in the
// folder the file was found in or in the state folder: a run that may change files puts the
// old text back, saying so once, a check run reads it and leaves the journal. (The journal goes
// to the state folder here for a folder of its name beside the file: a name too long for a
// journal beside it makes a path past MAX_PATH, which under Wine no file beneath a root may
// have, Wine giving no final path that long.)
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
  for (EPlace ePlace : {EPlace::beside, EPlace::besideTaken}) {
    for (const auto& row : aRows) {
      SCOPED_TRACE(std::string(NameOf(ePlace)) + ", " + row.lpszName);
      CRewriteSetting s(ePlace);
      s.MakeTarget("old");
      InterruptRewrite(s.Target(), "new text");
      const std::string strJournalBytes = ReadFileBytes(s.Journal());
      CProcessResult r = RunProcess(
          {ThisProgram(), "--gtest_filter=JournalFileWriter.StandsInForACheckRun"}, s.Dir().Path(),
          {"PELMORIC_TEST_CHECK=" + s.Target(),
           "PELMORIC_TEST_OPENED_BY=" + std::to_string(static_cast<int>(row.eBy))},
          {});
      ASSERT_EQ(r.nExitStatus, 0) << r.strError << r.strStdout << r.strStderr;
      EXPECT_NE(r.strStdout.find("[old] awaits 1, writing refused 1, awaits while opened 1"),
                std::string::npos)
          << r.strStdout;
      EXPECT_EQ(ReadFileBytes(s.Journal()), strJournalBytes);

      // A lock puts it right as it is taken, before the open.
      std::string strText, strSaid, strSaidByLock;
      bool bThrew = false;
      auto pCapture = std::make_unique<CMessageCapture>();
      OpenedBy(row.eBy, s.Target(), [&] {
        strSaidByLock = pCapture->TakeText();
        pCapture.reset();
        strText = OpenAndRead(s.Target(), strSaid, bThrew);
      });
      EXPECT_EQ(strText, "old");
      EXPECT_FALSE(bThrew);
      EXPECT_EQ(strSaidByLock + strSaid,
                Line(s.Target(), "restored the text it had before an interrupted rewrite"));
      EXPECT_FALSE(FileExists(s.Journal()));
      EXPECT_EQ(ReadFileBytes(s.Linked()), "old");
    }
  }
}

// A folder of the journal's name beside a file is no journal: an open reads the file and says
// nothing, and a rewrite in place keeps its journal in the state folder instead.
TEST(JournalFile, FolderOfTheJournalsNameBesideTheFileIsNoJournal) {
  CRewriteSetting s(EPlace::besideTaken);
  s.MakeTarget("old");
  std::string strSaid;
  bool bThrew = false;
  EXPECT_EQ(OpenAndRead(s.Target(), strSaid, bThrew), "old");
  EXPECT_FALSE(bThrew);
  EXPECT_EQ(strSaid, "");
  strSaid = SaidWhile(
      [&] {
        CFile file(s.Target().c_str(), kReplace);
        file.WriteHuge("new", 3);
        EXPECT_TRUE(FileExists(s.Journal()));
        file.Close();
      },
      bThrew);
  EXPECT_EQ(strSaid, "");
  EXPECT_FALSE(bThrew);
  EXPECT_EQ(ReadFileBytes(s.Linked()), "new");
  EXPECT_FALSE(FileExists(s.Journal()));
  EXPECT_TRUE(std::filesystem::is_directory(s.Dir() / ".f.h.pelmoric-journal"));
}

// With no place for a journal (a name too long for one beside it, and a state folder beneath a
// file or none at all), a rewrite in place is refused before a byte is written, and one line
// says where a journal was looked for; a run that only checks the save is refused with the
// same line.
TEST(JournalFile, RewriteInPlaceWithNoPlaceForAJournalIsRefused) {
  const std::string strName(240, 'n');
  struct CRow {
    const char* lpszName;
    bool bStateFolder;  // else the run has none: the variables that name one are unset
    // What the line says of the state folder, in the folder dir.
    std::function<std::string(const CTempDir&)> fnState;
  };
  const CRow aRows[] = {
      {"a state folder beneath a file", true,
       [](const CTempDir& d) {
         return Shown(d / "file/pelmoric") + ReasonInParentheses("Not a directory");
       }},
      {"no state folder at all", false,
       [](const CTempDir&) { return std::string(kNoStateFolder); }},
  };
  for (const CRow& row : aRows) {
    for (bool bCheckOnly : {false, true}) {
      SCOPED_TRACE(std::string(row.lpszName) + (bCheckOnly ? ", checked" : ", saved"));
      CTempDir dir;
      WriteFileBytes(dir / strName, "old");
      ASSERT_TRUE(MakeHardLink(dir / strName, dir / "g.h"));
      WriteFileBytes(dir / "file", "");
      bool bThrew = false;
      std::string strSaid;
      {
        CStateFolder state(row.bStateFolder ? dir / "file" : std::string());
        strSaid = SaidWhile(
            [&] {
              if (bCheckOnly) {
                CFile::CheckReplace((dir / strName).c_str());
              } else {
                CFile file((dir / strName).c_str(), kReplace);
                file.WriteHuge("new", 3);
                file.Close();
              }
            },
            bThrew);
      }
      EXPECT_TRUE(bThrew);
      EXPECT_EQ(strSaid,
                Line(dir / strName,
                     "is not rewritten in place without a journal, and none could be made beside "
                     "it (" +
                         Shown(dir.Path()) + Reason("File name too long") + ") nor in " +
                         row.fnState(dir) + "; nothing is written"));
      EXPECT_EQ(ReadFileBytes(dir / "g.h"), "old");
      std::vector<std::string> vecNames;
      for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        vecNames.push_back(entry.path().filename().string());
      std::sort(vecNames.begin(), vecNames.end());
      EXPECT_EQ(vecNames, (std::vector<std::string>{"file", "g.h", strName}));
    }
  }
}

// A journal that stays in its place would put its old text back once the file holds the text
// it records as new again: a run that cannot set it aside fails, and so no later save makes the
// file that text, only for the next open to undo it.
TEST(JournalFile, JournalThatCannotBeSetAsideLetsNoLaterSaveBeUndone) {
  const std::string strNew = "the new content, longer than the old\r\n";
  CTempDir dir;
  const std::string strJournal = dir / ".f.h.pelmoric-journal";
  WriteFileBytes(dir / "f.h", "old content\r\n");
  ASSERT_TRUE(MakeHardLink(dir / "f.h", dir / "g.h"));
  InterruptRewrite(dir / "f.h", strNew);
  WriteFileBytes(dir / "f.h", "fixed by hand\r\n");
  WriteFileBytes(strJournal + ".aside", "");
  for (int n = 2; n < 100; ++n) WriteFileBytes(strJournal + ".aside-" + std::to_string(n), "");
  bool bThrew = false;
  std::string strSaid = SaidWhile(
      [&] {
        CFile file((dir / "f.h").c_str(), kReplace);
        file.WriteHuge(strNew.data(), static_cast<DWORD>(strNew.size()));
        file.Close();
      },
      bThrew);
  EXPECT_NE(strSaid.find("but it could not be moved"), std::string::npos) << strSaid;
  EXPECT_TRUE(bThrew);
  EXPECT_EQ(ReadFileBytes(dir / "g.h"), "fixed by hand\r\n");
  OpenAndRead(dir / "f.h", strSaid, bThrew);
  EXPECT_EQ(ReadFileBytes(dir / "g.h"), "fixed by hand\r\n");
  EXPECT_TRUE(FileExists(strJournal));
}

// A reader that meets a rewrite still running (its writer alive, holding the journal) changes
// nothing and fails, whatever it found on disk; once the writer is gone, the next open puts
// the old text back, wherever the journal is.
TEST(JournalFile, ReaderDuringALiveRewriteChangesNothing) {
  for (EPlace ePlace : kPlaces) {
    SCOPED_TRACE(NameOf(ePlace));
    CRewriteSetting s(ePlace);
    s.MakeTarget("old");
    std::thread writer([&] { InterruptRewrite(s.Target(), "new text", 3000); });
    bool bStarted = false;
    for (int n = 0; n < 400 && !bStarted; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      bStarted = ReadFileBytes(s.Linked()) == "new text";
    }
    std::string strSaid;
    bool bThrew = false;
    if (bStarted) OpenAndRead(s.Target(), strSaid, bThrew);
    std::string strDuring = ReadFileBytes(s.Linked());
    writer.join();
    ASSERT_TRUE(bStarted);
    EXPECT_TRUE(bThrew);
    EXPECT_EQ(strSaid, Line(s.Target(), "another run is rewriting it now; nothing is changed"));
    EXPECT_EQ(strDuring, "new text");
    EXPECT_EQ(OpenAndRead(s.Target(), strSaid, bThrew), "old");
    EXPECT_FALSE(bThrew);
    EXPECT_FALSE(FileExists(s.Journal()));
  }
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
  std::thread writer([&] { InterruptRewrite(dir / "f.h", "new text", 1500); });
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
