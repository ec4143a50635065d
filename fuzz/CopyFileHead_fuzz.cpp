// CopyFileHead on a source and a target built from the input (see COperationInput): a success
// gives exactly the source's head (everything in front of its first begin marker of any name,
// or all of it) followed by the target from its first begin marker on; a failure leaves the
// target as it was; the source is never changed.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "platform/GlobalHeap.h"
#include "sections/Operations.h"

using namespace fuzzsupport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lpData, size_t nSize) {
  COperationInput in = ParseOperationInput(lpData, nSize);
  const bool bOneFile = in.bFlag;
  const std::string strSourcePath = ScratchDir() + "/s.cpp";
  const std::string strTargetPath = bOneFile ? strSourcePath : ScratchDir() + "/t.cpp";
  const std::string& strSource = bOneFile ? in.strRest : in.strSource;
  const std::string& strTarget = bOneFile ? in.strRest : in.strTarget;
  RemoveFile(ScratchDir() + "/t.cpp");
  if (in.bSourceMissing) {
    RemoveFile(strSourcePath);
  } else {
    PutFile(strSourcePath, strSource);
  }
  if (!bOneFile) {
    if (in.bTargetMissing) {
      RemoveFile(strTargetPath);
    } else {
      PutFile(strTargetPath, strTarget);
    }
  }
  const CFileState sourceBefore = ReadState(strSourcePath);
  const CFileState targetBefore = ReadState(strTargetPath);

  bool bExpectOk = sourceBefore.bExists && targetBefore.bExists;
  std::string strExpected;
  const std::string strAnyBegin = "//%%RaRuz:";
  size_t nHeadEnd = FindMarker(strSource, strAnyBegin, 0);
  if (nHeadEnd == std::string::npos) {
    strExpected = strSource;
  } else {
    size_t nMarked = FindMarker(strTarget, strAnyBegin, 0);
    if (nMarked == std::string::npos) {
      bExpectOk = false;
    } else {
      strExpected = strSource.substr(0, nHeadEnd) + strTarget.substr(nMarked);
    }
  }

  const DWORD dwLive = GlobalTestLiveBlocks();
  ArmHeap(in);
  int nResult;
  {
    CQuietStderr quiet;
    nResult = CopyFileHead(CString(strSourcePath.c_str()), CString(strTargetPath.c_str()));
  }
  GlobalTestReset();
  CheckHeapClean(dwLive);
  CheckOutcome("copy head", nResult, bExpectOk, strExpected, targetBefore, strTargetPath,
               in.nRefuseAt > 0);
  if (!bOneFile) FUZZ_CHECK(ReadState(strSourcePath) == sourceBefore, "the source changed");
  std::string strEntries;
  if (sourceBefore.bExists) strEntries = "s.cpp";
  if (!bOneFile && targetBefore.bExists) strEntries += strEntries.empty() ? "t.cpp" : " t.cpp";
  FUZZ_CHECK(ScratchEntries() == strEntries, "left behind: " + ScratchEntries());
  return 0;
}
