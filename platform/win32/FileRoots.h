// The roots of this thread's CFileRoots on Windows (FileRoots.cpp; the class is in File.h).
#pragma once

#include <windows.h>

#include <string>

// When strPath lies under a root of this thread's open CFileRoots, the file h is open on must
// be beneath that root: its final path the root's final path, a separator, and more. Closes h
// and raises CFileException outsideRoots otherwise.
void RequireBeneathRoots(HANDLE h, const std::string& strPath);
// The same for a file still to be made: wstrFolder, the folder it will be made in.
void RequireFolderBeneathRoots(const std::wstring& wstrFolder, const std::string& strPath);
