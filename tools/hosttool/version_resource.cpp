#include "version_resource.h"

#include <windows.h>

#include <vector>

namespace hosttool {
namespace {

// A string of the first language block the resource lists; empty when it has none.
std::string StringValue(const std::vector<char>& data, const char* name) {
  struct Translation {
    WORD language;
    WORD codePage;
  };
  Translation* translations = nullptr;
  UINT size = 0;
  if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &size) ||
      size < sizeof(Translation)) {
    return "";
  }
  char query[64];
  wsprintfA(query, "\\StringFileInfo\\%04x%04x\\%s", translations[0].language,
            translations[0].codePage, name);
  char* value = nullptr;
  if (!VerQueryValueA(data.data(), query, reinterpret_cast<void**>(&value), &size) ||
      value == nullptr || size == 0) {
    return "";
  }
  return std::string(value, strnlen(value, size));
}

}  // namespace

std::string VersionResourceText(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) {
    return "none";
  }
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) {
    return "none";
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  std::string text;
  if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize) &&
      fixedSize >= sizeof(VS_FIXEDFILEINFO)) {
    char number[32];
    wsprintfA(number, "%u.%u.%u", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
              HIWORD(fixed->dwFileVersionLS));
    text = number;
    if (LOWORD(fixed->dwFileVersionLS) != 0) {
      wsprintfA(number, ".%u", LOWORD(fixed->dwFileVersionLS));
      text += number;
    }
  }
  const std::string description = StringValue(data, "FileDescription");
  const std::string copyright = StringValue(data, "LegalCopyright");
  if (!description.empty()) {
    text.append(text.empty() ? "\"" : ", \"").append(description).append("\"");
  }
  if (!copyright.empty()) {
    text.append(text.empty() ? "" : ", ").append(copyright);
  }
  return text.empty() ? "none" : text;
}

}  // namespace hosttool
