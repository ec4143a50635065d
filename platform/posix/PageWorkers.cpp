#include "platform/posix/PageWorkers.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/FindByte.h"

namespace {

// Pieces of page-table work are whole page tables (2 MB on x86-64), so that no two threads
// wait on one table's lock; a search reads a megabyte a piece.
const uintptr_t kPagePiece = uintptr_t{2} << 20;
const uintptr_t kSearchPiece = uintptr_t{1} << 20;
// A helper for each eight megabytes: less is over before a thread has started.
const size_t kBytesPerHelper = size_t{8} << 20;
const int kMaxHelpers = 8;
std::atomic<int> g_nHelpers{0};          // helpers running in the process
std::atomic<unsigned char> g_chSink{0};  // where the bytes read to map pages go

// The helpers the process may run at once: one fewer than the processors it may use (the reader
// has one), and none on one processor.
int HelperBudget() {
  static const int nBudget = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    int nCpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return std::max(nCpus - 1, 0);
  }();
  return nBudget;
}

// Takes up to nWanted helpers from the budget; the number taken.
int TakeHelpers(int nWanted) {
  int nLive = g_nHelpers.load();
  for (;;) {
    int nTaken = std::min(nWanted, HelperBudget() - nLive);
    if (nTaken <= 0) return 0;
    if (g_nHelpers.compare_exchange_weak(nLive, nLive + nTaken)) return nTaken;
  }
}

}  // namespace

enum class EPieceWork { kMap, kRelease, kFind };

// One range's pieces, shared by the thread that started the work and its helpers: the last of
// them to let go of it frees it. A piece's pages are mapped (one byte of each read), or taken
// out (MADV_DONTNEED), or the piece is searched for chFind; a search takes no piece behind the
// first find.
struct CPageJob {
  uintptr_t nBegin = 0, nEnd = 0;
  uintptr_t nPiece = kPagePiece;
  EPieceWork eWork = EPieceWork::kMap;
  char chFind = 0;
  std::atomic<uintptr_t> nFound{UINTPTR_MAX};  // the first find so far
  std::atomic<uintptr_t> nNextPiece{0};
  std::atomic<bool> bStop{false};
  std::atomic<int> nInside{0};  // threads working on a piece now
  std::atomic<int> nRefs{1};
  // Set once every helper has started: a thread's start maps its stack, which would wait for
  // the madvise calls of helpers started before it.
  std::atomic<bool> bGo{false};

  void Unref() {
    if (nRefs.fetch_sub(1) == 1) delete this;
  }

  // Works the next piece: FALSE when none is left or the job is stopped. A stopped
  // job's range is not touched: a thread counts itself inside before it looks at bStop, and
  // StopAndWait looks at the count after setting it.
  bool RunPiece() {
    nInside.fetch_add(1);
    const uintptr_t nFrom =
        bStop.load() ? nEnd : (nBegin & ~(nPiece - 1)) + nNextPiece.fetch_add(1) * nPiece;
    if (nFrom >= nEnd || nFrom > nFound.load()) {
      nInside.fetch_sub(1);
      return false;
    }
    const uintptr_t nAt = std::max(nFrom, nBegin);
    const uintptr_t nTo = std::min(nFrom + nPiece, nEnd);
    if (eWork == EPieceWork::kMap) {
      // A fault maps a page and those around it (a large page of the page cache whole) without
      // the lock of the process's whole address space that madvise(MADV_POPULATE_READ) holds:
      // threads that start meanwhile need that lock to map their stacks.
      const uintptr_t nPage = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
      unsigned char chSum = 0;
      for (uintptr_t n = nAt; n < nTo; n += nPage)
        chSum = static_cast<unsigned char>(chSum + *reinterpret_cast<const volatile char*>(n));
      g_chSink.store(chSum, std::memory_order_relaxed);
    } else if (eWork == EPieceWork::kRelease) {
      ::madvise(reinterpret_cast<void*>(nAt), nTo - nAt, MADV_DONTNEED);
    } else {
      const void* p = std::memchr(reinterpret_cast<const void*>(nAt),
                                  static_cast<unsigned char>(chFind), nTo - nAt);
      if (p != nullptr) KeepFirstFind(reinterpret_cast<uintptr_t>(p));
    }
    nInside.fetch_sub(1);
    return true;
  }

  void KeepFirstFind(uintptr_t nAt) {
    uintptr_t nWas = nFound.load();
    while (nAt < nWas && !nFound.compare_exchange_weak(nWas, nAt)) {
    }
  }

  // Stops the job and waits until no thread is inside a piece.
  void StopAndWait() {
    bStop.store(true);
    while (nInside.load() != 0) sched_yield();
  }

  static void* HelperMain(void* pJob) {
    CPageJob& job = *static_cast<CPageJob*>(pJob);
    while (!job.bGo.load()) sched_yield();
    while (job.RunPiece()) {
    }
    job.Unref();
    g_nHelpers.fetch_sub(1);
    return nullptr;
  }

  // Starts nHelpers helpers on the job, taken from the budget already; the ones that cannot be
  // started are given back. Sets bGo when they have all started.
  void Launch(int nHelpers) {
    // A helper holds back every signal that is not raised by a fault of its own: those it must
    // take as they come, or the kernel would end the process.
    sigset_t setHelper, setOld;
    sigfillset(&setHelper);
    for (int nSignal : {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
      sigdelset(&setHelper, nSignal);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t{64} << 10);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_sigmask(SIG_SETMASK, &setHelper, &setOld);
    int nStarted = 0;
    for (; nStarted < nHelpers; ++nStarted) {
      nRefs.fetch_add(1);
      pthread_t thread;
      if (pthread_create(&thread, &attr, HelperMain, this) != 0) {
        nRefs.fetch_sub(1);
        break;
      }
    }
    bGo.store(true);
    pthread_sigmask(SIG_SETMASK, &setOld, nullptr);
    pthread_attr_destroy(&attr);
    g_nHelpers.fetch_sub(nHelpers - nStarted);
  }
};

void CPageWorkers::Start(const char* lpBegin, size_t nLength, bool bEvenShort) {
  if ((nLength < kBytesPerHelper && !bEvenShort) || m_pJob != nullptr) return;
  const int nHelpers =
      TakeHelpers(std::max(std::min(static_cast<int>(nLength / kBytesPerHelper), kMaxHelpers), 1));
  if (nHelpers == 0) return;
  m_pJob = new (std::nothrow) CPageJob;
  if (m_pJob == nullptr) {
    g_nHelpers.fetch_sub(nHelpers);
    return;
  }
  m_pJob->nBegin = reinterpret_cast<uintptr_t>(lpBegin);
  m_pJob->nEnd = m_pJob->nBegin + nLength;
  m_pJob->eWork = EPieceWork::kMap;
  m_pJob->Launch(nHelpers);
}

void CPageWorkers::Stop() {
  if (m_pJob == nullptr) return;
  m_pJob->StopAndWait();
  m_pJob->Unref();
  m_pJob = nullptr;
}

void CPageWorkers::Release(char* lpBegin, size_t nLength, bool bEvenShort) {
  if (nLength < kBytesPerHelper && !bEvenShort) return;
  CPageJob* pJob = new (std::nothrow) CPageJob;
  if (pJob == nullptr) return;
  pJob->nBegin = reinterpret_cast<uintptr_t>(lpBegin);
  pJob->nEnd = pJob->nBegin + nLength;
  pJob->eWork = EPieceWork::kRelease;
  const int nHelpers = TakeHelpers(
      std::max(std::min(static_cast<int>(nLength / kBytesPerHelper) - 1, kMaxHelpers), 1));
  if (nHelpers != 0) pJob->Launch(nHelpers);
  while (pJob->RunPiece()) {
  }
  pJob->StopAndWait();
  pJob->Unref();
}

const char* FindByte(const char* lpBegin, char ch, size_t nLength) {
  // The first megabyte alone: a text's first line end, or a marker's, is seldom further.
  const size_t nFirst = std::min<size_t>(nLength, kSearchPiece);
  const void* p = std::memchr(lpBegin, static_cast<unsigned char>(ch), nFirst);
  if (p != nullptr || nFirst == nLength) return static_cast<const char*>(p);
  if (nLength - nFirst >= kGivenBackStep && IsGivenBack(lpBegin)) {
    // A text given back: a step at a time on this thread, each step passed given back.
    GiveBackPassed(lpBegin, nFirst);
    for (const char* lpAt = lpBegin + nFirst;;) {
      const size_t nLeft = static_cast<size_t>(lpBegin + nLength - lpAt);
      const size_t nStep = std::min(nLeft, kGivenBackStep);
      p = std::memchr(lpAt, static_cast<unsigned char>(ch), nStep);
      if (p != nullptr || nStep == nLeft) return static_cast<const char*>(p);
      GiveBackPassed(lpAt, nStep);
      lpAt += nStep;
    }
  }
  const int nHelpers =
      nLength < kBytesPerHelper
          ? 0
          : TakeHelpers(std::min(static_cast<int>(nLength / kBytesPerHelper), kMaxHelpers));
  CPageJob* pJob = nHelpers == 0 ? nullptr : new (std::nothrow) CPageJob;
  if (pJob == nullptr) {
    g_nHelpers.fetch_sub(nHelpers);
    return static_cast<const char*>(
        std::memchr(lpBegin + nFirst, static_cast<unsigned char>(ch), nLength - nFirst));
  }
  pJob->nBegin = reinterpret_cast<uintptr_t>(lpBegin + nFirst);
  pJob->nEnd = reinterpret_cast<uintptr_t>(lpBegin) + nLength;
  pJob->nPiece = kSearchPiece;
  pJob->eWork = EPieceWork::kFind;
  pJob->chFind = ch;
  pJob->Launch(nHelpers);
  while (pJob->RunPiece()) {
  }
  // Every piece in front of the first find has been searched once none is inside one.
  pJob->StopAndWait();
  const uintptr_t nFound = pJob->nFound.load();
  pJob->Unref();
  return nFound == UINTPTR_MAX ? nullptr : reinterpret_cast<const char*>(nFound);
}
