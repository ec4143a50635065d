// The program's resources, as data: the string table, the frame's menu and accelerator table
// (2), the about box (dialog 100), the application icon (2), the version block and the module
// settings. They are handed to the framework during static initialisation, which is where the
// title of every message box (string 57344) comes from.
#pragma once

#include "platform/Resource.h"

enum : UINT {
  IDR_MAINFRAME = 2,  // the document template's string, the menu, the accelerators, the icon
  IDD_ABOUTBOX = 100,
};

extern const CModuleResources theResources;
