// The journal of a rewrite in place (Journal.cpp).
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/posix/FileState.h"

// See platform/Journal.h for its format and rules. Its name beside the target is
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
// pTarget, when given, is what strName refers to as the caller has just found it (a locked
// file whose name was checked to refer to it), which is then not looked at again. TRUE when a
// journal was acted on, so that the target may have changed.
// REQUIRES: no other run is rewriting the target (it is locked).
bool RecoverFromJournal(int fdDir, const std::string& strFolder, const std::string& strName,
                        const std::string& strPath, const struct stat* pTarget = nullptr);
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
// The same for strName in the folder fdDir (strFolder, for messages).
bool ReadRecoveredText(int fdDir, const std::string& strFolder, const std::string& strName,
                       const std::string& strPath, std::vector<char>& vecText, bool bQuiet);
// The folder that holds strTarget, opened to look for its journals (O_PATH); -1 when it cannot
// be opened.
int OpenFolderOf(const std::string& strTarget);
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
