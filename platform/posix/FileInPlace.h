// Rewriting in place (FileInPlace.cpp).
#pragma once

#include "platform/Types.h"
#include "platform/posix/FileState.h"

void StartInPlace(CFileState& s, int fdTarget, bool bReadable);
void WriteInPlace(CFileState& s, const char* lpData, DWORD dwCount);
void CloseInPlace(CFileState& s);
// A rewrite dropped without Close: the old bytes go back.
void DropInPlace(CFileState& s);
