// Which requests of a many-request run depend on each other. Two requests that share a file
// (one that either reads or writes, under any of its names) must run in their order, on one
// worker; requests that share nothing may run side by side.
#pragma once

#include <mutex>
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

// Hands the groups of a run to its workers, in runs of up to nRun groups of one folder (the
// folder of the file a group's first request writes, as its path spells it): a folder's groups
// in their order, the folders in the order of their first group. Files made in one folder at
// once wait for each other on the folder's lock, so a run is taken from a folder no other
// worker is in, going on into the next such folder while the run has room; only when every
// folder with groups left has a worker do two workers share one. Every group is handed out
// once; which worker runs it changes nothing, as groups share no file.
class CRunDispenser {
 public:
  CRunDispenser(const std::vector<CRunRequest>& vecRequests,
                const std::vector<std::vector<int>>& vecGroups, size_t nRun);

  // The next run (indexes into the groups) and the folders it was taken from, to be left when
  // it is done; FALSE when every group has been handed out.
  BOOL Take(std::vector<size_t>& vecRun, std::vector<size_t>& vecFolders);
  // The worker is done with the run taken from vecFolders.
  void Leave(const std::vector<size_t>& vecFolders);

 private:
  struct CFolder {
    std::vector<size_t> vecGroups;
    size_t nNext = 0;  // the first group not handed out
    int nWorkers = 0;  // the workers running groups of it
  };
  void TakeFrom(size_t nFolder, std::vector<size_t>& vecRun, std::vector<size_t>& vecFolders);

  const size_t m_nRun;
  std::mutex m_mutex;
  std::vector<CFolder> m_vecFolders;
  size_t m_nFirstLeft = 0;  // no folder before it has groups left
};
