// The declaration and implementation skeletons of CFoo as the tool writes them, 229 and 144
// bytes, and the marker lines around a section: the expected texts of every test, written out
// here rather than taken from the code under test.
#pragma once

#include <string>

namespace testsupport {

inline const std::string kDeclarationCFoo =
    "//////////////////////////////////////////////////////////////////////////////////////\r\n"
    "class CFoo\r\n"
    " {\r\n"
    "  public:           //public members\r\n"
    "   CFoo ();\r\n"
    "   virtual ~CFoo ();\r\n"
    "  protected:          //protected members\r\n"
    "\r\n"
    " };\r\n"
    "\r\n";

inline const std::string kImplementationCFoo =
    "//////////////////////////////////////////////////////////////////////////////////////\r\n"
    "\r\n"
    "\r\n"
    "CFoo::CFoo ()\r\n"
    " {\r\n"
    "\r\n"
    " }\r\n"
    "\r\n"
    "CFoo::~CFoo()\r\n"
    " {\r\n"
    "\r\n"
    " }\r\n";

// strText with every "CFoo" replaced by strName.
inline std::string WithClassName(std::string strText, const std::string& strName) {
  for (size_t n = strText.find("CFoo"); n != std::string::npos;
       n = strText.find("CFoo", n + strName.size()))
    strText.replace(n, 4, strName);
  return strText;
}

// The skeletons of another class: the name stands where CFoo stands.
inline std::string DeclarationOf(const std::string& strName) {
  return WithClassName(kDeclarationCFoo, strName);
}
inline std::string ImplementationOf(const std::string& strName) {
  return WithClassName(kImplementationCFoo, strName);
}

// Marker lines as the tool writes them, ending in strEol.
inline std::string BeginLine(const std::string& strName, const std::string& strEol = "\r\n") {
  return "//%%RaRuz:" + strName + "%%" + strEol;
}
inline std::string EndLine(const std::string& strName, const std::string& strEol = "\r\n") {
  return "//%%EndRaRuz:" + strName + "%%" + strEol;
}
// A whole section of strName holding strContents, its marker lines ending in strEol.
inline std::string SectionText(const std::string& strName, const std::string& strContents,
                               const std::string& strEol = "\r\n") {
  return BeginLine(strName, strEol) + strContents + EndLine(strName, strEol);
}

// strText with every CR LF replaced by strEol: the skeletons as written in another line end.
inline std::string WithLineEnd(std::string strText, const std::string& strEol) {
  for (size_t n = strText.find("\r\n"); n != std::string::npos;
       n = strText.find("\r\n", n + strEol.size()))
    strText.replace(n, 2, strEol);
  return strText;
}

}  // namespace testsupport
