// The mapped views of files that CFile::MapWhole makes (FileView.cpp), as the sources that open
// files for writing must treat them. A view holds a read lease on its file, which makes another
// process that opens the file for writing, or cuts it, wait until the view has copied its bytes
// into memory of its own; this process must do the same before it opens such a file itself.
#pragma once

#include <sys/stat.h>

// Before this process opens the file st describes for writing: its views give up their lease
// (the kernel would make that open wait for them, or fail at once without blocking). The views
// keep reading the file; one cut meanwhile reads zeros from there on and says so (IsIntact).
void ReleaseViewLeases(const struct stat& st);
// Before the file st describes is rewritten in place: its views take a copy of their bytes, so
// that they keep the text they were made of while the file changes under them.
void PrivatizeViews(const struct stat& st);
