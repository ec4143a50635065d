// The three operations on C++ source files. Each loads the files it reads whole, assembles the
// new text of its target front to back in an output buffer, and writes it over the target
// only when every step succeeded. Each returns 1 for success and 0 for failure.
//
// Error policy: a file error shows "Erreur de fichier !!!" (with the path and the system's
// reason on the line below) and gives 0; any other CException gives 0 silently. On every
// failure the target is left byte-identical. A target whose new text equals its old text is
// not rewritten at all, so its modification time stays.
//
// Each runs as context says (line ends, a check run, a run's store of texts) and notes in
// result what it did to its target (Settings.h); result counts only when the operation
// returns 1.
#pragma once

#include "platform/CString.h"
#include "sections/Settings.h"

// Writes the declaration skeleton (chLetter 'H') or the implementation skeleton (any other
// letter) of strClassName into the first section of that name in strPath: replacing its
// contents, adding the section at the end of the file, or creating the file when it does not
// exist (the file or a directory on its path is missing). An existing target that cannot be
// loaded whole is never replaced: the result is 0.
int CreateClassInFile(char chLetter, const CString& strClassName, const CString& strPath,
                      const CRunContext& context, COperationResult& result);

// Gives strTarget the head of strSource (everything in front of its first begin marker of any
// name) in front of strTarget's own text from its first begin marker on. A source with no begin
// marker is copied whole. 0, with the target unchanged, when the source has a begin marker and
// the target none. Both files must exist.
int CopyFileHead(const CString& strSource, const CString& strTarget, const CRunContext& context,
                 COperationResult& result);

// Makes the contents of all sections of strClassName in strSource, joined in file order, the
// contents of the first section of that name in strTarget (added at its end when it has none).
// Both files must exist.
int CopyClassSections(const CString& strSource, const CString& strTarget,
                      const CString& strClassName, const CRunContext& context,
                      COperationResult& result);
