#include "platform/System.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

CString GetFileKey(const CString& strPath) {
  CString strIdentity;
  if (GetFileIdentity(strPath, strIdentity)) return "=" + strIdentity;
  // A file still to be made: its folder and its name, so that two spellings of the folder
  // still meet.
  const fs::path path(strPath.str());
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  if (!path.filename().empty() && GetFileIdentity(folder.string().c_str(), strIdentity))
    return "=" + strIdentity + "/" + path.filename().string().c_str();
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return CString("~") + (ec ? path : absolute).lexically_normal().generic_string().c_str();
}
