// memchr for texts of many megabytes, such as a text without a single line end searched for
// its first one: where the system lets helper threads read memory, the range is searched on
// several at once. The result is memchr's, whatever the threads.
//
// A text read again after its memory was given back: a mapped view (CFile::MapWhole) whose
// pages were let go while it was copied (CBorrowedBytes::ReleaseMemory) maps them again as it is
// read, and a search over it would bring the whole file back beside what was made of it (the
// source of one request after another, each copying from it). A search over such a text goes a
// step at a time (kGivenBackStep bytes) and gives back what each step has passed
// (GiveBackPassed); the pages come back if it is read there again, with the same bytes. No other
// text is touched: Windows maps no file, so there IsGivenBack is always FALSE.
#pragma once

#include <cstddef>

#include "platform/Types.h"

// The first byte ch in [lpBegin, lpBegin + nLength), or null. A short range, or one whose first
// megabyte holds ch, is searched by memchr on this thread alone; a long one also on helper
// threads (POSIX; Windows searches on this thread), each reading a piece, all of them done
// before this returns. The helpers read as this thread would: a mapped file cut meanwhile reads
// as zeros there on any thread (FileView.cpp). A long range in a text given back is searched a
// step at a time on this thread, each step without ch given back once it is passed.
const char* FindByte(const char* lpBegin, char ch, size_t nLength);

// How far a step of a search over a text given back reaches.
const size_t kGivenBackStep = size_t{2} << 20;
// TRUE when lpAt lies in a text given back: a mapped view whose memory was given back before.
// One atomic load while no view has given back memory.
BOOL IsGivenBack(const char* lpAt);
// A search has passed the nCount bytes at lpFrom: where they lie in a text given back, the
// memory of the pages wholly inside them goes too (the last page of the view with the file's
// last bytes); they read the same afterwards. Nothing anywhere else.
void GiveBackPassed(const char* lpFrom, size_t nCount);
