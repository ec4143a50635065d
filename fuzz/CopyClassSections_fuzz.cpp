// CopyClassSections on a source and a target built from the input (see COperationInput): a
// success gives exactly the target's head + begin marker line + the contents of every section
// of the name in the source + end marker line + the target's tail; a failure leaves the target
// as it was; the source is never changed.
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

  std::string strContents, strTail;
  bool bExpectOk = files.sourceBefore.bExists && files.targetBefore.bExists;
  bExpectOk = Contents(strSource, in.strName, &strContents) && bExpectOk;
  bExpectOk = Tail(strTarget, in.strName, &strTail) && bExpectOk;
  const std::string strExpected = Head(strTarget, in.strName) + BeginText(in.strName) + "\r\n" +
                                  strContents + EndText(in.strName) + "\r\n" + strTail;

  const CString strName(in.strName.data(), static_cast<int>(in.strName.size()));
  const DWORD dwLive = GlobalTestLiveBlocks();
  ArmHeap(in);
  int nResult;
  {
    CQuietStderr quiet;
    COperationResult result;
    nResult =
        CopyClassSections(CString(files.strSourcePath.c_str()),
                          CString(files.strTargetPath.c_str()), strName, CRunContext(), result);
  }
  GlobalTestReset();
  CheckHeapClean(dwLive);
  CheckOutcome("copy sections", nResult, bExpectOk, strExpected, files.targetBefore,
               files.strTargetPath, in.nRefuseAt > 0);
  CheckCopyLeftovers(files);
  return 0;
}
