#include "app/Batch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

BOOL ReadWholeStream(std::FILE* pFile, std::string& strText) {
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pFile)) > 0) strText.append(buffer, n);
  return !std::ferror(pFile);
}

}  // namespace

BOOL ReadRequestFile(const CString& strPath, std::vector<CRunRequest>& vecRequests,
                     CString& strError) {
  const BOOL bStdin = strPath == CString("-");
  const CString strName = bStdin ? CString("(standard input)") : strPath;
  std::string strText;
  std::FILE* pFile = bStdin ? stdin : std::fopen(strPath, "rb");
  if (pFile == nullptr) {
    strError = "cannot read " + strName + ": " + std::strerror(errno);
    return FALSE;
  }
  errno = 0;
  BOOL bRead = ReadWholeStream(pFile, strText);
  int nError = errno;
  if (!bStdin) std::fclose(pFile);
  if (!bRead) {
    strError = "cannot read " + strName + ": " + std::strerror(nError != 0 ? nError : EIO);
    return FALSE;
  }

  std::vector<CRunRequest> vecRead;
  size_t nStart = 0;
  for (int nLine = 1; nStart < strText.size(); ++nLine) {
    size_t nEnd = strText.find('\n', nStart);
    if (nEnd == std::string::npos) nEnd = strText.size();
    size_t nNext = nEnd + 1;
    if (nEnd > nStart && nEnd < strText.size() && strText[nEnd - 1] == '\r') --nEnd;
    if (nEnd > nStart) {
      CRunRequest r;
      r.strOrigin = strName + ":" + std::to_string(nLine).c_str();
      CString strLine(strText.data() + nStart, static_cast<int>(nEnd - nStart));
      const ESplit eSplit = SplitCommandLine(strLine, r.request);
      switch (eSplit) {
        case ESplit::kNoOperation:
          r.strProblem = "pelmoric: no operation: the line does not begin with A, F, G, H, L or U";
          break;
        case ESplit::kSplit:
          break;
        default:
          r.strProblem = SplitProblemLine(eSplit, r.request);
          break;
      }
      vecRead.push_back(std::move(r));
    }
    nStart = nNext;
  }
  vecRequests.insert(vecRequests.end(), std::make_move_iterator(vecRead.begin()),
                     std::make_move_iterator(vecRead.end()));
  return TRUE;
}
