// A process readied for threads that each keep a save group open, before they start. The same
// source on both systems.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/File.h"
#include "tests/TestSupport.h"

using testsupport::CTempDir;
using testsupport::WriteFileBytes;

namespace {

// How many descriptors this process's table holds now: the kernel's figure on POSIX; -1 on
// Windows, whose handle table grows without holding other threads up.
int DescriptorTableSize() {
#ifdef _WIN32
  return -1;
#else
  std::ifstream status("/proc/self/status");
  std::string strWord;
  while (status >> strWord) {
    if (strWord == "FDSize:") {
      int n = -1;
      status >> n;
      return n;
    }
  }
  return -1;
#endif
}

}  // namespace

TEST(ReadyFilesForThreads, MakesRoomForEveryThreadsFilesBeforeTheThreadsStart) {
  const int nThreads = 8;
  ReadyFilesForThreads(nThreads);
  // Without room made now, the table would grow while the threads open their files.
  const int nTable = DescriptorTableSize();
  if (nTable >= 0) {
    EXPECT_GE(nTable, nThreads * kFilesOfASavingThread);
  }

  // More files than the usual soft limit of 1024 descriptors, all open at once.
  CTempDir dir;
  WriteFileBytes(dir / "f.h", "text\n");
  std::vector<std::unique_ptr<CFile>> vecOpen;
  try {
    for (int i = 0; i < nThreads * kFilesOfASavingThread; ++i)
      vecOpen.emplace_back(new CFile((dir / "f.h").c_str(), CFile::modeRead | CFile::typeBinary));
  } catch (const CFileException& e) {
    FAIL() << "open " << vecOpen.size() << " failed: " << e.GetReason().str();
  }
  EXPECT_EQ(vecOpen.size(), static_cast<size_t>(nThreads * kFilesOfASavingThread));
}
