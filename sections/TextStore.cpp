#include "sections/TextStore.h"

#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "platform/File.h"
#include "platform/System.h"

namespace {

size_t HashOf(const char* lpBytes, size_t nCount) {
  return std::hash<std::string_view>()(std::string_view(lpBytes, nCount));
}

// TRUE when strPath's file holds exactly strText; FALSE also when it cannot be read.
BOOL FileHolds(const CString& strPath, const std::string& strText) {
  CSourceBuffer disk;
  try {
    if (!disk.LoadFromFile(strPath) || disk.GetSize() != strText.size()) return FALSE;
  } catch (const CFileException&) {
    return FALSE;
  }
  const char* lpDisk = static_cast<const char*>(disk.Lock());
  return lpDisk != nullptr && std::memcmp(lpDisk, strText.data(), strText.size()) == 0;
}

}  // namespace

const std::string& CTextStore::KeyOf(const CString& strPath) {
  auto it = m_mapKeys.find(strPath.str());
  if (it == m_mapKeys.end()) it = m_mapKeys.emplace(strPath.str(), GetFileKey(strPath).str()).first;
  return it->second;
}

const CTextStore::CText* CTextStore::Find(const CString& strPath) {
  auto it = m_mapIndex.find(KeyOf(strPath));
  return it == m_mapIndex.end() ? nullptr : &m_texts[it->second];
}

void CTextStore::Store(const CString& strPath, CSourceBuffer* pOriginal, std::string strText) {
  auto inserted = m_mapIndex.emplace(KeyOf(strPath), m_texts.size());
  if (inserted.second) {
    m_texts.emplace_back();
    CText& text = m_texts.back();
    text.strKey = inserted.first->first;
    text.bExisted = pOriginal != nullptr;
    if (pOriginal != nullptr) {
      BOOL bLocked = pOriginal->IsLocked();
      const char* lpOriginal = static_cast<const char*>(pOriginal->Lock());
      text.nOriginalLength = pOriginal->GetSize();
      text.nOriginalHash = lpOriginal == nullptr ? 0 : HashOf(lpOriginal, text.nOriginalLength);
      if (!bLocked) pOriginal->Unlock();
    }
  }
  CText& text = m_texts[inserted.first->second];
  text.strPath = strPath;
  text.strText = std::move(strText);
  // The file as loaded is no longer what requests read.
  m_mapLoaded.erase(text.strKey);
}

BOOL CTextStore::Read(const CString& strPath, LPCSTR& lpBytes, DWORD& dwCount) {
  const std::string strKey = KeyOf(strPath);
  auto itText = m_mapIndex.find(strKey);
  if (itText != m_mapIndex.end()) {
    const CText& text = m_texts[itText->second];
    lpBytes = text.strText.data();
    dwCount = static_cast<DWORD>(text.strText.size());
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

std::vector<const CTextStore::CText*> CTextStore::ChangedTexts() const {
  std::vector<const CText*> vecChanged;
  for (const CText& text : m_texts) {
    BOOL bChanged = !text.bExisted || text.strText.size() != text.nOriginalLength ||
                    HashOf(text.strText.data(), text.strText.size()) != text.nOriginalHash ||
                    !FileHolds(text.strPath, text.strText);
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
