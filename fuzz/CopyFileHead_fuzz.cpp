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
  const CCopyFiles files = LayOutCopyFiles(in);
  const std::string& strSource = files.strSource;
  const std::string& strTarget = files.strTarget;

  bool bExpectOk = files.sourceBefore.bExists && files.targetBefore.bExists;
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
    COperationResult result;
    nResult = CopyFileHead(CString(files.strSourcePath.c_str()),
                           CString(files.strTargetPath.c_str()), CRunContext(), result);
  }
  GlobalTestReset();
  CheckHeapClean(dwLive);
  CheckOutcome("copy head", nResult, bExpectOk, strExpected, files.targetBefore,
               files.strTargetPath, in.nRefuseAt > 0);
  CheckCopyLeftovers(files);
  return 0;
}
