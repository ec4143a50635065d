#include "buffer/OutputBuffer.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/File.h"

namespace {

// Pieces up to half of this go out through one staging block; larger ones straight from their
// buffers. A section of marker lines costs one write, not one per line.
const DWORD kStageBytes = 64 * 1024;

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

}  // namespace

BOOL COutputBuffer::Free() {
  m_vecPieces.clear();
  m_vecPieces.shrink_to_fit();
  m_vecSources.clear();
  m_dwOwnMark = 0;
  return CSourceBuffer::Free();
}

BOOL COutputBuffer::KeepRange(CSourceBuffer& source, DWORD dwFrom, DWORD dwTo) {
  const size_t nPieces = m_vecPieces.size();
  try {
    // What was written at the cursor since the last kept range stands in front of this one.
    if (GetOffset() > m_dwOwnMark) m_vecPieces.push_back({nullptr, m_dwOwnMark, GetOffset()});
    if (dwTo > dwFrom) m_vecPieces.push_back({&source, dwFrom, dwTo});
    if (m_vecSources.empty() || m_vecSources.back() != &source) {
      bool bKnown = false;
      for (CSourceBuffer* pSource : m_vecSources) bKnown = bKnown || pSource == &source;
      if (!bKnown) m_vecSources.push_back(&source);
    }
  } catch (const std::bad_alloc&) {
    m_vecPieces.resize(nPieces);
    return FALSE;
  }
  if (GetOffset() > m_dwOwnMark) m_dwOwnMark = GetOffset();
  return TRUE;
}

template <class F>
bool COutputBuffer::VisitPieces(F&& fn) {
  CUnlockLater unlock;
  auto visit = [&](const CPiece& piece) {
    CSourceBuffer& buffer = piece.pSource != nullptr ? *piece.pSource : *this;
    // Own bytes past the block (one cut shorter since) are not part of the text.
    DWORD dwTo = piece.dwTo < buffer.GetSize() ? piece.dwTo : buffer.GetSize();
    if (dwTo <= piece.dwFrom) return true;
    const char* lpBase = unlock.Lock(buffer);
    if (lpBase == nullptr) return false;
    return fn(lpBase + piece.dwFrom, dwTo - piece.dwFrom);
  };
  for (const CPiece& piece : m_vecPieces)
    if (!visit(piece)) return false;
  return visit(CPiece{nullptr, m_dwOwnMark, GetSize()});
}

unsigned long long COutputBuffer::GetTextLength() const {
  unsigned long long qwLength = 0;
  for (const CPiece& piece : m_vecPieces) {
    const CSourceBuffer& buffer =
        piece.pSource != nullptr ? *piece.pSource : static_cast<const CSourceBuffer&>(*this);
    DWORD dwTo = piece.dwTo < buffer.GetSize() ? piece.dwTo : buffer.GetSize();
    if (dwTo > piece.dwFrom) qwLength += dwTo - piece.dwFrom;
  }
  if (GetSize() > m_dwOwnMark) qwLength += GetSize() - m_dwOwnMark;
  return qwLength;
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

BOOL COutputBuffer::RangesIntact() const {
  for (const CSourceBuffer* pSource : m_vecSources)
    if (!pSource->IsIntact()) return FALSE;
  return TRUE;
}

void COutputBuffer::SaveTextToFile(LPCSTR lpszPath, const CSourceBuffer* pAlsoRead) {
  CStdioFile file(lpszPath, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary);
  // Without memory for the staging block every piece goes out by itself.
  std::unique_ptr<char[]> pStage(new (std::nothrow) char[kStageBytes]);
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
    if (dwStaged + dwCount > kStageBytes) flush();
    std::memcpy(pStage.get() + dwStaged, lpBytes, dwCount);
    dwStaged += dwCount;
    return true;
  });
  flush();
  if (!RangesIntact() || (pAlsoRead != nullptr && !pAlsoRead->IsIntact()))
    throw CFileException(CFileException::sharingViolation, -1, lpszPath);
  file.Close();
}
