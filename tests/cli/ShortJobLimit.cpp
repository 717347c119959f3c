// Linked into a copy of nullifex-cli that the desktop-user test runs: the
// program's own code throughout, but a format job of the storage service
// that shows no sign of life is given up after three seconds instead of ten
// minutes, so a hung job can be tested end to end in a test's time.
#include <chrono>

#include "platform/linux/UDisks.h"

namespace {
// Set before main: the limit is read only when a format job runs.
const bool kShortLimit = [] {
  platform::udisks::InjectJobSilenceLimit(std::chrono::seconds(3));
  return true;
}();
}  // namespace
