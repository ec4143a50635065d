// CSourceBuffer holds the whole text of one file in one movable block (CGlobalBlock) and
// gives a cursor over it: forward searches, range copies into another buffer, appends, and
// whole-file load and save. The text is the bytes of the file as they are, from offset 0 up
// to GetSize(), with no terminating zero; lines end in CR LF (13 10).
//
// Cursor invariants:
//   locked:   m_lpCurrent == m_lpBase + m_dwOffset, and every move changes both together;
//   unlocked: m_lpCurrent, m_lpBase and m_dwOffset are all zero. Unlocking forgets the cursor;
//             an operation that unlocks on its way (a reallocation) restores the offset after.
// Writes past the end grow the block to exactly the end of the write (Reserve).
//
// Error policy: every operation reports by its BOOL result; nothing here throws, except that
// LoadFromFile and SaveToFile let the file layer's CFileException through (File.h).
//
// REQUIRES, for every caller: the searches and the source side of CopyRange run on a locked
// buffer; the cursor is only moved to offsets from 0 to GetSize().
#pragma once

#include "buffer/GlobalBlock.h"
#include "buffer/TextSearch.h"
#include "platform/CString.h"
#include "platform/FindByte.h"

// A text that FindText looks for over and over, prepared once by its holder: a caller that
// walks a text from one match to the next (every section of a name) keeps one of these for
// each text it looks for, instead of having each search find its prepared pattern again.
class CSearchText {
 public:
  // Raises CMemoryException when there is no memory for the string, as CString does; a
  // pattern that there is no memory to prepare only makes the searches slower.
  explicit CSearchText(const CString& strText);
  const CString& GetText() const { return m_strText; }
  DWORD GetLength() const { return static_cast<DWORD>(m_strText.GetLength()); }

 private:
  friend class CSourceBuffer;
  CString m_strText;
  CTextPattern m_pattern;  // empty when there was no memory to prepare it (or the text is)
};

class CSourceBuffer : public CGlobalBlock {
 public:
  CSourceBuffer() = default;
  ~CSourceBuffer() override = default;

  // Releases the block and clears the cursor. TRUE.
  BOOL Free() override;
  // Locks a held, unlocked buffer and puts the cursor at 0. A locked buffer keeps its cursor;
  // a buffer without a block stays unlocked. Returns the block's address (or null).
  LPVOID Lock() override;
  // Unlocks; clears the cursor when the block is fully unlocked. Result as CGlobalBlock's.
  BOOL Unlock() override;
  // Resizes the block to nBytes. A locked buffer stays locked with its cursor offset kept;
  // when the heap refuses, it is left unlocked with its cursor at 0.
  BOOL Allocate(DWORD nBytes) override;

  // Cursor to offset 0 (on an unlocked buffer the fields stay zero).
  void Rewind();
  LPSTR GetCurrent() const { return m_lpCurrent; }
  DWORD GetOffset() const { return m_dwOffset; }
  // Cursor to dwOffset, not compared with the size. FALSE, changing nothing, when unlocked.
  BOOL Seek(DWORD dwOffset) {
    if (!IsLocked()) return FALSE;
    m_lpCurrent = m_lpBase + dwOffset;
    m_dwOffset = dwOffset;
    return TRUE;
  }

  // Forward from the cursor to the next position holding the two bytes lpPair[0], lpPair[1].
  // TRUE with the cursor on the first byte; repeating finds the same position. FALSE when
  // there is none: the cursor then stands at size - 1, or does not move when no pair fits
  // from the cursor on (or the text has fewer than 2 bytes).
  BOOL FindPair(LPCSTR lpPair);
  // FindPair for CR LF: on TRUE the cursor stands on the CR.
  BOOL FindLineEnd();
  // Backward: the byte at the cursor is taken as the pair's second byte. TRUE with the cursor
  // on the pair's first byte; FALSE with the cursor at 0, or unmoved when it is at 0 already or
  // the text has fewer than 2 bytes. A cursor at the very end starts at the last byte.
  BOOL FindPairBackward(LPCSTR lpPair);
  // Forward to the next occurrence of strText, comparing the first byte exactly and the rest
  // without regard to the case of A-Z. TRUE with the cursor on the match's first byte; a match
  // may end exactly at the end of the text. FALSE when there is none: the cursor then stands
  // past the last position where the text could start, or does not move when the text is
  // empty, longer than the buffer, or cannot start at or after the cursor. Every position is
  // examined: "ab" is found in "aab" at 1, and a marker behind a third slash is found.
  BOOL FindText(const CString& strText);
  // The same search for a text its holder prepared: the same result and cursor.
  BOOL FindText(CSearchText& text) {
    CTextPattern* pPattern = text.m_pattern.IsEmpty() ? nullptr : &text.m_pattern;
    return FindPrepared(text.m_strText.GetData(), text.GetLength(), pPattern);
  }
  // TRUE when text lies at dwAt, compared as FindText compares; FALSE when it does not fit
  // there. The cursor does not move. REQUIRES: locked.
  BOOL IsTextAt(const CSearchText& text, DWORD dwAt) const {
    const DWORD dwLen = text.GetLength();
    if (m_lpBase == nullptr || dwLen == 0 || dwLen > GetSize() || dwAt > GetSize() - dwLen)
      return FALSE;
    if (!text.m_pattern.IsEmpty())
      return text.m_pattern.MatchesAt(m_lpBase + dwAt, dwAt + 16ull <= GetSize());
    return CTextPattern::FindUnprepared(m_lpBase, dwAt, dwAt, text.m_strText.GetData(), dwLen) ==
           dwAt;
  }

  // Copies this buffer's bytes [dwFrom, dwTo) to dest's cursor; dwTo == 0xFFFFFFFF means
  // GetSize(). On TRUE this cursor stands at dwTo and dest's just past the copied bytes; an
  // unlocked dest receives them at offset 0 and is unlocked again. FALSE, copying nothing and
  // moving neither cursor, when dest cannot grow or the arguments are out of order, beyond
  // this buffer, or name this buffer as dest.
  // REQUIRES: this buffer is locked.
  BOOL CopyRange(CSourceBuffer& dest, DWORD dwFrom, DWORD dwTo) {
    if (dwTo == 0xFFFFFFFF) dwTo = GetSize();
    if (&dest == this || m_lpBase == nullptr || dwFrom > dwTo || dwTo > GetSize()) return FALSE;
    if (!dest.KeepsRanges()) return CopyBytes(dest, dwFrom, dwTo);
    if (!dest.KeepRange(*this, dwFrom, dwTo)) return FALSE;
    Seek(dwTo);
    return TRUE;
  }
  // CopyRange for nRanges ranges in turn, [pdwBounds[2 i], pdwBounds[2 i + 1]): the same bytes,
  // results and cursors as calling it for each, stopping at the first it refuses (FALSE, the
  // ranges before it copied). A destination that keeps ranges takes a run of them in one call.
  // REQUIRES: this buffer is locked.
  BOOL CopyRanges(CSourceBuffer& dest, const DWORD* pdwBounds, size_t nRanges);
  // Makes the block reach at least nBytes past the cursor, growing it to exactly cursor +
  // nBytes when it does not. Never shrinks. FALSE when the block cannot grow; the buffer then
  // keeps its block, contents, size, lock state and cursor.
  BOOL Reserve(DWORD nBytes);
  // Writes the string's bytes (no terminating zero) at the cursor and moves past them. FALSE
  // without writing when no room can be made or the buffer is unlocked (its reservation may
  // have grown the block all the same).
  BOOL AppendText(const CString& strText);

  // Reads the whole file, to its end whatever length it reports (a file under /proc reports 0),
  // into the block (a large regular file is mapped instead where CFile::MapWhole allows), sized to
  // the bytes read; the buffer ends unlocked with the cursor fields zero. FALSE when the block
  // cannot be given the file's bytes, or when the file is 0xFFFFFFFF bytes or longer (it is
  // refused, never cut). Raises CFileException when the file cannot be opened (fileNotFound,
  // badPath, ...) or read; the buffer may then stay locked, and Free releases it.
  BOOL LoadFromFile(LPCSTR lpszPath);
  // Makes the buffer hold the dwCount bytes at lpBytes without copying them (a borrowed block,
  // GlobalAllocBorrowed): the buffer ends unlocked with the cursor fields zero, as after
  // LoadFromFile. FALSE, the buffer as it was, when the heap refuses.
  // REQUIRES: the bytes stay as they are while the buffer uses them; nothing is written into
  // the buffer before a reallocation has given it a copy of its own.
  BOOL BorrowText(LPCSTR lpBytes, DWORD dwCount);
  // FALSE when the text was read from a file where it lies (a mapped view, CFile::MapWhole)
  // and that file was cut under it: the text is then not what the file held.
  BOOL IsIntact() const;
  // Replaces the file's content by the block's GetSize() bytes, whatever the cursor; the buffer
  // ends unlocked. TRUE, or raises CFileException; a failure leaves the file as it was.
  BOOL SaveToFile(LPCSTR lpszPath);

 protected:
  // CopyRange's way into a destination that keeps ranges instead of copying them
  // (COutputBuffer): FALSE when this buffer copies (the default). A keeping destination
  // returns TRUE having kept the range, or FALSE when it cannot (no memory): CopyRange then
  // fails, copying nothing.
  virtual BOOL KeepsRanges() const { return FALSE; }
  virtual BOOL KeepRange(CSourceBuffer& /*source*/, DWORD /*dwFrom*/, DWORD /*dwTo*/) {
    return FALSE;
  }
  // KeepRange for nRanges ranges in turn (pairs as CopyRanges takes them, each one CopyRange
  // would accept): how many were kept before the first that could not be.
  virtual size_t KeepRanges(CSourceBuffer& source, const DWORD* pdwBounds, size_t nRanges) {
    for (size_t i = 0; i < nRanges; ++i)
      if (!KeepRange(source, pdwBounds[2 * i], pdwBounds[2 * i + 1])) return i;
    return nRanges;
  }

  LPSTR m_lpCurrent = nullptr;
  LPSTR m_lpBase = nullptr;
  DWORD m_dwOffset = 0;

 private:
  void ClearCursor();
  // CopyRange into a destination that copies, the arguments checked.
  BOOL CopyBytes(CSourceBuffer& dest, DWORD dwFrom, DWORD dwTo);
  // Frees the block and takes hMem, of dwSize bytes, instead; unlocked, cursor zero.
  void TakeBlock(HGLOBAL hMem, DWORD dwSize);
  // The prepared search for the text, kept for the next FindText of it; null when there is no
  // memory to prepare one.
  CTextPattern* PatternFor(const char* lpText, DWORD dwLen);
  // FindText with pPattern prepared for the dwLen bytes at lpText, or null (searched unprepared).
  BOOL FindPrepared(const char* lpText, DWORD dwLen, CTextPattern* pPattern) {
    const DWORD dwSize = GetSize();
    if (m_lpBase == nullptr || dwLen == 0 || dwLen > dwSize) return FALSE;
    const DWORD dwLastStart = dwSize - dwLen;
    if (m_dwOffset > dwLastStart) return FALSE;
    const DWORD dwFound =
        dwLastStart - m_dwOffset >= kGivenBackStep && IsGivenBack(m_lpBase + m_dwOffset)
            ? FindGivingBack(lpText, dwLen, pPattern, dwLastStart)
            : FindBetween(lpText, dwLen, pPattern, m_dwOffset, dwLastStart);
    Seek(dwFound != CTextPattern::kNone ? dwFound : dwLastStart + 1);
    return dwFound != CTextPattern::kNone;
  }
  // The first match starting from dwFrom to dwLast, or kNone.
  DWORD FindBetween(const char* lpText, DWORD dwLen, CTextPattern* pPattern, DWORD dwFrom,
                    DWORD dwLast) const {
    return pPattern != nullptr
               ? pPattern->Find(m_lpBase, dwFrom, dwLast)
               : CTextPattern::FindUnprepared(m_lpBase, dwFrom, dwLast, lpText, dwLen);
  }
  // The same search over a text given back (FindByte.h), a step of starts at a time, the bytes
  // of each step passed given back.
  DWORD FindGivingBack(const char* lpText, DWORD dwLen, CTextPattern* pPattern,
                       DWORD dwLastStart) const;

  CTextPattern m_aPatterns[2];
  int m_nNextPattern = 0;
};
