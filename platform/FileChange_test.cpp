// Files that change while they are worked on: what another program writes to a locked target
// between its read and its save stays (the save fails "changed on disk since it was read" and
// writes nothing), and a reader never sees a file half rewritten in place. The same source on
// both systems.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/File.h"
#include "tests/TestSupport.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

using testsupport::CTempDir;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

bool MakeHardLink(const std::string& strTo, const std::string& strLink) {
#ifdef _WIN32
  return ::CreateHardLinkA(strLink.c_str(), strTo.c_str(), nullptr) != 0;
#else
  return ::link(strTo.c_str(), strLink.c_str()) == 0;
#endif
}

void SetLockTimeout(const char* lpszSeconds) {
#ifdef _WIN32
  ::_putenv_s("PELMORIC_LOCK_TIMEOUT", lpszSeconds);
#else
  ::setenv("PELMORIC_LOCK_TIMEOUT", lpszSeconds, 1);
#endif
}

const UINT kRead = CFile::modeRead | CFile::typeBinary;
const UINT kReplace = CFile::modeCreate | CFile::modeWrite | CFile::typeBinary;

std::string ReadWhole(const std::string& strPath) {
  CFile file(strPath.c_str(), kRead);
  std::string strText(file.GetLength(), '\0');
  strText.resize(file.ReadHuge(&strText[0], static_cast<DWORD>(strText.size())));
  file.Close();
  return strText;
}

// The cause the replacement raised, or none.
int ReplaceCause(const std::string& strPath, const std::string& strText) {
  try {
    CFile file(strPath.c_str(), kReplace);
    file.WriteHuge(strText.data(), static_cast<DWORD>(strText.size()));
    file.Close();
  } catch (const CFileException& e) {
    return e.m_cause;
  }
  return CFileException::none;
}

TEST(ChangedOnDisk, WhatAnotherProgramWroteAfterTheReadStays) {
  struct CRow {
    const char* lpszName;
    std::function<void(const std::string&)> fnEdit;
  };
  const CRow aRows[] = {
      {"appended",
       [](const std::string& strPath) {
         std::ofstream(strPath, std::ios::binary | std::ios::app) << "editor\r\n";
       }},
      {"rewritten with as many bytes",
       [](const std::string& strPath) {
         std::ofstream(strPath, std::ios::binary | std::ios::in) << "EDITOR";
       }},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CTempDir dir;
    const std::string strPath = dir / "t.h";
    WriteFileBytes(strPath, "old text\r\n");
    CFileLock lock(strPath.c_str());
    EXPECT_EQ(ReadWhole(strPath), "old text\r\n");
    // Past the coarsest clock a filesystem keeps times by.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    row.fnEdit(strPath);
    const std::string strEdited = ReadFileBytes(strPath);
    EXPECT_EQ(ReplaceCause(strPath, "new text\r\n"), CFileException::sharingViolation);
    EXPECT_EQ(ReadFileBytes(strPath), strEdited);
  }
}

TEST(ChangedOnDisk, AFileReadAgainAfterTheChangeIsSaved) {
  CTempDir dir;
  const std::string strPath = dir / "t.h";
  WriteFileBytes(strPath, "old text\r\n");
  CFileLock lock(strPath.c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ofstream(strPath, std::ios::binary | std::ios::app) << "editor\r\n";
  // The change came before the read: the save is made from what was read.
  EXPECT_EQ(ReadWhole(strPath), "old text\r\neditor\r\n");
  EXPECT_EQ(ReplaceCause(strPath, "new text\r\n"), CFileException::none);
  EXPECT_EQ(ReadFileBytes(strPath), "new text\r\n");
}

// f.h has a second name, so that it is rewritten in place.
TEST(ReadersLock, ARewriteInPlaceWaitsForItsReadersAndNoReaderSeesItHalfDone) {
  CTempDir dir;
  const std::string strPath = dir / "f.h";
  WriteFileBytes(strPath, "old text\r\n");
  ASSERT_TRUE(MakeHardLink(strPath, dir / "g.h"));
  SetLockTimeout("5");
  {
    // A reader has the file open: the rewrite waits until it is done.
    CFile reader(strPath.c_str(), kRead);
    std::atomic<bool> bOpened{false};
    std::thread writer([&] {
      CFile file(strPath.c_str(), kReplace);
      bOpened = true;
      file.WriteHuge("new text\r\n", 10);
      file.Close();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(bOpened);
    EXPECT_EQ(ReadFileBytes(strPath), "old text\r\n");
    reader.Close();
    writer.join();
    EXPECT_EQ(ReadFileBytes(dir / "g.h"), "new text\r\n");
  }
  {
    // A rewrite half done: a reader fails, changing nothing, never reading half of it.
    CFile file(strPath.c_str(), kReplace);
    file.WriteHuge("NEW ", 4);
    SetLockTimeout("0.2");
    int nCause = CFileException::none;
    std::thread([&] {
      try {
        ReadWhole(strPath);
      } catch (const CFileException& e) {
        nCause = e.m_cause;
      }
    }).join();
    EXPECT_TRUE(nCause == CFileException::lockViolation ||
                nCause == CFileException::sharingViolation)
        << nCause;
    file.WriteHuge("TEXT\r\n", 6);
    file.Close();
    EXPECT_EQ(ReadWhole(strPath), "NEW TEXT\r\n");
  }
  SetLockTimeout("");
}

}  // namespace
