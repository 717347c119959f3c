#pragma once
#include <sys/types.h>

#include <string>

// The files behind a registry key: its folder opened once for one read or
// one read-modify-write, the key's text read whole and replaced atomically
// (readers see the old file or the whole new one, even after a crash),
// under an exclusive lock file, and never through a link someone else made.
namespace platform::keyfiles {

std::string DirOf(const std::string& path);
std::string NameOf(const std::string& path);
// Makes `dir` and the folders above it that are missing (0700).
bool MakeDirs(const std::string& dir);

// A key's folder, opened once: every file below is opened relative to it,
// by its own name and never through a link, so what the folder path names
// cannot change in between. Root refuses a folder someone else can write
// to (its path was checked, this catches one swapped in after the check).
class Folder {
 public:
  explicit Folder(const std::string& dir);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  bool Open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Reads a whole file; false when it cannot be opened (errno tells why).
bool ReadWholeFile(const Folder& folder, const std::string& name, std::string& text);

// Writes `text` to `name` in `folder` so that readers see either the old
// file or the whole new one.
bool ReplaceFile(const Folder& folder, const std::string& name, const std::string& text);

// Where a key's text is: the key file itself, or, when the key file is a
// link the user made (settings kept with the user's other dot files), the
// file it names, which is then the one replaced, so the link stays. A link
// someone else made is never followed, neither to read nor to write.
bool LocateKeyText(const std::string& file, std::string& dir, std::string& name);

// An exclusive flock on "<file>.lock", held for one read-modify-write. A
// separate lock file, because the key file itself is replaced by rename and
// a lock on the old inode would not exclude a writer that opened the new one.
class FileLock {
 public:
  FileLock(const Folder& folder, const std::string& name);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Whether the key file exists, as a name in its folder (a link counts).
bool KeyFileExists(const std::string& file);

}  // namespace platform::keyfiles
