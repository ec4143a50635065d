/*
 * Reads a whole file or standard input and makes a CRunRequest of each line that is not empty, cut
 * by SplitCommandLine. A bad line does not stop the reading: it is kept in its place with
 * strProblem set, which CGroupRunner prints instead of running the request.
 */
#include "app/Batch.h"

#include <string>

#include "platform/Folder.h"

BOOL ReadRequestFile(const CString& strPath, std::vector<CRunRequest>& vecRequests,
                     CString& strError) {
  const BOOL bStdin = strPath == CString("-");
  const CString strName = bStdin ? CString("(standard input)") : strPath;
  std::string strText;
  CString strReason;
  if (!(bStdin ? ReadStandardInput(strText, strReason)
               : ReadWholeFile(strPath, strText, strReason))) {
    strError = "cannot read " + strName + ": " + strReason;
    return FALSE;
  }

  std::vector<CRunRequest> vecRead;
  size_t nStart = 0;
  // nLine counts empty lines too, so that the origin gives the line's true number in the file.
  for (int nLine = 1; nStart < strText.size(); ++nLine) {
    size_t nEnd = strText.find('\n', nStart);
    if (nEnd == std::string::npos) nEnd = strText.size();
    // Taken before the CR is dropped: computed after it, the next line would begin at this line's
    // LF.
    size_t nNext = nEnd + 1;
    // A CR goes only when an LF follows it; one at the very end of the text stays in the line.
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
          // No system takes a NUL byte in a name: it would cut the path short.
          if (strLine.str().find('\0') != std::string::npos)
            r.strProblem = "pelmoric: invalid file name: the line holds a NUL byte";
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
