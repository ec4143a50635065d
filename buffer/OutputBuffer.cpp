#include "buffer/OutputBuffer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/File.h"

namespace {

// Pieces up to half of this go out through one staging block; larger ones straight from their
// buffers. A section of marker lines costs one write, not one per line, and the contents of
// 100,000 short sections go out in writes of a megabyte: the system's own cost of a write into
// a file grows with the number of writes, and with it the number of pieces it keeps the file's
// pages in.
const DWORD kStageBytes = 1024 * 1024;

// Unlocks again, at the end of a visit, every buffer the visit had to lock.
class CUnlockLater {
 public:
  CUnlockLater() = default;
  CUnlockLater(const CUnlockLater&) = delete;
  CUnlockLater& operator=(const CUnlockLater&) = delete;
  ~CUnlockLater() {
    for (int i = 0; i < m_nCount; ++i) m_apBuffers[i]->Unlock();
  }
  // The buffer's address, locking it when it is not locked yet; null when there is no room to
  // remember one more (never in practice: the texts of an operation are few).
  const char* Lock(CSourceBuffer& buffer) {
    if (buffer.IsLocked()) return static_cast<const char*>(buffer.Lock());
    if (m_nCount == kMax) return nullptr;
    const char* lpBase = static_cast<const char*>(buffer.Lock());
    if (buffer.IsLocked()) m_apBuffers[m_nCount++] = &buffer;
    return lpBase;
  }

 private:
  static const int kMax = 8;
  CSourceBuffer* m_apBuffers[kMax] = {};
  int m_nCount = 0;
};

// A logged piece is two or three numbers of seven bits a byte, the low bits first and the
// high bit set on every byte but a number's last:
//   a piece of the same source as the one before:  zigzag(dwFrom - that one's dwTo) << 1, length
//   a piece of another source:                     source << 1 | 1, dwFrom, length
// A number of up to 35 bits takes five bytes at most.
const size_t kMaxRecord = 3 * 5;
// Blocks of the log double from the first size to the last, which stays under the size the C
// library maps by itself: what one output gives back, the next one takes again.
const size_t kFirstLogBlock = 256;
const size_t kLastLogBlock = 64 * 1024;

inline unsigned char* PutNumber(unsigned char* p, unsigned long long qw) {
  // The numbers of short sections take one or two bytes.
  if (qw < 0x80) {
    *p = static_cast<unsigned char>(qw);
    return p + 1;
  }
  if (qw < 0x4000) {
    p[0] = static_cast<unsigned char>((qw & 0x7F) | 0x80);
    p[1] = static_cast<unsigned char>(qw >> 7);
    return p + 2;
  }
  while (qw >= 0x80) {
    *p++ = static_cast<unsigned char>((qw & 0x7F) | 0x80);
    qw >>= 7;
  }
  *p++ = static_cast<unsigned char>(qw);
  return p;
}

const unsigned char* GetNumber(const unsigned char* p, unsigned long long* pqw) {
  unsigned long long qw = 0;
  int nShift = 0;
  while (*p & 0x80) {
    qw |= static_cast<unsigned long long>(*p++ & 0x7F) << nShift;
    nShift += 7;
  }
  *pqw = qw | static_cast<unsigned long long>(*p++) << nShift;
  return p;
}

}  // namespace

BOOL COutputBuffer::Free() {
  m_vecLog.clear();
  m_vecLog.shrink_to_fit();
  m_nLastSource = kNoSource;
  m_pNextSource = nullptr;
  m_dwLastTo = 0;
  m_vecSources.clear();
  m_vecSourceEnds.clear();
  m_qwLogged = 0;
  m_dwOwnMark = 0;
  return CSourceBuffer::Free();
}

inline void COutputBuffer::LogNextOfSource(DWORD dwFrom, DWORD dwTo) {
  CLogBlock& block = m_vecLog.back();
  unsigned char* p = block.pBytes.get() + block.nUsed;
  const long long llDelta = static_cast<long long>(dwFrom) - m_dwLastTo;
  const unsigned long long qwZigzag =
      (static_cast<unsigned long long>(llDelta) << 1) ^ (llDelta < 0 ? ~0ull : 0ull);
  p = PutNumber(p, qwZigzag << 1);
  p = PutNumber(p, dwTo - dwFrom);
  block.nUsed = static_cast<size_t>(p - block.pBytes.get());
  m_qwLogged += dwTo - dwFrom;
  m_dwLastTo = dwTo;
  if (m_nLastSource != 0) {
    DWORD& dwEnd = m_vecSourceEnds[m_nLastSource - 1];
    if (dwTo > dwEnd) dwEnd = dwTo;
  }
}

void COutputBuffer::LogPiece(const CPiece& piece) {
  if (m_vecLog.empty() || m_vecLog.back().nSize - m_vecLog.back().nUsed < kMaxRecord) {
    const size_t nSize =
        m_vecLog.empty() ? kFirstLogBlock : std::min(m_vecLog.back().nSize * 2, kLastLogBlock);
    CLogBlock block;
    block.pBytes.reset(new unsigned char[nSize]);
    block.nSize = nSize;
    block.nUsed = 0;
    m_vecLog.push_back(std::move(block));
  }
  size_t nSource = 0;
  if (piece.pSource != nullptr) {
    nSource = m_vecSources.size();
    while (nSource != 0 && m_vecSources[nSource - 1] != piece.pSource) --nSource;
    if (nSource == 0) {
      m_vecSourceEnds.reserve(m_vecSources.size() + 1);
      m_vecSources.push_back(piece.pSource);
      m_vecSourceEnds.push_back(0);
      nSource = m_vecSources.size();
    }
    DWORD& dwEnd = m_vecSourceEnds[nSource - 1];
    if (piece.dwTo > dwEnd) dwEnd = piece.dwTo;
  }
  // Nothing throws from here on.
  if (nSource == m_nLastSource) {
    LogNextOfSource(piece.dwFrom, piece.dwTo);
    return;
  }
  CLogBlock& block = m_vecLog.back();
  unsigned char* p = block.pBytes.get() + block.nUsed;
  p = PutNumber(p, static_cast<unsigned long long>(nSource) << 1 | 1);
  p = PutNumber(p, piece.dwFrom);
  p = PutNumber(p, piece.dwTo - piece.dwFrom);
  block.nUsed = static_cast<size_t>(p - block.pBytes.get());
  m_qwLogged += piece.dwTo - piece.dwFrom;
  m_nLastSource = nSource;
  m_pNextSource = piece.pSource;
  m_dwLastTo = piece.dwTo;
}

COutputBuffer::CLogEnd COutputBuffer::LogEnd() const {
  return {m_vecLog.size(), m_vecLog.empty() ? 0 : m_vecLog.back().nUsed, m_nLastSource, m_dwLastTo,
          m_qwLogged};
}

void COutputBuffer::CutLogTo(const CLogEnd& end) {
  m_vecLog.resize(end.nBlocks);
  if (!m_vecLog.empty()) m_vecLog.back().nUsed = end.nLastUsed;
  m_nLastSource = end.nLastSource;
  m_pNextSource =
      end.nLastSource - 1 < m_vecSources.size() ? m_vecSources[end.nLastSource - 1] : nullptr;
  m_dwLastTo = end.dwLastTo;
  m_qwLogged = end.qwLogged;
}

template <class F>
bool COutputBuffer::ForEachLogged(F&& fn) const {
  size_t nSource = kNoSource;
  DWORD dwLastTo = 0;
  for (const CLogBlock& block : m_vecLog) {
    const unsigned char* p = block.pBytes.get();
    const unsigned char* pEnd = p + block.nUsed;
    while (p < pEnd) {
      unsigned long long qwHead = 0, qwFrom = 0, qwLength = 0;
      p = GetNumber(p, &qwHead);
      if (qwHead & 1) {
        nSource = static_cast<size_t>(qwHead >> 1);
        p = GetNumber(p, &qwFrom);
      } else {
        const unsigned long long qwZigzag = qwHead >> 1;
        const long long llDelta =
            static_cast<long long>(qwZigzag >> 1) ^ -static_cast<long long>(qwZigzag & 1);
        qwFrom = static_cast<unsigned long long>(static_cast<long long>(dwLastTo) + llDelta);
      }
      p = GetNumber(p, &qwLength);
      const CPiece piece = {nSource == 0 ? nullptr : m_vecSources[nSource - 1],
                            static_cast<DWORD>(qwFrom), static_cast<DWORD>(qwFrom + qwLength)};
      dwLastTo = piece.dwTo;
      if (!fn(piece)) return false;
    }
  }
  return true;
}

inline BOOL COutputBuffer::KeepOne(CSourceBuffer& source, DWORD dwFrom, DWORD dwTo) {
  // The usual step of a walk over many sections: one more range of the buffer the last one
  // came from, nothing written in between, and room for it in the log's block.
  if (&source == m_pNextSource && GetOffset() <= m_dwOwnMark &&
      m_vecLog.back().nSize - m_vecLog.back().nUsed >= kMaxRecord) {
    if (dwTo > dwFrom) LogNextOfSource(dwFrom, dwTo);
    return TRUE;
  }
  return KeepRangeLogged(source, dwFrom, dwTo);
}

BOOL COutputBuffer::KeepRange(CSourceBuffer& source, DWORD dwFrom, DWORD dwTo) {
  return KeepOne(source, dwFrom, dwTo);
}

size_t COutputBuffer::KeepRanges(CSourceBuffer& source, const DWORD* pdwBounds, size_t nRanges) {
  size_t i = 0;
  while (i < nRanges) {
    if (!KeepOne(source, pdwBounds[2 * i], pdwBounds[2 * i + 1])) return i;
    ++i;
    // The ranges that follow, of the same source with nothing written in between, are logged
    // as LogNextOfSource logs each, as long as the last block has room: its state is kept in
    // locals meanwhile.
    if (&source != m_pNextSource || GetOffset() > m_dwOwnMark) continue;
    CLogBlock& block = m_vecLog.back();
    unsigned char* p = block.pBytes.get() + block.nUsed;
    unsigned char* const pLast = block.pBytes.get() + block.nSize - kMaxRecord;
    DWORD dwLastTo = m_dwLastTo, dwFurthest = 0;
    unsigned long long qwLogged = 0;
    for (; i < nRanges && p <= pLast; ++i) {
      const DWORD dwFrom = pdwBounds[2 * i], dwTo = pdwBounds[2 * i + 1];
      if (dwTo <= dwFrom) continue;
      const long long llDelta = static_cast<long long>(dwFrom) - dwLastTo;
      const unsigned long long qwZigzag =
          (static_cast<unsigned long long>(llDelta) << 1) ^ (llDelta < 0 ? ~0ull : 0ull);
      p = PutNumber(p, qwZigzag << 1);
      p = PutNumber(p, dwTo - dwFrom);
      qwLogged += dwTo - dwFrom;
      dwLastTo = dwTo;
      if (dwTo > dwFurthest) dwFurthest = dwTo;
    }
    block.nUsed = static_cast<size_t>(p - block.pBytes.get());
    m_qwLogged += qwLogged;
    m_dwLastTo = dwLastTo;
    if (m_nLastSource != 0 && m_nLastSource != kNoSource) {
      DWORD& dwEnd = m_vecSourceEnds[m_nLastSource - 1];
      if (dwFurthest > dwEnd) dwEnd = dwFurthest;
    }
  }
  return nRanges;
}

// Kept out of KeepRange, so that its usual step does not pay for the set-up of this one.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
BOOL COutputBuffer::KeepRangeLogged(CSourceBuffer& source, DWORD dwFrom, DWORD dwTo) {
  const CLogEnd end = LogEnd();
  try {
    // What was written at the cursor since the last kept range stands in front of this one.
    if (GetOffset() > m_dwOwnMark) LogPiece({nullptr, m_dwOwnMark, GetOffset()});
    if (dwTo > dwFrom) LogPiece({&source, dwFrom, dwTo});
  } catch (const std::bad_alloc&) {
    CutLogTo(end);
    return FALSE;
  }
  if (GetOffset() > m_dwOwnMark) m_dwOwnMark = GetOffset();
  return TRUE;
}

template <class F>
bool COutputBuffer::VisitPieces(F&& fn, bool bGiveBack) {
  CUnlockLater unlock;
  // Pieces mostly follow others of the same buffer: its address is taken once for all of them.
  const CSourceBuffer* pLast = nullptr;
  const char* lpLastBase = nullptr;
  auto visit = [&](const CPiece& piece) {
    CSourceBuffer& buffer = piece.pSource != nullptr ? *piece.pSource : *this;
    // Own bytes past the block (one cut shorter since) are not part of the text.
    DWORD dwTo = piece.dwTo < buffer.GetSize() ? piece.dwTo : buffer.GetSize();
    if (dwTo <= piece.dwFrom) return true;
    if (&buffer != pLast) {
      lpLastBase = unlock.Lock(buffer);
      if (lpLastBase == nullptr) return false;
      pLast = &buffer;
    }
    if (!bGiveBack || piece.pSource == nullptr)
      return fn(lpLastBase + piece.dwFrom, dwTo - piece.dwFrom);
    // Steps end on the buffer's megabytes, so that whole pages are given back.
    for (DWORD dwAt = piece.dwFrom; dwAt < dwTo;) {
      const DWORD dwStepEnd =
          dwTo - dwAt > kStageBytes ? (dwAt / kStageBytes + 1) * kStageBytes : dwTo;
      if (!fn(lpLastBase + dwAt, dwStepEnd - dwAt)) return false;
      buffer.ReleaseMemory(dwAt, dwStepEnd - dwAt);
      dwAt = dwStepEnd;
    }
    return true;
  };
  if (!ForEachLogged(visit)) return false;
  return visit(CPiece{nullptr, m_dwOwnMark, GetSize()});
}

unsigned long long COutputBuffer::GetTextLength() const {
  const unsigned long long qwOwnTail = GetSize() > m_dwOwnMark ? GetSize() - m_dwOwnMark : 0;
  // Unless a buffer was cut shorter than a piece kept of it, the pieces count whole.
  BOOL bWhole = GetSize() >= m_dwOwnMark;
  for (size_t i = 0; bWhole && i < m_vecSources.size(); ++i)
    bWhole = m_vecSources[i]->GetSize() >= m_vecSourceEnds[i];
  if (bWhole) return m_qwLogged + qwOwnTail;
  unsigned long long qwLength = 0;
  ForEachLogged([&](const CPiece& piece) {
    const CSourceBuffer& buffer =
        piece.pSource != nullptr ? *piece.pSource : static_cast<const CSourceBuffer&>(*this);
    DWORD dwTo = piece.dwTo < buffer.GetSize() ? piece.dwTo : buffer.GetSize();
    if (dwTo > piece.dwFrom) qwLength += dwTo - piece.dwFrom;
    return true;
  });
  return qwLength + qwOwnTail;
}

BOOL COutputBuffer::SameText(CSourceBuffer& text) {
  if (GetTextLength() != text.GetSize()) return FALSE;
  if (text.GetSize() == 0) return TRUE;
  CUnlockLater unlock;
  const char* lpText = unlock.Lock(text);
  if (lpText == nullptr) return FALSE;
  DWORD dwPos = 0;
  // A range kept from the text in its own place is the text there: nothing to compare.
  return VisitPieces([&](const char* lpBytes, DWORD dwCount) {
    const char* lpOld = lpText + dwPos;
    dwPos += dwCount;
    return lpBytes == lpOld || std::memcmp(lpBytes, lpOld, dwCount) == 0;
  });
}

void COutputBuffer::AppendTextTo(std::string& strText) {
  strText.reserve(strText.size() + static_cast<size_t>(GetTextLength()));
  VisitPieces([&](const char* lpBytes, DWORD dwCount) {
    strText.append(lpBytes, dwCount);
    return true;
  });
}

BOOL COutputBuffer::VisitText(const std::function<bool(const char*, DWORD)>& fn) {
  return VisitPieces(fn) ? TRUE : FALSE;
}

BOOL COutputBuffer::VisitTextGivingBack(const std::function<bool(const char*, DWORD)>& fn) {
  return VisitPieces(fn, true) ? TRUE : FALSE;
}

BOOL COutputBuffer::RangesIntact() const {
  for (const CSourceBuffer* pSource : m_vecSources)
    if (!pSource->IsIntact()) return FALSE;
  return TRUE;
}

void COutputBuffer::SaveTextToFile(LPCSTR lpszPath, const CSourceBuffer* pAlsoRead) {
  CStdioFile file(lpszPath, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
  // Without memory for the staging block every piece goes out by itself. A short text needs
  // no more than its own length.
  const unsigned long long qwLength = GetTextLength();
  const DWORD dwStage = qwLength < kStageBytes ? static_cast<DWORD>(qwLength) + 1 : kStageBytes;
  std::unique_ptr<char[]> pStage(new (std::nothrow) char[dwStage]);
  DWORD dwStaged = 0;
  auto flush = [&] {
    if (dwStaged != 0) file.WriteHuge(pStage.get(), dwStaged);
    dwStaged = 0;
  };
  VisitPieces([&](const char* lpBytes, DWORD dwCount) {
    if (pStage == nullptr || dwCount > kStageBytes / 2) {
      flush();
      file.WriteHuge(lpBytes, dwCount);
      return true;
    }
    if (dwStaged + dwCount > dwStage) flush();
    std::memcpy(pStage.get() + dwStaged, lpBytes, dwCount);
    dwStaged += dwCount;
    return true;
  });
  flush();
  if (!RangesIntact() || (pAlsoRead != nullptr && !pAlsoRead->IsIntact()))
    throw CFileException(CFileException::sharingViolation, -1, lpszPath);
  file.Close();
}
