// How an operation's finished output reaches its target: shared by the three operations.
#pragma once

#include "buffer/OutputBuffer.h"
#include "buffer/SourceBuffer.h"
#include "platform/CString.h"
#include "sections/Settings.h"

class CFileException;

// Writes output's text over strPath, unless pOldText (the target as loaded, null for a target
// that does not exist yet) holds exactly those bytes: then nothing is written and
// result stays empty. Returns 1, or raises CFileException from the save. A change is noted in
// result (bWouldChange, bNewFile, strChangedPath) in every run.
// In a check run (context.bCheck) nothing is ever written: with bDiff the new bytes go into
// result too, and the result is 1 (a target that awaits recovery from an interrupted rewrite
// counts as changed, even when its recovered text is the output). With a store (context.pTexts)
// the new bytes go into it instead, in every run. In both a change that could not be saved
// (CFile::CheckReplace) raises the CFileException the save would raise, and nothing is kept: a
// later request of the run reads the file as the disk holds it. No memory for the copy of the
// new bytes raises std::bad_alloc.
int SaveOutput(COutputBuffer& output, const CString& strPath, CSourceBuffer* pOldText,
               const CRunContext& context, COperationResult& result);

// "master/Foo.h: the section CFoo has no end marker"
CString UnclosedSectionDetail(const CString& strPath, const CString& strName);

// The file-error box of every operation: "Erreur de fichier !!!", then the path and reason.
void ReportFileError(const CFileException& e);
