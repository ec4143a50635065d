// The POSIX file layer's private parts, shared by its sources: the state of an open CFile and
// the helpers that opening, replacing and rewriting in place have in common.
//   File.cpp          CFile itself and opening for reading
//   FileSupport.cpp   errors, paths, whole-range reads and writes
//   FileReplace.cpp   the safe replacement: temporary file, metadata, rename
//   FileInPlace.cpp   the rewrite in place for hard links and closed folders
//   Signals.cpp       removing temporary files when a signal ends the process
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/File.h"

enum class EMode { read, replace, inPlace };

struct CFileState {
  EMode mode = EMode::read;
  int fd = -1;        // the file read, the temporary file, or the target rewritten in place
  int fdTarget = -1;  // replace: the old target, whose metadata the new file takes; -1 if new
  bool bNewFile = false;
  bool bFailed = false;  // a replacement was abandoned after a failure
  int nTempSlot = -1;    // the signal handlers' record of strTemp
  std::string strPath;   // as given: exceptions carry it
  std::string strTarget;
  std::string strTemp;
  struct stat stTarget = {};
  std::vector<char> vecOld;  // in place: the old bytes, written back when the rewrite fails
  unsigned long long qwWritten = 0;
};

const char kTempInfix[] = ".pelmoric-";

std::string DirectoryOf(const std::string& strPath);
std::string NameOf(const std::string& strPath);
bool IsDirectory(const std::string& strPath);
// strExamined is the path the failing call was given (links followed); the exception names
// the path the caller gave.
[[noreturn]] void Throw(int nErrno, const std::string& strExamined, const std::string& strPath);
// A directory, FIFO or device: refused before anything could block on it.
[[noreturn]] void ThrowNotRegular(mode_t mode, const std::string& strPath);
bool WriteAll(int fd, const char* lpData, unsigned long long qwCount);
bool WriteAllAt(int fd, const char* lpData, unsigned long long qwCount, off_t nOffset);
// Closes fd; EINTR still closes it on Linux, so only other errors count.
bool CloseChecked(int fd);
// Reads the whole of fd from offset 0 into vecBytes (at most qwSize bytes).
bool ReadAllAt0(int fd, unsigned long long qwSize, std::vector<char>& vecBytes);

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime.
class CSignalBlock {
 public:
  CSignalBlock();
  ~CSignalBlock();
  CSignalBlock(const CSignalBlock&) = delete;
  CSignalBlock& operator=(const CSignalBlock&) = delete;

 private:
  sigset_t m_setOld;
};

// Records strTemp for the handlers, installing them with the first record. A signal that is
// ignored stays ignored. Returns the slot, or -1 when the path cannot be recorded.
// REQUIRES: the signals are blocked.
int RegisterTempFile(const std::string& strTemp);
// REQUIRES: the signals are blocked.
void UnregisterTempFile(int nSlot);

// Replacing (FileReplace.cpp).
void OpenForReplacing(CFileState& s);
// Drops a replacement: the temporary file goes, the target was never touched.
void AbandonReplacement(CFileState& s);
void CommitReplacement(CFileState& s);

// Rewriting in place (FileInPlace.cpp).
void StartInPlace(CFileState& s, int fdTarget, bool bReadable);
void WriteInPlace(CFileState& s, const char* lpData, DWORD dwCount);
void CloseInPlace(CFileState& s);
// A rewrite dropped without Close: the old bytes go back.
void DropInPlace(CFileState& s);
