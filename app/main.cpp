#include <cstdio>

#include "app/Arguments.h"
#include "app/Dispatch.h"
#include "platform/MessageBox.h"

int main(int argc, char** argv) {
  CArguments args = ParseArguments(argc, argv);
  if (!args.strError.IsEmpty()) {
    std::fprintf(stderr, "pelmoric: %s\n%s", static_cast<LPCSTR>(args.strError),
                 static_cast<LPCSTR>(UsageText()));
    return 2;
  }
  if (args.bHelp) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  if (args.bVersion) {
    std::puts("pelmoric 1.0.0.1");
    return 0;
  }
  AfxSetAppTitle("Pelmoric Windows Application");
  EOutcome outcome = DispatchCommandLine(args.strCommandLine);
  return ExitStatus(args, outcome);
}
