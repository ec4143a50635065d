// The page-table work of a large mapped view, spread over helper threads. Mapping a file's pages
// into a view, and taking them out again, is work per 4 KB page where the page cache holds the
// file in small pages (a file just written): for 50 MB about as long as reading it whole. Done on
// one thread it is the larger part of a search over the view; on several it goes by in a
// fraction of that.
//
// A helper maps pages by reading one byte of each, as the reader would: a view whose file is cut
// raises SIGBUS there as on any thread, and the view's handler (FileView.cpp) maps zeros from
// the cut on and marks the view torn, wherever it was raised. Pages are taken out with madvise.
// Helpers hold back every signal but the ones a fault raises: the signals of a run (a lease
// break, an interrupt) go to its own threads as they would without them. They are not joined:
// whoever waits for them waits only until none is inside the range any more, and a helper that
// starts late finds nothing left to do.
#pragma once

#include <cstddef>

struct CPageJob;

class CPageWorkers {
 public:
  CPageWorkers() = default;
  ~CPageWorkers() { Stop(); }
  CPageWorkers(const CPageWorkers&) = delete;
  CPageWorkers& operator=(const CPageWorkers&) = delete;

  // Starts mapping the pages of [lpBegin, lpBegin + nLength) into the view on helper threads,
  // from its start on, and returns at once: a reader that follows finds them mapped, and maps
  // itself what they have not reached. Nothing is started for a short range (unless
  // bEvenShort: one helper then), nor where the process runs as many helpers as it has
  // processors but one.
  // REQUIRES: the range stays mapped until Stop returns; Start is called once.
  void Start(const char* lpBegin, size_t nLength, bool bEvenShort = false);
  // Lets the helpers finish the piece they are on and waits for that: from then on none of
  // them touches the range. Nothing when none were started.
  void Stop();

  // Takes the pages of [lpBegin, lpBegin + nLength) out of the view (MADV_DONTNEED) on this
  // thread and helpers, returning when all are out; the range stays mapped, reading zeros or
  // the file again, for munmap to end it at once. A short range is left to munmap (unless
  // bEvenShort: one helper then).
  static void Release(char* lpBegin, size_t nLength, bool bEvenShort = false);

 private:
  CPageJob* m_pJob = nullptr;
};
