// The Win32 file layer's private parts, shared by its sources: the state of an open CFile and
// the helpers that opening, replacing and rewriting in place have in common.
//   File.cpp          CFile itself and opening for reading
//   FileSupport.cpp   errors, paths, opening, whole-range reads and writes
//   FileReplace.cpp   the safe replacement: temporary file, attributes, ReplaceFileW
//   FileLock.cpp      the targets this thread has locked; CFileLock; the save's byte lock
//   SaveGroup.cpp     CSaveGroup
//   FileInPlace.cpp   the rewrite in place for hard links and closed folders
//   Journal.cpp       the journal that makes a rewrite in place undoable after a crash
//   TempFiles.cpp     the sweep of temporary files that a killed run left
//   Signals.cpp       removing temporary files on Ctrl-C and console close
//
// Paths go to the wide functions in their long form ("\\?\C:\..."), so that no MAX_PATH limit
// applies. A replacement is a temporary file in the target's folder, written, flushed with
// FlushFileBuffers and put in place with ReplaceFileW, which keeps the target's attributes,
// ACLs and alternate data streams (MoveFileExW with REPLACE_EXISTING | WRITE_THROUGH where
// ReplaceFileW cannot apply). A target with several hard links is rewritten in place. Saves of
// one target exclude each other through a lock (LockFileEx) on a byte far past any file's end,
// so that readers are never refused.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/File.h"

enum class EMode { read, replace, inPlace };

struct CFileState {
  EMode mode = EMode::read;
  HANDLE hFile = INVALID_HANDLE_VALUE;    // the file read, the temporary file, or the target
  HANDLE hTarget = INVALID_HANDLE_VALUE;  // replace: the old target, locked; none if new
  bool bNewFile = false;
  DWORD dwAttributes = 0;                      // replace: the target's, which the new file takes
  bool bFailed = false;                        // a replacement was abandoned after a failure
  BY_HANDLE_FILE_INFORMATION infoTarget = {};  // replace: the file the target name refers to
  std::string strPath;                         // as given: exceptions carry it
  std::wstring wstrTarget;
  std::wstring wstrTemp;
  std::vector<char> vecOld;  // in place: the old bytes, written back when the rewrite fails
  std::wstring wstrJournal;  // in place: where the old bytes are kept on disk meanwhile
  unsigned long long qwWritten = 0;
};

const wchar_t kTempInfix[] = L".pelmoric-";

// --- Support (FileSupport.cpp) ---------------------------------------------------------------

// The folder part of a path ("." when it has none).
std::wstring FolderOf(const std::wstring& wstrPath);
// The lock key of a name that does not exist yet (see FileLock.cpp).
std::wstring UpperCaseKey(std::wstring wstr);
bool IsFolder(const std::wstring& wstrPath);
// The CFileException cause of a system error. ERROR_FILE_NOT_FOUND is fileNotFound only when
// the folder that should hold wstrExamined exists.
int CauseOf(DWORD dwError, const std::wstring& wstrExamined);
// wstrExamined is the path the failing call was given; the exception names the path the
// caller gave.
[[noreturn]] void Throw(DWORD dwError, const std::wstring& wstrExamined,
                        const std::string& strPath);
// A folder or a device: refused before anything could block on it.
[[noreturn]] void ThrowNotRegular(const std::string& strPath);
// The name no longer refers to the file that was read (or, for a new file, to nothing).
[[noreturn]] void ThrowChanged(const std::string& strPath);
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b);
bool SeekTo(HANDLE h, unsigned long long qwOffset);
bool SetLength(HANDLE h, unsigned long long qwLength);
// Writes all qwCount bytes at the file's position; false (GetLastError) on failure.
bool WriteAllBytes(HANDLE h, const char* lpData, unsigned long long qwCount);
bool WriteAllAt(HANDLE h, const char* lpData, unsigned long long qwCount,
                unsigned long long qwOffset);
// Reads the whole of h from offset 0 into vecBytes (at most qwSize bytes).
bool ReadAllAt0(HANDLE h, unsigned long long qwSize, std::vector<char>& vecBytes);
// Opens an existing file with every sharing mode, so that no reader or writer is refused.
HANDLE OpenExisting(const std::wstring& wstrPath, DWORD dwAccess);
// Checks what h refers to: a file on disk, not a folder. Closes it and raises otherwise.
void RequireRegular(HANDLE h, const std::string& strPath, BY_HANDLE_FILE_INFORMATION& info);
// The path of the file h finally refers to, links followed, in the long form.
std::wstring FinalPathOf(HANDLE h, const std::wstring& wstrFallback);

// --- Locks (FileLock.cpp) --------------------------------------------------------------------

// A locked target. The lock is a named mutex whose name comes from the target's full path as
// the system finally resolves it (folded to upper case): runs in this session that lock one
// file wait for each other, threads of one process included, and a thread may lock again what
// it holds. bExisted and the file index tell which file the path named when it was locked.
struct CTargetLock {
  std::wstring wstrKey;
  HANDLE hMutex = nullptr;
  bool bExisted = false;
  BY_HANDLE_FILE_INFORMATION info = {};
};

// The full path of the file h is open on, as lock keys are made.
std::wstring LockKeyOfHandle(HANDLE h);
// The lock this thread holds on the path whose key is wstrKey, or null.
const CTargetLock* FindHeldLock(const std::wstring& wstrKey);
// A path this thread has locked must still name the file it named then: the lock was taken for
// that file's text. Closes h and raises ThrowChanged otherwise.
void CheckHeldLock(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info, const std::string& strPath);
// Opens the existing target for writing and takes the save's lock on it, waiting for another
// save of the same file; once the lock is had, the name still refers to the file locked.
HANDLE OpenAndLockTarget(CFileState& s, const std::wstring& wstrPath,
                         BY_HANDLE_FILE_INFORMATION& info);

// --- Ctrl-C and console close (Signals.cpp) --------------------------------------------------

// Held by a rewrite in place and by the putting in place of a replacement throughout; the
// console's control handler takes it before it removes the temporary files.
extern std::mutex g_cleanupMutex;
// Records a temporary file for the control handler, which removes it.
void RegisterTempFile(const std::wstring& wstrTemp);
// Forgets the temporary file. REQUIRES: g_cleanupMutex is held.
void ForgetTempFile(const std::wstring& wstrTemp);
// Removes the temporary file and forgets it.
void RemoveTempFile(const std::wstring& wstrTemp);

// --- Temporary files (TempFiles.cpp) ---------------------------------------------------------

// Removes ".Foo.h.pelmoric-XXXXXX" files beside the target. One that a live run has open
// cannot be removed (it is open without sharing) and stays.
void RemoveStaleTempFiles(const std::wstring& wstrTarget);

// --- Replacing (FileReplace.cpp) -------------------------------------------------------------

void OpenForReplacing(CFileState& s);
// Raises what OpenForReplacing or putting the file in place would raise, making nothing.
void CheckReplacing(const std::string& strPath);
// Drops a replacement: the temporary file goes, the target was never touched.
void AbandonReplacement(CFileState& s);
void CommitReplacement(CFileState& s);

// --- Rewriting in place (FileInPlace.cpp) ----------------------------------------------------

// Takes over hTarget, open and locked, and makes its old text durable in a journal.
void StartInPlace(CFileState& s, HANDLE hTarget, const BY_HANDLE_FILE_INFORMATION& info);
void WriteInPlace(CFileState& s, const char* lpData, DWORD dwCount);
void CloseInPlace(CFileState& s);
// A rewrite dropped without Close: the old bytes go back.
void DropInPlace(CFileState& s);

// --- The journal (Journal.cpp) ---------------------------------------------------------------

// WriteJournal makes the old text durable before the first byte of the target is overwritten;
// false (GetLastError) when it cannot.
bool WriteJournal(const std::wstring& wstrTarget, const BY_HANDLE_FILE_INFORMATION& info,
                  const std::vector<char>& vecOld, std::wstring& wstrJournal);
// Once the target holds a whole text again (the new one, or the old one put back).
void RemoveJournal(std::wstring& wstrJournal);
// Puts back the old text of a rewrite in place that a killed run left unfinished, saying so on
// standard error; nothing when there is no journal of the target.
void UndoUnfinishedRewrite(const std::wstring& wstrTarget, const std::string& strPath);
