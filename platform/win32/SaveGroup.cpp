// Save groups on Windows commit each replacement when it is closed: Windows has no call that
// makes many files durable at once, so deferring would gain nothing, and every target is still
// left with its old text or its new.
#include <vector>

#include "platform/File.h"

CSaveGroup::CSaveGroup() : m_pPending(nullptr) {}

CSaveGroup::~CSaveGroup() {}

std::vector<CFileException> CSaveGroup::Commit() { return {}; }
