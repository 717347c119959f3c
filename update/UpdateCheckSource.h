#pragma once
#include <string>

// Where the update check fetches the version file from and how long the
// update window waits for it. Left empty, the maker's file (CSettings) and
// the window's own 30 seconds; the tests give their own server and a shorter
// wait. Handed down by whoever opens the window.
struct UpdateCheckSource {
  std::string versionFileUrl;  // empty: the maker's
  int waitMs = 0;              // 0 or less: the window's own
};
