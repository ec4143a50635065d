// Temporary files (TempFiles.cpp): ".Foo.h.pelmoric-XXXXXX" beside their target.
#pragma once

#include <string>

const wchar_t kTempInfix[] = L".pelmoric-";

// Removes ".Foo.h.pelmoric-XXXXXX" files beside the target. One that a live run has open
// cannot be removed (it is open without sharing) and stays.
// REQUIRES: this thread holds the target's lock, so that no other run is writing one.
void RemoveStaleTempFiles(const std::wstring& wstrTarget);
