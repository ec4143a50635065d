// The process's arguments: options and the request's pieces, in any order. An argument that
// begins with "-" and is not "-" alone is an option wherever it stands; "--" ends the options,
// and every argument after it is a piece. The pieces form the request (app/RequestLine.h):
// one piece alone is a raw command line ("H x.h - CFoo", the Windows request among them),
// several are one piece each. No request needs a piece that begins with "-" but IGNORED,
// which is "-" alone, so the options change nothing for one that does not use them.
//   --check        run the operation in memory and write nothing; the exit status tells
//                  whether the target would change (ExitStatus)
//   --diff         as --check, and print the change as a unified diff on standard output
//   --eol=MODE     auto (the default), crlf or lf: how written lines end (EEolMode);
//                  PELMORIC_EOL gives the default, the option wins over it
//   --exit-code    exit 1 when the operation failed, 2 when none was selected
//   --require-class  an empty CLASS of a single request of A, H, L or U selects no operation
//                  (an editor's entry run with nothing selected), with a box that says so
//   --help, -h, --version, -V
//   --lsp          run the language server on standard input and output (app/LspServer.h)
// Runs of many requests (app/Jobs.h) take no request:
//   --batch FILE   one command line per line of FILE ("-": standard input)
//   --tree LETTER [FILE_ROOT OTHER_ROOT [CLASS]]   the requests of a whole tree (app/Tree.h);
//                  the arguments follow the option at once, CLASS only when it does not start
//                  with "-"; without roots, the pairs of the project file
//   --include=GLOB the tree's file names to take (repeatable; C and C++ sources by default)
//   --list         print the requests, one command line per line, and run none
//   -j N, -jN, --jobs=N   run on N threads (every processor by default)
// A usage error (an unknown option, a value not valid, options that do not go together) runs
// nothing: "pelmoric: unknown option -c", then "Try 'pelmoric --help'.", exit status 2.
#pragma once

#include "app/Dispatch.h"
#include "app/Tree.h"
#include "platform/CString.h"
#include "sections/Settings.h"

struct CArguments {
  BOOL bExitCode = FALSE;      // --exit-code
  BOOL bRequireClass = FALSE;  // --require-class
  BOOL bCheck = FALSE;         // --check, or --diff
  BOOL bDiff = FALSE;          // --diff
  EEolMode eEol = EEolMode::kAuto;
  BOOL bEolOption = FALSE;               // --eol chose eEol (not PELMORIC_EOL)
  BOOL bHelp = FALSE;                    // --help, -h
  BOOL bVersion = FALSE;                 // --version, -V
  BOOL bLsp = FALSE;                     // --lsp: serve the language server protocol
  ESplit eSplit = ESplit::kNoOperation;  // the request's pieces, split (RequestLine.h)
  CRequest request;

  BOOL bBatch = FALSE;  // --batch
  CString strBatchFile;
  BOOL bTree = FALSE;  // --tree
  CTreeRun tree;       // --tree's arguments and --include, in order
  BOOL bList = FALSE;  // --list
  int nJobs = 0;       // -j, --jobs; 0: every processor

  CString strError;  // set when an option is not known or a value not valid: a usage
                     // error, after which nothing runs
};

// Reads argv[1..argc-1] and PELMORIC_EOL (unset or empty: no default of its own). On a usage
// error strError tells what is wrong ("unknown option -c").
CArguments ParseArguments(int argc, const char* const* argv);

// The context the options give each operation (--check, --diff, --eol), with no store.
CRunContext RunContextOf(const CArguments& args);

// The process's exit status after the command line ran, whose target would change or not
// (bWouldChange). Without options 0 in every case.
// --exit-code: 1 when the operation failed, 2 when no operation was selected. --check and
// --diff: 0 when the target would stay byte-identical, 1 when it would change, 2 when the
// operation failed or none was selected (whether or not --exit-code is given too).
int ExitStatus(const CArguments& args, EOutcome outcome, BOOL bWouldChange);

// What --help prints, in lines of at most 79 columns: the usage line of every letter, the
// options, what the letters do.
CString UsageText();
