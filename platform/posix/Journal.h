// The journal (Journal.cpp). Its name beside the target is ".NAME.pelmoric-journal"; where
// that folder takes no new file, or the name would be too long, it goes in the user's state
// folder ($XDG_STATE_HOME/pelmoric, else ~/.local/state/pelmoric) as
// "journal-DEVICE-INODE". It records the target's device, inode and birth time, the old
// text's length and hash, and, once the rewrite is complete, the new text's.
#pragma once

#include <string>

#include "platform/posix/FileState.h"

// Before the target is read or replaced: when a journal of an interrupted rewrite of
// strTarget (the file's own name, links followed) exists, puts the old text back, or, when
// the target holds the complete new text, keeps it; either way the journal goes and one line
// on standard error says what was done. A torn journal (its old text incomplete) is never
// applied: it is removed, since the target was not yet touched when it was written. A file of
// the journal's name whose owner could not have written the target is no journal and is left
// alone. Raises when a journal exists but cannot be applied (unreadable, or the target not
// writable), so that a torn target is never read as if whole. strPath is the path as the
// caller gave it.
// REQUIRES: no other run is rewriting the target (it is locked).
void RecoverFromJournal(int fdDir, const std::string& strFolder, const std::string& strName,
                        const std::string& strPath);
// The same for strTarget, a path whose last part is the file's own name.
void RecoverFromJournal(const std::string& strTarget, const std::string& strPath);
// Writes the old text of s.fd (s.stTarget, locked in s.pLock) durably to a new journal. False when
// no journal can be made here (neither folder takes one); raises when writing it fails.
bool WriteJournal(CFileState& s);
// Records the new text's length and hash as complete and makes that durable.
bool CompleteJournal(CFileState& s);
// Writes the journal's old text back over s.fd and makes it durable.
bool RestoreFromJournal(CFileState& s);
// Removes the journal (after the target is durable) and closes it.
void RemoveJournal(CFileState& s);
