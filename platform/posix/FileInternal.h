// The POSIX file layer's private parts, shared by its sources: the state of an open CFile and
// the helpers that opening, replacing and rewriting in place have in common.
//   File.cpp          CFile itself and opening for reading
//   FileSupport.cpp   errors, paths, whole-range reads and writes
//   FileReplace.cpp   the safe replacement: temporary file, metadata, rename
//   FileLock.cpp      resolving a target once and locking it; CFileLock
//   SaveGroup.cpp     replacements made durable and renamed together; CSaveGroup
//   FileInPlace.cpp   the rewrite in place for hard links and closed folders
//   Signals.cpp       removing temporary files when a signal ends the process
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/File.h"

enum class EMode { read, replace, inPlace };

// A target resolved once and locked: the folder that holds it, kept open, its name there, and
// the file that name referred to when it was locked. Reads and replacements of the path work
// from these and never resolve the path again. Lives as long as the longest of the CFileLock,
// the CFile and the save group's pending replacement that share it.
struct CTargetLock : std::enable_shared_from_this<CTargetLock> {
  CTargetLock();
  ~CTargetLock();  // closes the descriptors: the lock goes with the last of them
  CTargetLock(const CTargetLock&) = delete;
  CTargetLock& operator=(const CTargetLock&) = delete;

  std::string strPath;    // as given
  std::string strTarget;  // links followed: the folder's path, "/", strName
  std::string strName;
  int fdDir = -1;      // the folder (O_PATH): every later step works relative to it
  int fdFile = -1;     // an existing target, locked
  int fdDirLock = -1;  // a new target: its folder, locked (-1 when it cannot be read)
  bool bExists = false;
  bool bReadable = false;  // fdFile was opened for reading
  struct stat stTarget = {};
  struct stat stDir = {};
  std::thread::id idThread = std::this_thread::get_id();  // whose list of locks holds it
};

// Resolves strPath once, as the system opens it, and locks what it names, waiting up to the lock
// timeout. Raises CFileException: the path's own errors as opening would give them, lockViolation
// when the wait runs out, sharingViolation when the name keeps changing under it.
std::shared_ptr<CTargetLock> LockTarget(const std::string& strPath);
// The lock this thread holds on strPath (compared as given), or null.
std::shared_ptr<CTargetLock> HeldLock(const std::string& strPath);
// TRUE when the lock's name still refers to its file, or still to nothing for a new file.
bool StillNamesLockedFile(const CTargetLock& lock);
// The exception for a name that no longer refers to the file that was read.
[[noreturn]] void ThrowChanged(const std::string& strPath);

// The open save group of this thread (SaveGroup.cpp).
bool SaveGroupIsOpen();
// Takes a closed, durable-to-be replacement: the temporary file strTempName in the lock's folder,
// recorded for the signal handlers in nTempSlot.
void DeferReplacement(const std::shared_ptr<CTargetLock>& pLock, const std::string& strTempName,
                      int nTempSlot);
// Commit the open group, if any, before a path or file is worked on again, so that the work sees
// the new text. Each returns TRUE when it committed.
//   ...IfPathPending: a pending replacement was made through strPath (as given);
//   ...Holding: one replaces st's file;
//   ...Creating: one creates strName in the folder stDir describes.
bool CommitGroupIfPathPending(const std::string& strPath);
bool CommitGroupHolding(const struct stat& st);
bool CommitGroupCreating(const struct stat& stDir, const std::string& strName);
// Renames strTempName over the lock's name after checking that the name still refers to the
// locked file. Raises CFileException naming strPath; the temporary file then stays.
void RenameOverTarget(const CTargetLock& lock, const std::string& strTempName);
// Syncs the folder fdDir refers to; a folder that cannot be opened or synced on its filesystem
// (EINVAL) is passed over. Returns the errno of a failure, else 0.
int SyncFolder(int fdDir);

struct CFileState {
  EMode mode = EMode::read;
  int fd = -1;  // the file read, the temporary file, or the target rewritten in place
  std::shared_ptr<CTargetLock> pLock;  // replace and in place: the target, resolved and locked
  unsigned long long qwReadOffset = 0;
  int fdTarget = -1;  // replace: the old target, whose metadata the new file takes; -1 if new
  bool bNewFile = false;
  bool bFailed = false;  // a replacement was abandoned after a failure
  int nTempSlot = -1;    // the signal handlers' record of strTemp
  std::string strPath;   // as given: exceptions carry it
  std::string strTarget;
  std::string strTemp;      // the temporary file's path (for the signal handlers)
  std::string strTempName;  // its name in pLock->fdDir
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
// Raises what OpenForReplacing or the rename would raise, making nothing.
void CheckReplacing(CFileState& s);
// Drops a replacement: the temporary file goes, the target was never touched.
void AbandonReplacement(CFileState& s);
void CommitReplacement(CFileState& s);

// Rewriting in place (FileInPlace.cpp).
void StartInPlace(CFileState& s, int fdTarget, bool bReadable);
void WriteInPlace(CFileState& s, const char* lpData, DWORD dwCount);
void CloseInPlace(CFileState& s);
// A rewrite dropped without Close: the old bytes go back.
void DropInPlace(CFileState& s);
