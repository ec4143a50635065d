// Helpers of the file layer's tests, on both systems: the open flags of a read and of a
// replacement, a whole replacement, and the files a replacement leaves beside its target.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/File.h"

namespace filetest {

const UINT kRead = CFile::modeRead | CFile::typeBinary;                          // 0x8000
const UINT kReplace = CFile::modeCreate | CFile::modeWrite | CFile::typeBinary;  // 0x9001

// Replaces strPath's content with strBytes; raises what the replacement raises.
inline void Replace(const std::string& strPath, const std::string& strBytes) {
  CFile file(strPath.c_str(), kReplace);
  file.WriteHuge(strBytes.data(), static_cast<DWORD>(strBytes.size()));
  file.Close();
}

// Temporary files of a replacement that are still in strDir.
inline std::vector<std::string> Leftovers(const std::string& strDir) {
  std::vector<std::string> vecNames;
  std::error_code ec;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(strDir, ec)) {
    const std::string strName = entry.path().filename().string();
    if (strName[0] == '.' && strName.find("pelmoric") != std::string::npos)
      vecNames.push_back(strName);
  }
  return vecNames;
}

}  // namespace filetest
