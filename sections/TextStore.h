// The texts that a run of related requests keeps in memory from one request to the next.
// While a run's context (Settings.h) points at a store, the operations read a file from it when an
// earlier request left the file's text there (LoadText), and a changed output goes into it
// instead of onto the disk (SaveOutput); the caller then writes each changed file once, so a
// file is rewritten once however many requests changed it, and a check run sees what the
// earlier requests would have written. Files are known by GetFileKey: two names of one file
// share one text. Each name is looked up once in the store's life, when it is first used: the
// store stands for one moment of the files (its requests hold their targets locked). The store
// belongs to one thread.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "buffer/SourceBuffer.h"
#include "platform/CString.h"

class CTextStore {
 public:
  struct CText {
    std::string strKey;     // GetFileKey of the file
    CString strPath;        // the name it was last written under
    BOOL bExisted = FALSE;  // the file existed before the first change
    // bExisted: the length and a hash of its bytes then. Only the text now is kept whole: a
    // text of the original's length and hash is compared with the file itself.
    size_t nOriginalLength = 0;
    size_t nOriginalHash = 0;
    std::string strText;  // its bytes now
  };

  // GetFileKey of strPath, as the store first looked it up.
  const std::string& KeyOf(const CString& strPath);
  // The text kept for strPath's file, or null. It stays where it is until the file's next Store.
  const CText* Find(const CString& strPath);
  // Keeps strText as the new bytes of strPath's file. pOriginal, the text the change was made
  // to (null: the file did not exist), counts only for the file's first change.
  void Store(const CString& strPath, CSourceBuffer* pOriginal, std::string strText);
  // The bytes of strPath's file as the run's requests see them: its kept text, else the file
  // as an earlier request loaded it, else the file loaded now (CSourceBuffer::LoadFromFile,
  // with its results and exceptions), kept for the next. So each file is read once however
  // many requests read it. The bytes stay where they are until the file's next Store.
  BOOL Read(const CString& strPath, LPCSTR& lpBytes, DWORD& dwCount);
  // The files whose kept text differs from the bytes they held, in the order of their first
  // change. A text that may be the original again is compared with the file on disk, which
  // the run has kept locked; a file that cannot be read counts as changed.
  std::vector<const CText*> ChangedTexts() const;

 private:
  std::unordered_map<std::string, std::string> m_mapKeys;  // each name's key
  std::unordered_map<std::string, size_t> m_mapIndex;      // by GetFileKey, into m_texts
  std::deque<CText> m_texts;                               // whose strings never move
  // Files loaded and not changed (yet), by GetFileKey; each held locked, so that its bytes stay.
  std::unordered_map<std::string, std::unique_ptr<CSourceBuffer>> m_mapLoaded;
};

// Loads strPath whole into buffer (unlocked, cursor zero): through pTexts (CTextStore::Read)
// when there is a store, else from the disk with CSourceBuffer::LoadFromFile, with its results
// and exceptions. A text of the store is read where it is kept, not copied: the buffer must not
// be written into, nor used after the file's next Store.
BOOL LoadText(CSourceBuffer& buffer, const CString& strPath, CTextStore* pTexts);

// Puts strText into buffer, sized to it, unlocked. FALSE when the block cannot be had.
BOOL FillBuffer(CSourceBuffer& buffer, const std::string& strText);
