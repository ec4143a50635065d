// Mapped views of files (CFile::MapWhole) on POSIX: held under a read lease, so that a file cut
// by another process keeps, in this one, the bytes it had; and never a SIGBUS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/File.h"
#include "platform/FindByte.h"
#include "platform/GlobalHeap.h"
#include "platform/posix/FileViews.h"
#include "tests/TestSupport.h"

using testsupport::CTempDir;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

// Two megabytes (or nBytes) that differ from one kilobyte to the next.
std::string BigText(size_t nBytes = 2u << 20) {
  std::string s;
  for (int i = 0; s.size() < nBytes; ++i) s += "line " + std::to_string(i) + " of text\r\n";
  return s;
}

bool MappedNow(const std::string& strPath) {
  std::ifstream maps("/proc/self/maps");
  std::string strLine;
  while (std::getline(maps, strLine))
    if (strLine.size() >= strPath.size() &&
        strLine.compare(strLine.size() - strPath.size(), strPath.size(), strPath) == 0)
      return true;
  return false;
}

// Another process cuts the file to a few bytes and writes others, as a shell's > would.
void CutInAnotherProcess(const std::string& strPath) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = ::open(strPath.c_str(), O_WRONLY | O_TRUNC);
    bool bOk = fd >= 0 && ::write(fd, "cut", 3) == 3 && ::close(fd) == 0;
    ::_exit(bOk ? 0 : 1);
  }
  int nStatus = 0;
  ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
}

// Another process shortens the file to nBytes.
void ShortenInAnotherProcess(const std::string& strPath, off_t nBytes) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(::truncate(strPath.c_str(), nBytes) == 0 ? 0 : 1);
  int nStatus = 0;
  ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
}

// A block of the mapped file, as CSourceBuffer::LoadFromFile makes it; 0 when not mapped.
HGLOBAL MapIntoBlock(const std::string& strPath, DWORD& dwLength) {
  CFile file(strPath.c_str(), CFile::modeRead | CFile::typeBinary);
  CBorrowedBytes* pOwner = nullptr;
  LPCSTR lpMapped = file.MapWhole(dwLength, pOwner);
  file.Close();
  return lpMapped == nullptr ? 0 : GlobalAllocBorrowed(lpMapped, dwLength, pOwner);
}

std::string BlockText(HGLOBAL h) {
  const char* lp = static_cast<const char*>(GlobalLock(h));
  std::string s(lp, GlobalSize(h));
  GlobalUnlock(h);
  return s;
}

// The memory of strPath's view that is resident now, in kilobytes (-1 when it is not mapped).
long MappedKb(const std::string& strPath) {
  std::ifstream smaps("/proc/self/smaps");
  std::string strLine;
  bool bIn = false;
  while (std::getline(smaps, strLine)) {
    if (strLine.size() >= strPath.size() &&
        strLine.compare(strLine.size() - strPath.size(), strPath.size(), strPath) == 0)
      bIn = true;
    else if (bIn && strLine.compare(0, 4, "Rss:") == 0)
      return std::stol(strLine.substr(4));
  }
  return -1;
}

// strText written to strPath and mapped into h, the view's lease given up (as before this
// process writes the file); st is the file's status.
void MapWithoutLease(const std::string& strPath, const std::string& strText, HGLOBAL& h,
                     struct stat& st) {
  WriteFileBytes(strPath, strText);
  DWORD dwLength = 0;
  h = MapIntoBlock(strPath, dwLength);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(::stat(strPath.c_str(), &st), 0);
  ReleaseViewLeases(st);
}

// The other process waits until the view has its own copy: the text stays what was mapped.
TEST(FileViewTest, AFileCutByAnotherProcessKeepsItsBytesHere) {
  CTempDir dir;
  const std::string strPath = dir / "big.h";
  const std::string strText = BigText();
  WriteFileBytes(strPath, strText);
  DWORD dwLength = 0;
  HGLOBAL h = MapIntoBlock(strPath, dwLength);
  ASSERT_NE(h, 0u) << "a large file this process holds for reading only is mapped";
  EXPECT_TRUE(MappedNow(strPath));
  EXPECT_EQ(dwLength, strText.size());
  CutInAnotherProcess(strPath);
  EXPECT_EQ(ReadFileBytes(strPath), "cut");
  EXPECT_EQ(BlockText(h), strText);
  EXPECT_EQ(GlobalIsIntact(h), TRUE);
  GlobalFree(h);
  EXPECT_FALSE(MappedNow(strPath));
}

// A view that gave up its lease (as before this process writes the file) and whose file is
// cut: reading on gives zeros from the cut, no SIGBUS, and the view says it is torn.
TEST(FileViewTest, AViewWithoutItsLeaseReadsZerosWhereItsFileWasCut) {
  CTempDir dir;
  const std::string strPath = dir / "big.h";
  const std::string strText = BigText();
  HGLOBAL h = 0;
  struct stat st;
  ASSERT_NO_FATAL_FAILURE(MapWithoutLease(strPath, strText, h, st));
  EXPECT_EQ(GlobalIsIntact(h), TRUE);
  CutInAnotherProcess(strPath);
  const std::string strRead = BlockText(h);
  ASSERT_EQ(strRead.size(), strText.size());
  // The first page may still be there; everything from the second on is gone with the cut.
  EXPECT_EQ(strRead.substr(8192), std::string(strText.size() - 8192, '\0'));
  EXPECT_EQ(GlobalIsIntact(h), FALSE);
  GlobalFree(h);
}

// Rewritten in place by this process, the file's view keeps the text it was made of.
TEST(FileViewTest, AViewMadePrivateKeepsItsTextWhileTheFileChanges) {
  CTempDir dir;
  const std::string strPath = dir / "big.h";
  const std::string strText = BigText();
  HGLOBAL h = 0;
  struct stat st;
  ASSERT_NO_FATAL_FAILURE(MapWithoutLease(strPath, strText, h, st));
  PrivatizeViews(st);
  WriteFileBytes(strPath, std::string(strText.size(), 'x'));
  EXPECT_EQ(BlockText(h), strText);
  EXPECT_EQ(GlobalIsIntact(h), TRUE);
  GlobalFree(h);
}

// A view large enough for helper threads to map its pages ahead of the reader, and to take them
// out again when it ends, keeps each guarantee of a small one while they run: its file cut under
// the lease, cut after the lease was given up, or rewritten after the view was made private.
TEST(FileViewTest, ALargeViewKeepsItsBytesWhileHelpersMapAndReleaseIt) {
  CTempDir dir;
  const std::string strPath = dir / "large.h";
  const std::string strText = BigText(24u << 20);
  {
    SCOPED_TRACE("cut by another process under the lease");
    WriteFileBytes(strPath, strText);
    DWORD dwLength = 0;
    HGLOBAL h = MapIntoBlock(strPath, dwLength);
    ASSERT_NE(h, 0u);
    CutInAnotherProcess(strPath);
    EXPECT_EQ(BlockText(h) == strText, true);
    EXPECT_EQ(GlobalIsIntact(h), TRUE);
    GlobalFree(h);
    EXPECT_FALSE(MappedNow(strPath));
  }
  {
    SCOPED_TRACE("cut after the lease was given up");
    HGLOBAL h = 0;
    struct stat st;
    ASSERT_NO_FATAL_FAILURE(MapWithoutLease(strPath, strText, h, st));
    CutInAnotherProcess(strPath);
    const std::string strRead = BlockText(h);
    ASSERT_EQ(strRead.size(), strText.size());
    EXPECT_EQ(strRead.find_first_not_of('\0', 8192), std::string::npos);
    EXPECT_EQ(GlobalIsIntact(h), FALSE);
    GlobalFree(h);
    EXPECT_FALSE(MappedNow(strPath));
  }
  {
    // The reader's thread meets no fault: the helpers of a long search read the cut part first.
    SCOPED_TRACE("shortened after the lease was given up, then searched on helper threads");
    HGLOBAL h = 0;
    struct stat st;
    ASSERT_NO_FATAL_FAILURE(MapWithoutLease(strPath, strText, h, st));
    const off_t nKept = 4 << 20;
    ShortenInAnotherProcess(strPath, nKept);
    const char* lpView = static_cast<const char*>(GlobalLock(h));
    EXPECT_EQ(FindByte(lpView, '#', GlobalSize(h)), nullptr);
    GlobalUnlock(h);
    const std::string strRead = BlockText(h);
    ASSERT_EQ(strRead.size(), strText.size());
    EXPECT_EQ(strRead.compare(0, nKept, strText, 0, nKept), 0);
    EXPECT_EQ(strRead.find_first_not_of('\0', nKept), std::string::npos);
    EXPECT_EQ(GlobalIsIntact(h), FALSE);
    GlobalFree(h);
  }
  {
    SCOPED_TRACE("rewritten after the view was made private");
    HGLOBAL h = 0;
    struct stat st;
    ASSERT_NO_FATAL_FAILURE(MapWithoutLease(strPath, strText, h, st));
    PrivatizeViews(st);
    WriteFileBytes(strPath, std::string(strText.size(), 'x'));
    EXPECT_EQ(BlockText(h) == strText, true);
    EXPECT_EQ(GlobalIsIntact(h), TRUE);
    GlobalFree(h);
  }
}

// A view gives back the memory of the bytes it is told are not needed now, and reads them again
// as they were: leased, without its lease, and once it is a copy of its own (whose pages are
// then kept, or they would come back as zeros).
TEST(FileViewTest, ReleasedMemoryReadsTheSameBytesAgain) {
  for (const char* lpszState : {"leased", "without its lease", "a copy of its own"}) {
    SCOPED_TRACE(lpszState);
    CTempDir dir;
    const std::string strPath = dir / "big.h";
    const std::string strText = BigText();
    HGLOBAL h = 0;
    struct stat st;
    ASSERT_NO_FATAL_FAILURE(MapWithoutLease(strPath, strText, h, st));
    if (std::string(lpszState) == "leased") {
      GlobalFree(h);
      DWORD dwLength = 0;
      h = MapIntoBlock(strPath, dwLength);
      ASSERT_NE(h, 0u);
    } else if (std::string(lpszState) == "a copy of its own") {
      PrivatizeViews(st);
    }
    ASSERT_EQ(BlockText(h), strText);
    const long nBefore = MappedKb(strPath);
    GlobalReleaseMemory(h, 100, static_cast<DWORD>(strText.size()) - 100);
    if (std::string(lpszState) != "a copy of its own") {
      // All but the first page, which holds bytes that are still needed.
      EXPECT_LE(MappedKb(strPath), 4) << "resident before: " << nBefore << " KB";
    }
    EXPECT_EQ(BlockText(h), strText);
    EXPECT_EQ(GlobalIsIntact(h), TRUE);
    GlobalFree(h);
  }
}

// A view that gave back memory maps its pages again as a search reads it, and gives them back
// behind the search (FindByte.h); a view that gave back nothing keeps what a search mapped, for
// the reads that follow it.
TEST(FileViewTest, AViewGivenBackGivesBackWhatASearchPasses) {
  for (bool bGivenBack : {false, true}) {
    SCOPED_TRACE(bGivenBack ? "given back" : "never given back");
    CTempDir dir;
    const std::string strPath = dir / "big.h";
    const std::string strText = BigText(24u << 20);
    WriteFileBytes(strPath, strText);
    DWORD dwLength = 0;
    HGLOBAL h = MapIntoBlock(strPath, dwLength);
    ASSERT_NE(h, 0u);
    const char* lpView = static_cast<const char*>(GlobalLock(h));
    if (bGivenBack) GlobalReleaseMemory(h, 0, dwLength);
    EXPECT_EQ(FindByte(lpView, '%', dwLength), nullptr);
    const long nKb = MappedKb(strPath);
    if (bGivenBack) {
      EXPECT_LE(nKb, static_cast<long>(2 * kGivenBackStep / 1024)) << "KB resident";
    } else {
      EXPECT_GE(nKb, static_cast<long>(dwLength / 1024)) << "KB resident";
    }
    EXPECT_EQ(std::string(lpView, dwLength), strText);
    GlobalUnlock(h);
    GlobalFree(h);
  }
}

// Files that are not mapped: small ones, and one that is open for writing anywhere (here, in
// this process), which gets no lease.
TEST(FileViewTest, SmallFilesAndFilesOpenForWritingAreRead) {
  CTempDir dir;
  WriteFileBytes(dir / "small.h", "small text\r\n");
  DWORD dwLength = 0;
  EXPECT_EQ(MapIntoBlock(dir / "small.h", dwLength), 0u);
  const std::string strPath = dir / "big.h";
  WriteFileBytes(strPath, BigText());
  int fdWriter = ::open(strPath.c_str(), O_WRONLY);
  ASSERT_GE(fdWriter, 0);
  EXPECT_EQ(MapIntoBlock(strPath, dwLength), 0u);
  EXPECT_FALSE(MappedNow(strPath));
  ::close(fdWriter);
  HGLOBAL h = MapIntoBlock(strPath, dwLength);
  EXPECT_NE(h, 0u);
  GlobalFree(h);
}

}  // namespace
