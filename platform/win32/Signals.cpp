// Removing temporary files on Ctrl-C and console close. The console's control handler runs on
// a thread of its own while the program goes on. It takes g_cleanupMutex, which a rewrite in
// place and the putting in place of a replacement hold throughout, removes every temporary
// file still registered and lets the default handler end the process, with the mutex still
// held so that nothing else is written.
#include "platform/win32/Signals.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

std::mutex g_cleanupMutex;

namespace {

std::vector<std::wstring>* g_pTempFiles = nullptr;  // guarded by g_cleanupMutex

BOOL WINAPI RemoveTempFilesAndExit(DWORD /*dwCtrlType*/) {
  g_cleanupMutex.lock();
  if (g_pTempFiles != nullptr)
    for (const std::wstring& wstrTemp : *g_pTempFiles) ::DeleteFileW(wstrTemp.c_str());
  return FALSE;
}

}  // namespace

void RegisterTempFile(const std::wstring& wstrTemp) {
  std::lock_guard<std::mutex> lock(g_cleanupMutex);
  if (g_pTempFiles == nullptr) {
    g_pTempFiles = new std::vector<std::wstring>;
    ::SetConsoleCtrlHandler(RemoveTempFilesAndExit, TRUE);
  }
  g_pTempFiles->push_back(wstrTemp);
}

void ForgetTempFile(const std::wstring& wstrTemp) {
  if (g_pTempFiles == nullptr) return;
  for (size_t i = 0; i < g_pTempFiles->size(); ++i) {
    if ((*g_pTempFiles)[i] == wstrTemp) {
      g_pTempFiles->erase(g_pTempFiles->begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void RemoveTempFile(const std::wstring& wstrTemp) {
  std::lock_guard<std::mutex> lock(g_cleanupMutex);
  ::DeleteFileW(wstrTemp.c_str());
  ForgetTempFile(wstrTemp);
}
