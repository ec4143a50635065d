// CreateClassInFile on a target built from the input (see COperationInput): a success gives
// exactly head + begin marker line + skeleton + end marker line + tail, a failure leaves the
// target as it was, and a second run changes nothing.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "platform/GlobalHeap.h"
#include "sections/Operations.h"
#include "sections/Skeleton.h"

using namespace fuzzsupport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lpData, size_t nSize) {
  COperationInput in = ParseOperationInput(lpData, nSize);
  const std::string strPath = ScratchDir() + "/t.h";
  const std::string& strOld = in.strRest;
  if (in.bTargetMissing) {
    RemoveFile(strPath);
  } else {
    PutFile(strPath, strOld);
  }
  const CFileState before = ReadState(strPath);
  const CString strName(in.strName.data(), static_cast<int>(in.strName.size()));
  const char chLetter = in.bFlag ? 'H' : 'A';

  const CString strSkeleton =
      in.bFlag ? ClassDeclarationText(strName) : ClassImplementationText(strName);
  std::string strExpected;
  bool bExpectOk = true;
  std::string strTail;
  if (!in.bTargetMissing) {
    strExpected = Head(strOld, in.strName);
    bExpectOk = Tail(strOld, in.strName, &strTail);
  }
  strExpected +=
      BeginText(in.strName) + "\r\n" + strSkeleton.str() + EndText(in.strName) + "\r\n" + strTail;

  const DWORD dwLive = GlobalTestLiveBlocks();
  ArmHeap(in);
  int nResult;
  {
    CQuietStderr quiet;
    nResult = CreateClassInFile(chLetter, strName, CString(strPath.c_str()));
  }
  GlobalTestRefuseNext(0);
  CheckHeapClean(dwLive);
  CheckOutcome("create", nResult, bExpectOk, strExpected, before, strPath, in.nRefuseAt > 0);
  FUZZ_CHECK(
      ScratchEntries() == "t.h" || (nResult == 0 && in.bTargetMissing && ScratchEntries().empty()),
      "left behind: " + ScratchEntries());

  if (nResult == 1) {
    // Running it again gives the same file.
    int nAgain;
    {
      CQuietStderr quiet;
      nAgain = CreateClassInFile(chLetter, strName, CString(strPath.c_str()));
    }
    CheckHeapClean(dwLive);
    FUZZ_CHECK(nAgain == 1, "a second create failed");
    FUZZ_CHECK(ReadState(strPath).strBytes == strExpected,
               "a second create changed the file to " + Escaped(ReadState(strPath).strBytes));
  }
  GlobalTestReset();
  return 0;
}
