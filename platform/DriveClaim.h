#pragma once
#include <memory>
#include <string>

namespace platform {

// A run's hold on the medium it works on. Two wipes of one drive at once, or
// a wipe under a verification, would each report a result the other made
// meaningless (and two formats would race), so every wipe and verify claims
// its medium for as long as it lives, and a second run of the same medium,
// in this process or another, is refused before it touches anything.
//
// The medium is named by SectorBackend::MediumName: what the open
// descriptor refers to, not the letter, so two letters mapped to one image
// are one medium.
class DriveClaim {
 public:
  virtual ~DriveClaim() = default;
};

// The claim on `medium`; nullptr when another run holds it. An empty name
// (a medium the backend cannot name) gives a claim that holds nothing.
std::unique_ptr<DriveClaim> ClaimMedium(const std::string& medium);

namespace detail {
// Between processes: a lock the system drops when its holder ends, however
// it ends. Null when another process holds it; an empty holder when this
// system offers no such lock (then only this process is covered).
std::unique_ptr<DriveClaim> ClaimAcrossProcesses(const std::string& medium, bool& heldElsewhere);
}  // namespace detail

}  // namespace platform
