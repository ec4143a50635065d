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
// in place of it left (see below), saying so in a line through the run's messages
// (AfxPrintErrorLine), as every other report.
//
// Writing (modeCreate | modeWrite | typeBinary, 0x9001) replaces the file safely: the target is
// never left half-written or empty by a failure. Opening refuses a target this process may not
// open for writing (accessDenied: a read-only file is not replaced behind its owner's back),
// opens the path as the system resolves it (so a link stays a link, and the system's rules for
// links in shared folders hold), keeps the folder that holds the file open and starts a private
// temporary file there, ".Foo.h.pelmoric-XXXXXX", mode 0600. WriteHuge writes into that file;
// Close gives it exactly the target's permission bits, owner, group, access ACL and other
// extended attributes, makes it durable and renames it over the target, after checking that
// the name still refers to the file that was opened (or, for a new file, still to nothing):
// a name changed in between fails (sharingViolation, "changed on disk since it was read") and
// nothing is written. A target this thread holds a CFileLock on must also be unchanged since
// it was last read through the lock, as another program saving it in place would change it:
// the same size and modification time, and on POSIX the same change time, to the resolution
// the filesystem keeps (nanoseconds); otherwise the save fails the same way, at its open or
// just before the rename, and the other program's text stays. A new file gets 0666 less the
// umask, or the folder's default ACL where it has one, as a shell redirection would. A target
// with several hard links, in a folder where no new file can be made, or whose owner or group
// the new file could not be given, is rewritten in place instead, so that every name sees the
// change and the owner stays.
//
// A rewrite in place keeps a journal (".Foo.h.pelmoric-journal" beside the target, else in the
// user's state folder; platform/Journal.h has its format and rules, the same on every system).
// Opening writes the old text to it, no more readable than the target; with no place for a
// journal the rewrite is refused, naming where one was looked for, and nothing is written.
// WriteHuge records the new text's length and hash in it durably and reserves the new length
// before overwriting a byte, and puts the old text back when a write fails; Close makes the new
// text durable, marks the journal complete and removes it (a journal that cannot be removed
// fails Close: the new text is in place). The journal stays open and locked for the whole
// rewrite. A run killed in between leaves the journal; the next open of the file, under the
// target's lock and only when no live writer holds the journal (else it raises
// sharingViolation, "another run is rewriting it now", changing nothing), puts the old text
// back when the file holds what an interrupted rewrite leaves, keeps the new text when it is
// there whole and complete, and keeps a file changed since, setting the journal aside under a
// name of its own (".Foo.h.pelmoric-journal.aside"; a journal that cannot be set aside stays, and
// opening raises, saying so). A journal is trusted only when it has one
// name and its owner is an administrator (root), the user running or the target's owner (on a
// filesystem that keeps no owners, such as FAT on Windows, one name is enough); any other is
// ignored, and a line says so. A journal that cannot be proven to be of this file (its
// birth time or generation) is not applied: opening raises, changing nothing.
// A file destroyed without Close (an exception) keeps its old content; the temporary file is
// removed on every failure, also on every signal whose default action ends the process
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, ...) while it exists; one left by SIGKILL goes
// with the next replacement of the same target. Going over the file-size limit (ulimit -f)
// fails the write with EFBIG rather than ending the process. Several threads may save
// different files at once.
//
// Reading or replacing a path that this thread holds a CFileLock on works on the very file that
// was locked, never on whatever the name has come to mean since.
#pragma once

#include <memory>
#include <vector>

#include "platform/CString.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"

struct CFileState;   // an open file's state, private to each system's sources
struct CTargetLock;  // a locked target's state, the same
struct CPending;     // a save group's replacements, the same

class CBorrowedBytes;  // GlobalHeap.h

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
    outsideRoots,  // a link or ".." leads out of the roots of a CFileRoots (below)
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
  // Maps the whole file, open for reading, into memory instead of reading it, where the system
  // can keep the mapped bytes what they were: on Linux a regular file of 1 MB or more, of one
  // name, that this process holds open for nothing but reading and that takes a read lease,
  // found after the map to be the file opened with the length and times it had then. Another
  // program that opens the file for writing, or cuts it, then waits until the mapped bytes are
  // copied into memory, so that the text stays what a read gives; a file cut all the same (its
  // lease broken by force after the system's wait) reads as zeros from the cut on and says so
  // through CBorrowedBytes::IsIntact, never with a SIGBUS. Returns the bytes, owned by *pOwner
  // (for GlobalAllocBorrowed, dwLength of them), or null: then the file is to be read. On
  // Windows always null.
  LPCSTR MapWhole(DWORD& dwLength, CBorrowedBytes*& pOwner);
  // Writes all dwCount bytes after those already written. A failure abandons the replacement
  // (the target keeps its old content); Close then raises too.
  void WriteHuge(LPCVOID lpBuffer, DWORD dwCount);
  // Closes the file; for a replacement, this is where the new content takes the target's place.
  // A failure before that leaves the target as it was; one in syncing its folder afterwards
  // raises with the new content already in place.
  virtual void Close();

  // Raises the CFileException that replacing lpszPath would raise when opening or renaming
  // (a missing folder, a file or folder that may not be written, an immutable file, a rewrite
  // in place with no place for its journal, saying so in the same line), making and removing
  // nothing; returns when the replacement could be made. For runs that only show what would
  // change.
  static void CheckReplace(LPCSTR lpszPath);

  // For runs that only show what would change: from now on this process changes no file. A file
  // that a journal would put right (see above) is read as putting it right would leave it, and a
  // line through the run's messages says that a rewrite awaits recovery; the journal stays.
  // Opening for writing raises accessDenied. Called at start-up, before other threads run.
  static void ChangeNothing();
  // TRUE when opening lpszPath in a run that may change files would put an interrupted
  // rewrite's old text back into it (its bytes would change). Says nothing; raises what that
  // opening would raise over the journal.
  static BOOL AwaitsRecovery(LPCSTR lpszPath);

 private:
  CFileState* m_pState;
};

// The buffered stream file of the old framework; here the same whole-range file.
class CStdioFile : public CFile {
 public:
  using CFile::CFile;
};

// An advisory lock on the file a path names, held from before the file is read until its new
// text is in place, so that runs (processes, or threads of one process) that rewrite one file
// follow each other instead of losing each other's changes. The lock is taken on the open file
// and kept only once the path is seen to still name that file; a path that names no file yet
// locks that name only, until the file exists, so that other new files of the same folder go
// ahead (POSIX: through a hidden file ".Foo.h.pelmoric-lock" beside it, removed when the lock
// goes, which a process that changes nothing never makes, waiting only for one that is there;
// Windows: its name, compared without regard to case). Other programs are not bound by it. A
// replacement takes the lock itself when this thread does not hold it.
//
// The wait is bounded: 10 seconds, or PELMORIC_LOCK_TIMEOUT seconds when that is set; with
// bWait FALSE there is no wait at all. A lock not had in time raises CFileException
// lockViolation ("locked by another run") naming the path. A path that cannot be opened or
// resolved is not locked and raises nothing: the load or save that follows reports its error.
// Locking a path again on the same thread shares the lock.
// REQUIRES: a lock is released on the thread that took it.
class CFileLock {
 public:
  explicit CFileLock(LPCSTR lpszPath, BOOL bWait = TRUE);
  CFileLock(const CFileLock&) = delete;
  CFileLock& operator=(const CFileLock&) = delete;
  // Releases the lock, unless an open CSaveGroup still holds the target's replacement.
  ~CFileLock();

 private:
  std::shared_ptr<CTargetLock> m_pLock;
};

// The roots of a run over trees, whose files are untrusted input. While a CFileRoots is open on
// a thread, every path that thread reads, locks or replaces through CFile and CFileLock that
// lies under one of the roots (as a string: the root, then the separator, then the rest; the
// longest root that fits) is followed beneath that root only, as platform/Folder.h says: a link
// or ".." that leads out of it raises CFileException outsideRoots ("outside the roots") naming
// the path, and nothing is opened or written. Paths under no root are opened as ever, and so is
// the root itself. POSIX follows the path part by part from the root; Windows opens it and
// requires the final path the system gives for the file (for a new file, its folder) to be
// beneath the root's; a file whose final path the system does not give is outside, and so is
// every file under a root whose own final path it does not give (Wine gives none of 268
// characters or more, Windows gives any).
// REQUIRES: no other CFileRoots is open on this thread; it is closed on the thread that opened it.
class CFileRoots {
 public:
  explicit CFileRoots(const std::vector<CString>& vecRoots);
  CFileRoots(const CFileRoots&) = delete;
  CFileRoots& operator=(const CFileRoots&) = delete;
  ~CFileRoots();

  struct CState;  // each system's own

 private:
  CState* m_pState;
};

// Replacements made durable together, for runs that rewrite many files. While a CSaveGroup is
// open on a thread, every replacement that thread closes is written and closed but not yet made
// durable or renamed; its target stays locked. Commit() makes all of them durable together,
// renames each over its target (after checking that the name still refers to the file that was
// loaded), syncs each folder once (Windows has no folder to sync) and releases the locks. Every
// target thus holds its old text or its new text after a crash, never a mix within one file; which
// targets already hold the new one is not known.
//
// Locking a target, or opening for reading a file, that has a pending replacement in the open
// group commits the group first, so that a later request on the same file reads the new text.
// A group commits by itself when many replacements are pending, so that open files stay few.
// Rewrites in place are not deferred. Locks held by a group may keep other threads' runs on the
// same files (new ones of the same names included) waiting until it commits.
// REQUIRES: no other CSaveGroup is open on this thread.
class CSaveGroup {
 public:
  // How many replacements a group keeps pending before it commits by itself.
  static const size_t kMostPending = 64;

  CSaveGroup();
  CSaveGroup(const CSaveGroup&) = delete;
  CSaveGroup& operator=(const CSaveGroup&) = delete;
  // Commits what is pending; never throws.
  ~CSaveGroup();
  // The targets that could not be put in place, each with its exception (naming the path as
  // given), in the order they were closed; empty on success. Failures of commits the group
  // made by itself since the last Commit are included. The targets listed keep their old text,
  // except for a failed folder sync, which leaves the new text in place.
  std::vector<CFileException> Commit();

 private:
  CPending* m_pPending;  // this group's replacements not yet in place
};

// The files a thread that keeps a CSaveGroup open may hold open at once: up to three for each
// pending replacement (POSIX: its folder, its locked target and its temporary file's lock;
// Windows: its temporary file and its lock's mutex), and a few it reads or locks besides.
const int kFilesOfASavingThread = 3 * static_cast<int>(CSaveGroup::kMostPending) + 16;

// Readies this process for nThreads threads that each keep a CSaveGroup open, before they start:
// the kFilesOfASavingThread files each may hold open are allowed, and room is made for them.
// POSIX: the limit on open files is raised as far as the system lets it, and the descriptor
// table is grown now to hold every thread's files (it never shrinks). Grown later, while the
// threads share it, the table holds up every thread that opens a file until the kernel's readers
// of the old table are done, once for each doubling. Windows has no such limit, and its handle
// table grows without that wait: there it does nothing.
void ReadyFilesForThreads(int nThreads);
