// The three operations on texts held in memory instead of files, for a front end that holds a
// file's text itself (an editor's unsaved text). Each makes the target's new text by the very
// steps of its operation on files (Operations.h, through Assemble.h) and returns 1 with that
// text in strNew, or 0 when a step fails (a section without its end marker, a source with a
// begin marker for a target without one, no memory); strNew is then left as it was. Nothing
// is locked, read or written, and no box is shown.
#pragma once

#include <string>

#include "platform/CString.h"
#include "sections/Settings.h"

// H or A on the target's text; pOldText null for a target that does not exist yet.
int CreateClassInText(char chLetter, const CString& strClassName, const std::string* pOldText,
                      EEolMode eEol, std::string& strNew);

// F and G: strTarget given the head of strSource.
int CopyFileHeadInText(const std::string& strSource, const std::string& strTarget,
                       std::string& strNew);

// L and U: strTarget given the contents of strSource's sections of the class.
int CopyClassSectionsInText(const std::string& strSource, const std::string& strTarget,
                            const CString& strClassName, EEolMode eEol, std::string& strNew);
