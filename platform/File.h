// Files as whole byte ranges: CFile opens a file for binary reading, or for replacing its whole
// content, and moves large contiguous ranges in one call. No byte is ever translated.
//
// Error policy: every failure raises CFileException, carrying a cause, the system's error
// number and the path as the caller gave it. Opening reports the causes callers tell apart:
//   fileNotFound  the file itself does not exist (its folder does);
//   badPath       a folder on its path is missing or is not a folder;
//   accessDenied  the process may not read (or write) it;
//   diskFull      no room on the device;
//   generic       anything else, including a path that is a folder (EISDIR), a FIFO or a
//                 device (no system error: -1) and a chain of links too long or circular (ELOOP).
//
// Reading (modeRead | typeBinary, 0x8000) accepts only a regular file and never blocks on
// anything else.
//
// Writing (modeCreate | modeWrite | typeBinary, 0x9001) replaces the file safely: the target is
// never left half-written or empty by a failure. Opening refuses a target this process may not
// open for writing (accessDenied: a read-only file is not replaced behind its owner's back),
// follows symbolic links to the file they finally name (so a link stays a link) and starts a
// private temporary file beside it, ".Foo.h.pelmoric-XXXXXX", mode 0600. WriteHuge writes into
// that file; Close gives it the target's permission bits, owner, group (where allowed) and
// extended attributes, makes it durable and renames it over the target. A new file gets 0666
// less the umask. A target with several hard links, or in a folder where no new file can be
// made, is rewritten in place instead, so that every name sees the change: WriteHuge reserves
// the new length before overwriting a byte and puts the old bytes back when a write fails.
// A file destroyed without Close (an exception) keeps its old content; the temporary file is
// removed on every failure, also on SIGINT, SIGTERM and SIGHUP while it exists.
#pragma once

#include "platform/CString.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"

struct CFileState;  // an open file's state, private to each system's sources

class CFileException : public CException {
 public:
  enum {
    none = 0,
    generic,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile,
  };

  explicit CFileException(int cause = none, long lOsError = -1,
                          const CString& strFileName = CString())
      : m_cause(cause), m_lOsError(lOsError), m_strFileName(strFileName) {}

  // The system's reason for m_lOsError ("No such file or directory"), or the cause's name.
  CString GetReason() const;

  int m_cause;
  long m_lOsError;  // errno, or -1 when the failure had none
  CString m_strFileName;
};

class CFile {
 public:
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeCreate = 0x1000,
    typeBinary = 0x8000,
  };

  // Opens lpszFileName with nOpenFlags: 0x8000 (read) or 0x9001 (replace); see above.
  CFile(LPCSTR lpszFileName, UINT nOpenFlags);
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  // A file that was not closed is closed here without raising; a replacement is abandoned.
  virtual ~CFile();

  // The file's length in bytes (for a file being written, the bytes written so far);
  // 0xFFFFFFFF for 0xFFFFFFFF bytes or more.
  DWORD GetLength() const;
  // Reads up to dwCount bytes into lpBuffer; fewer only at the end of the file.
  DWORD ReadHuge(LPVOID lpBuffer, DWORD dwCount);
  // Writes all dwCount bytes after those already written. A failure abandons the replacement
  // (the target keeps its old content); Close then raises too.
  void WriteHuge(LPCVOID lpBuffer, DWORD dwCount);
  // Closes the file; for a replacement, this is where the new content takes the target's place.
  // A failure before that leaves the target as it was; one in syncing its folder afterwards
  // raises with the new content already in place.
  virtual void Close();

 private:
  CFileState* m_pState;
};

// The buffered stream file of the old framework; here the same whole-range file.
class CStdioFile : public CFile {
 public:
  using CFile::CFile;
};
