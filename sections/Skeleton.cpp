/*
 * Builds the two class skeletons as strings, line by line, and appends each to a buffer in a
 * single call, so that a refused growth leaves no half-written class behind.
 */
#include "sections/Skeleton.h"

namespace {

const CString& Banner() {
  static const CString strBanner('/', 86);
  return strBanner;
}

}  // namespace

// The name stands three times and ten lines end in lpszEol: CFoo takes 229 bytes with CR LF, 219
// with LF.
CString ClassDeclarationText(const CString& strName, LPCSTR lpszEol) {
  const CString strEol(lpszEol);
  CString s;
  s += Banner() + strEol;
  s += "class " + strName + strEol;
  s += " {" + strEol;
  s += "  public:           //public members" + strEol;
  s += "   " + strName + " ();" + strEol;
  s += "   virtual ~" + strName + " ();" + strEol;
  s += "  protected:          //protected members" + strEol;
  s += strEol;
  s += " };" + strEol;
  s += strEol;
  return s;
}

// The name stands four times and twelve lines end in lpszEol: 144 bytes for CFoo with CR LF, 132
// with LF.
CString ClassImplementationText(const CString& strName, LPCSTR lpszEol) {
  const CString strEol(lpszEol);
  CString s;
  s += Banner() + strEol;
  s += strEol;
  s += strEol;
  s += strName + "::" + strName + " ()" + strEol;
  s += " {" + strEol;
  s += strEol;
  s += " }" + strEol;
  s += strEol;
  s += strName + "::" + "~" + strName + "()" + strEol;
  s += " {" + strEol;
  s += strEol;
  s += " }" + strEol;
  return s;
}

int AppendClassDeclaration(CSourceBuffer& output, const CString& strName, LPCSTR lpszEol) {
  return output.AppendText(ClassDeclarationText(strName, lpszEol)) ? 1 : 0;
}

int AppendClassImplementation(CSourceBuffer& output, const CString& strName, LPCSTR lpszEol) {
  return output.AppendText(ClassImplementationText(strName, lpszEol)) ? 1 : 0;
}
