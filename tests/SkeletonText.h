// The declaration and implementation skeletons of CFoo as the tool writes them, 229 and 144
// bytes: the expected text of the skeleton tests and of the command cases, written out here
// rather than taken from the code under test.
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

}  // namespace testsupport
