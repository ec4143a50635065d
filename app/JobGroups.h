// Which requests of a many-request run depend on each other. Two requests that share a file
// (one that either reads or writes, under any of its names) must run in their order, on one
// worker; requests that share nothing may run side by side.
#pragma once

#include <vector>

#include "app/Batch.h"
#include "app/Tree.h"
#include "platform/CString.h"

// The files request reads or writes: FILE, and for F, G, L and U its counterpart.
std::vector<CString> FilesOf(const CRequest& request);

// The file request writes: the counterpart for F and L, FILE for the others.
CString TargetOf(const CRequest& request);

// The file request reads and does not write: FILE for F and L, the counterpart for G and U;
// empty for A and H, which read only their target.
CString SourceOf(const CRequest& request);

// The request groups: indexes into vecRequests, each group in request order, the groups in the
// order of their first request. Two requests are in one group when they share a file, also
// through a chain of other requests (a union-find over the files' keys). Files are known by
// GetFileKey, so two names of one file are one file. Requests with a problem share nothing.
// fnParallel, when given, looks the keys up on several threads.
std::vector<std::vector<int>> GroupRequests(const std::vector<CRunRequest>& vecRequests,
                                            const ParallelForFn& fnParallel = nullptr);
