// How an operation's finished output reaches its target: shared by the three operations.
#pragma once

#include "buffer/SourceBuffer.h"
#include "platform/CString.h"

class CFileException;

// Writes output's GetSize() bytes over strPath, unless pOldText (the target as loaded, null
// for a target that does not exist yet) holds exactly those bytes: then nothing is written.
// Returns 1, or raises CFileException from the save. A change is noted (bWouldChange, bNewFile,
// strChangedPath) in every run.
// In a check run (RunSettings().bCheck) nothing is ever written: a change is noted in the run
// settings instead (bWouldChange, bNewFile, strChangedPath, and with bDiff the new bytes), and
// the result is 1 (a target that awaits recovery from an interrupted rewrite counts as changed,
// even when its recovered text is the output); a change that could not be saved
// (CFile::CheckReplace) raises the CFileException the save would raise. With a store
// (RunSettings().pTexts) the new bytes go into it instead, in every run (a check run still raises
// what the save would). No memory for the copy of the new bytes raises std::bad_alloc.
int SaveOutput(CSourceBuffer& output, const CString& strPath, CSourceBuffer* pOldText);

// The file-error box of every operation: "Erreur de fichier !!!", then the path and reason.
void ReportFileError(const CFileException& e);
