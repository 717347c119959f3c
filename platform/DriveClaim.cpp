#include "platform/DriveClaim.h"

#include <mutex>
#include <set>

namespace platform {
namespace {

// The media claimed by this process's runs. Not a run's state: the one
// place where runs side by side learn of each other.
std::mutex g_mutex;
std::set<std::string>& Claimed() {
  static std::set<std::string> claimed;
  return claimed;
}

class ProcessClaim final : public DriveClaim {
 public:
  ProcessClaim(std::string medium, std::unique_ptr<DriveClaim> acrossProcesses)
      : medium_(std::move(medium)), acrossProcesses_(std::move(acrossProcesses)) {}
  ~ProcessClaim() override {
    // The other processes' lock goes last, once this process no longer
    // counts the medium as held.
    {
      std::lock_guard lock(g_mutex);
      Claimed().erase(medium_);
    }
    acrossProcesses_.reset();
  }

 private:
  std::string medium_;
  std::unique_ptr<DriveClaim> acrossProcesses_;
};

class NoClaim final : public DriveClaim {};

}  // namespace

std::unique_ptr<DriveClaim> ClaimMedium(const std::string& medium) {
  if (medium.empty()) return std::make_unique<NoClaim>();
  std::lock_guard lock(g_mutex);
  if (Claimed().count(medium) != 0) return nullptr;
  bool heldElsewhere = false;
  std::unique_ptr<DriveClaim> acrossProcesses = detail::ClaimAcrossProcesses(medium, heldElsewhere);
  if (heldElsewhere) return nullptr;
  Claimed().insert(medium);
  return std::make_unique<ProcessClaim>(medium, std::move(acrossProcesses));
}

}  // namespace platform
