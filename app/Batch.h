// The requests of a many-request run, each with the place it came from, and the request file
// of --batch: one command line per line, in exactly the syntax of the program's own command
// line (Dispatch.h). A line ends in LF or CR LF (the last one may have no line end); empty
// lines are skipped.
#pragma once

#include <vector>

#include "app/Dispatch.h"
#include "platform/CString.h"

// Which classes a request runs on: its own, or (a tree's L and U requests) those its source
// file has a section of, listed from the text that the run reads from the source (Tree.h).
enum class ESourceClasses {
  kGiven,       // request.strClassName
  kEvery,       // one request per class of the source, in file order
  kIfInSource,  // request.strClassName, when the source has a section of it; else none
};

struct CRunRequest {
  CString strOrigin;   // where the request came from: "r.txt:12", or a tree's file
  CRequest request;    // the request, when strProblem is empty
  CString strProblem;  // why there is no request to run: "no operation: ...", a usage line;
                       // the request then counts as failed
  // Not kGiven: the request stands for the requests on the classes its source has (none, one
  // or more), each run, printed and counted as a request of its own in file order.
  ESourceClasses eClasses = ESourceClasses::kGiven;
};

// Reads the request file strPath ("-": standard input) and appends one request per non-empty
// line, in order, to vecRequests; origins are "PATH:LINE" ("(standard input):LINE"). A line
// that selects no operation, has too few pieces or holds a NUL byte (no file name can) becomes
// a request with its problem. FALSE,
// with strError set and nothing appended, when the file cannot be read.
BOOL ReadRequestFile(const CString& strPath, std::vector<CRunRequest>& vecRequests,
                     CString& strError);
