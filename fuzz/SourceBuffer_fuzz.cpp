// Two CSourceBuffers driven by a program read from the input, each next to a plain model (a
// std::string, a lock flag and an offset). After every step the buffer's result, size, lock
// state, cursor fields and bytes must be the model's. Blocks move on every unlock when the
// first byte is odd, so an address kept across an unlock or a reallocation reaches freed
// memory. Growth that the buffer leaves unwritten is taken over into the model as it is.
//
// Input: flags byte, two initial texts (a length byte, then the bytes), then steps, each an
// opcode byte and its arguments.
#include <cstddef>
#include <cstdint>
#include <string>

#include "buffer/SourceBuffer.h"
#include "fuzz/FuzzSupport.h"
#include "platform/GlobalHeap.h"

using namespace fuzzsupport;

namespace {

struct CModel {
  bool bHasBlock = false;
  bool bLocked = false;
  std::string strText;
  DWORD dwOffset = 0;
};

CString ToCString(const std::string& s) { return CString(s.data(), static_cast<int>(s.size())); }

// The buffer's bytes, read without changing its state (an unlocked buffer is locked and
// unlocked again, which leaves its cursor fields zero as they were).
std::string Bytes(CSourceBuffer& buf) {
  if (buf.GetHandle() == 0) return std::string();
  if (buf.IsLocked()) return std::string(static_cast<const char*>(buf.Lock()), buf.GetSize());
  const char* lp = static_cast<const char*>(buf.Lock());
  std::string s(lp, buf.GetSize());
  buf.Unlock();
  return s;
}

// Bytes that a growth left unwritten in the buffer are taken over as they are.
void GrowModel(CModel& m, DWORD dwNewSize, const std::string& strActual) {
  if (dwNewSize > m.strText.size()) {
    size_t nOld = m.strText.size();
    m.strText += strActual.size() >= dwNewSize ? strActual.substr(nOld, dwNewSize - nOld)
                                               : std::string(dwNewSize - nOld, '?');
  } else {
    m.strText.resize(dwNewSize);
  }
}

void Compare(CSourceBuffer& buf, const CModel& m, const std::string& strActual, int nStep) {
  const std::string strAt = "step " + std::to_string(nStep);
  FUZZ_CHECK((buf.GetHandle() != 0) == m.bHasBlock, strAt);
  FUZZ_CHECK(buf.GetSize() == m.strText.size(), strAt + ": size " + std::to_string(buf.GetSize()) +
                                                    ", model " + std::to_string(m.strText.size()));
  FUZZ_CHECK((buf.IsLocked() != FALSE) == m.bLocked, strAt);
  FUZZ_CHECK(buf.GetOffset() == m.dwOffset, strAt + ": offset " + std::to_string(buf.GetOffset()) +
                                                ", model " + std::to_string(m.dwOffset));
  if (m.bLocked) {
    LPSTR lpBase = static_cast<LPSTR>(buf.Lock());
    FUZZ_CHECK(buf.GetCurrent() == lpBase + buf.GetOffset(), strAt + ": cursor address");
    FUZZ_CHECK(GlobalTestLockCount(buf.GetHandle()) == 1, strAt + ": heap lock count");
  } else {
    FUZZ_CHECK(buf.GetCurrent() == nullptr, strAt + ": cursor address while unlocked");
    FUZZ_CHECK(GlobalTestLockCount(buf.GetHandle()) == 0, strAt + ": heap lock count");
  }
  FUZZ_CHECK(strActual == m.strText,
             strAt + ": bytes\n  " + Escaped(strActual) + "\n  model\n  " + Escaped(m.strText));
}

// A text to search for: raw bytes, or a piece of the model's text with the case of some
// letters flipped, so that searches also hit.
std::string Pattern(CInput& input, const CModel& m) {
  uint8_t bHow = input.Byte();
  size_t nLen = bHow & 0x1F;
  if ((bHow & 0x80) == 0 || m.strText.empty()) return input.Bytes(nLen);
  size_t nFrom = input.Word() % m.strText.size();
  std::string s = m.strText.substr(nFrom, nLen);
  uint16_t wFlip = input.Word();
  for (size_t i = 0; i < s.size() && i < 16; ++i) {
    char& ch = s[i];
    if ((wFlip >> i & 1) && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')))
      ch = static_cast<char>(ch ^ 0x20);
  }
  return s;
}

// What FindText must do on the model (the cursor after a miss stands past the last start).
bool ModelFindText(CModel& m, const std::string& strPat) {
  size_t nSize = m.strText.size(), nLen = strPat.size();
  if (nLen == 0 || nLen > nSize) return false;
  size_t nLast = nSize - nLen;
  if (m.dwOffset > nLast) return false;
  size_t nHit = FindMarker(m.strText, strPat, m.dwOffset);
  m.dwOffset = static_cast<DWORD>(nHit == std::string::npos ? nLast + 1 : nHit);
  return nHit != std::string::npos;
}

bool ModelFindPair(CModel& m, const std::string& strPair) {
  size_t nSize = m.strText.size();
  if (nSize < 2 || m.dwOffset >= nSize - 1) return false;
  size_t nHit = m.strText.find(strPair, m.dwOffset);
  m.dwOffset = static_cast<DWORD>(nHit == std::string::npos ? nSize - 1 : nHit);
  return nHit != std::string::npos;
}

bool ModelFindPairBackward(CModel& m, const std::string& strPair) {
  size_t nSize = m.strText.size();
  if (nSize < 2 || m.dwOffset == 0) return false;
  // The byte at the cursor is the pair's second byte; at the very end the last byte is.
  size_t nSecond = m.dwOffset >= nSize ? nSize - 1 : m.dwOffset;
  size_t nHit = m.strText.rfind(strPair, nSecond - 1);
  m.dwOffset = static_cast<DWORD>(nHit == std::string::npos ? 0 : nHit);
  return nHit != std::string::npos;
}

// Reserve on the model: TRUE unless the growth it needs is refused.
bool ModelReserve(CModel& m, DWORD nBytes, bool bRefuse, const std::string& strActual) {
  unsigned long long qwEnd = static_cast<unsigned long long>(m.dwOffset) + nBytes;
  if (qwEnd <= m.strText.size()) return true;
  if (bRefuse) return false;
  m.bHasBlock = true;
  GrowModel(m, static_cast<DWORD>(qwEnd), strActual);
  return true;
}

enum EStep {
  kLock,
  kUnlock,
  kSeek,
  kRewind,
  kFree,
  kAllocate,
  kReserve,
  kAppendText,
  kFindText,
  kFindPair,
  kFindLineEnd,
  kFindPairBackward,
  kCopyRange,
  kRefuseNext,
  kStepCount
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lpData, size_t nSize) {
  CInput input(lpData, nSize);
  GlobalTestReset();
  GlobalTestMoveBlocks((input.Byte() & 1) ? TRUE : FALSE);
  const DWORD dwLive = GlobalTestLiveBlocks();
  {
    CSourceBuffer buffers[2];
    CModel models[2];
    for (int i = 0; i < 2; ++i) {
      std::string strText = input.Bytes(input.Byte());
      FUZZ_CHECK(buffers[i].Allocate(static_cast<DWORD>(strText.size())), "first allocation");
      buffers[i].Lock();
      FUZZ_CHECK(buffers[i].AppendText(ToCString(strText)), "first text");
      buffers[i].Unlock();
      models[i].bHasBlock = true;
      models[i].strText = strText;
    }

    bool bRefuse = false;
    for (int nStep = 0; !input.AtEnd() && nStep < 512; ++nStep) {
      uint8_t bOp = input.Byte();
      const int nWhich = (bOp >> 7) & 1;
      CSourceBuffer& buf = buffers[nWhich];
      CModel& m = models[nWhich];
      const bool bRefuseNow = bRefuse;
      bRefuse = false;
      if (bRefuseNow) GlobalTestRefuseNext(1);
      // Each step runs on the buffer first; the model then follows, taking over what the
      // buffer's growth left unwritten.
      switch ((bOp & 0x7F) % kStepCount) {
        case kLock: {
          LPVOID lp = buf.Lock();
          if (!m.bLocked && m.bHasBlock) {
            m.bLocked = true;
            m.dwOffset = 0;
          }
          FUZZ_CHECK((lp != nullptr) == m.bHasBlock, "Lock address");
          break;
        }
        case kUnlock: {
          BOOL b = buf.Unlock();
          FUZZ_CHECK((b != FALSE) == m.bLocked, "Unlock result");
          m.bLocked = false;
          m.dwOffset = 0;
          break;
        }
        case kSeek: {
          DWORD dwTo = input.Word() % (m.strText.size() + 1);
          BOOL b = buf.Seek(dwTo);
          FUZZ_CHECK((b != FALSE) == m.bLocked, "Seek result");
          if (m.bLocked) m.dwOffset = dwTo;
          break;
        }
        case kRewind:
          buf.Rewind();
          m.dwOffset = 0;
          break;
        case kFree:
          FUZZ_CHECK(buf.Free() == TRUE, "Free result");
          m = CModel();
          break;
        case kAllocate: {
          // Never below the cursor: callers keep the cursor within the text.
          DWORD dwBytes = m.dwOffset + input.Word() % (m.strText.size() - m.dwOffset + 65);
          BOOL b = buf.Allocate(dwBytes);
          std::string strActual = Bytes(buf);
          FUZZ_CHECK((b != FALSE) == !bRefuseNow, "Allocate result");
          if (bRefuseNow) {
            m.bLocked = false;
            m.dwOffset = 0;
          } else {
            m.bHasBlock = true;
            GrowModel(m, dwBytes, strActual);
          }
          break;
        }
        case kReserve: {
          DWORD dwBytes = input.Word() % 300;
          BOOL b = buf.Reserve(dwBytes);
          bool bModel = ModelReserve(m, dwBytes, bRefuseNow, Bytes(buf));
          FUZZ_CHECK((b != FALSE) == bModel, "Reserve result");
          break;
        }
        case kAppendText: {
          std::string strText = input.Bytes(input.Byte() % 64);
          BOOL b = buf.AppendText(ToCString(strText));
          bool bModel = ModelReserve(m, static_cast<DWORD>(strText.size()), bRefuseNow, Bytes(buf));
          if (bModel && m.bLocked) {
            m.strText.replace(m.dwOffset, strText.size(), strText);
            m.dwOffset += static_cast<DWORD>(strText.size());
          } else {
            bModel = false;
          }
          FUZZ_CHECK((b != FALSE) == bModel, "AppendText result");
          break;
        }
        case kFindText: {
          std::string strPat = Pattern(input, m);
          if (!m.bLocked) break;
          BOOL b = buf.FindText(ToCString(strPat));
          FUZZ_CHECK((b != FALSE) == ModelFindText(m, strPat),
                     "FindText result for " + Escaped(strPat));
          break;
        }
        case kFindPair:
        case kFindLineEnd:
        case kFindPairBackward: {
          const EStep eStep = static_cast<EStep>((bOp & 0x7F) % kStepCount);
          std::string strPair = eStep == kFindLineEnd ? std::string("\r\n") : Pattern(input, m);
          strPair.resize(2, '\n');
          if (!m.bLocked) break;
          BOOL b = eStep == kFindLineEnd ? buf.FindLineEnd()
                   : eStep == kFindPair  ? buf.FindPair(strPair.data())
                                         : buf.FindPairBackward(strPair.data());
          bool bModel = eStep == kFindPairBackward ? ModelFindPairBackward(m, strPair)
                                                   : ModelFindPair(m, strPair);
          FUZZ_CHECK((b != FALSE) == bModel, "pair search result for " + Escaped(strPair));
          break;
        }
        case kCopyRange: {
          uint8_t bHow = input.Byte();
          const bool bSelf = (bHow & 4) != 0;
          CSourceBuffer& dest = bSelf ? buf : buffers[1 - nWhich];
          CModel& d = bSelf ? m : models[1 - nWhich];
          DWORD dwSize = static_cast<DWORD>(m.strText.size());
          DWORD dwFrom = input.Word() % (dwSize + 1);
          DWORD dwTo = dwFrom + input.Word() % (dwSize - dwFrom + 1);
          if (bHow & 1) dwTo = 0xFFFFFFFF;
          if (bHow & 2) std::swap(dwFrom, dwTo);  // out of order, or beyond the text
          if (!m.bLocked) break;
          BOOL b = buf.CopyRange(dest, dwFrom, dwTo);
          DWORD dwEnd = dwTo == 0xFFFFFFFF ? dwSize : dwTo;
          bool bModel = !bSelf && dwFrom <= dwEnd && dwEnd <= dwSize;
          if (bModel) {
            const DWORD dwCount = dwEnd - dwFrom;
            bModel = ModelReserve(d, dwCount, bRefuseNow, Bytes(dest));
            if (bModel) {
              if (d.bHasBlock) d.strText.replace(d.dwOffset, dwCount, m.strText, dwFrom, dwCount);
              if (d.bLocked) d.dwOffset += dwCount;
              m.dwOffset = dwEnd;
            }
          }
          FUZZ_CHECK((b != FALSE) == bModel, "CopyRange result");
          Compare(dest, d, Bytes(dest), nStep);
          break;
        }
        case kRefuseNext:
          bRefuse = true;
          break;
      }
      GlobalTestRefuseNext(0);
      Compare(buf, m, Bytes(buf), nStep);
    }
  }
  CheckHeapClean(dwLive);
  GlobalTestReset();
  return 0;
}
