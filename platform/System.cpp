#include "platform/System.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The name a chain of symbolic links from path finally leads to: path itself when it is no
// link. A link that points nowhere (or a chain too long) ends the chain where it stands.
fs::path FollowLinks(fs::path path) {
  for (int nLinks = 0; nLinks < 40; ++nLinks) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path target = fs::read_symlink(path, ec);
    if (ec || target.empty()) return path;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

}  // namespace

CString GetFileKey(const CString& strPath) {
  CString strIdentity;
  if (GetFileIdentity(strPath, strIdentity)) return "=" + strIdentity;
  // A file still to be made: its folder and its name, so that two spellings of the folder
  // still meet. A dangling link makes the file it points at, so that name is the one taken.
  const fs::path path = FollowLinks(fs::path(strPath.str()));
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  if (!path.filename().empty() && GetFileIdentity(folder.string().c_str(), strIdentity))
    return "=" + strIdentity + "/" + path.filename().string().c_str();
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return CString("~") + (ec ? path : absolute).lexically_normal().generic_string().c_str();
}
