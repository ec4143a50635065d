#include "sections/Settings.h"

CRunSettings& RunSettings() {
  static CRunSettings settings;
  return settings;
}
