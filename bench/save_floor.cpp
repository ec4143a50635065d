// The floor of a durable save, for bench/run.sh: reads FILE whole, writes it to a new file
// beside it in 8 MB chunks, each handed to the disk as soon as it is written
// (sync_file_range), makes it durable (fsync) and renames it over OUT. No search, no locks, no
// journal: what any tool that replaces a file safely must at least do.
//
//   save_floor FILE OUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: save_floor FILE OUT\n");
    return 2;
  }
  int fdIn = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fdIn < 0 || ::fstat(fdIn, &st) != 0) return 1;
  std::vector<char> vecText(static_cast<size_t>(st.st_size));
  for (size_t nDone = 0; nDone < vecText.size();) {
    ssize_t n = ::read(fdIn, vecText.data() + nDone, vecText.size() - nDone);
    if (n <= 0) return 1;
    nDone += static_cast<size_t>(n);
  }
  ::close(fdIn);
  const std::string strTemp = std::string(argv[2]) + ".floor-tmp";
  int fdOut = ::open(strTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fdOut < 0) return 1;
  const size_t kChunk = 8u << 20;
  for (size_t nDone = 0; nDone < vecText.size();) {
    size_t nCount = vecText.size() - nDone < kChunk ? vecText.size() - nDone : kChunk;
    ssize_t n = ::write(fdOut, vecText.data() + nDone, nCount);
    if (n <= 0) return 1;
#ifdef SYNC_FILE_RANGE_WRITE
    ::sync_file_range(fdOut, static_cast<off_t>(nDone), n, SYNC_FILE_RANGE_WRITE);
#endif
    nDone += static_cast<size_t>(n);
  }
  if (::fsync(fdOut) != 0 || ::close(fdOut) != 0) return 1;
  return ::rename(strTemp.c_str(), argv[2]) == 0 ? 0 : 1;
}
