// A hint to the system about large blocks of the global heap. Only a hint: nothing depends on
// it, and a system without such pages does nothing.
#pragma once

#include <cstddef>

// Storage of a few megabytes and more asks for huge pages before its bytes are first touched:
// a 100 MB file then costs a few hundred page faults instead of some 25,000, which was a third
// of the time of a whole run.
void AdviseHugePages(char* lpData, size_t nCapacity);
