// The process's arguments: leading options, then the command line proper. Options start with
// "--" and come before the command letter; no command line that selects an operation starts
// with "--", so the options change nothing for one that does not use them.
#pragma once

#include "app/Dispatch.h"
#include "platform/CString.h"

struct CArguments {
  BOOL bExitCode = FALSE;  // --exit-code: 1 when the operation failed, 2 when none was selected
  BOOL bHelp = FALSE;      // --help
  BOOL bVersion = FALSE;   // --version
  CString strCommandLine;  // the remaining arguments joined with single blanks
  CString strError;        // set when an option is not known
};

// Reads argv[1..argc-1].
CArguments ParseArguments(int argc, const char* const* argv);

// The process's exit status after the command line ran: 0 in every case, unless an option asks
// for more (--exit-code: 1 when the operation failed, 2 when no operation was selected).
int ExitStatus(const CArguments& args, EOutcome outcome);
