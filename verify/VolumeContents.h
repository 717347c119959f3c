#pragma once
#include <cstdint>
#include <optional>
#include <string>

class CDriveController;

// What a drive holds now, read before it is erased so the person can
// recognise it: the file system, its label, and how many files its folders
// list (FAT: every folder from the root; NTFS: the MFT's file records that
// are in use, the volume's own metadata files left out).
struct VolumeContents {
  bool recognised = false;  // a FAT or NTFS file system was found
  std::string fileSystem;   // "FAT12", "FAT16", "FAT32" or "NTFS"
  std::string label;        // as the volume holds it; may be empty
  // None when the folders or the MFT could not be read whole (damaged, or
  // more than the reader goes through before the question is shown).
  std::optional<uint64_t> files;
};

// Reads the open drive of `drive` (opened by the caller, read-only is
// enough). Damaged structures give what could be read, never a wrong count.
VolumeContents ReadVolumeContents(CDriveController& drive);

// "FAT32 'HOLIDAY', 1,204 files", "NTFS, no label, 1 file",
// "FAT16 'X', files not counted" or "no file system found".
std::string DescribeContents(const VolumeContents& contents);

// The line for a drive letter of the machine's drive table, opened
// read-only: DescribeContents, or "contents could not be read".
std::string DescribeDriveContents(char letter);
