// CreateClassInFile on a target built from the input (see COperationInput): a success gives
// exactly head + begin marker line + skeleton + end marker line + tail, a failure leaves the
// target as it was, and a second run changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/GlobalHeap.h"
#include "sections/Operations.h"

using namespace fuzzsupport;

namespace {

// The skeletons written out line by line, N standing for the class name: the expected text
// never comes from the code under test.
std::string Skeleton(bool bDeclaration, const std::string& strName) {
  const std::string N = strName;
  // The empty last entry is wanted: with its CRLF it gives a blank line between the closing brace
  // and the end marker line.
  const std::vector<std::string> vecDeclaration = {std::string(86, '/'),
                                                   "class " + N,
                                                   " {",
                                                   "  public:           //public members",
                                                   "   " + N + " ();",
                                                   "   virtual ~" + N + " ();",
                                                   "  protected:          //protected members",
                                                   "",
                                                   " };",
                                                   ""};
  const std::vector<std::string> vecImplementation = {std::string(86, '/'),
                                                      "",
                                                      "",
                                                      N + "::" + N + " ()",
                                                      " {",
                                                      "",
                                                      " }",
                                                      "",
                                                      N + "::~" + N + "()",
                                                      " {",
                                                      "",
                                                      " }"};
  std::string s;
  // Both lists have the same type, so the conditional picks one without copying it. The last line
  // gets its CRLF too, which puts the end marker on a line of its own.
  for (const std::string& strLine : bDeclaration ? vecDeclaration : vecImplementation)
    s += strLine + "\r\n";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lpData, size_t nSize) {
  COperationInput in = ParseOperationInput(lpData, nSize);
  const std::string strPath = ScratchDir() + "/t.h";
  const std::string& strOld = in.strRest;
  if (in.bTargetMissing) {
    // The scratch folder outlives a run, so a file from an earlier input has to go before this one
    // can count as missing.
    RemoveFile(strPath);
  } else {
    PutFile(strPath, strOld);
  }
  const CFileState before = ReadState(strPath);
  // The name is passed with its length because it may hold any byte but a line feed, a zero byte
  // included.
  const CString strName(in.strName.data(), static_cast<int>(in.strName.size()));
  const char chLetter = in.bFlag ? 'H' : 'A';

  std::string strExpected;
  bool bExpectOk = true;
  std::string strTail;
  // For a missing target, head and tail stay empty and the section alone is expected. For a target
  // without a begin marker, Head gives the whole text and Tail succeeds with nothing, so the
  // section is expected at the end.
  if (!in.bTargetMissing) {
    strExpected = Head(strOld, in.strName);
    bExpectOk = Tail(strOld, in.strName, &strTail);
  }
  strExpected += "//%%RaRuz:" + in.strName + "%%\r\n" + Skeleton(in.bFlag, in.strName) +
                 "//%%EndRaRuz:" + in.strName + "%%\r\n" + strTail;

  const DWORD dwLive = GlobalTestLiveBlocks();
  ArmHeap(in);
  int nResult;
  {
    // The block ends before the checks, so standard error is back when a failure line has to be
    // printed.
    CQuietStderr quiet;
    COperationResult result;
    nResult = CreateClassInFile(chLetter, strName, CString(strPath.c_str()), CRunContext(), result);
  }
  // A refusal the run never reached would otherwise strike the second create below, which must
  // succeed.
  GlobalTestRefuseNext(0);
  CheckHeapClean(dwLive);
  CheckOutcome("create", nResult, bExpectOk, strExpected, before, strPath, in.nRefuseAt > 0);
  // An empty folder is accepted only after a failed create on a missing target. A leftover second
  // file breaks this check in either case.
  FUZZ_CHECK(
      ScratchEntries() == "t.h" || (nResult == 0 && in.bTargetMissing && ScratchEntries().empty()),
      "left behind: " + ScratchEntries());

  if (nResult == 1) {
    // Running it again gives the same file.
    int nAgain;
    {
      CQuietStderr quiet;
      COperationResult result;
      nAgain =
          CreateClassInFile(chLetter, strName, CString(strPath.c_str()), CRunContext(), result);
    }
    CheckHeapClean(dwLive);
    FUZZ_CHECK(nAgain == 1, "a second create failed");
    // The same strExpected serves again: replacing the section just written must keep the head and
    // tail around it.
    FUZZ_CHECK(ReadState(strPath).strBytes == strExpected,
               "a second create changed the file to " + Escaped(ReadState(strPath).strBytes));
  }
  GlobalTestReset();
  return 0;
}
