#include "sections/TextStore.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <utility>

#include "platform/File.h"
#include "platform/FindByte.h"
#include "platform/Journal.h"
#include "platform/System.h"

namespace {

// Bytes copied from a loaded file go in steps of this many, the memory they were copied from
// given back after each: a copy and the pages it was made of are not held whole at once.
const DWORD kCopyStep = 1 << 20;

uintptr_t Address(const char* lpBytes) { return reinterpret_cast<uintptr_t>(lpBytes); }

// TRUE when the dwCount bytes at lpBytes lie within the dwSize at lpBase.
bool Within(const char* lpBase, DWORD dwSize, const char* lpBytes, DWORD dwCount) {
  return lpBase != nullptr && Address(lpBytes) >= Address(lpBase) &&
         Address(lpBytes) + dwCount <= Address(lpBase) + dwSize;
}

// Hands the dwCount bytes at lpBytes to fnPut in steps; where they lie in pLoaded (a loaded
// file, locked), the memory of each step is given back once it is put.
template <class F>
void PutInSteps(const char* lpBytes, DWORD dwCount, CSourceBuffer* pLoaded, F fnPut) {
  const char* lpLoaded = pLoaded != nullptr ? static_cast<const char*>(pLoaded->Lock()) : nullptr;
  while (dwCount > 0) {
    DWORD dwStep = dwCount < kCopyStep ? dwCount : kCopyStep;
    fnPut(lpBytes, dwStep);
    if (lpLoaded != nullptr) pLoaded->ReleaseMemory(static_cast<DWORD>(lpBytes - lpLoaded), dwStep);
    lpBytes += dwStep;
    dwCount -= dwStep;
  }
}

// TRUE when strPath's file holds exactly text's bytes; FALSE also when it cannot be read. It
// is read a step at a time, not held whole beside the text.
BOOL FileHolds(const CString& strPath, const CTextStore::CText& text) {
  try {
    CFile file(strPath, CFile::modeRead | CFile::typeBinary);
    const DWORD dwStep = 1 << 20;
    std::unique_ptr<char[]> pStep(new (std::nothrow) char[dwStep]);
    if (pStep == nullptr) return FALSE;
    BOOL bSame = text.VisitText([&](const char* lpBytes, DWORD dwCount) {
      while (dwCount > 0) {
        DWORD dwPart = dwCount < dwStep ? dwCount : dwStep;
        if (file.ReadHuge(pStep.get(), dwPart) != dwPart ||
            std::memcmp(pStep.get(), lpBytes, dwPart) != 0)
          return false;
        lpBytes += dwPart;
        dwCount -= dwPart;
      }
      return true;
    });
    return bSame && file.ReadHuge(pStep.get(), 1) == 0;
  } catch (const CFileException&) {
    return FALSE;
  }
}

// The loaded files by where their bytes lie, to find the one a piece of a text was read from.
class CLoadedBytes {
 public:
  explicit CLoadedBytes(
      const std::unordered_map<std::string, std::unique_ptr<CSourceBuffer>>& mapLoaded) {
    for (const auto& loaded : mapLoaded) {
      const char* lpBase = static_cast<const char*>(loaded.second->Lock());
      if (lpBase != nullptr && loaded.second->GetSize() > 0)
        m_vecBlocks.push_back({Address(lpBase), loaded.second->GetSize(), loaded.second.get()});
    }
    std::sort(m_vecBlocks.begin(), m_vecBlocks.end(),
              [](const CBlock& a, const CBlock& b) { return a.nBase < b.nBase; });
  }
  // The loaded file whose bytes hold lpBytes, or null.
  CSourceBuffer* Holding(const char* lpBytes) const {
    const uintptr_t nAt = Address(lpBytes);
    auto it = std::upper_bound(m_vecBlocks.begin(), m_vecBlocks.end(), nAt,
                               [](uintptr_t n, const CBlock& block) { return n < block.nBase; });
    if (it == m_vecBlocks.begin()) return nullptr;
    --it;
    return nAt - it->nBase < it->dwSize ? it->pBuffer : nullptr;
  }

 private:
  struct CBlock {
    uintptr_t nBase;
    DWORD dwSize;
    CSourceBuffer* pBuffer;
  };
  std::vector<CBlock> m_vecBlocks;
};

}  // namespace

BOOL CTextStore::CText::VisitText(const std::function<bool(const char*, DWORD)>& fn) const {
  if (pPieces != nullptr) return pPieces->VisitText(fn);
  return dwLength == 0 || fn(static_cast<const char*>(pText->Lock()), dwLength) ? TRUE : FALSE;
}

unsigned long long CTextStore::CText::Hash() const {
  CTextHash hash;
  VisitText([&](const char* lpBytes, DWORD dwCount) {
    hash.Add(lpBytes, dwCount);
    return true;
  });
  return hash.Value();
}

void CTextStore::CText::SaveTo(const CString& strPath) const {
  if (pPieces != nullptr) {
    pPieces->SaveTextToFile(strPath, pView.get());
    return;
  }
  // Written straight from the kept text: a large file is not held twice.
  CSourceBuffer buffer;
  if (!buffer.BorrowText(static_cast<const char*>(pText->Lock()), dwLength))
    throw CFileException(CFileException::generic, ENOMEM, strPath);
  buffer.SaveToFile(strPath);
}

BOOL CTextStore::Materialize(CText& text) {
  if (text.pPieces == nullptr) return TRUE;
  std::unique_ptr<CSourceBuffer> pNew(new (std::nothrow) CSourceBuffer);
  if (pNew == nullptr || !pNew->Allocate(text.dwLength) || pNew->Lock() == nullptr) return FALSE;
  char* lpNew = static_cast<char*>(pNew->Lock());
  const char* lpView = static_cast<const char*>(text.pView->Lock());
  DWORD dwAt = 0;
  // The view's pages are given back as they are copied: the copy and the file are not held
  // whole at once.
  BOOL bCopied = text.pPieces->VisitText([&](const char* lpBytes, DWORD dwCount) {
    if (dwCount > text.dwLength - dwAt) return false;
    CSourceBuffer* pFrom =
        Within(lpView, text.pView->GetSize(), lpBytes, dwCount) ? text.pView.get() : nullptr;
    PutInSteps(lpBytes, dwCount, pFrom, [&](const char* lpStep, DWORD dwStep) {
      std::memcpy(lpNew + dwAt, lpStep, dwStep);
      dwAt += dwStep;
    });
    return true;
  });
  if (!bCopied || dwAt != text.dwLength) return FALSE;
  if (!text.pView->IsIntact())
    throw CFileException(CFileException::sharingViolation, -1, text.strPath);
  text.pText = std::move(pNew);
  text.pPieces.reset();
  text.pView.reset();
  return TRUE;
}

const std::string& CTextStore::KeyOf(const CString& strPath) {
  auto it = m_mapKeys.find(strPath.str());
  if (it == m_mapKeys.end()) it = m_mapKeys.emplace(strPath.str(), GetFileKey(strPath).str()).first;
  return it->second;
}

const CTextStore::CText* CTextStore::Find(const CString& strPath) {
  auto it = m_mapIndex.find(KeyOf(strPath));
  return it == m_mapIndex.end() ? nullptr : &m_texts[it->second];
}

void CTextStore::Store(const CString& strPath, CSourceBuffer* pOriginal, COutputBuffer& output) {
  StoreText(
      strPath, pOriginal, output.GetTextLength(),
      [&](const std::function<bool(const char*, DWORD)>& fn) { return output.VisitText(fn) != 0; },
      [&] { return output.RangesIntact() && (pOriginal == nullptr || pOriginal->IsIntact()); });
}

void CTextStore::Store(const CString& strPath, CSourceBuffer* pOriginal,
                       const std::string& strText) {
  StoreText(
      strPath, pOriginal, strText.size(),
      [&](const std::function<bool(const char*, DWORD)>& fn) {
        return strText.empty() || fn(strText.data(), static_cast<DWORD>(strText.size()));
      },
      [] { return true; });
}

void CTextStore::StoreText(const CString& strPath, CSourceBuffer* pOriginal,
                           unsigned long long qwLength, const VisitFn& fnVisit,
                           const std::function<bool()>& fnIntact) {
  // A text is held in one block, whose size is a DWORD.
  if (qwLength >= 0xFFFFFFFFull) throw std::bad_alloc();
  const DWORD dwNew = static_cast<DWORD>(qwLength);
  const std::string strKey = KeyOf(strPath);
  auto itIndex = m_mapIndex.find(strKey);
  CText* pKept = itIndex == m_mapIndex.end() ? nullptr : &m_texts[itIndex->second];
  auto itLoaded = m_mapLoaded.find(strKey);
  // The block the file's text is in now. It is rewritten where it lies when it is the store's
  // own (an earlier text, or the file read into memory); a mapped file's is copied.
  CSourceBuffer* pBase = pKept != nullptr                ? pKept->pText.get()
                         : itLoaded != m_mapLoaded.end() ? itLoaded->second.get()
                                                         : nullptr;
  const char* lpBase = pBase != nullptr ? static_cast<const char*>(pBase->Lock()) : nullptr;
  const DWORD dwBase = pKept != nullptr ? pKept->dwLength : pBase != nullptr ? pBase->GetSize() : 0;
  bool bInPlace = lpBase != nullptr && !pBase->IsBorrowed();

  // What the first change knows of the original, taken before any of it is let go.
  CText first;
  if (pKept == nullptr) {
    first.strKey = strKey;
    first.bExisted = pOriginal != nullptr;
    if (pOriginal != nullptr) {
      BOOL bLocked = pOriginal->IsLocked();
      const char* lpOriginal = static_cast<const char*>(pOriginal->Lock());
      first.nOriginalLength = pOriginal->GetSize();
      // Hashed a step at a time: the pages of a text given back go again as they are passed
      // (FindByte.h), not held whole beside what is made of them.
      CTextHash hash;
      for (size_t nAt = 0; lpOriginal != nullptr && nAt < first.nOriginalLength;) {
        const size_t nStep = std::min<size_t>(first.nOriginalLength - nAt, kCopyStep);
        hash.Add(lpOriginal + nAt, nStep);
        GiveBackPassed(lpOriginal + nAt, nStep);
        nAt += nStep;
      }
      first.qwOriginalHash = lpOriginal == nullptr ? 0 : hash.Value();
      if (!bLocked) pOriginal->Unlock();
    }
  }

  // The loaded files that pieces were read from: their bytes must still be the files'.
  const CLoadedBytes loaded(m_mapLoaded);
  std::vector<CSourceBuffer*> vecRead;
  auto NoteRead = [&](CSourceBuffer* pLoaded) {
    if (pLoaded == nullptr) return;
    for (CSourceBuffer* p : vecRead)
      if (p == pLoaded) return;
    vecRead.push_back(pLoaded);
  };

  // Rewritten where it lies: each range of the old text that stays, in its order, moves to its
  // new place; everything else (new lines, other files' bytes, an old range out of order) is
  // copied aside first and put into the gaps after. That holds the old text once and what is
  // added; a copy holds the old text and the new: the smaller is taken.
  struct CMove {
    DWORD dwFrom;
    DWORD dwCount;
    DWORD dwAt;
  };
  struct CAdd {
    size_t nFrom;  // in strAdded
    DWORD dwCount;
    DWORD dwAt;
  };
  std::vector<CMove> vecMoves;
  std::vector<CAdd> vecAdds;
  std::string strAdded;
  DWORD dwAt = 0;
  bool bVisited = false;
  DWORD dwBaseEnd = 0;
  auto IsMove = [&](const char* lpBytes, DWORD dwCount) {
    return Within(lpBase, dwBase, lpBytes, dwCount) &&
           static_cast<DWORD>(lpBytes - lpBase) >= dwBaseEnd;
  };
  if (bInPlace) {
    size_t nAdded = 0;
    bVisited = fnVisit([&](const char* lpBytes, DWORD dwCount) {
      if (IsMove(lpBytes, dwCount)) {
        DWORD dwFrom = static_cast<DWORD>(lpBytes - lpBase);
        vecMoves.push_back({dwFrom, dwCount, dwAt});
        dwBaseEnd = dwFrom + dwCount;
      } else {
        vecAdds.push_back({nAdded, dwCount, dwAt});
        nAdded += dwCount;
      }
      dwAt += dwCount;
      return dwAt <= dwNew;
    });
    bInPlace = bVisited && dwAt == dwNew && nAdded < (dwBase < dwNew ? dwBase : dwNew);
    if (bInPlace) {
      strAdded.reserve(nAdded);
      size_t nAdd = 0;
      dwBaseEnd = 0;
      bVisited = fnVisit([&](const char* lpBytes, DWORD dwCount) {
        if (IsMove(lpBytes, dwCount)) {
          dwBaseEnd = static_cast<DWORD>(lpBytes - lpBase) + dwCount;
          return true;
        }
        if (nAdd == vecAdds.size() || vecAdds[nAdd++].dwCount != dwCount) return false;
        CSourceBuffer* pLoaded = loaded.Holding(lpBytes);
        NoteRead(pLoaded);
        PutInSteps(lpBytes, dwCount, pLoaded,
                   [&](const char* lpStep, DWORD dwStep) { strAdded.append(lpStep, dwStep); });
        return true;
      });
      bVisited = bVisited && strAdded.size() == nAdded;
    } else {
      vecMoves.clear();
      vecAdds.clear();
      dwAt = 0;
    }
  }
  // A mapped file's first change keeps the ranges of its view that stay, as they lie, and
  // holds only the rest: nothing is copied until a later request reads the text.
  // Only where the view's ranges are most of the text: what the pieces hold is copied again
  // when they are put together.
  std::unique_ptr<COutputBuffer> pPieces;
  bool bPieces = !bInPlace && pKept == nullptr && lpBase != nullptr && pBase->IsBorrowed();
  if (bPieces) {
    unsigned long long qwKept = 0;
    bPieces = fnVisit([&](const char* lpBytes, DWORD dwCount) {
      if (Within(lpBase, dwBase, lpBytes, dwCount)) qwKept += dwCount;
      return true;
    });
    bPieces = bPieces && qwKept > dwNew - qwKept;
  }
  if (bPieces) {
    pPieces.reset(new COutputBuffer);
    if (!pPieces->Allocate(0) || pPieces->Lock() == nullptr) throw std::bad_alloc();
    NoteRead(pBase);
    bVisited = fnVisit([&](const char* lpBytes, DWORD dwCount) {
      if (dwCount > dwNew - dwAt) return false;
      if (Within(lpBase, dwBase, lpBytes, dwCount)) {
        const DWORD dwFrom = static_cast<DWORD>(lpBytes - lpBase);
        if (!pBase->CopyRange(*pPieces, dwFrom, dwFrom + dwCount)) throw std::bad_alloc();
        dwAt += dwCount;
        return true;
      }
      // Another file's bytes are held: that file's view goes when its own text changes.
      CSourceBuffer* pLoaded = loaded.Holding(lpBytes);
      NoteRead(pLoaded);
      PutInSteps(lpBytes, dwCount, pLoaded, [&](const char* lpStep, DWORD dwStep) {
        if (!pPieces->Reserve(dwStep)) throw std::bad_alloc();
        std::memcpy(pPieces->GetCurrent(), lpStep, dwStep);
        pPieces->Seek(pPieces->GetOffset() + dwStep);
        dwAt += dwStep;
      });
      return true;
    });
    bVisited = bVisited && pPieces->GetTextLength() == dwNew;
  }
  // A copy otherwise, the pages of loaded files given back as they are copied.
  std::unique_ptr<CSourceBuffer> pNew;
  if (!bInPlace && !bPieces) {
    pNew.reset(new CSourceBuffer);
    if (!pNew->Allocate(dwNew) || pNew->Lock() == nullptr) throw std::bad_alloc();
    char* lpNew = static_cast<char*>(pNew->Lock());
    bVisited = fnVisit([&](const char* lpBytes, DWORD dwCount) {
      if (dwCount > dwNew - dwAt) return false;
      CSourceBuffer* pLoaded = loaded.Holding(lpBytes);
      NoteRead(pLoaded);
      PutInSteps(lpBytes, dwCount, pLoaded, [&](const char* lpStep, DWORD dwStep) {
        std::memcpy(lpNew + dwAt, lpStep, dwStep);
        dwAt += dwStep;
      });
      return true;
    });
  }
  // A piece that could not be reached (its buffer could not be locked) is memory refused.
  if (!bVisited || dwAt != dwNew) throw std::bad_alloc();
  bool bIntact = fnIntact();
  for (CSourceBuffer* pLoaded : vecRead) bIntact = bIntact && pLoaded->IsIntact();
  if (!bIntact) throw CFileException(CFileException::sharingViolation, -1, strPath);

  // Everything is read. The buffer that read the old text lets it go before it changes: a use
  // of it finds it empty rather than bytes that are no longer there.
  if (pOriginal != nullptr) pOriginal->Free();
  // Nothing has changed so far; from here on nothing fails once the text is rewritten.
  CText* pText = pKept;
  if (pText == nullptr) {
    m_texts.push_back(std::move(first));
    try {
      m_mapIndex.emplace(strKey, m_texts.size() - 1);
    } catch (...) {
      m_texts.pop_back();
      throw;
    }
    pText = &m_texts.back();
  }
  if (bInPlace) {
    if (dwNew > pBase->GetSize() && !pBase->Allocate(dwNew)) {
      if (pKept == nullptr) {
        m_mapIndex.erase(strKey);
        m_texts.pop_back();
      }
      throw std::bad_alloc();
    }
    char* lpText = static_cast<char*>(pBase->Lock());
    // Ranges that move towards the front go first, front to back, then those that move
    // towards the end, back to front: none overwrites a range that has still to move.
    for (const CMove& move : vecMoves)
      if (move.dwAt <= move.dwFrom)
        std::memmove(lpText + move.dwAt, lpText + move.dwFrom, move.dwCount);
    for (auto it = vecMoves.rbegin(); it != vecMoves.rend(); ++it)
      if (it->dwAt > it->dwFrom) std::memmove(lpText + it->dwAt, lpText + it->dwFrom, it->dwCount);
    for (const CAdd& add : vecAdds)
      std::memcpy(lpText + add.dwAt, strAdded.data() + add.nFrom, add.dwCount);
    if (pKept == nullptr) pText->pText = std::move(itLoaded->second);
  } else if (bPieces) {
    pText->pView = std::move(itLoaded->second);
    pText->pPieces = std::move(pPieces);
  } else {
    pText->pText = std::move(pNew);
    pText->pPieces.reset();
    pText->pView.reset();
  }
  pText->dwLength = dwNew;
  pText->strPath = strPath;
  // The file as loaded is no longer what requests read.
  m_mapLoaded.erase(strKey);
}

BOOL CTextStore::Read(const CString& strPath, LPCSTR& lpBytes, DWORD& dwCount) {
  const std::string strKey = KeyOf(strPath);
  auto itText = m_mapIndex.find(strKey);
  if (itText != m_mapIndex.end()) {
    CText& text = m_texts[itText->second];
    // A request reads the text whole: pieces are put together now.
    if (!Materialize(text)) return FALSE;
    lpBytes = text.Text().data();
    dwCount = text.dwLength;
    return TRUE;
  }
  auto itLoaded = m_mapLoaded.find(strKey);
  if (itLoaded == m_mapLoaded.end()) {
    std::unique_ptr<CSourceBuffer> pLoaded(new CSourceBuffer);
    if (!pLoaded->LoadFromFile(strPath) || pLoaded->Lock() == nullptr) return FALSE;
    itLoaded = m_mapLoaded.emplace(strKey, std::move(pLoaded)).first;
  }
  lpBytes = static_cast<LPCSTR>(itLoaded->second->Lock());
  dwCount = itLoaded->second->GetSize();
  return TRUE;
}

void CTextStore::ReleaseMemory(const CString& strPath, DWORD dwFrom, DWORD dwCount) {
  const std::string& strKey = KeyOf(strPath);
  if (m_mapIndex.count(strKey) != 0) return;
  auto itLoaded = m_mapLoaded.find(strKey);
  if (itLoaded != m_mapLoaded.end()) itLoaded->second->ReleaseMemory(dwFrom, dwCount);
}

std::vector<const CTextStore::CText*> CTextStore::ChangedTexts() const {
  std::vector<const CText*> vecChanged;
  for (const CText& text : m_texts) {
    BOOL bChanged = !text.bExisted || text.dwLength != text.nOriginalLength ||
                    text.Hash() != text.qwOriginalHash || !FileHolds(text.strPath, text);
    if (bChanged) vecChanged.push_back(&text);
  }
  return vecChanged;
}

BOOL FillBuffer(CSourceBuffer& buffer, const std::string& strText) {
  if (!buffer.Allocate(static_cast<DWORD>(strText.size()))) return FALSE;
  if (!strText.empty()) {
    void* lpData = buffer.Lock();
    if (lpData == nullptr) return FALSE;
    std::memcpy(lpData, strText.data(), strText.size());
    buffer.Unlock();
  }
  return TRUE;
}

BOOL LoadText(CSourceBuffer& buffer, const CString& strPath, CTextStore* pTexts) {
  if (pTexts == nullptr) return buffer.LoadFromFile(strPath);
  LPCSTR lpBytes = nullptr;
  DWORD dwCount = 0;
  if (!pTexts->Read(strPath, lpBytes, dwCount)) return FALSE;
  return buffer.BorrowText(lpBytes, dwCount);
}
