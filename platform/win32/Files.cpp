/*
 * Windows file helpers: flush a descriptor's data with _commit, open or create a file in a folder
 * for appending, and mark a path hidden.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/FileIo.h"

namespace platform {

bool SyncFileData(int fd) { return _commit(fd) == 0; }

int OpenForAppend(const std::string& folder, const std::string& name) {
  const std::string path = folder + "\\" + name;
  return ::_open(path.c_str(), _O_RDWR | _O_CREAT | _O_APPEND | kOpenFlags, _S_IREAD | _S_IWRITE);
}

void SetHiddenAttribute(int, const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // The path's other attributes are kept; if they cannot be read, or the set fails, nothing is
  // reported.
  if (attributes != INVALID_FILE_ATTRIBUTES) (void)SetFileAttributesA(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace platform
