// The file layer with Windows means: causes, read-only and non-regular files refused, the safe
// replacement and what it leaves, hard links rewritten in place, long paths, the 4 GiB rule.
#include "platform/File.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/TestSupport.h"

// After our headers: the system's would rename what they declare.
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include "platform/win32/FileSupport.h"
#include "tests/support/win32/FailingFlush.h"

using namespace testsupport;

namespace {

std::wstring Wide(const std::string& str) { return std::wstring(str.begin(), str.end()); }

void Replace(const std::string& strPath, const std::string& strBytes) {
  CFile file(strPath.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
  file.WriteHuge(strBytes.data(), static_cast<DWORD>(strBytes.size()));
  file.Close();
}

std::string Load(const std::string& strPath) {
  CFile file(strPath.c_str(), CFile::modeRead | CFile::typeBinary);
  std::string strBytes(file.GetLength(), '\0');
  strBytes.resize(strBytes.empty() ? 0 : file.ReadHuge(&strBytes[0], file.GetLength()));
  file.Close();
  return strBytes;
}

// The names in the folder, which must hold no temporary file after any save.
std::vector<std::string> Names(const std::string& strFolder) {
  std::vector<std::string> vecNames;
  WIN32_FIND_DATAW data;
  HANDLE hFind = ::FindFirstFileW(Wide(strFolder + "\\*").c_str(), &data);
  if (hFind == INVALID_HANDLE_VALUE) return vecNames;
  do {
    std::wstring wstr = data.cFileName;
    if (wstr != L"." && wstr != L"..") vecNames.emplace_back(wstr.begin(), wstr.end());
  } while (::FindNextFileW(hFind, &data));
  ::FindClose(hFind);
  return vecNames;
}

TEST(Win32File, OpeningFailuresCarryTheirCause) {
  CTempDir dir;
  WriteFileBytes(dir / "ReadOnly.h", "old\r\n");
  ASSERT_TRUE(::SetFileAttributesW(Wide(dir / "ReadOnly.h").c_str(), FILE_ATTRIBUTE_READONLY));
  ::CreateDirectoryW(Wide(dir / "Folder").c_str(), nullptr);
  struct CRow {
    const char* lpszWhat;
    std::string strPath;
    bool bWrite;
    int nCause;
  };
  const CRow kRows[] = {
      {"a missing file", dir / "Absent.h", false, CFileException::fileNotFound},
      {"a missing folder", dir / "NoFolder/Absent.h", false, CFileException::badPath},
      {"a new file in a missing folder", dir / "NoFolder/New.h", true, CFileException::badPath},
      {"a folder read", dir / "Folder", false, CFileException::generic},
      {"a folder written", dir / "Folder", true, CFileException::generic},
      {"a device read", "NUL", false, CFileException::generic},
      {"a read-only file written", dir / "ReadOnly.h", true, CFileException::accessDenied},
  };
  for (const CRow& row : kRows) {
    SCOPED_TRACE(row.lpszWhat);
    try {
      CFile file(row.strPath.c_str(), row.bWrite
                                          ? CFile::modeCreate | CFile::modeWrite | CFile::typeBinary
                                          : CFile::modeRead | CFile::typeBinary);
      ADD_FAILURE() << "opened";
    } catch (const CFileException& e) {
      EXPECT_EQ(e.m_cause, row.nCause);
      EXPECT_EQ(e.m_strFileName, CString(row.strPath.c_str()));
      EXPECT_FALSE(e.GetReason().IsEmpty());
    }
  }
  ::SetFileAttributesW(Wide(dir / "ReadOnly.h").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFileBytes(dir / "ReadOnly.h"), "old\r\n") << "a refused file stays as it was";
}

TEST(Win32File, ReplacementPutsEveryByteInPlaceAndLeavesNoTemporaryFile) {
  CTempDir dir;
  const std::string kPath = dir / "Foo.h";
  const std::string kBytes("a\r\nb\nNUL\0 end\x1A", 15);
  Replace(kPath, kBytes);  // a new file
  EXPECT_EQ(Load(kPath), kBytes);
  WriteFileBytes(kPath, std::string(1000, 'x'));
  ASSERT_TRUE(
      ::SetFileAttributesW(Wide(kPath).c_str(), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN));
  Replace(kPath, "short\r\n");
  EXPECT_EQ(Load(kPath), "short\r\n");
  EXPECT_EQ(::GetFileAttributesW(Wide(kPath).c_str()) & FILE_ATTRIBUTE_HIDDEN,
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN))
      << "the target's attributes stay";
  Replace(kPath, "");
  EXPECT_EQ(Load(kPath), "");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"Foo.h"});
}

// A file destroyed without Close, as an exception would leave it, keeps its old content.
TEST(Win32File, AnAbandonedReplacementLeavesTheTargetAsItWas) {
  CTempDir dir;
  const std::string kPath = dir / "Foo.h";
  WriteFileBytes(kPath, "old\r\n");
  {
    CFile file(kPath.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
    file.WriteHuge("new", 3);
  }
  EXPECT_EQ(ReadFileBytes(kPath), "old\r\n");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"Foo.h"});
}

// Every name of a file with several hard links sees the new content.
TEST(Win32File, HardLinksAreRewrittenInPlace) {
  CTempDir dir;
  WriteFileBytes(dir / "Foo.h", "old old old\r\n");
  ASSERT_TRUE(
      ::CreateHardLinkW(Wide(dir / "Link.h").c_str(), Wide(dir / "Foo.h").c_str(), nullptr));
  Replace(dir / "Foo.h", "new\r\n");
  EXPECT_EQ(ReadFileBytes(dir / "Foo.h"), "new\r\n");
  EXPECT_EQ(ReadFileBytes(dir / "Link.h"), "new\r\n");
  {
    CFile file((dir / "Link.h").c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
    file.WriteHuge("abandoned", 9);
  }
  EXPECT_EQ(ReadFileBytes(dir / "Foo.h"), "new\r\n")
      << "an abandoned rewrite puts the old bytes back";
  EXPECT_EQ(Names(dir.Path()).size(), 2u);
}

// A path far beyond MAX_PATH (260) loads and saves.
TEST(Win32File, LongPathsWork) {
  CTempDir dir;
  std::string strFolder = dir.Path();
  for (int i = 0; i < 8; ++i) {
    strFolder += "\\" + std::string(40, static_cast<char>('a' + i));
    ASSERT_TRUE(::CreateDirectoryW(Wide("\\\\?\\" + strFolder).c_str(), nullptr));
  }
  const std::string kPath = strFolder + "\\Foo.h";
  ASSERT_GT(kPath.size(), 300u);
  Replace(kPath, "long\r\n");
  EXPECT_EQ(Load(kPath), "long\r\n");
  Replace(kPath, "longer\r\n");
  EXPECT_EQ(Load(kPath), "longer\r\n");
}

// A file of 4 GiB or more reports 0xFFFFFFFF as its length, which no block can hold.
TEST(Win32File, FilesOfFourGibibytesOrMoreReportTheLargestLength) {
  CTempDir dir;
  const std::string kPath = dir / "Huge.h";
  HANDLE h = ::CreateFileW(Wide(kPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD dwReturned = 0;
  ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &dwReturned, nullptr);
  LARGE_INTEGER li;
  li.QuadPart = 0x100000000LL;
  ASSERT_TRUE(::SetFilePointerEx(h, li, nullptr, FILE_BEGIN));
  ASSERT_TRUE(::SetEndOfFile(h));
  ::CloseHandle(h);
  CFile file(kPath.c_str(), CFile::modeRead | CFile::typeBinary);
  EXPECT_EQ(file.GetLength(), 0xFFFFFFFFu);
}

}  // namespace

namespace {

// The lock waits for the run that holds it, a bounded time; a thread may lock again what it
// holds, and a name that comes to refer to another file is never written through the lock.
TEST(Win32FileLock, ExcludesOtherThreadsAndTimesOut) {
  CTempDir dir;
  const std::string kPath = dir / "Foo.h";
  WriteFileBytes(kPath, "old\r\n");
  _putenv("PELMORIC_LOCK_TIMEOUT=0.2");
  {
    CFileLock lock(kPath.c_str());
    CFileLock again(kPath.c_str());  // shared on this thread
    int nCause = CFileException::none;
    std::thread other([&] {
      try {
        CFileLock theirs(kPath.c_str());
      } catch (const CFileException& e) {
        nCause = e.m_cause;
      }
    });
    other.join();
    EXPECT_EQ(nCause, CFileException::lockViolation);
    Replace(kPath, "new\r\n");
  }
  EXPECT_EQ(ReadFileBytes(kPath), "new\r\n");
  std::thread after([&] { CFileLock theirs(kPath.c_str()); });  // released: no wait
  after.join();
  _putenv("PELMORIC_LOCK_TIMEOUT=");
}

TEST(Win32FileLock, ANameThatChangedSinceItWasLockedIsNotWritten) {
  CTempDir dir;
  const std::string kPath = dir / "Foo.h";
  WriteFileBytes(kPath, "old\r\n");
  CFileLock lock(kPath.c_str());
  // Another program puts a new file under the name.
  ASSERT_TRUE(::MoveFileExW(Wide(kPath).c_str(), Wide(dir / "Moved.h").c_str(), 0));
  WriteFileBytes(kPath, "theirs\r\n");
  try {
    Replace(kPath, "mine\r\n");
    ADD_FAILURE() << "written";
  } catch (const CFileException& e) {
    EXPECT_EQ(e.m_cause, CFileException::sharingViolation);
    EXPECT_EQ(e.GetReason(), CString("changed on disk since it was read"));
  }
  EXPECT_EQ(ReadFileBytes(kPath), "theirs\r\n");
}

// CheckReplace raises what the replacement would raise, and writes nothing.
TEST(Win32File, CheckReplaceForeseesTheFailureAndWritesNothing) {
  CTempDir dir;
  WriteFileBytes(dir / "ReadOnly.h", "old\r\n");
  ASSERT_TRUE(::SetFileAttributesW(Wide(dir / "ReadOnly.h").c_str(), FILE_ATTRIBUTE_READONLY));
  WriteFileBytes(dir / "Foo.h", "old\r\n");
  struct CRow {
    const char* lpszWhat;
    std::string strPath;
    int nCause;  // none: no failure foreseen
  };
  const CRow kRows[] = {
      {"an ordinary file", dir / "Foo.h", CFileException::none},
      {"a new file", dir / "New.h", CFileException::none},
      {"a missing folder", dir / "NoFolder/New.h", CFileException::badPath},
      {"a read-only file", dir / "ReadOnly.h", CFileException::accessDenied},
      {"a folder", dir.Path(), CFileException::generic},
  };
  for (const CRow& row : kRows) {
    SCOPED_TRACE(row.lpszWhat);
    int nCause = CFileException::none;
    try {
      CFile::CheckReplace(row.strPath.c_str());
    } catch (const CFileException& e) {
      nCause = e.m_cause;
    }
    EXPECT_EQ(nCause, row.nCause);
  }
  ::SetFileAttributesW(Wide(dir / "ReadOnly.h").c_str(), FILE_ATTRIBUTE_NORMAL);
  std::vector<std::string> vecNames = Names(dir.Path());
  EXPECT_EQ(vecNames, (std::vector<std::string>{"Foo.h", "ReadOnly.h"}));
  EXPECT_EQ(ReadFileBytes(dir / "Foo.h"), "old\r\n");
}

}  // namespace

namespace {

// The access list of a file in the system's text form (SDDL), empty when it cannot be read.
std::string AccessListOf(const std::string& strPath) {
  PSECURITY_DESCRIPTOR pDescriptor = nullptr;
  PACL pDacl = nullptr;
  if (::GetNamedSecurityInfoW(Wide(strPath).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &pDacl, nullptr, &pDescriptor) != ERROR_SUCCESS)
    return std::string();
  LPWSTR lpwsz = nullptr;
  std::string str;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          pDescriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &lpwsz, nullptr)) {
    std::wstring wstr = lpwsz;
    str.assign(wstr.begin(), wstr.end());
    ::LocalFree(lpwsz);
  }
  ::LocalFree(pDescriptor);
  return str;
}

// The journal holds the target's old text: it takes the target's access list, so that nobody
// the target keeps out may read it.
TEST(Win32File, AJournalTakesItsTargetsAccessList) {
  CTempDir dir;
  const std::string kPath = dir / "Foo.h";
  WriteFileBytes(kPath, "old text\r\n");
  ASSERT_TRUE(::CreateHardLinkW(Wide(dir / "Link.h").c_str(), Wide(kPath).c_str(), nullptr));
  // Only the system and the administrators, and inherited from nowhere.
  PSECURITY_DESCRIPTOR pDescriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)", SDDL_REVISION_1, &pDescriptor, nullptr));
  BOOL bPresent = FALSE, bDefaulted = FALSE;
  PACL pDacl = nullptr;
  ::GetSecurityDescriptorDacl(pDescriptor, &bPresent, &pDacl, &bDefaulted);
  DWORD dwSet =
      ::SetNamedSecurityInfoW(const_cast<wchar_t*>(Wide(kPath).c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, pDacl, nullptr);
  ::LocalFree(pDescriptor);
  const std::string strTarget = AccessListOf(kPath);
  if (dwSet != ERROR_SUCCESS || strTarget.find("BA") == std::string::npos)
    GTEST_SKIP() << "this system keeps no access list on the file (" << strTarget << ")";
  CFile file(kPath.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
  EXPECT_EQ(AccessListOf(dir / ".Foo.h.pelmoric-journal"), strTarget);
  file.WriteHuge("new", 3);
  file.Close();
  EXPECT_EQ(ReadFileBytes(dir / "Link.h"), "new");
}

// A rewrite in place keeps the old text in a journal until the new text is flushed, and keeps
// the journal open, shared with nobody, all the while: no other run can take it for the journal
// of a rewrite that died (what the next open does with one that did is in JournalFile_test).
TEST(Win32File, ARewriteInPlaceHoldsItsJournalUntilItIsDone) {
  CTempDir dir;
  const std::string kPath = dir / "Foo.h";
  const std::string kJournal = dir / ".Foo.h.pelmoric-journal";
  WriteFileBytes(kPath, "old text\r\n");
  ASSERT_TRUE(::CreateHardLinkW(Wide(dir / "Link.h").c_str(), Wide(kPath).c_str(), nullptr));
  {
    CFile file(kPath.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
    EXPECT_TRUE(FileExists(kJournal)) << "the old text is on disk before a byte changes";
    file.WriteHuge("new", 3);
    HANDLE h = ::CreateFileW(Wide(kJournal).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "the journal is held by its writer";
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    file.Close();
  }
  EXPECT_FALSE(FileExists(kJournal)) << "a finished rewrite leaves no journal";
  EXPECT_EQ(ReadFileBytes(kPath), "new");
  EXPECT_EQ(ReadFileBytes(dir / "Link.h"), "new");
}

}  // namespace

namespace {

// A temporary file that a killed run left goes with the next save of its target under the lock.
TEST(Win32File, ATemporaryFileOfAKilledRunGoesWithTheNextSave) {
  CTempDir dir;
  const std::string kPath = dir / "Foo.h";
  WriteFileBytes(kPath, "old\r\n");
  WriteFileBytes(dir / ".Foo.h.pelmoric-abc123", "half");
  WriteFileBytes(dir / ".Bar.h.pelmoric-abc123", "another target's");
  {
    CFileLock lock(kPath.c_str());
    Replace(kPath, "new\r\n");
  }
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{".Bar.h.pelmoric-abc123", "Foo.h"}));
}

}  // namespace

namespace {

int CauseOfClose(CFile& file) {
  try {
    file.Close();
  } catch (const CFileException& e) {
    return e.m_cause;
  }
  return CFileException::none;
}

// A flush that fails leaves the target its old text and nothing beside it: a replacement, a
// rewrite in place (whose old text, put back but not flushed, the next open settles from the
// journal), and one file of a save group, whose other files are put in place.
TEST(Win32File, AFailedFlushLeavesTheOldTextAndNothingBeside) {
  {
    SCOPED_TRACE("a replacement");
    CTempDir dir;
    WriteFileBytes(dir / "Foo.h", "old\r\n");
    CFile file((dir / "Foo.h").c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
    file.WriteHuge("new", 3);
    CFailingFlush failing(1, 1);
    EXPECT_EQ(CauseOfClose(file), CFileException::diskFull);
    EXPECT_EQ(ReadFileBytes(dir / "Foo.h"), "old\r\n");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"Foo.h"});
  }
  {
    SCOPED_TRACE("a rewrite in place");
    CTempDir dir;
    WriteFileBytes(dir / "Foo.h", "old old old\r\n");
    ASSERT_TRUE(
        ::CreateHardLinkW(Wide(dir / "Link.h").c_str(), Wide(dir / "Foo.h").c_str(), nullptr));
    {
      CFile file((dir / "Foo.h").c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
      file.WriteHuge("new", 3);
      CFailingFlush failing(1, 100);  // the new text's and the old one's, put back
      EXPECT_EQ(CauseOfClose(file), CFileException::diskFull);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(Load(dir / "Foo.h"), "old old old\r\n");
    EXPECT_EQ(ReadFileBytes(dir / "Link.h"), "old old old\r\n");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"Foo.h", "Link.h"}));
  }
  {
    SCOPED_TRACE("a save group");
    CTempDir dir;
    for (const char* lpszName : {"A.h", "B.h", "C.h"}) WriteFileBytes(dir / lpszName, "old");
    CSaveGroup group;
    for (const char* lpszName : {"A.h", "B.h", "C.h"}) Replace(dir / lpszName, "new");
    std::vector<CFileException> vecFailures;
    {
      CFailingFlush failing(2, 2);  // B.h's
      vecFailures = group.Commit();
    }
    ASSERT_EQ(vecFailures.size(), 1u);
    EXPECT_EQ(vecFailures[0].m_cause, CFileException::diskFull);
    EXPECT_EQ(vecFailures[0].m_strFileName, CString((dir / "B.h").c_str()));
    EXPECT_EQ(ReadFileBytes(dir / "A.h"), "new");
    EXPECT_EQ(ReadFileBytes(dir / "B.h"), "old");
    EXPECT_EQ(ReadFileBytes(dir / "C.h"), "new");
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"A.h", "B.h", "C.h"}));
  }
}

}  // namespace
