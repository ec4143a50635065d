// An editor's text of one document as the language server holds it, and the protocol's
// positions in it: a line number and a character offset in the line, counted in UTF-16 code
// units (the protocol's default) or in bytes (when the editor offers "utf-8"). Lines end in
// CR LF, LF or a lone CR, as the protocol says. A position past the end of its line stands at
// the line's end, one past the last line at the end of the text. Bytes that are not UTF-8
// count as one unit each.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct CLspPosition {
  long nLine = 0;
  long nCharacter = 0;
};

class CLspText {
 public:
  CLspText() = default;
  CLspText(std::string strText, bool bUtf16) : m_strText(std::move(strText)), m_bUtf16(bUtf16) {}

  const std::string& Text() const { return m_strText; }
  void SetText(std::string strText);

  // Replaces the text between two positions (in either order) with strNew.
  void Replace(const CLspPosition& start, const CLspPosition& end, const std::string& strNew);

  size_t OffsetOf(const CLspPosition& position) const;
  CLspPosition PositionOf(size_t nOffset) const;
  // The number of lines; a text ending in a line end has an empty last line after it.
  long LineCount() const;

 private:
  void IndexLines() const;

  std::string m_strText;
  bool m_bUtf16 = true;
  // The offset where each line starts, made when a position is first asked for.
  mutable std::vector<size_t> m_vecLineStarts;
  mutable bool m_bIndexed = false;
};
