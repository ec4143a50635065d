#include "sections/TextStore.h"

#include <cstring>
#include <utility>

#include "platform/System.h"

const CTextStore::CText* CTextStore::Find(const CString& strPath) const {
  auto it = m_mapIndex.find(GetFileKey(strPath).str());
  return it == m_mapIndex.end() ? nullptr : &m_vecTexts[it->second];
}

void CTextStore::Store(const CString& strPath, BOOL bExisted, std::string strOriginal,
                       std::string strText) {
  auto inserted = m_mapIndex.emplace(GetFileKey(strPath).str(), m_vecTexts.size());
  if (inserted.second) {
    m_vecTexts.emplace_back();
    m_vecTexts.back().bExisted = bExisted;
    m_vecTexts.back().strOriginal = std::move(strOriginal);
  }
  CText& text = m_vecTexts[inserted.first->second];
  text.strPath = strPath;
  text.strText = std::move(strText);
}

std::vector<const CTextStore::CText*> CTextStore::ChangedTexts() const {
  std::vector<const CText*> vecChanged;
  for (const CText& text : m_vecTexts)
    if (!text.bExisted || text.strText != text.strOriginal) vecChanged.push_back(&text);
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

BOOL LoadText(CSourceBuffer& buffer, const CString& strPath, const CTextStore* pTexts) {
  const CTextStore::CText* pText = pTexts == nullptr ? nullptr : pTexts->Find(strPath);
  if (pText == nullptr) return buffer.LoadFromFile(strPath);
  return FillBuffer(buffer, pText->strText);
}
