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

  std::string strContents, strTail;
  bool bExpectOk = sourceBefore.bExists && targetBefore.bExists;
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
    nResult =
        CopyClassSections(CString(strSourcePath.c_str()), CString(strTargetPath.c_str()), strName);
  }
  GlobalTestReset();
  CheckHeapClean(dwLive);
  CheckOutcome("copy sections", nResult, bExpectOk, strExpected, targetBefore, strTargetPath,
               in.nRefuseAt > 0);
  if (!bOneFile) FUZZ_CHECK(ReadState(strSourcePath) == sourceBefore, "the source changed");
  std::string strEntries;
  if (sourceBefore.bExists) strEntries = "s.cpp";
  if (!bOneFile && targetBefore.bExists) strEntries += strEntries.empty() ? "t.cpp" : " t.cpp";
  FUZZ_CHECK(ScratchEntries() == strEntries, "left behind: " + ScratchEntries());
  return 0;
}
