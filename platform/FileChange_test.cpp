// What another program writes to a locked target between its read and its save stays: the save
// fails "changed on disk since it was read" and writes nothing. The same source on both systems.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/File.h"
#include "tests/TestSupport.h"

using testsupport::CTempDir;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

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

}  // namespace
