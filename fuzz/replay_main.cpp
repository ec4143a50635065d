// Runs fuzz inputs through the target this is linked with, without libFuzzer: every file named
// on the command line, and every file under every folder named there (in name order). Used to
// replay the seed corpora and past crashes as ordinary tests, under any compiler. A broken
// invariant aborts, so the run fails on the first bad input, after naming it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* lpData, size_t nSize);

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> vecFiles;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        if (entry.is_regular_file()) vecFiles.push_back(entry.path());
      }
    } else if (std::filesystem::is_regular_file(path)) {
      vecFiles.push_back(path);
    } else {
      std::fprintf(stderr, "no such input: %s\n", argv[i]);
      return 2;
    }
  }
  std::sort(vecFiles.begin(), vecFiles.end());
  if (vecFiles.empty()) {
    std::fprintf(stderr, "no inputs\n");
    return 2;
  }
  for (const std::filesystem::path& path : vecFiles) {
    std::ifstream in(path, std::ios::binary);
    std::string strBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replay %s (%zu bytes)\n", path.string().c_str(), strBytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(strBytes.data()), strBytes.size());
  }
  std::fprintf(stderr, "%zu inputs passed\n", vecFiles.size());
  return 0;
}
