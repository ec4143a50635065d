// Basic types of our stand-in for the old framework: fixed-width integers under the names the
// code has always used. Results named BOOL hold 1 (TRUE) or 0 (FALSE).
#pragma once

#include <cstdint>

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
// Unsigned 32-bit either way; on Windows the system headers' own type, so that both can meet.
#ifdef _WIN32
typedef unsigned long DWORD;
#else
typedef uint32_t DWORD;
#endif
typedef unsigned int UINT;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
