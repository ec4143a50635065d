#include "platform/posix/PageWorkers.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

namespace {

// Pieces are whole page tables (2 MB on x86-64), so that no two threads wait on one table's lock.
const uintptr_t kPiece = uintptr_t{2} << 20;
// A helper for each eight megabytes: less is over before a thread has started.
const size_t kBytesPerHelper = size_t{8} << 20;
const int kMaxHelpers = 8;
std::atomic<int> g_nHelpers{0};  // helpers running in the process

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

// One range's pieces, shared by the thread that started the work and its helpers: the last of
// them to let go of it frees it.
struct CPageJob {
  uintptr_t nBegin = 0, nEnd = 0;
  int nAdvice = 0;
  std::atomic<uintptr_t> nNextPiece{0};
  std::atomic<bool> bStop{false};
  std::atomic<int> nInside{0};  // threads giving advice to a piece now
  std::atomic<int> nRefs{1};
  // Set once every helper has started: a thread's start maps its stack, which would wait for
  // each madvise running at the time.
  std::atomic<bool> bGo{false};

  void Unref() {
    if (nRefs.fetch_sub(1) == 1) delete this;
  }

  // Gives the advice to the next piece: FALSE when none is left or the job is stopped. A stopped
  // job's range is not touched: a thread counts itself inside before it looks at bStop, and
  // StopAndWait looks at the count after setting it.
  bool RunPiece() {
    nInside.fetch_add(1);
    const uintptr_t nFrom =
        bStop.load() ? nEnd : (nBegin & ~(kPiece - 1)) + nNextPiece.fetch_add(1) * kPiece;
    if (nFrom >= nEnd) {
      nInside.fetch_sub(1);
      return false;
    }
    const uintptr_t nAt = std::max(nFrom, nBegin);
    const uintptr_t nTo = std::min(nFrom + kPiece, nEnd);
    // A piece the kernel refuses (a file cut under the view) is left to the reader.
    ::madvise(reinterpret_cast<void*>(nAt), nTo - nAt, nAdvice);
    nInside.fetch_sub(1);
    return true;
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

void CPageWorkers::Start(const char* lpBegin, size_t nLength) {
#ifdef MADV_POPULATE_READ
  if (nLength < kBytesPerHelper || m_pJob != nullptr) return;
  const int nHelpers =
      TakeHelpers(std::min(static_cast<int>(nLength / kBytesPerHelper), kMaxHelpers));
  if (nHelpers == 0) return;
  m_pJob = new (std::nothrow) CPageJob;
  if (m_pJob == nullptr) {
    g_nHelpers.fetch_sub(nHelpers);
    return;
  }
  m_pJob->nBegin = reinterpret_cast<uintptr_t>(lpBegin);
  m_pJob->nEnd = m_pJob->nBegin + nLength;
  m_pJob->nAdvice = MADV_POPULATE_READ;
  m_pJob->Launch(nHelpers);
#else
  (void)lpBegin;
  (void)nLength;
#endif
}

void CPageWorkers::Stop() {
  if (m_pJob == nullptr) return;
  m_pJob->StopAndWait();
  m_pJob->Unref();
  m_pJob = nullptr;
}

void CPageWorkers::Release(char* lpBegin, size_t nLength) {
  if (nLength < kBytesPerHelper) return;
  CPageJob* pJob = new (std::nothrow) CPageJob;
  if (pJob == nullptr) return;
  pJob->nBegin = reinterpret_cast<uintptr_t>(lpBegin);
  pJob->nEnd = pJob->nBegin + nLength;
  pJob->nAdvice = MADV_DONTNEED;
  const int nHelpers =
      TakeHelpers(std::min(static_cast<int>(nLength / kBytesPerHelper) - 1, kMaxHelpers));
  if (nHelpers != 0) pJob->Launch(nHelpers);
  while (pJob->RunPiece()) {
  }
  pJob->StopAndWait();
  pJob->Unref();
}
