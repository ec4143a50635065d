/*
 * Holds one settings object per thread; a reset restores the defaults of all but eEol, bCheck,
 * bDiff and pTexts.
 */
#include "sections/Settings.h"

#include <utility>

CRunSettings& RunSettings() {
  thread_local CRunSettings settings;
  return settings;
}

void ResetNotedSettings(CRunSettings& settings) {
  CRunSettings fresh;
  fresh.eEol = settings.eEol;
  fresh.bCheck = settings.bCheck;
  fresh.bDiff = settings.bDiff;
  fresh.pTexts = settings.pTexts;
  settings = std::move(fresh);
}
