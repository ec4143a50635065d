// The journal of a rewrite in place (Journal.cpp), with the format and rules of
// platform/Journal.h. It lies beside the target (".Foo.h.pelmoric-journal") or, in a folder
// that takes no new file or where a folder has that name, in %LOCALAPPDATA%\pelmoric as
// "journal-<volume>-<file index>", naming its target's path. The writer keeps it open, shared with
// nobody, for the whole rewrite: a run that cannot open it knows that a rewrite is running.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/FileState.h"

// Writes s.vecOld (the old text of s.hFile, described by info) to a new journal, durably, and
// keeps it open in s.hJournal. Raises when it cannot be written, or when there is no place for
// one, naming in a line where one was looked for.
void WriteJournal(CFileState& s, const BY_HANDLE_FILE_INFORMATION& info);
// Raises what WriteJournal would raise for want of a place for a journal of wstrTarget, saying
// so in the same line, making nothing; returns when a journal could be made.
void CheckJournalPlace(const std::wstring& wstrTarget, const std::string& strPath);
// Records, durably, the new text's length and hash (and that it is complete, once the target
// holds it durably). FALSE (GetLastError) when it cannot.
bool RecordNewText(CFileState& s, unsigned long long qwLength, unsigned long long qwHash,
                   bool bComplete);
// Removes the journal and closes it; raises, saying so, when it cannot be removed.
void RemoveJournal(CFileState& s);
// The journal of a failed rewrite whose old text could not be put back: closed, left for the
// next run.
void CloseJournal(CFileState& s);
// Before wstrTarget is read or replaced: does what platform/Journal.h decides of a journal of
// an interrupted rewrite of it, under the target's save lock (hLocked, already holding it, or
// one taken here at once: a running rewrite holds it, and then opening raises
// sharingViolation, "another run is rewriting it now"), and says so in a line through the run's
// messages. A journal that is not trusted is ignored, and a line says so. Raises when a journal
// exists but cannot be applied. In a process that changes nothing, applies nothing and returns
// TRUE when the old text would go back, with it in vecText (and a line saying that a rewrite
// awaits recovery, unless bQuiet).
bool RecoverFromJournal(const std::wstring& wstrTarget, const std::string& strPath, HANDLE hLocked,
                        std::vector<char>* pText = nullptr, bool bQuiet = false);
// From now on, this process changes no file (CFile::ChangeNothing).
void ChangeNothing();
bool ChangesNothing();
