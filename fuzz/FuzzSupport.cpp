/*
 * Gives the fuzz targets their input, their expected results and their checks. A target parses the
 * raw bytes, lays out files in the scratch folder and records their state, then works out the
 * expected text with the marker search and region functions. It arms the heap last, runs the
 * operation, and hands the result to the checks, which compare the files and the heap with what
 * was recorded. The scratch folder is shared by the runs of a process, so a layout must also
 * remove what an earlier run left.
 */
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/GlobalHeap.h"
#include "tests/support/Process.h"

namespace fuzzsupport {

// The extern declaration in the header gives this array external linkage; a const at namespace
// scope would otherwise be local to this file.
const char kSeparator[] = "\n@@@\n";

// Call it with standard error restored, or the message is lost. abort() skips the atexit handlers,
// so the scratch folder stays behind after a failure.
void Fail(const char* lpszWhat, const std::string& strDetail) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n  %s\n", lpszWhat, strDetail.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string Escaped(const std::string& strBytes) {
  std::string s;
  // The unsigned type keeps bytes from 0x80 up from being sign-extended and printed with extra
  // digits. The backslash is escaped as well, as \x5c, so that it can't be mistaken for the start
  // of an escape.
  for (unsigned char c : strBytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      s += buf;
    }
  }
  return s;
}

uint8_t CInput::Byte() { return m_nPos < m_nSize ? m_lpData[m_nPos++] : 0; }

uint16_t CInput::Word() {
  // The low byte is read in a statement of its own because the operands of | have no fixed order
  // of evaluation. Bytes 34 12 (hex) give 0x1234.
  uint16_t wLow = Byte();
  return static_cast<uint16_t>(wLow | (Byte() << 8));
}

std::string CInput::Bytes(size_t nCount) {
  // The count is cut to what is left, so m_nPos never passes m_nSize and Rest can simply ask for
  // the full size.
  size_t n = std::min(nCount, m_nSize - std::min(m_nPos, m_nSize));
  std::string s(reinterpret_cast<const char*>(m_lpData) + m_nPos, n);
  m_nPos += n;
  return s;
}

std::string CInput::UpTo(char chStop) {
  std::string s;
  while (m_nPos < m_nSize) {
    char ch = static_cast<char>(m_lpData[m_nPos++]);
    if (ch == chStop) break;
    s += ch;
  }
  return s;
}

std::string CInput::Rest() { return Bytes(m_nSize); }

namespace {

// Folding keeps the length, so a position found in the folded copy is valid in the original. Bytes
// outside A-Z stay as they are, whatever the locale.
std::string Folded(const std::string& s) {
  std::string f(s);
  for (char& ch : f) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return f;
}

}  // namespace

size_t FindMarker(const std::string& strIn, const std::string& strText, size_t nFrom) {
  if (strText.empty()) return std::string::npos;
  const std::string strInF = Folded(strIn);
  const std::string strTextF = Folded(strText);
  const std::string_view in(strInF);
  // A folded hit whose first byte differs in case is skipped and the search goes on one byte
  // later. Looking for "Ab" in "abAB" rejects position 0 and returns 2.
  for (size_t n = nFrom; (n = in.find(strTextF, n)) != std::string::npos; ++n) {
    if (strIn[n] == strText[0]) return n;
  }
  return std::string::npos;
}

std::string BeginText(const std::string& strName) { return "//%%RaRuz:" + strName + "%%"; }

std::string EndText(const std::string& strName) { return "//%%EndRaRuz:" + strName + "%%"; }

std::string Head(const std::string& strText, const std::string& strName) {
  size_t nBegin = FindMarker(strText, BeginText(strName), 0);
  return nBegin == std::string::npos ? strText : strText.substr(0, nBegin);
}

bool Tail(const std::string& strText, const std::string& strName, std::string* pTail) {
  pTail->clear();
  size_t nBegin = FindMarker(strText, BeginText(strName), 0);
  if (nBegin == std::string::npos) return true;
  // Searching from the begin marker ignores end markers in front of it.
  size_t nEnd = FindMarker(strText, EndText(strName), nBegin);
  if (nEnd == std::string::npos) return false;
  // Text between the end marker and its LF belongs to neither the section nor the tail: after an
  // end marker, "zz\nend" leaves the tail "end".
  size_t nLf = strText.find('\n', nEnd);
  if (nLf == std::string::npos) return false;
  *pTail = strText.substr(nLf + 1);
  return true;
}

bool Contents(const std::string& strText, const std::string& strName, std::string* pContents) {
  pContents->clear();
  const std::string strBegin = BeginText(strName), strEnd = EndText(strName);
  size_t nBegin = FindMarker(strText, strBegin, 0);
  while (nBegin != std::string::npos) {
    size_t nLf = strText.find('\n', nBegin);
    if (nLf == std::string::npos) return false;
    // An end marker on the begin marker's own line doesn't count, as the search starts on the next
    // line. A further begin marker before the end marker is taken as plain contents.
    size_t nEnd = FindMarker(strText, strEnd, nLf + 1);
    if (nEnd == std::string::npos) return false;
    pContents->append(strText, nLf + 1, nEnd - (nLf + 1));
    nBegin = FindMarker(strText, strBegin, nEnd);
  }
  // No section of the name is also a success, with empty contents. After a false return, the
  // contents of earlier sections may still be in pContents.
  return true;
}

namespace {

std::string g_strScratch;

void RemoveScratch() {
  if (!g_strScratch.empty()) RemoveTree(g_strScratch);
}

}  // namespace

const std::string& ScratchDir() {
  if (g_strScratch.empty()) {
    // Memory-backed where the system has such a folder.
    std::error_code ec;
    std::string strBase = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "";
    std::string strError;
    g_strScratch = MakeTempFolder("pelmoric-fuzz-", strError, strBase);
    if (g_strScratch.empty()) Fail("mkdtemp", strError);
    // Registered after g_strScratch was constructed, so the handler runs before that string is
    // destroyed.
    std::atexit(RemoveScratch);
  }
  return g_strScratch;
}

void PutFile(const std::string& strPath, const std::string& strBytes) {
  // Binary mode, here and in ReadState, keeps CRLF and lone LF bytes exactly as they are.
  std::FILE* pFile = std::fopen(strPath.c_str(), "wb");
  if (pFile == nullptr) Fail("open for writing", strPath + ": " + std::strerror(errno));
  if (std::fwrite(strBytes.data(), 1, strBytes.size(), pFile) != strBytes.size())
    Fail("write", strPath + ": " + std::strerror(errno));
  std::fclose(pFile);
}

void RemoveFile(const std::string& strPath) { std::remove(strPath.c_str()); }

CFileState ReadState(const std::string& strPath) {
  CFileState state;
  std::FILE* pFile = std::fopen(strPath.c_str(), "rb");
  // A file that can't be opened counts as missing.
  if (pFile == nullptr) return state;
  state.bExists = true;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pFile)) > 0) state.strBytes.append(buf, n);
  std::fclose(pFile);
  return state;
}

std::string ScratchEntries() {
  std::vector<std::string> vecNames;
  std::error_code ec;
  std::filesystem::directory_iterator it(ScratchDir(), ec);
  // No expected list of names equals "?", so an unreadable folder fails the caller's check.
  if (ec) return "?";
  for (; it != std::filesystem::directory_iterator(); it.increment(ec))
    vecNames.push_back(it->path().filename().string());
  // Directory order is unspecified; sorting lets callers compare with a fixed text such as "s.cpp
  // t.cpp".
  std::sort(vecNames.begin(), vecNames.end());
  std::string s;
  for (const std::string& strName : vecNames) s += (s.empty() ? "" : " ") + strName;
  return s;
}

void CheckHeapClean(DWORD dwLiveBefore) {
  FUZZ_CHECK(GlobalTestLiveBlocks() == dwLiveBefore,
             "live blocks " + std::to_string(GlobalTestLiveBlocks()) + ", before " +
                 std::to_string(dwLiveBefore));
  // Handles are small numbers handed out from 1 on; a few hundred cover every run here.
  for (HGLOBAL h = 1; h <= 256; ++h)
    FUZZ_CHECK(GlobalTestLockCount(h) == 0, "block " + std::to_string(h) + " left locked");
}

CQuietStderr::CQuietStderr() {
  const char* lpszVerbose = std::getenv("PELMORIC_FUZZ_VERBOSE");
  // Unset, empty or starting with 0 means silence. On this early return m_fdSaved stays -1, and
  // the destructor passes that on.
  if (lpszVerbose != nullptr && *lpszVerbose != '\0' && *lpszVerbose != '0') return;
  m_fdSaved = SilenceStandardError();
}

CQuietStderr::~CQuietStderr() { RestoreStandardError(m_fdSaved); }

COperationInput ParseOperationInput(const uint8_t* lpData, size_t nSize) {
  CInput input(lpData, nSize);
  COperationInput in;
  // For example, 0x35 sets the move and target-missing flags and, with 3 in the high bits, refuses
  // the third request.
  uint8_t bFlags = input.Byte();
  in.bMoveBlocks = (bFlags & 1) != 0;
  in.bFlag = (bFlags & 2) != 0;
  in.bTargetMissing = (bFlags & 4) != 0;
  in.bSourceMissing = (bFlags & 8) != 0;
  in.nRefuseAt = bFlags >> 4;
  in.strName = input.UpTo('\n');
  in.strRest = input.Rest();
  size_t nSep = in.strRest.find(kSeparator);
  if (nSep == std::string::npos) {
    in.strSource = in.strTarget = in.strRest;
  } else {
    in.strSource = in.strRest.substr(0, nSep);
    in.strTarget = in.strRest.substr(nSep + std::strlen(kSeparator));
  }
  return in;
}

void ArmHeap(const COperationInput& in) {
  GlobalTestReset();
  GlobalTestMoveBlocks(in.bMoveBlocks ? TRUE : FALSE);
  // The second argument is the number of requests let through first: nRefuseAt 3 lets two pass and
  // refuses the next. Arm just before the operation, since counting starts here.
  if (in.nRefuseAt > 0) GlobalTestRefuseNext(1, in.nRefuseAt - 1);
}

void CheckOutcome(const char* lpszOperation, int nResult, bool bExpectOk,
                  const std::string& strExpected, const CFileState& before,
                  const std::string& strTargetPath, bool bRefusalArmed) {
  const std::string strOp = lpszOperation;
  FUZZ_CHECK(nResult == 0 || nResult == 1, strOp + " result " + std::to_string(nResult));
  CFileState after = ReadState(strTargetPath);
  if (nResult == 1) {
    // An armed refusal excuses a failure but never a wrong success: a result of 1 must match the
    // reference either way.
    FUZZ_CHECK(bExpectOk, strOp + " succeeded where the reference fails");
    FUZZ_CHECK(after.bExists, strOp + " succeeded but left no target");
    FUZZ_CHECK(after.strBytes == strExpected, strOp + " wrote\n  " + Escaped(after.strBytes) +
                                                  "\n  expected\n  " + Escaped(strExpected));
  } else {
    FUZZ_CHECK(bRefusalArmed || !bExpectOk, strOp + " failed where the reference succeeds");
    FUZZ_CHECK(after == before, strOp + " failed and changed the target to\n  " +
                                    Escaped(after.strBytes) + "\n  from\n  " +
                                    Escaped(before.strBytes));
  }
}

CCopyFiles LayOutCopyFiles(const COperationInput& in) {
  CCopyFiles files;
  files.bOneFile = in.bFlag;
  files.strSourcePath = ScratchDir() + "/s.cpp";
  files.strTargetPath = files.bOneFile ? files.strSourcePath : ScratchDir() + "/t.cpp";
  files.strSource = files.bOneFile ? in.strRest : in.strSource;
  files.strTarget = files.bOneFile ? in.strRest : in.strTarget;
  // With one file, t.cpp is not written below, and one left by an earlier run would show up in
  // CheckCopyLeftovers.
  RemoveFile(ScratchDir() + "/t.cpp");
  if (in.bSourceMissing) {
    RemoveFile(files.strSourcePath);
  } else {
    PutFile(files.strSourcePath, files.strSource);
  }
  // With one file, bTargetMissing has no effect; bSourceMissing alone decides whether the shared
  // file exists.
  if (!files.bOneFile) {
    if (in.bTargetMissing) {
      RemoveFile(files.strTargetPath);
    } else {
      PutFile(files.strTargetPath, files.strTarget);
    }
  }
  // Both states are read after the layout is finished, so with one file they are equal.
  files.sourceBefore = ReadState(files.strSourcePath);
  files.targetBefore = ReadState(files.strTargetPath);
  return files;
}

void CheckCopyLeftovers(const CCopyFiles& files) {
  // With one file the source is also the target and may change; CheckOutcome covers it.
  if (!files.bOneFile)
    FUZZ_CHECK(ReadState(files.strSourcePath) == files.sourceBefore, "the source changed");
  std::string strEntries;
  if (files.sourceBefore.bExists) strEntries = "s.cpp";
  if (!files.bOneFile && files.targetBefore.bExists)
    strEntries += strEntries.empty() ? "t.cpp" : " t.cpp";
  FUZZ_CHECK(ScratchEntries() == strEntries, "left behind: " + ScratchEntries());
}

}  // namespace fuzzsupport
