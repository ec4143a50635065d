// A request file the batch tests share: a pair of counterparts, and requests with every kind of
// line a request file may hold.
#pragma once

#include <string>

#include "tests/SkeletonText.h"
#include "tests/TestSupport.h"

namespace testsupport {

// work/a.h and its counterpart master/a.h, whose CFoo sections differ.
inline void WriteCounterparts(const CTempDir& dir) {
  WriteFileBytes(dir / "work/a.h", SectionText("CFoo", "from work\r\n"));
  WriteFileBytes(dir / "master/a.h", SectionText("CFoo", "old\r\n"));
}

// Requests ending in CR LF, in LF and in nothing, with empty lines between them: a change of
// WriteCounterparts' files, a request on a missing file, a line that is no request, a request
// short of its class and a whole one.
inline const std::string kMixedRequests =
    "L work/a.h master work CFoo\r\n"
    "\r\n"
    "\n"
    "L work/missing.h master work CFoo\n"
    "x not a request\n"
    "H work/b.h -\n"
    "H work/b.h - CNew";

}  // namespace testsupport
