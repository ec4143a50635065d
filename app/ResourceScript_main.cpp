// Writes the program's resources (app/Resources.cpp) as a resource script and its icon files,
// for the Windows build's resource compiler:
//   pelmoric_rc OUT.rc ICONPREFIX
// The script names each icon ICONPREFIX<id>.ico, and the icons are written there.
#include <cstdio>
#include <string>

#include "app/Resources.h"
#include "platform/ResourceScript.h"

namespace {

bool WriteFile(const std::string& strPath, const std::string& strBytes) {
  std::FILE* pFile = std::fopen(strPath.c_str(), "wb");
  if (pFile == nullptr) return false;
  bool bOk = std::fwrite(strBytes.data(), 1, strBytes.size(), pFile) == strBytes.size();
  return std::fclose(pFile) == 0 && bOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pelmoric_rc OUT.rc ICONPREFIX\n");
    return 2;
  }
  const std::string strIconPrefix = argv[2];
  for (const CIconResource& icon : theResources.icons) {
    std::string strPath = strIconPrefix + std::to_string(icon.nID) + ".ico";
    if (!WriteFile(strPath, IconFileBytes(icon))) {
      std::perror(strPath.c_str());
      return 1;
    }
  }
  if (!WriteFile(argv[1], ResourceScriptText(theResources, strIconPrefix))) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
