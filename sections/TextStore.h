// The texts that a run of related requests keeps in memory from one request to the next.
// While a run's context (Settings.h) points at a store, the operations read a file from it when an
// earlier request left the file's text there (LoadText), and a changed output goes into it
// instead of onto the disk (SaveOutput); the caller then writes each changed file once, so a
// file is rewritten once however many requests changed it, and a check run sees what the
// earlier requests would have written. Files are known by GetFileKey: two names of one file
// share one text. The store belongs to one thread.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "buffer/SourceBuffer.h"
#include "platform/CString.h"

class CTextStore {
 public:
  struct CText {
    CString strPath;          // the name it was last written under
    BOOL bExisted = FALSE;    // the file existed before the first change
    std::string strOriginal;  // bExisted: its bytes then
    std::string strText;      // its bytes now
  };

  // The text kept for strPath's file, or null.
  const CText* Find(const CString& strPath) const;
  // Keeps strText as the new bytes of strPath's file. bExisted and strOriginal count only for
  // the file's first change.
  void Store(const CString& strPath, BOOL bExisted, std::string strOriginal, std::string strText);
  // The files whose kept text differs from the bytes they held, in the order of their first
  // change.
  std::vector<const CText*> ChangedTexts() const;

 private:
  std::unordered_map<std::string, size_t> m_mapIndex;  // by GetFileKey, into m_vecTexts
  std::vector<CText> m_vecTexts;
};

// Loads strPath whole into buffer (unlocked, cursor zero): from pTexts when it holds the file,
// else (or with no store) from the disk with CSourceBuffer::LoadFromFile, with its results and
// exceptions.
BOOL LoadText(CSourceBuffer& buffer, const CString& strPath, const CTextStore* pTexts);

// Puts strText into buffer, sized to it, unlocked. FALSE when the block cannot be had.
BOOL FillBuffer(CSourceBuffer& buffer, const std::string& strText);
