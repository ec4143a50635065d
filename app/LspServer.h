// pelmoric --lsp: a language server on standard input and output (JSON-RPC 2.0 with the
// protocol's Content-Length framing, LspTransport.h). It holds the editor's text of every open
// document (full and incremental sync) and shows its sections on that text, saved or not:
// diagnostics after every change (LspFeatures.h), one document symbol and one folding range
// per section, and code actions on a section or a class name:
//   H, A   write the declaration or implementation skeleton of the class into this document;
//   L, U   copy the class's sections to the counterpart, or take them from there;
//   F, G   copy the head to the counterpart, or take it from there.
// The counterpart is the file's place in the other tree of a pair of the project file found
// from the document's folder (ProjectFile.h). An action whose target is an open document comes
// as a workspace edit, made by the same steps as the operation on the editor's texts; one whose
// target is a file that is not open runs the command line's request on the files (with its
// lock, journal and safe save) when the editor executes the command "pelmoric.run", and a
// failure comes back as the command line's lines in a message.
//
// Bad input never ends the server: malformed JSON, a broken header, an unknown method, bad
// parameters, a message over the size limit each get the protocol's error answer (a
// notification, which has no answer, gets a log message). The server ends when its input ends
// or on "exit": status 0 after "shutdown", else 1.
#pragma once

#include <cstdio>

#include "platform/CString.h"
#include "sections/Settings.h"

struct CLspOptions {
  CString strVersion;               // the server's version, for initialize
  EEolMode eEol = EEolMode::kCrLf;  // written line ends where no project file says
  BOOL bEolOption = FALSE;          // eEol was given as an option: it wins over a project's
  size_t nMaxMessage = 256u << 20;  // longer messages are refused
};

// Serves one client on pInput and pOutput until the input ends or the client says "exit".
// Returns the process's exit status.
int RunLanguageServer(std::FILE* pInput, std::FILE* pOutput, const CLspOptions& options);
