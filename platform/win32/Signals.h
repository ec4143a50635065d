// Removing temporary files on Ctrl-C and console close (Signals.cpp).
#pragma once

#include <mutex>
#include <string>

// Held by a rewrite in place and by the putting in place of a replacement throughout; the
// console's control handler takes it before it removes the temporary files.
extern std::mutex g_cleanupMutex;
// Records a temporary file for the control handler, which removes it.
void RegisterTempFile(const std::wstring& wstrTemp);
// Forgets the temporary file. REQUIRES: g_cleanupMutex is held.
void ForgetTempFile(const std::wstring& wstrTemp);
// Removes the temporary file and forgets it.
void RemoveTempFile(const std::wstring& wstrTemp);
