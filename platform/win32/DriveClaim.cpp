// Claims between processes on Windows: a named mutex of the session per
// medium. The system closes it with its holder, however that ends.
#include <windows.h>

#include "platform/DriveClaim.h"

namespace platform::detail {
namespace {

class MutexClaim final : public DriveClaim {
 public:
  explicit MutexClaim(HANDLE handle) : handle_(handle) {}
  ~MutexClaim() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<DriveClaim> ClaimAcrossProcesses(const std::string& medium, bool& heldElsewhere) {
  heldElsewhere = false;
  std::string name = "Local\\Nullifex.Drive.";
  for (char c : medium) name += c == '\\' ? '_' : c;
  HANDLE handle = CreateMutexA(nullptr, FALSE, name.c_str());
  if (!handle) return nullptr;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(handle);
    heldElsewhere = true;
    return nullptr;
  }
  return std::make_unique<MutexClaim>(handle);
}

}  // namespace platform::detail
