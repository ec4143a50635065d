// The journal of a rewrite in place (Journal.cpp).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Makes the old text durable before the first byte of the target is overwritten; false
// (GetLastError) when it cannot.
bool WriteJournal(const std::wstring& wstrTarget, const BY_HANDLE_FILE_INFORMATION& info,
                  const std::vector<char>& vecOld, std::wstring& wstrJournal);
// Once the target holds a whole text again (the new one, or the old one put back).
void RemoveJournal(std::wstring& wstrJournal);
// Puts back the old text of a rewrite in place that a killed run left unfinished, saying so on
// standard error; nothing when there is no journal of the target.
void UndoUnfinishedRewrite(const std::wstring& wstrTarget, const std::string& strPath);
