// What the tool asks of the operating system outside files, and what differs between the
// systems it runs on, each behind one function: the path separator, how the standard streams
// carry bytes, whether standard error is a terminal, how many processors the process may use,
// and which file a path names. POSIX and Windows each implement them in their own folder
// (platform/posix/, platform/win32/System.cpp); GetFileKey (platform/System.cpp) is shared. How
// the command line arrives is platform/CommandLine.h.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/CString.h"
#include "platform/Types.h"

// The folder separator of paths the program composes: '/' on POSIX, '\\' on Windows. Every
// other character, '/' on Windows included, is an ordinary character.
char AfxGetPathSeparator();

// The system's text for one of its error numbers: strerror's on POSIX ("No such file or
// directory"), FormatMessage's on Windows ("File not found.").
CString AfxGetSystemErrorText(long lError);

// Writes nCount bytes of text to pStream (standard output or standard error) in one piece.
// POSIX: the bytes as they are. Windows: to a console, the text is read as UTF-8 and written
// as UTF-16 with WriteConsoleW, so that every name shows as it is whatever the console's code
// page (bytes that are not UTF-8 show as U+FFFD), and the console is asked to follow the
// escape sequences of the progress line; redirected to a file or a pipe, the UTF-8 bytes as
// they are. Flushes pStream first, so that the text keeps its place among what was written
// before.
void AfxWriteText(std::FILE* pStream, const char* lpData, size_t nCount);
inline void AfxWriteText(std::FILE* pStream, const std::string& strText) {
  AfxWriteText(pStream, strText.data(), strText.size());
}

// Makes the standard streams carry bytes as they are (on Windows, no LF becomes CR LF on
// output, no CR LF becomes LF and no Ctrl-Z ends the input); nothing to do on POSIX.
void AfxSetBinaryStreams();

// TRUE when standard error is a terminal (a progress line may be drawn there).
BOOL IsErrorTerminal();

// The processors this process may run on (its affinity mask where the system has one); at
// least 1.
int CountProcessors();

// TRUE when the processor has AVX2 and the system keeps its registers; FALSE on processors of
// other kinds. POSIX: read from what the C library found at start-up (no CPUID instruction,
// which costs microseconds under a hypervisor); Windows: asked of the processor once.
BOOL ProcessorHasAvx2();

// Sets strIdentity to a text that is the same for two paths exactly when they name the same
// existing file (links followed): "device:inode" on POSIX, "volume:file index" on Windows. FALSE,
// leaving it unchanged, when the path names nothing that can be examined.
BOOL GetFileIdentity(const CString& strPath, CString& strIdentity);

// A text that is the same for two paths that name the same file, also one still to be made:
// the file's identity when it exists, else its folder's identity and its name, else the path
// made absolute. A name that is a link to no existing file counts as the name the link leads
// to, which is the file a save through it makes ("w/dl.h" -> "dl_target.h": w/dl_target.h). Two
// names of one file thus get one key, whatever links or "." and ".." they take, as long as the file
// or its folder exists.
CString GetFileKey(const CString& strPath);
