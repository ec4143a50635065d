#include "platform/HugePages.h"

// Windows gives large pages only to programs holding the lock-pages privilege, and only for
// memory reserved that way from the start: the heap's blocks keep ordinary pages.
void AdviseHugePages(char* /*lpData*/, size_t /*nCapacity*/) {}
