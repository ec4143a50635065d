// The steps that make a target's new text, shared by the operations on files (Operations.h)
// and on texts in memory (TextOperations.h). Each gives output its first allocation of 10
// bytes and assembles the whole new text in it front to back: 1 when every step succeeded,
// with the text in output's first GetSize() bytes; 0 when a step failed (a broken section, no
// room), and output then holds nothing to use. Every step runs whatever the earlier ones gave,
// and the result is the AND of them all. The inputs are loaded buffers; platform exceptions
// (no memory for a string) pass through to the caller.
#pragma once

#include "buffer/SourceBuffer.h"
#include "platform/CString.h"
#include "sections/Settings.h"

// H (chLetter 'H') or A (any other letter): pOldText null for a target that does not exist.
int AssembleClass(char chLetter, const CString& strClassName, CSourceBuffer* pOldText,
                  EEolMode eEol, CSourceBuffer& output);

// F and G: the head of source in front of target's text from its first begin marker on.
int AssembleFileHead(CSourceBuffer& source, CSourceBuffer& target, CSourceBuffer& output);

// L and U: the contents of source's sections of the class as the contents of target's first.
int AssembleClassSections(CSourceBuffer& source, CSourceBuffer& target, const CString& strClassName,
                          EEolMode eEol, CSourceBuffer& output);
