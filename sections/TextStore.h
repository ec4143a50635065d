// The texts that a run of related requests keeps in memory from one request to the next.
// While a run's context (Settings.h) points at a store, the operations read a file from it when an
// earlier request left the file's text there (LoadText), and a changed output goes into it
// instead of onto the disk (SaveOutput); the caller then writes each changed file once, so a
// file is rewritten once however many requests changed it, and a check run sees what the
// earlier requests would have written. Files are known by GetFileKey: two names of one file
// share one text. Each name is looked up once in the store's life, when it is first used: the
// store stands for one moment of the files (its requests hold their targets locked). The store
// belongs to one thread.
//
// A file's text is held once: a new text is put together where the text it was made of lies
// when that block is the store's own (a file read into memory, or an earlier request's text),
// the unchanged parts moved rather than copied; from a mapped file it is copied into a block
// of the store's own, the mapped pages given back as they are copied. So a file costs about its
// length once, plus what the requests add, however many requests change it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "buffer/OutputBuffer.h"
#include "buffer/SourceBuffer.h"
#include "platform/CString.h"

class CTextStore {
 public:
  struct CText {
    std::string strKey;     // GetFileKey of the file
    CString strPath;        // the name it was last written under
    BOOL bExisted = FALSE;  // the file existed before the first change
    // bExisted: the length and a hash of its bytes then (HashOf). Only the text now is kept
    // whole: a text of the original's length and hash is compared with the file itself.
    size_t nOriginalLength = 0;
    unsigned long long qwOriginalHash = 0;
    // Its bytes now, dwLength of them: the first of a block of the store's own, locked (pText);
    // or, for a mapped file changed once and not read since, pieces (pPieces) that keep their
    // ranges of the file's view (pView) and hold the rest, so that nothing of the file is
    // copied unless a later request reads the text.
    std::unique_ptr<CSourceBuffer> pText;
    std::unique_ptr<CSourceBuffer> pView;
    std::unique_ptr<COutputBuffer> pPieces;
    DWORD dwLength = 0;

    // Calls fn(lpBytes, dwCount) for every piece of the text in order; FALSE when a piece
    // cannot be reached (no memory) or an fn returned false.
    BOOL VisitText(const std::function<bool(const char*, DWORD)>& fn) const;
    // The bytes of a text held in a block (pText).
    std::string_view Text() const {
      return std::string_view(static_cast<const char*>(pText->Lock()), dwLength);
    }
    // XXH64 of the bytes (platform/Journal.h's HashOf).
    unsigned long long Hash() const;
    // Writes the text over strPath's file (CSourceBuffer::SaveToFile, or for pieces
    // COutputBuffer::SaveTextToFile, which fails "changed on disk since it was read" when the
    // view they keep ranges of was cut). Raises CFileException.
    void SaveTo(const CString& strPath) const;
  };

  // GetFileKey of strPath, as the store first looked it up.
  const std::string& KeyOf(const CString& strPath);
  // The text kept for strPath's file, or null. It stays where it is until the file's next Store.
  const CText* Find(const CString& strPath);
  // Keeps output's whole text as the new bytes of strPath's file. pOriginal, the text the
  // change was made to (null: the file did not exist), counts only for the file's first change.
  // The file's text as read before (from this store, with pOriginal and output reading it) is
  // not to be read again: it may be rewritten where it lies, or let go. pOriginal is freed
  // then, and any other buffer that read it is to be freed unused. Raises CFileException
  // (sharingViolation, "changed on disk since it was read") when a text the new one was made
  // of or decided on was read from a file that was cut under it (CSourceBuffer::IsIntact), and
  // std::bad_alloc when there is no memory for it; the store is then as it was.
  void Store(const CString& strPath, CSourceBuffer* pOriginal, COutputBuffer& output);
  // The same for a text given whole.
  void Store(const CString& strPath, CSourceBuffer* pOriginal, const std::string& strText);
  // The bytes of strPath's file as the run's requests see them: its kept text, else the file
  // as an earlier request loaded it, else the file loaded now (CSourceBuffer::LoadFromFile,
  // with its results and exceptions), kept for the next. So each file is read once however
  // many requests read it. The bytes stay where they are until the file's next Store.
  BOOL Read(const CString& strPath, LPCSTR& lpBytes, DWORD& dwCount);
  // The nCount bytes from nFrom of strPath's file as loaded (what Read gives while no text is
  // kept for it) are not needed for now: their memory may be given back, and they read the
  // same afterwards (CSourceBuffer::ReleaseMemory: a mapped file's pages). Nothing for a text
  // the store keeps.
  void ReleaseMemory(const CString& strPath, DWORD dwFrom, DWORD dwCount);
  // The files whose kept text differs from the bytes they held, in the order of their first
  // change. A text that may be the original again is compared with the file on disk, which
  // the run has kept locked; a file that cannot be read counts as changed.
  std::vector<const CText*> ChangedTexts() const;

 private:
  // Puts a text of pieces together in a block of its own (the view's pages given back as they
  // are copied). FALSE when there is no memory for it; raises CFileException
  // (sharingViolation) when the view was cut under it.
  BOOL Materialize(CText& text);
  // Calls fn(lpBytes, dwCount) for each piece of a new text in order; false when it failed.
  using VisitFn = std::function<bool(const std::function<bool(const char*, DWORD)>&)>;
  void StoreText(const CString& strPath, CSourceBuffer* pOriginal, unsigned long long qwLength,
                 const VisitFn& fnVisit, const std::function<bool()>& fnIntact);

  std::unordered_map<std::string, std::string> m_mapKeys;  // each name's key
  std::unordered_map<std::string, size_t> m_mapIndex;      // by GetFileKey, into m_texts
  std::deque<CText> m_texts;                               // which never move
  // Files loaded and not changed (yet), by GetFileKey, each locked; each held locked on the
  // disk too, so that its bytes stay.
  std::unordered_map<std::string, std::unique_ptr<CSourceBuffer>> m_mapLoaded;
};

// Loads strPath whole into buffer (unlocked, cursor zero): through pTexts (CTextStore::Read)
// when there is a store, else from the disk with CSourceBuffer::LoadFromFile, with its results
// and exceptions. A text of the store is read where it is kept, not copied: the buffer must not
// be written into, nor used after the file's next Store.
BOOL LoadText(CSourceBuffer& buffer, const CString& strPath, CTextStore* pTexts);

// Puts strText into buffer, sized to it, unlocked. FALSE when the block cannot be had.
BOOL FillBuffer(CSourceBuffer& buffer, const std::string& strText);
