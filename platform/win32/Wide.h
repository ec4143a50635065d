// UTF-8 text, as the program holds it, and the UTF-16 that the system's wide functions take.
// Bytes that are not UTF-8 become U+FFFD on the way to UTF-16.
#pragma once

#include <string>

std::wstring WideFromNarrow(const std::string& str);
std::string NarrowFromWide(const std::wstring& wstr);

// A path for the wide file functions: made absolute against the current folder and given the
// "\\?\" prefix, so that it may pass MAX_PATH ("/" reads as "\", as the short form reads it).
std::wstring LongPathFrom(const std::string& strPath);

// The system's text for an error code (GetLastError), without its line end.
std::string SystemMessage(unsigned long dwError);
