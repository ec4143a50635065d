// Helpers shared by the fuzz targets: reading an input front to back, the plain reference
// search and regions (std::string code written apart from the buffer code it checks), the
// scratch folder of a process, and the checks made after every operation.
//
// A broken invariant ends the process with abort(), after one line on standard error that
// says which: libFuzzer keeps the input as a crash, and the replay run fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace fuzzsupport {

[[noreturn]] void Fail(const char* lpszWhat, const std::string& strDetail);

#define FUZZ_CHECK(cond, detail)                     \
  do {                                               \
    if (!(cond)) ::fuzzsupport::Fail(#cond, detail); \
  } while (0)

// Shows a byte string with everything but printable ASCII escaped, for failure lines.
std::string Escaped(const std::string& strBytes);

// Reads an input front to back; past its end every read gives zeros or nothing.
class CInput {
 public:
  CInput(const uint8_t* lpData, size_t nSize) : m_lpData(lpData), m_nSize(nSize) {}
  bool AtEnd() const { return m_nPos >= m_nSize; }
  uint8_t Byte();
  uint16_t Word();
  // Up to nCount bytes.
  std::string Bytes(size_t nCount);
  // The bytes up to the first chStop (which is consumed, not returned), or to the end.
  std::string UpTo(char chStop);
  std::string Rest();

 private:
  const uint8_t* m_lpData;
  size_t m_nSize;
  size_t m_nPos = 0;
};

// The first position at or after nFrom where strText stands in strIn, comparing the first byte
// exactly and the rest with A-Z taken as a-z; npos when there is none or strText is empty.
size_t FindMarker(const std::string& strIn, const std::string& strText, size_t nFrom);

std::string BeginText(const std::string& strName);  // "//%%RaRuz:" + N + "%%"
std::string EndText(const std::string& strName);    // "//%%EndRaRuz:" + N + "%%"

// The regions of strText for the name strName:
//   head: up to the first begin marker of the name (all of it without one);
//   tail: after the LF that ends the first end marker line behind that begin marker; empty
//         without a begin marker. false when there is no such end marker, or it has no LF
//         after it.
//   contents: of every section of the name in file order, each from the byte after the LF
//         ending its begin marker line to the next end marker of the name. false when a begin
//         marker has no LF or no end marker after it.
std::string Head(const std::string& strText, const std::string& strName);
bool Tail(const std::string& strText, const std::string& strName, std::string* pTail);
bool Contents(const std::string& strText, const std::string& strName, std::string* pContents);

// A folder private to this process, made on first use (under /dev/shm when there is one, so
// that saving costs no disk) and removed at exit.
const std::string& ScratchDir();
// Writes the whole file (creating or truncating it) or removes it.
void PutFile(const std::string& strPath, const std::string& strBytes);
void RemoveFile(const std::string& strPath);

struct CFileState {
  bool bExists = false;
  std::string strBytes;
  bool operator==(const CFileState& o) const {
    return bExists == o.bExists && strBytes == o.strBytes;
  }
};
CFileState ReadState(const std::string& strPath);

// The names in the scratch folder, sorted and joined with blanks.
std::string ScratchEntries();

// No block of the heap is left locked, and as many are held as before the operation.
void CheckHeapClean(DWORD dwLiveBefore);

// While it lives, standard error goes to /dev/null, so that the operations' message boxes do
// not flood the fuzzer's log; PELMORIC_FUZZ_VERBOSE=1 keeps it.
class CQuietStderr {
 public:
  CQuietStderr();
  ~CQuietStderr();
  CQuietStderr(const CQuietStderr&) = delete;
  CQuietStderr& operator=(const CQuietStderr&) = delete;

 private:
  int m_fdSaved = -1;
};

// The input of the operation targets:
//   byte 0   flags: 1 blocks move on every unlock; 2 letter H for create, one file as source
//            and target for the copies; 4 the target does not exist; 8 the source does not
//            exist; the high four bits n > 0 refuse the n-th heap request of the operation;
//   then     the class name, up to the first line feed;
//   then     the source text, up to the first kSeparator, and the target text after it (no
//            separator: both are the rest). The create target takes the whole rest.
struct COperationInput {
  bool bMoveBlocks = false;
  bool bFlag = false;
  bool bTargetMissing = false;
  bool bSourceMissing = false;
  int nRefuseAt = 0;
  std::string strName;
  std::string strRest;
  std::string strSource;
  std::string strTarget;
};
extern const char kSeparator[];  // "\n@@@\n"
COperationInput ParseOperationInput(const uint8_t* lpData, size_t nSize);

// Sets up the heap for one run: moving blocks as asked, and the refusal armed when asked.
void ArmHeap(const COperationInput& in);

// The two files of a copy operation laid out in the scratch folder as the input says: s.cpp
// and t.cpp, or s.cpp alone as source and target, each written or removed.
struct CCopyFiles {
  bool bOneFile = false;
  std::string strSourcePath;
  std::string strTargetPath;
  std::string strSource;  // the texts as written (meaningless for a missing file)
  std::string strTarget;
  CFileState sourceBefore;
  CFileState targetBefore;
};
CCopyFiles LayOutCopyFiles(const COperationInput& in);
// After a copy: the source is unchanged and the scratch folder holds just the files laid out.
void CheckCopyLeftovers(const CCopyFiles& files);

// The checks every operation run ends with. bExpectOk and strExpected are what the reference
// gives without refusals; before is the target as it was.
void CheckOutcome(const char* lpszOperation, int nResult, bool bExpectOk,
                  const std::string& strExpected, const CFileState& before,
                  const std::string& strTargetPath, bool bRefusalArmed);

}  // namespace fuzzsupport
