// Files as whole byte ranges: CFile opens a file for binary reading, or for replacing its whole
// content, and moves large contiguous ranges in one call. No byte is ever translated.
//
// Error policy: every failure raises CFileException, carrying a cause, the system's error
// number and the path. Opening reports the causes callers tell apart:
//   fileNotFound  the file itself does not exist (its directory does);
//   badPath       a directory on its path is missing or is not a directory;
//   accessDenied  the process may not read (or write) it;
//   diskFull      no room on the device;
//   generic       anything else, including a path that is a directory, FIFO or device.
//
// Reading (modeRead | typeBinary, 0x8000) accepts only a regular file and never blocks on
// anything else.
//
// Writing (modeCreate | modeWrite | typeBinary, 0x9001) replaces the file safely: the target is
// never left half-written or empty by a failure. Opening checks that the target may be written
// (a read-only file is refused with accessDenied, as an open for writing in place would be),
// follows a symbolic link to the file it finally names (so the link stays a link), and starts a
// private temporary file beside it. WriteHuge writes into that file; Close makes it durable and
// renames it over the target, keeping the target's permission bits, owner, group and extended
// attributes. A target with several hard links, or in a directory where no new file can be
// made, is rewritten in place instead, with its new length reserved before any byte is
// overwritten. A file closed without Close (an exception, a destructor) keeps its old content,
// and the temporary file is removed, also on SIGINT, SIGTERM and SIGHUP.
#pragma once

#include "platform/CString.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"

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

  explicit CFileException(int cause = none, long lOsError = -1, const CString& strFileName = CString())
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

  // The file's length in bytes; 0xFFFFFFFF for a length that does not fit in 32 bits.
  DWORD GetLength() const;
  // Reads up to dwCount bytes into lpBuffer; fewer only at the end of the file.
  DWORD ReadHuge(LPVOID lpBuffer, DWORD dwCount);
  // Writes all dwCount bytes.
  void WriteHuge(LPCVOID lpBuffer, DWORD dwCount);
  // Closes the file; for a replacement, this is where the new content takes the target's place.
  virtual void Close();

 private:
  struct CState;
  CState* m_pState;
};

// The buffered stream file of the old framework; here the same whole-range file.
class CStdioFile : public CFile {
 public:
  using CFile::CFile;
};
