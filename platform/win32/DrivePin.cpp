// Resolving a drive letter to the volume or image file itself: a volume by
// the name the system gives it for good ("\\?\Volume{GUID}\"), an image by
// its volume serial number and file index.
#include "platform/DrivePin.h"

#include <windows.h>

#include <cctype>

namespace platform {

std::optional<DrivePin> PinDrive(const DriveTable& table, char letter) {
  const std::optional<DriveEntry> entry = table.Find(letter);
  if (!entry || entry->path.empty()) return std::nullopt;
  DrivePin pin;
  pin.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  pin.entry = *entry;
  if (!entry->mapped) {
    const std::string root = std::string(1, pin.letter) + ":\\";
    char name[MAX_PATH] = {};
    pin.device = true;
    if (::GetVolumeNameForVolumeMountPointA(root.c_str(), name, sizeof name)) pin.serial = name;
    return pin;
  }
  const HANDLE h = ::CreateFileA(entry->path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info {};
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  ::CloseHandle(h);
  if (!ok || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  pin.fileDevice = info.dwVolumeSerialNumber;
  pin.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return pin;
}

}  // namespace platform
