#include "file_kind.h"

#include <windows.h>

#include <cctype>

#include "owned_handle.h"

namespace hosttool {
namespace {

// The device a file name opens, upper case; empty when it opens none. The device part is the
// name up to its first dot, without trailing spaces ("nul.txt", "Com1 .log", "aux.tar.gz").
std::string DeviceOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\:");
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') {
    name.pop_back();
  }
  for (char& c : name) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" ||
      name == "CONOUT$") {
    return name;
  }
  const bool numbered = name.size() == 4 &&
                        (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) &&
                        name[3] >= '1' && name[3] <= '9';
  return numbered ? name : "";
}

}  // namespace

std::optional<std::string> NotAFile(const std::string& path) {
  if (const std::string device = DeviceOf(path); !device.empty()) {
    return "a device name (" + device + "), not a file: Windows opens the device " + device +
           " for it, in any folder and with any extension";
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::string("a folder, not a file");
  }
  // Opening does not wait for a pipe's other end, nor read anything.
  const OwnedHandle file(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  if (!file) {
    return std::nullopt;
  }
  switch (GetFileType(file.Get())) {
    case FILE_TYPE_DISK:
      return std::nullopt;
    case FILE_TYPE_CHAR:
      return std::string("a character device, not a file");
    case FILE_TYPE_PIPE:
      return std::string("a pipe, not a file");
    default:
      return std::string("not a file");
  }
}

}  // namespace hosttool
