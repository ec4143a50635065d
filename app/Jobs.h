// Runs of many requests: --batch FILE and --tree (Batch.h, Tree.h), with --list, -j, the
// progress line and the summary.
//
// Requests run in parallel on worker threads, yet the files end exactly as if the requests had
// run one after another in order, and the run says what those runs would say: requests that
// share a file (any file one reads or writes, the same file under two names included) form one
// group (JobGroups.h), and a group runs in order on one worker (GroupRunner.h). Each request
// runs with the context the options give (RunContextOf) and its own result, and its boxes are
// captured; the front end prints every request's lines whole, in request order, each line
// prefixed by the request's origin ("r.txt:12: pelmoric: Copy of ... not possible"), and
// --diff prints the changes in request order too (JobPrinter.h), --check the targets that
// would change, one path a line. On a terminal (but TERM=dumb) a progress line shows on
// standard error while the run lasts; at the end the summary goes there (SummaryLine).
#pragma once

#include <string>
#include <vector>

#include "app/Arguments.h"
#include "app/Batch.h"
#include "app/JobGroups.h"
#include "app/JobPrinter.h"

// Runs vecRequests on args.nJobs threads (0: every processor) with the options of args
// (--check, --diff, --eol) and prints their lines and the changes, in order, as they finish.
// Adds to totals; with bProgress a progress line is drawn on standard error meanwhile. Files
// under vecRoots (a tree run's roots) are read and written beneath them only (CFileRoots).
void RunRequests(const std::vector<CRunRequest>& vecRequests, const CArguments& args,
                 BOOL bProgress, CRunTotals& totals,
                 const std::vector<CString>& vecRoots = std::vector<CString>());

// The summary of a run, "would change" in a check run:
//   "pelmoric: 4500 requests, 12 changed, 4488 unchanged, 0 failed, 3 without counterpart"
//   "pelmoric: 1 request, 1 would change, 0 unchanged, 0 failed, 0 without counterpart"
// followed by ", 2 outside the roots" when a tree run skipped files that links lead out of its
// roots.
std::string SummaryLine(const CRunTotals& totals, BOOL bCheck);

// The whole --batch or --tree run that args asks for; returns the exit status:
//   --list: 0 when every request was printed, 1 when one could not be (reported);
//   --check, --diff: 2 when any request failed, else 1 when any would change, else 0;
//   --exit-code: 1 when any request failed, else 0; otherwise 0.
// A request file that cannot be read or a FILE_ROOT that cannot be walked is a usage error: 2.
int RunManyRequests(const CArguments& args);
