// Rewriting in place (FileInPlace.cpp).
#pragma once

#include <windows.h>

#include "platform/win32/FileState.h"

// Takes over hTarget, open and locked, and makes its old text durable in a journal.
void StartInPlace(CFileState& s, HANDLE hTarget, const BY_HANDLE_FILE_INFORMATION& info);
void WriteInPlace(CFileState& s, const char* lpData, DWORD dwCount);
void CloseInPlace(CFileState& s);
// A rewrite dropped without Close: the old bytes go back.
void DropInPlace(CFileState& s);
