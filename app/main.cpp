// The program's entry: the framework starts up and ends the global application object, theApp
// (app/PelmoricApp.cpp), and the process ends with the exit status it returns.
#include "platform/AppFramework.h"

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
