/*
 * Drives the file load and save of CSourceBuffer on real files in a temporary directory and under
 * /proc, comparing the bytes on disk with those in the block. CFileTestBuffer puts text in and
 * takes it out without a cursor, and ExpectAtRest then checks that the call left the buffer
 * unlocked. The heap test switches are global: the fixture turns on moving blocks before a test
 * and resets everything after it. Failure cases also compare the count of open descriptors or live
 * blocks before and after the call.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "buffer/SourceBuffer.h"
#include "platform/File.h"
#include "platform/GlobalHeap.h"
#include "tests/TestSupport.h"

using testsupport::CTempDir;
using testsupport::FileExists;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

class CFileTestBuffer : public CSourceBuffer {
 public:
  LPSTR Base() const { return m_lpBase; }
  // The whole text, read under a lock of its own.
  std::string Text() {
    // Without a block Lock gives null and the size is 0, which yields an empty string. The
    // explicit length keeps NUL bytes in the text.
    LPSTR lpText = static_cast<LPSTR>(Lock());
    std::string strText(lpText != nullptr ? lpText : "", GetSize());
    Unlock();
    return strText;
  }
  // Sizes the block to exactly strText and leaves it unlocked, so a test that needs a cursor must
  // lock and seek afterwards.
  BOOL Fill(const std::string& strText) {
    if (!Allocate(static_cast<DWORD>(strText.size()))) return FALSE;
    LPSTR lpText = static_cast<LPSTR>(Lock());
    // memcpy may not be given a null pointer, even for zero bytes.
    if (!strText.empty()) std::memcpy(lpText, strText.data(), strText.size());
    Unlock();
    return TRUE;
  }
};

// Unlocked, with every cursor field zero.
void ExpectAtRest(const CFileTestBuffer& buffer) {
  EXPECT_FALSE(buffer.IsLocked());
  EXPECT_EQ(buffer.Base(), nullptr);
  EXPECT_EQ(buffer.GetCurrent(), nullptr);
  EXPECT_EQ(buffer.GetOffset(), 0u);
  EXPECT_EQ(GlobalTestLockCount(buffer.GetHandle()), 0u);
}

// The count includes the "." and ".." entries and the descriptor opendir itself holds, so only the
// difference between two calls means anything.
int OpenDescriptors() {
  int nCount = 0;
  if (DIR* pDir = ::opendir("/proc/self/fd")) {
    while (::readdir(pDir) != nullptr) ++nCount;
    ::closedir(pDir);
  }
  return nCount;
}

class SourceBufferFileTest : public ::testing::Test {
 protected:
  void SetUp() override { GlobalTestMoveBlocks(TRUE); }  // a kept address shows under ASan
  void TearDown() override { GlobalTestReset(); }
  std::string Path(const std::string& strName) const { return m_dir / strName; }

  CTempDir m_dir;
};

TEST_F(SourceBufferFileTest, LoadAndSaveKeepEveryByte) {
  struct CRow {
    const char* lpszName;
    std::string strBytes;
  };
  // The NUL row passes its length, 6, because a string built from the bare literal would end after
  // the 'a'.
  const CRow aRows[] = {
      {"CR LF", "class CFoo\r\n{\r\n};\r\n"},
      {"lone LF", "one\ntwo\r\nthree\n"},
      {"lone CR", "one\rtwo\r"},
      {"NUL bytes", std::string("a\0b\0\0c", 6)},
      {"trailing 0x1A", "text\r\n\x1a"},
      {"empty", ""},
      {"bytes over 127", "\x80\xff\xe9t\xe9\r\n"},
      {"no final line end", "last line"},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    WriteFileBytes(Path("in.h"), row.strBytes);
    CFileTestBuffer buffer;
    EXPECT_EQ(buffer.LoadFromFile(Path("in.h").c_str()), TRUE);
    ExpectAtRest(buffer);
    EXPECT_EQ(buffer.GetSize(), row.strBytes.size());
    EXPECT_EQ(buffer.Text(), row.strBytes);
    // out.h still holds the row before, so a shorter row also needs the save to truncate: the
    // empty row follows one of 7 bytes.
    EXPECT_EQ(buffer.SaveToFile(Path("out.h").c_str()), TRUE);
    ExpectAtRest(buffer);
    EXPECT_EQ(ReadFileBytes(Path("out.h")), row.strBytes);
  }
}

TEST_F(SourceBufferFileTest, OpenFailuresRaiseWithTheirCause) {
  // This also creates the folder that two rows try to open as a file.
  WriteFileBytes(Path("folder/f.h"), "x");
  struct CRow {
    const char* lpszName;
    bool bSave;
    std::string strPath;
    int nCause;
  };
  const CRow aRows[] = {
      {"load: missing file", false, Path("absent.h"), CFileException::fileNotFound},
      {"load: missing folder", false, Path("nodir/absent.h"), CFileException::badPath},
      {"load: a folder", false, Path("folder"), CFileException::generic},
      {"save: missing folder", true, Path("nodir/new.h"), CFileException::badPath},
      {"save: a folder", true, Path("folder"), CFileException::generic},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    CFileTestBuffer buffer;
    // The file is opened before the buffer is touched, so an open that throws must leave this text
    // in place.
    ASSERT_TRUE(buffer.Fill("kept"));
    // Stays none if nothing is thrown, which fails the comparison below.
    int nCause = CFileException::none;
    try {
      if (row.bSave) {
        buffer.SaveToFile(row.strPath.c_str());
      } else {
        buffer.LoadFromFile(row.strPath.c_str());
      }
    } catch (const CFileException& e) {
      nCause = e.m_cause;
    }
    EXPECT_EQ(nCause, row.nCause);
    EXPECT_EQ(buffer.Text(), "kept");
    ExpectAtRest(buffer);
  }
  EXPECT_FALSE(FileExists(Path("nodir")));
}

TEST_F(SourceBufferFileTest, RefusedAllocationReturnsZeroAndClosesFile) {
  WriteFileBytes(Path("f.h"), "some text\r\n");
  int nOpenBefore = OpenDescriptors();
  CFileTestBuffer buffer;
  // The load asks for 11 bytes and is refused. That skips the read loop and the final resize, but
  // must still reach Close.
  GlobalTestRefuseNext(1);
  EXPECT_EQ(buffer.LoadFromFile(Path("f.h").c_str()), FALSE);
  EXPECT_EQ(OpenDescriptors(), nOpenBefore);
  EXPECT_EQ(buffer.GetHandle(), 0u);
  EXPECT_EQ(buffer.GetSize(), 0u);
  ExpectAtRest(buffer);
}

TEST_F(SourceBufferFileTest, LoadIntoLockedBufferEndsUnlocked) {
  WriteFileBytes(Path("f.h"), "new text");
  CFileTestBuffer buffer;
  ASSERT_TRUE(buffer.Fill("old, longer text"));
  buffer.Lock();
  ASSERT_TRUE(buffer.Seek(5));
  EXPECT_EQ(buffer.LoadFromFile(Path("f.h").c_str()), TRUE);
  // Checked before Text(), whose own Unlock would hide a load that left the buffer locked.
  ExpectAtRest(buffer);
  EXPECT_EQ(buffer.Text(), "new text");
}

TEST_F(SourceBufferFileTest, SaveWritesWholeBlockWhateverTheCursor) {
  CFileTestBuffer buffer;
  ASSERT_TRUE(buffer.Fill("whole\r\nblock"));
  buffer.Lock();
  ASSERT_TRUE(buffer.Seek(3));
  // The save writes from the base address, not from the cursor at 3, and its Unlock also ends the
  // lock taken above.
  EXPECT_EQ(buffer.SaveToFile(Path("f.h").c_str()), TRUE);
  EXPECT_EQ(ReadFileBytes(Path("f.h")), "whole\r\nblock");
  ExpectAtRest(buffer);
  EXPECT_EQ(buffer.GetSize(), 12u);
}

TEST_F(SourceBufferFileTest, SavedFileHoldsExactlyTheBlock) {
  struct CRow {
    const char* lpszName;
    bool bExisting;
    bool bAllocated;
    std::string strText;
  };
  const CRow aRows[] = {
      {"over a longer file", true, true, "short"},
      {"empty block over a file", true, true, ""},
      {"never allocated, over a file", true, false, ""},
      {"never allocated, new file", false, false, ""},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszName);
    std::string strPath = Path(std::string(row.lpszName) + ".h");
    // These 102 bytes are longer than any row's text, so a save that did not truncate would leave
    // a tail.
    if (row.bExisting) WriteFileBytes(strPath, std::string(100, 'x') + "\r\n");
    CFileTestBuffer buffer;
    if (row.bAllocated) {
      ASSERT_TRUE(buffer.Fill(row.strText));
    }
    EXPECT_EQ(buffer.SaveToFile(strPath.c_str()), TRUE);
    EXPECT_EQ(ReadFileBytes(strPath), row.strText);
    ExpectAtRest(buffer);
  }
}

// Sizes are 32-bit and 0xFFFFFFFF also means "to the end": such files are refused, not cut.
TEST_F(SourceBufferFileTest, FileOfFourGigabytesIsRefusedUnread) {
  // Cut to 32 bits, the last two sizes would be 0 and 1 and pass for tiny files.
  for (unsigned long long qwSize : {0xFFFFFFFFull, 0x100000000ull, 0x100000001ull}) {
    SCOPED_TRACE(qwSize);
    WriteFileBytes(Path("huge"), "");
    ASSERT_EQ(::truncate(Path("huge").c_str(), static_cast<off_t>(qwSize)), 0);  // sparse
    int nOpenBefore = OpenDescriptors();
    DWORD dwBlocks = GlobalTestLiveBlocks();
    CFileTestBuffer buffer;
    EXPECT_EQ(buffer.LoadFromFile(Path("huge").c_str()), FALSE);
    EXPECT_EQ(GlobalTestLiveBlocks(), dwBlocks);  // no block was asked for
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(OpenDescriptors(), nOpenBefore);
    ExpectAtRest(buffer);
  }
}

// Files of /proc report a length of 0; a file may also grow while it is read. Both are read to
// their end: status fits in the first small read after the reported length, maps needs the block
// to grow.
TEST_F(SourceBufferFileTest, FileThatReportsNoLengthIsReadToItsEnd) {
  struct CRow {
    const char* lpszPath;
    const char* lpszStart;
    DWORD dwAtLeast;
  };
  // 4097 is one byte more than the loader's side buffer of 4096 holds, so maps must also be read
  // into the grown block. Its empty start matches any text, as its first line varies.
  const CRow aRows[] = {
      {"/proc/self/status", "Name:", 100},
      {"/proc/self/maps", "", 4097},
  };
  for (const CRow& row : aRows) {
    SCOPED_TRACE(row.lpszPath);
    CFileTestBuffer buffer;
    ASSERT_EQ(buffer.LoadFromFile(row.lpszPath), TRUE);
    EXPECT_GE(buffer.GetSize(), row.dwAtLeast);
    std::string strText = buffer.Text();
    // Searching backward from position 0 can match only there, which makes this a prefix test.
    EXPECT_EQ(strText.rfind(row.lpszStart, 0), 0u) << strText.substr(0, 40);
    EXPECT_EQ(strText.back(), '\n');
    // The block grows by at least 65536 bytes at a time and is cut back to the bytes read; a NUL
    // here would come from the unread rest.
    EXPECT_EQ(strText.find('\0'), std::string::npos) << "no unread bytes in the block";
    ExpectAtRest(buffer);
  }
}

}  // namespace
