// memchr for texts of many megabytes, such as a text without a single line end searched for
// its first one: where the system lets helper threads read memory, the range is searched on
// several at once. The result is memchr's, whatever the threads.
#pragma once

#include <cstddef>

// The first byte ch in [lpBegin, lpBegin + nLength), or null. A short range, or one whose first
// megabyte holds ch, is searched by memchr on this thread alone; a long one also on helper
// threads (POSIX; Windows searches on this thread), each reading a piece, all of them done
// before this returns. The helpers read as this thread would: a mapped file cut meanwhile reads
// as zeros there on any thread (FileView.cpp).
const char* FindByte(const char* lpBegin, char ch, size_t nLength);
