#include "platform/win32/Wide.h"

#include <windows.h>

namespace {

bool IsSlash(wchar_t ch) { return ch == L'\\' || ch == L'/'; }

}  // namespace

std::wstring WideFromNarrow(const std::string& str) {
  if (str.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), nullptr, 0);
  std::wstring wstr(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, str.data(), static_cast<int>(str.size()), &wstr[0], n);
  return wstr;
}

std::string NarrowFromWide(const std::wstring& wstr) {
  if (wstr.empty()) return std::string();
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wstr.data(), static_cast<int>(wstr.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string str(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wstr.data(), static_cast<int>(wstr.size()), &str[0], n, nullptr,
                        nullptr);
  return str;
}

std::wstring LongPathFrom(const std::string& strPath) {
  std::wstring wstr = WideFromNarrow(strPath);
  // Already in the long form, or a device name: as it is.
  if (wstr.compare(0, 4, L"\\\\?\\") == 0 || wstr.compare(0, 4, L"\\\\.\\") == 0) return wstr;
  if (wstr.empty()) return wstr;
  bool bShare = wstr.size() >= 2 && IsSlash(wstr[0]) && IsSlash(wstr[1]);
  // The long form takes no relative part, no "." or ".." and no "/": GetFullPathNameW
  // resolves them against the current folder, as the short form would be read.
  DWORD dwNeeded = ::GetFullPathNameW(wstr.c_str(), 0, nullptr, nullptr);
  if (dwNeeded == 0) return wstr;
  std::wstring wstrFull(dwNeeded, L'\0');
  DWORD dwLength = ::GetFullPathNameW(wstr.c_str(), dwNeeded, &wstrFull[0], nullptr);
  if (dwLength == 0 || dwLength >= dwNeeded) return wstr;
  wstrFull.resize(dwLength);
  // A device name ("NUL") comes back as "\\.\NUL": as it is.
  if (wstrFull.compare(0, 4, L"\\\\.\\") == 0) return wstrFull;
  if (bShare) return L"\\\\?\\UNC\\" + wstrFull.substr(2);
  return L"\\\\?\\" + wstrFull;
}

std::string SystemMessage(unsigned long dwError) {
  wchar_t* lpwsz = nullptr;
  DWORD dwLength = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, dwError, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&lpwsz), 0, nullptr);
  std::wstring wstr = dwLength != 0 ? std::wstring(lpwsz, dwLength) : std::wstring();
  if (lpwsz != nullptr) ::LocalFree(lpwsz);
  while (!wstr.empty() && (wstr.back() == L'\n' || wstr.back() == L'\r' || wstr.back() == L' '))
    wstr.pop_back();
  if (wstr.empty()) return "system error " + std::to_string(dwError);
  return NarrowFromWide(wstr);
}
