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
// anything else. Opening a file either way first finishes what a run killed during a rewrite
// in place of it left (see below), saying so on standard error.
//
// Writing (modeCreate | modeWrite | typeBinary, 0x9001) replaces the file safely: the target is
// never left half-written or empty by a failure. Opening refuses a target this process may not
// open for writing (accessDenied: a read-only file is not replaced behind its owner's back),
// follows symbolic links to the file they finally name (so a link stays a link) and starts a
// private temporary file beside it, ".Foo.h.pelmoric-XXXXXX", mode 0600. WriteHuge writes into
// that file; Close gives it the target's permission bits, owner, group (where allowed) and
// extended attributes, makes it durable and renames it over the target. A new file gets 0666
// less the umask. A target with several hard links, or in a folder where no new file can be
// made, is rewritten in place instead, so that every name sees the change: opening writes its
// old text durably to a journal (".Foo.h.pelmoric-journal" beside it, else in the user's state
// folder), WriteHuge reserves the new length before overwriting a byte and puts the old text
// back when a write fails, and Close removes the journal once the new text is durable. A run
// killed in between leaves the journal, and the next open of the file puts the old text back
// (or keeps the new one, when it is there whole).
// A file destroyed without Close (an exception) keeps its old content; the temporary file is
// removed on every failure, also on every signal whose default action ends the process
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, ...) while it exists; one left by SIGKILL goes
// with the next replacement of the same target. Going over the file-size limit (ulimit -f)
// fails the write with EFBIG rather than ending the process. Several threads may save
// different files at once.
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
