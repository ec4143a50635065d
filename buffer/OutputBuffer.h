// COutputBuffer is the buffer an operation builds a file's new text in, without copying the
// text that stays: a range that CopyRange copies into it from another buffer is kept as a
// reference to that buffer's bytes, and only what is written at its cursor (marker lines,
// skeletons) is held in its own block. Its text is, in order, every kept range and every run
// of its own bytes: the own bytes written before a range stand in front of it, those after it
// behind it, up to GetSize().
//
// So a rewritten section of a 100 MB file costs the section, not a second 100 MB: comparing
// the new text with the old (SameText) skips the ranges that are the old text's own bytes in
// their own place, and saving (SaveTextToFile) writes the ranges straight from the buffers
// they come from.
//
// Its cursor and GetSize() count its own bytes only; CopyRange into it does not move its
// cursor. Everything else is as for any CSourceBuffer.
// REQUIRES: every buffer a range was kept from outlives this one's use and keeps its bytes (it
// may be unlocked and moved, not changed or freed).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "buffer/SourceBuffer.h"

class COutputBuffer : public CSourceBuffer {
 public:
  COutputBuffer() = default;
  ~COutputBuffer() override = default;

  // Forgets the kept ranges as well.
  BOOL Free() override;

  // The length of the whole text, kept ranges and own bytes.
  unsigned long long GetTextLength() const;
  // TRUE when the whole text is exactly text's bytes.
  BOOL SameText(CSourceBuffer& text);
  // FALSE when a buffer the text keeps a range of is no longer intact (IsIntact).
  BOOL RangesIntact() const;
  // Appends the whole text to strText. Raises std::bad_alloc when there is no memory for it.
  void AppendTextTo(std::string& strText);
  // Calls fn(lpBytes, dwCount) for every piece of the whole text in order: a kept range where
  // its buffer holds it, own bytes in this buffer's block; an address holds only during its
  // call. FALSE when an fn returned false (the visit stops there) or a buffer could not be
  // locked. What fn throws passes through, every buffer unlocked as it was.
  BOOL VisitText(const std::function<bool(const char*, DWORD)>& fn);
  // VisitText, a kept range handed to fn a megabyte at a time and each megabyte's memory given
  // back once fn has read it (CSourceBuffer::ReleaseMemory: a mapped file's pages go, and read
  // the same afterwards): a copy made of the text and the file it comes from are not held
  // whole at once.
  BOOL VisitTextGivingBack(const std::function<bool(const char*, DWORD)>& fn);
  // Replaces the file's content by the whole text, as SaveToFile does (CFileException). Small
  // pieces go out together, large ones straight from their buffers. A range whose buffer is
  // found no longer intact once all is written, or pAlsoRead when given (a text the new one
  // was decided on), fails the save, sharingViolation ("changed on disk since it was read"),
  // leaving the file as it was.
  void SaveTextToFile(LPCSTR lpszPath, const CSourceBuffer* pAlsoRead = nullptr);

 protected:
  BOOL KeepsRanges() const override { return TRUE; }
  BOOL KeepRange(CSourceBuffer& source, DWORD dwFrom, DWORD dwTo) override;
  size_t KeepRanges(CSourceBuffer& source, const DWORD* pdwBounds, size_t nRanges) override;

 private:
  // KeepRange's work, for one range or each of a run.
  BOOL KeepOne(CSourceBuffer& source, DWORD dwFrom, DWORD dwTo);
  // KeepRange past its usual step: written bytes in front, another source, a new block.
  BOOL KeepRangeLogged(CSourceBuffer& source, DWORD dwFrom, DWORD dwTo);

  // A piece of the text: dwFrom to dwTo of pSource, or of this buffer's own bytes (null).
  struct CPiece {
    CSourceBuffer* pSource;
    DWORD dwFrom;
    DWORD dwTo;
  };
  // Where the piece log stands: taken before a change, so that a failed one can be undone.
  struct CLogEnd {
    size_t nBlocks;
    size_t nLastUsed;
    size_t nLastSource;
    DWORD dwLastTo;
    unsigned long long qwLogged;
  };
  // Adds a piece at the end of the log. Raises std::bad_alloc when there is no memory for it.
  void LogPiece(const CPiece& piece);
  // LogPiece for a piece of the source of the last one, there being room in the last block.
  void LogNextOfSource(DWORD dwFrom, DWORD dwTo);
  CLogEnd LogEnd() const;
  void CutLogTo(const CLogEnd& end);
  // Calls fn(piece) for every logged piece in order; stops at the first fn that returns false,
  // and returns false then.
  template <class F>
  bool ForEachLogged(F&& fn) const;
  // Calls fn(lpBytes, dwCount) for every piece of the text in order, each buffer locked while
  // it runs (those locked here are unlocked again, also when fn throws); stops at the first
  // fn that returns false, and returns false then. bGiveBack: kept ranges a megabyte at a
  // time, each given back once read (VisitTextGivingBack).
  template <class F>
  bool VisitPieces(F&& fn, bool bGiveBack = false);

  // The pieces up to m_dwOwnMark of the own bytes, as records of a few bytes each (a text made
  // of 100,000 short sections keeps as many pieces): blocks that never move once written.
  struct CLogBlock {
    std::unique_ptr<unsigned char[]> pBytes;
    size_t nSize;
    size_t nUsed;
  };
  std::vector<CLogBlock> m_vecLog;
  static const size_t kNoSource = static_cast<size_t>(-1);
  // The source of the last logged piece (0 the own bytes, else its index in m_vecSources + 1,
  // kNoSource before the first), and its end.
  size_t m_nLastSource = kNoSource;
  DWORD m_dwLastTo = 0;
  CSourceBuffer* m_pNextSource = nullptr;    // the source of the last piece, unless own bytes
  std::vector<CSourceBuffer*> m_vecSources;  // the buffers ranges were kept from, each once
  std::vector<DWORD> m_vecSourceEnds;        // for each, the furthest end of a range kept
  unsigned long long m_qwLogged = 0;         // the bytes of all logged pieces
  DWORD m_dwOwnMark = 0;                     // own bytes from here on are not logged yet
};
