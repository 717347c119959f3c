#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/DrivePin.h"

// How the Linux backend opens a drive's medium and moves bytes through it:
// the open policy (O_DIRECT where the medium takes it, read-only on a
// write-protected one, the storage service for a device the user may not
// open) and the plain transfers.
namespace platform::medium {

// One open file description on the medium, with what it allows.
struct Channel {
  int fd = -1;
  bool direct = false;     // opened with O_DIRECT and not yet refused by the device
  uint32_t align = 512;    // offset and length granularity O_DIRECT needs
  bool blockDevice = false;
  bool writeLocked = false;  // opened read-only or the device is read-only
  bool fromService = false;  // the descriptor came from the storage service
  uint64_t size = 0;       // bytes

  Channel() = default;
  ~Channel() { Close(); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  // Another descriptor on the same open file, with what it allows (fd -1
  // when that failed).
  void DuplicateInto(Channel& copy) const;
  void Close();
};

bool IsBlockNode(const std::string& path);

// Opens `path` as the medium. Returns 0 or the program's error code.
// `mayAsk`: a block device the user may not open is asked of the storage
// service (which may show the authorisation dialog).
// `pin`: what the path leads to must be that drive (20004 otherwise).
uint32_t OpenChannel(const std::string& path, bool forWrite, bool wantDirect, Channel& ch, bool mayAsk = true,
                     const DrivePin* pin = nullptr);

// A block device's size changes with its medium (a card swapped): the
// channel's size read again.
void RefreshSize(Channel& ch);

// Moves `bytes` at `offset` through one descriptor, looping over short
// transfers. 0, an errno value, or -1 when the medium ended first.
int RawIo(int fd, bool write, uint64_t offset, uint8_t* buf, size_t bytes);

// Turns O_DIRECT on or off for the open file; false when it cannot.
bool SetDirect(int fd, bool on);

}  // namespace platform::medium
