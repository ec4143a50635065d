// The class skeletons written into a section: the declaration (command H, ten lines) and the
// implementation (command A, twelve lines) of a class N, N inserted verbatim. Every line ends
// in lpszEol (as the run's line-end mode decides, Markers.h), the last one included; the first
// line is a banner of 86 slashes. For CFoo the declaration is 229 bytes and the implementation
// 144.
//
// Each appends its whole text at the output's cursor with one AppendText and returns 1, or 0
// with nothing appended when the buffer cannot grow. REQUIRES: the output is locked.
// No memory for the string raises CMemoryException.
#pragma once

#include "buffer/SourceBuffer.h"
#include "platform/CString.h"

CString ClassDeclarationText(const CString& strName, LPCSTR lpszEol = "\r\n");
CString ClassImplementationText(const CString& strName, LPCSTR lpszEol = "\r\n");

int AppendClassDeclaration(CSourceBuffer& output, const CString& strName, LPCSTR lpszEol = "\r\n");
int AppendClassImplementation(CSourceBuffer& output, const CString& strName,
                              LPCSTR lpszEol = "\r\n");
