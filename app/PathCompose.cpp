/*
 * Works on lengths and last characters alone: RebasePath cuts off the old root and leaves the
 * separator to JoinPath.
 */
#include "app/PathCompose.h"

#include "platform/GlobalHeap.h"
#include "platform/System.h"

CString RebasePath(const CString& strFromRoot, const CString& strToRoot, const CString& strPath) {
  const char kSeparator = AfxGetPathSeparator();
  int n = strFromRoot.GetLength();
  int nDrop = 0;
  if (n > 0) nDrop = strFromRoot[n - 1] == kSeparator ? n : n + 1;
  return JoinPath(strToRoot, strPath.Mid(nDrop));
}

CString JoinPath(const CString& strDirectory, CString strName) {
  const char kSeparator = AfxGetPathSeparator();
  // Tested first, because the next line would index an empty directory at -1.
  if (lstrcmp(strDirectory, "") == 0) return strName;
  if (strDirectory[strDirectory.GetLength() - 1] == kSeparator) return strDirectory + strName;
  return strDirectory + kSeparator + strName;
}
