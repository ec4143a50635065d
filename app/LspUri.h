// File URIs as the language server's clients send them, and back. "file:///home/a/b%20c.h" is
// the path "/home/a/b c.h". Where the path separator is '\' (Windows), a drive letter's URI
// "file:///C:/a/b.h" (or "file:///c%3A/a/b.h") is the path "C:\a\b.h" and a host's URI
// "file://server/share/a.h" the path "\\server\share\a.h"; elsewhere a host other than
// "localhost" names no local file.
#pragma once

#include <string>

#include "platform/CString.h"

// FALSE when the URI is not a file URI or names no local path.
BOOL FileUriToPath(const std::string& strUri, CString& strPath);

// The URI of an absolute path: bytes other than letters, digits, "-._~/" (and a drive's ":")
// are percent-encoded.
std::string PathToFileUri(const CString& strPath);
