// The profile file: an initialisation file of [sections] and key=value lines, read and written
// with the old Windows profile rules. Section and key names are compared without regard to the
// case of A-Z; blanks (space, tab) around keys and values are dropped; the first matching line in
// the file wins, however many sections of that name there are.
//
// A line is read thus (a line ends at a line feed; a carriage return before it belongs to the
// line end; a UTF-8 byte-order mark at the start of the file is skipped):
//   blanks only                 an empty line
//   ";..." or "#..."            a comment (after leading blanks)
//   "[name]..."                 starts section "name" (the text up to the first "]"; the rest of
//                               the line is ignored)
//   "key = value"               a key of the current section (split at the first "="); keys
//                               before the first section belong to none and are never found
// Any other line ("[name" without "]", a line without "=") makes the whole file malformed: it is
// then read as if it held nothing and is never written.
//
// Error policy: nothing here reports an error. A missing, unreadable or malformed file yields the
// defaults; a write that cannot happen leaves the file as it was and returns FALSE. The file is
// never created: a write into a missing file does nothing.
#pragma once

#include <string>

#include "platform/CString.h"
#include "platform/Types.h"

// A profile file's bytes held in memory, for lookups and one-key edits that keep every other
// byte of the file as it was.
class CProfileText {
 public:
  explicit CProfileText(const CString& strBytes) : m_strBytes(strBytes.str()) {}

  // FALSE when some line fits none of the forms above.
  BOOL IsWellFormed() const;
  // The trimmed value of the first key named lpszKey in a section named lpszSection. FALSE,
  // leaving strValue alone, when there is none or the text is malformed.
  BOOL Lookup(LPCSTR lpszSection, LPCSTR lpszKey, CString& strValue) const;
  // Makes the key hold strValue without its outer blanks (which would not be read back): the
  // first matching line keeps its key's spelling and its blanks and gets the new value; a
  // missing key is added after the last key of the first section of that name ("File2=b" after
  // "File1=a"); a missing section is added at the end. New lines end as the file's first line
  // does (carriage return and line feed, or line feed alone). Returns FALSE, changing nothing,
  // for a malformed text or a value holding a line break.
  // REQUIRES: the section name holds no "]" and no line break; the key is not empty and holds
  // no "=" and no line break and does not start with a blank, "[", ";" or "#".
  BOOL SetValue(LPCSTR lpszSection, LPCSTR lpszKey, const CString& strValue);

  CString GetBytes() const;

 private:
  std::string m_strBytes;
};

// A value as it is stored and read back: without its outer blanks.
CString TrimProfileValue(const CString& str);
// A value read as a decimal integer, as GetPrivateProfileInt reads it (below).
int ParseProfileInt(const CString& strValue);

// The functions on a profile file. On POSIX they read the file with the rules above; on
// Windows they are the system's own profile functions, which read a file in their own way
// (a line they cannot read is passed over, not taken for a malformed file), and the rules
// here that they do not keep themselves (a file never created, a value already held never
// written) are kept around them.

// The value of lpszKey in lpszSection of the file strFileName, or lpszDefault when the file,
// the section or the key is missing, or the file is unreadable or malformed. No length limit.
CString GetPrivateProfileString(LPCSTR lpszSection, LPCSTR lpszKey, LPCSTR lpszDefault,
                                const CString& strFileName);

// The value read as a decimal integer: an optional "-" and the digits that follow, up to the
// first other character ("12 pages" gives 12, "x" gives 0), held to the range of int. nDefault
// when the key is missing, as above.
int GetPrivateProfileInt(LPCSTR lpszSection, LPCSTR lpszKey, int nDefault,
                         const CString& strFileName);

// One key asked of GetPrivateProfileValues, and what it found.
struct CProfileLookup {
  LPCSTR lpszSection;
  LPCSTR lpszKey;
  BOOL bFound;       // FALSE where GetPrivateProfileString gives its default
  CString strValue;  // the value GetPrivateProfileString gives, when bFound
};

// Looks up the nCount keys of aLookups in the file strFileName, each as GetPrivateProfileString
// does, the file read once for all of them.
void GetPrivateProfileValues(CProfileLookup* aLookups, int nCount, const CString& strFileName);

// Makes lpszKey in lpszSection of the existing file strFileName hold strValue (see SetValue).
// When the file already holds that value, nothing is written and the file stays byte for byte
// as it was. Otherwise the file is replaced safely (through a temporary file) with the edited
// bytes. Returns TRUE when the file holds the value afterwards; FALSE, leaving the file as it
// was, when it is missing, unreadable, malformed or cannot be written, or the value holds a
// line break.
BOOL WritePrivateProfileString(LPCSTR lpszSection, LPCSTR lpszKey, const CString& strValue,
                               const CString& strFileName);

// Writes nValue in decimal, unless GetPrivateProfileInt already reads nValue there ("03" and
// "3 pages" both hold 3 and are left alone). Results as above.
BOOL WritePrivateProfileInt(LPCSTR lpszSection, LPCSTR lpszKey, int nValue,
                            const CString& strFileName);

// Where an application keeps its profile file lpszFileName. POSIX: $XDG_CONFIG_HOME/lpszDirName/
// or, when that variable is unset, empty or not an absolute path, $HOME/.config/lpszDirName/;
// empty when neither gives a place (then nothing is read or written). Windows: the Windows
// folder (GetWindowsDirectory), as the old programs kept theirs: C:\WINDOWS\PELMORIC.INI.
CString ProfileFilePath(LPCSTR lpszDirName, LPCSTR lpszFileName);
