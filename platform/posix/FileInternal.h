// The POSIX file layer's private parts, shared by its sources: the state of an open CFile and
// the helpers that opening, replacing and rewriting in place have in common.
//   File.cpp          CFile itself and opening for reading
//   FileSupport.cpp   errors, paths, whole-range reads and writes
//   FileReplace.cpp   the safe replacement: temporary file, metadata, rename
//   FileLock.cpp      resolving a target once and locking it; CFileLock
//   SaveGroup.cpp     replacements made durable and renamed together; CSaveGroup
//   FileInPlace.cpp   the rewrite in place for hard links and closed folders
//   Journal.cpp       the journal that makes a rewrite in place undoable after a crash
//   TempFiles.cpp     the temporary file's lock and the sweep of those whose writer is gone
//   Signals.cpp       removing temporary files when a signal ends the process
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "platform/Journal.h"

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
  int fdTempLock = -1;  // replace: holds the temporary file's lock until it is renamed
  // In place: the journal holding the old text, written back when the rewrite fails.
  int fdJournal = -1;
  int fdJournalDir = -1;  // the folder strJournalName is in (AT_FDCWD: a whole path)
  std::string strJournalName;
  std::string strJournalPath;
  CJournalHeader journal;  // as written
  unsigned long long qwOldLength = 0;
  CTextHash hashNew;  // of the bytes written so far
  // Read, in a run that changes nothing: the text that recovery would give the file, which is
  // read instead of the file's own.
  bool bRecovered = false;
  std::vector<char> vecRecovered;
  bool bSaveOpen = false;  // in place: BeginSave was called
  bool bRecorded = false;  // in place: the journal holds the new text's record
  unsigned long long qwWritten = 0;

  CFileState() = default;
  CFileState(const CFileState&) = delete;
  CFileState& operator=(const CFileState&) = delete;
  ~CFileState();  // ends an open save and closes what is still open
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
// WriteAll of the bytes that go at qwOffset of fd, in chunks whose writeback to the disk
// starts as soon as each is written.
bool WriteStartingWriteback(int fd, const char* lpData, unsigned long long qwCount,
                            unsigned long long qwOffset);
bool WriteAllAt(int fd, const char* lpData, unsigned long long qwCount, off_t nOffset);
// Closes fd; EINTR still closes it on Linux, so only other errors count.
bool CloseChecked(int fd);
// Calls fn until it fails with something other than EINTR; fn returns 0 or -1 with errno set.
template <typename F>
int RetryOnEintr(F fn) {
  int nResult;
  do {
    nResult = fn();
  } while (nResult == -1 && errno == EINTR);
  return nResult;
}
bool SyncChecked(int fd);
// Syncs and closes fd, a folder open for reading; a folder its filesystem cannot sync (EINVAL)
// counts as synced. Returns the errno of a failure, else 0.
int SyncAndCloseFolder(int fd);
// Reads the whole of fd from offset 0 into vecBytes (at most qwSize bytes).
bool ReadAllAt0(int fd, unsigned long long qwSize, std::vector<char>& vecBytes);

// Holds back, in the calling thread, every signal whose default action ends the process
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE, ..., the real-time ones): the
// signals the handlers below clean up after.
class CSignalBlock {
 public:
  CSignalBlock();
  ~CSignalBlock();
  CSignalBlock(const CSignalBlock&) = delete;
  CSignalBlock& operator=(const CSignalBlock&) = delete;

 private:
  sigset_t m_setOld;
};

// While a save is open anywhere in the process, each signal above whose action is the default
// one removes every recorded temporary file and then ends the process as it would have; a
// signal that is ignored or handled is left alone. SIGXFSZ is ignored meanwhile, so that
// going over the file-size limit fails the write (EFBIG) instead of ending the process. Any
// thread may call these; each BeginSave needs one EndSave.
void BeginSave();
void EndSave();
// Records strTemp for the handlers (a save is open while it is recorded). Returns the slot, or
// -1 when the path cannot be recorded. Safe when several threads save at once.
// REQUIRES: the signals are blocked, so that no handler runs between making and recording.
int RegisterTempFile(const std::string& strTemp);
void UnregisterTempFile(int nSlot);

// Temporary files (TempFiles.cpp). A writer holds an exclusive flock on its temporary file
// for as long as the file has its name, so that a file nobody holds is known to be stale.
// Locks the new temporary file fd; false when another run (a sweep) holds it already, and
// the caller makes another.
bool LockTempFile(int fd);
// Removes the stale temporary files in the folder fdDir whose names are strPrefix
// (".NAME.pelmoric-") and six letters or digits: the regular files that no writer holds.
void SweepStaleTempFiles(int fdDir, const std::string& strPrefix);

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

// The journal (Journal.cpp), see platform/Journal.h. Its name beside the target is
// ".NAME.pelmoric-journal"; where that folder takes no new file, or the name would be too long,
// it goes in the user's state folder ($XDG_STATE_HOME/pelmoric, else ~/.local/state/pelmoric) as
// "journal-DEVICE-INODE", naming the target's path.
//
// Before the target is read or replaced: when a journal of an interrupted rewrite of strTarget
// (the file's own name, links followed) exists, does what platform/Journal.h decides (puts the
// old text back, keeps the new text, removes a torn or stale journal, or sets the journal of a
// file changed since aside) and says so in one line through the run's messages. A file of the
// journal's name that is not trusted is no journal: it is left alone, and a line says so.
// Raises when a journal exists but cannot be applied (unreadable, the target not writable, its
// identity not proven, a rewrite still running), so that a torn target is never read as if
// whole. strPath is the path as the caller gave it. In a process that changes nothing, does
// nothing.
// REQUIRES: no other run is rewriting the target (it is locked).
void RecoverFromJournal(int fdDir, const std::string& strFolder, const std::string& strName,
                        const std::string& strPath);
// The same for strTarget, a path whose last part is the file's own name.
void RecoverFromJournal(const std::string& strTarget, const std::string& strPath);
// From now on, this process changes no file (CFile::ChangeNothing).
void ChangeNothing();
bool ChangesNothing();
// Judges the journals of strTarget as RecoverFromJournal does, changing nothing: TRUE when the
// old text would go back, which is then in vecText (and, unless bQuiet, a line says that a
// rewrite awaits recovery). Raises what RecoverFromJournal raises.
bool ReadRecoveredText(const std::string& strTarget, const std::string& strPath,
                       std::vector<char>& vecText, bool bQuiet);
// Writes the old text of s.fd (s.stTarget, locked in s.pLock) to a new journal and makes its
// name durable. Raises when writing it fails, or when no journal can be made (neither folder
// takes one), naming in a line where one was looked for.
void WriteJournal(CFileState& s);
// Raises what WriteJournal would raise for want of a place, writing nothing.
void CheckJournalPlace(CFileState& s);
// Records, durably, the new text's length and hash before a byte of the target is overwritten.
bool RecordNewTextInJournal(CFileState& s, unsigned long long qwLength, unsigned long long qwHash);
// Records the new text as complete and makes that durable. REQUIRES: the target is durable.
bool CompleteJournal(CFileState& s);
// Writes the journal's old text back over s.fd and makes it durable.
bool RestoreFromJournal(CFileState& s);
// Removes the journal (after the target is durable) and closes it; raises, saying so, when it
// cannot be removed.
void RemoveJournal(CFileState& s);
