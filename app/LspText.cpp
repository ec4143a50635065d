/*
 * Converts between line-and-character positions and byte offsets in one text, and applies edits
 * given by positions. Both conversions rest on a table of line starts that IndexLines builds on
 * the first query and keeps until SetText or Replace clears m_bIndexed. Replace finds its range
 * through OffsetOf, so in a run of edits each one is read against the text the previous one left.
 */
#include "app/LspText.h"

#include <algorithm>
#include <cstring>

namespace {

// The UTF-16 code units of the character whose first byte is ch: 2 for a four-byte sequence,
// none for a continuation byte, 1 for every other byte.
int UnitsOf(unsigned char ch) {
  if (ch >= 0xF0 && ch <= 0xF4) return 2;
  if (ch >= 0x80 && ch <= 0xBF) return 0;
  return 1;
}

}  // namespace

void CLspText::SetText(std::string strText) {
  m_strText = std::move(strText);
  m_bIndexed = false;
}

void CLspText::IndexLines() const {
  if (m_bIndexed) return;
  m_vecLineStarts.assign(1, 0);
  const char* lpBase = m_strText.data();
  const char* lpEnd = lpBase + m_strText.size();
  // The next LF and the next CR, each found with memchr: a text without lone CRs costs one pass.
  const char* lpLf = static_cast<const char*>(std::memchr(lpBase, '\n', lpEnd - lpBase));
  const char* lpCr = static_cast<const char*>(std::memchr(lpBase, '\r', lpEnd - lpBase));
  while (lpLf != nullptr || lpCr != nullptr) {
    const char* lpBreak;
    if (lpCr != nullptr && (lpLf == nullptr || lpCr < lpLf)) {
      // The break of a CR LF pair is its LF, so "a\r\nb" gets the line starts 0 and 3, with no
      // extra line at 2.
      lpBreak = lpCr + 1 < lpEnd && lpCr[1] == '\n' ? lpCr + 1 : lpCr;
    } else {
      lpBreak = lpLf;
    }
    m_vecLineStarts.push_back(static_cast<size_t>(lpBreak + 1 - lpBase));
    const char* lpNext = lpBreak + 1;
    // Only a pointer that the break has passed is searched again; after CR LF that is both of
    // them.
    if (lpLf != nullptr && lpLf < lpNext)
      lpLf = static_cast<const char*>(std::memchr(lpNext, '\n', lpEnd - lpNext));
    if (lpCr != nullptr && lpCr < lpNext)
      lpCr = static_cast<const char*>(std::memchr(lpNext, '\r', lpEnd - lpNext));
  }
  m_bIndexed = true;
}

long CLspText::LineCount() const {
  IndexLines();
  return static_cast<long>(m_vecLineStarts.size());
}

size_t CLspText::OffsetOf(const CLspPosition& position) const {
  IndexLines();
  if (position.nLine < 0) return 0;
  if (static_cast<size_t>(position.nLine) >= m_vecLineStarts.size()) return m_strText.size();
  size_t nOffset = m_vecLineStarts[position.nLine];
  size_t nEnd = static_cast<size_t>(position.nLine) + 1 < m_vecLineStarts.size()
                    ? m_vecLineStarts[position.nLine + 1]
                    : m_strText.size();
  // The line's own end stops the count.
  while (nEnd > nOffset && (m_strText[nEnd - 1] == '\n' || m_strText[nEnd - 1] == '\r')) --nEnd;
  if (!m_bUtf16) return std::min(nOffset + std::max(position.nCharacter, 0L), nEnd);
  long nUnits = 0;
  while (nOffset < nEnd) {
    int nCharUnits = UnitsOf(static_cast<unsigned char>(m_strText[nOffset]));
    // Continuation bytes count 0 and never stop the loop, so a character is passed whole. After 2
    // units, a four-byte character does not fit into character 3 (2 + 2 > 3), and the offset stays
    // in front of it.
    if (nCharUnits > 0 && nUnits + nCharUnits > position.nCharacter) break;
    nUnits += nCharUnits;
    ++nOffset;
  }
  return nOffset;
}

CLspPosition CLspText::PositionOf(size_t nOffset) const {
  IndexLines();
  nOffset = std::min(nOffset, m_strText.size());
  // The first start beyond the offset belongs to the next line, hence the minus one below. The
  // entry 0 is always there, so the line is never negative.
  auto it = std::upper_bound(m_vecLineStarts.begin(), m_vecLineStarts.end(), nOffset);
  CLspPosition position;
  position.nLine = static_cast<long>(it - m_vecLineStarts.begin()) - 1;
  size_t nStart = m_vecLineStarts[position.nLine];
  if (!m_bUtf16) {
    position.nCharacter = static_cast<long>(nOffset - nStart);
    return position;
  }
  for (size_t i = nStart; i < nOffset; ++i)
    position.nCharacter += UnitsOf(static_cast<unsigned char>(m_strText[i]));
  return position;
}

void CLspText::Replace(const CLspPosition& start, const CLspPosition& end,
                       const std::string& strNew) {
  // Both offsets are taken before the text changes, because the line table describes the old text.
  size_t nFrom = OffsetOf(start), nTo = OffsetOf(end);
  if (nFrom > nTo) std::swap(nFrom, nTo);
  m_strText.replace(nFrom, nTo - nFrom, strNew);
  m_bIndexed = false;
}
