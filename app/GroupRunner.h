// One worker's runner of request groups (JobGroups.h). For each group it:
//   1. locks the targets of the group's requests, in the order of their keys, so that two
//      workers or runs never wait for each other in a circle; before it would wait for a lock
//      it commits what its save group holds, releasing those locks. A target whose lock cannot
//      be had after one wait fails every request of the group (or of its part, below) that
//      writes it, without another wait, and the target is not touched;
//   2. runs the requests in order with a store of texts (TextStore.h): a file is read from the
//      disk once and rewritten once, however many requests change it. A change that could not
//      be saved fails its request there and then and never enters the store. A request that
//      reads as its source a file that an earlier request of the group writes starts a new
//      part of the group: what the parts before wrote is put in place first (steps 3 and 4),
//      so that a text whose save failed is never read, as with requests run one at a time;
//   3. writes each changed file once into the worker's save group, which holds the target's
//      lock until it commits: every 64 files, and when the runner finishes or is about to wait
//      for a lock (a new file locks only its own name, so other new files of the folder go on);
//   4. hands a request's result to fnPublish only once its file is in place. When a save or
//      commit fails for a reason no check foresaw, the requests that write that file (known by
//      its identity) run again one at a time on the text the disk holds, each saved before the
//      next, so that each fails or not as it would on its own, the file error's detail line
//      under its own spelling of the path. A file that another program changed since it was
//      read is kept as that program left it, and one whose new text is in place although its
//      save failed (a folder sync) keeps it: the requests that changed either fail.
// A check run locks and runs the same way and writes nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Batch.h"
#include "app/JobPrinter.h"
#include "platform/File.h"
#include "platform/MessageBox.h"
#include "sections/TextStore.h"

class CGroupRunner {
 public:
  // A result of request i (null: a request for its source's classes that has none), bLast with
  // the request's last (ESourceClasses: one result per class).
  using PublishFn = std::function<void(int i, CJobResult* pResult, BOOL bLast)>;

  // REQUIRES: constructed and used on one thread, which has no other save group or capture.
  CGroupRunner(const std::vector<CRunRequest>& vecRequests, const CRunContext& context,
               PublishFn fnPublish);
  ~CGroupRunner();
  CGroupRunner(const CGroupRunner&) = delete;
  CGroupRunner& operator=(const CGroupRunner&) = delete;

  // Runs the group's requests (indexes into vecRequests, in order).
  void RunGroup(const std::vector<int>& vecGroup);
  // Commits what waits and publishes it. Call once, after the last group.
  void Finish();

 private:
  struct CItem;
  struct CFinished;
  struct CWaitingSave;
  struct CGroupLocks;

  std::vector<std::vector<CItem>> SplitAtWrittenSources(std::vector<CItem>& vecItems) const;
  // Runs the part; returns what is left of it when it had to stop early (a source that is its
  // own target), to run in parts of its own.
  std::vector<CItem> RunPart(std::vector<CItem>& vecPart);
  void LockTargets(std::vector<CItem>& vecItems, CGroupLocks& locks, CTextStore& store);
  std::vector<CItem> RunRequests(std::vector<CItem>& vecItems, const CGroupLocks& locks,
                                 CTextStore& store, std::vector<CFinished>& vecFinished);
  // Replaces item n, a request for its source's classes, by one item per class, reading the
  // source through store. FALSE when there is none (or the source cannot be read): the item
  // then goes, its result (if any) finished.
  BOOL ListClasses(std::vector<CItem>& vecItems, size_t n, CTextStore& store,
                   std::vector<CFinished>& vecFinished);
  void RunItem(const CItem& item, const CGroupLocks& locks, CTextStore& store,
               std::vector<CFinished>& vecFinished);
  CJobResult RunOne(const CRequest& request, CTextStore& store);
  void SaveTexts(const CTextStore& store, std::vector<CFinished>& vecFinished);
  void CommitWaiting();
  const CWaitingSave* FindSave(const CFileException& e) const;
  void RunAlone(const std::vector<size_t>& vecWaiting);
  BOOL HoldsSavedText(const CWaitingSave& save) const;
  void FailSave(CFinished& f, const CFileException& e);

  const std::vector<CRunRequest>& m_vecRequests;
  const CRunContext m_context;
  PublishFn m_fnPublish;
  CMessageCapture m_capture;
  std::unique_ptr<CSaveGroup> m_pSaveGroup;  // null in a check run
  std::vector<CFinished> m_vecWaiting;       // finished, their files not yet in place
  std::vector<CWaitingSave> m_vecSaves;      // the files waiting in the save group
};
