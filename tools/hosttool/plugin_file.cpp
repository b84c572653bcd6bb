// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "plugin_file.h"

#include <windows.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <numeric>
#include <optional>
#include <string_view>

#include "child_process.h"
#include "input_files.h"
#include "output.h"
#include "version_resource.h"

namespace hosttool {
namespace {

bool IsSixtyFourBitMachine(uint16_t machine) {
  return machine == IMAGE_FILE_MACHINE_AMD64 || machine == IMAGE_FILE_MACHINE_IA64 ||
         machine == 0xAA64;
}

// Machines Windows has run on; any other code in the header is a changed byte.
bool IsKnownMachine(uint16_t machine) {
  static const uint16_t kMachines[] = {
      IMAGE_FILE_MACHINE_I386,  IMAGE_FILE_MACHINE_AMD64, IMAGE_FILE_MACHINE_IA64,  0xAA64,
      IMAGE_FILE_MACHINE_ARMNT, IMAGE_FILE_MACHINE_ARM,   IMAGE_FILE_MACHINE_THUMB, 0xA641,
  };
  return std::find(std::begin(kMachines), std::end(kMachines), machine) != std::end(kMachines);
}

// LoadLibrary takes a name without an extension as one with ".dll" left off; a trailing dot says
// the name is complete, so a plugin file without an extension loads by its own name.
std::string LoadablePath(const std::string& fullPath) {
  return FileNameOf(fullPath).find('.') == std::string::npos ? fullPath + "." : fullPath;
}

// As Windows' loader does before any code of the DLL runs (where Wine would put a stub that stops
// the program): every function imported from a system DLL must be exported by it. Only the
// system DLL is loaded, from the system folder.
std::optional<std::string> FindUnresolvedImport(const PeImage& image) {
  char systemFolder[MAX_PATH];
  const UINT length = GetSystemDirectoryA(systemFolder, sizeof systemFolder);
  if (length == 0 || length >= sizeof systemFolder) {
    return std::nullopt;
  }
  for (const PeImportedDll& imported : image.importedFunctions) {
    if (!IsSystemDll(imported.dll)) {
      continue;  // check reports it; the loader looks for it beside the plugin
    }
    const std::string path = std::string(systemFolder) + "\\" + imported.dll;
    HMODULE dll = LoadLibraryExA(path.c_str(), nullptr, 0);
    if (dll == nullptr) {
      return "it imports " + imported.dll + ", which this Windows does not have";
    }
    for (const PeImportedFunction& function : imported.functions) {
      const bool found =
          GetProcAddress(dll, function.name.empty() ? reinterpret_cast<LPCSTR>(
                                                          static_cast<uintptr_t>(function.ordinal))
                                                    : function.name.c_str()) != nullptr;
      if (!found) {
        return "it imports " +
               (function.name.empty() ? "ordinal " + std::to_string(function.ordinal)
                                      : "\"" + function.name + "\"") +
               " from " + imported.dll + ", which " + imported.dll +
               " does not export, so Windows refuses to load it";
      }
    }
  }
  return std::nullopt;
}

// Why the image cannot be a plugin of this host; nothing when it can be one.
std::optional<std::string> WhyNotAPlugin(const PeImage& image) {
  if (!IsKnownMachine(image.machine)) {
    return "damaged file: the header names no machine Windows runs on (" +
           MachineName(image.machine) + ")";
  }
  if (!image.isPe32 && !image.isPe32Plus) {
    return "damaged file: the optional header is neither a 32-bit nor a 64-bit one";
  }
  if (image.isPe32Plus != IsSixtyFourBitMachine(image.machine)) {
    return "damaged file: the header names a " + std::string(image.isPe32Plus ? "64" : "32") +
           "-bit optional header for " + MachineName(image.machine);
  }
  if (image.isPe32Plus) {
    return "a 64-bit " + std::string(image.isDll ? "DLL" : "program") + " (" +
           MachineName(image.machine) + "); the host loads 32-bit plugins only";
  }
  if (image.machine != IMAGE_FILE_MACHINE_I386) {
    return "built for " + MachineName(image.machine) + ", not for 32-bit x86";
  }
  const bool hasEntry = std::any_of(image.exports.begin(), image.exports.end(),
                                    [](const PeExport& e) { return e.name == "REALPluginMain"; });
  if (!image.isDll) {
    // A program exports nothing a host calls; one that does is a plugin with a changed header.
    return hasEntry ? "damaged file: the header says it is a program, yet it exports "
                      "REALPluginMain as a plugin does"
                    : "not a DLL (a Windows program)";
  }
  if (std::optional<std::string> unresolved = FindUnresolvedImport(image)) {
    return "damaged file: " + *unresolved + " (unless it was built for a newer Windows)";
  }
  if (VersionResourceText(image.versionResource).rfind("damaged", 0) == 0) {
    return "damaged file: its version resource's blocks do not hold together";
  }
  // An entry point whose name lost a bit or two is a changed file, not another kind of DLL.
  const auto nearlyEntry = [](const PeExport& e) {
    static constexpr std::string_view kEntry = "REALPluginMain";
    return e.name.size() == kEntry.size() &&
           std::inner_product(kEntry.begin(), kEntry.end(), e.name.begin(), 0, std::plus<>(),
                              std::not_equal_to<>()) <= 2;
  };
  const auto nearly = std::find_if(image.exports.begin(), image.exports.end(), nearlyEntry);
  if (!hasEntry && nearly != image.exports.end()) {
    return "damaged file: it exports \"" + nearly->name +
           "\" where a plugin exports REALPluginMain";
  }
  if (!hasEntry) {
    return "a DLL without a REALPluginMain export, so not a plugin of this host";
  }
  return std::nullopt;
}

}  // namespace

bool InspectPluginFile(const std::string& argument, PluginFile& file, std::string& error) {
  file.argument = argument;
  file.fileName = FileNameOf(argument);
  char full[MAX_PATH];
  const DWORD length = GetFullPathNameA(argument.c_str(), sizeof full, full, nullptr);
  file.fullPath = length > 0 && length < sizeof full ? std::string(full, length) : argument;
  if (std::optional<std::string> why = NotAFile(argument)) {
    error = *why;
    return false;
  }

  PeReadResult read = ReadPeImage(file.fullPath);
  if (read.error != PeReadError::None) {
    error = read.reason;
    return false;
  }
  if (std::optional<std::string> why = WhyNotAPlugin(read.image)) {
    error = *why;
    return false;
  }
  file.image = read.image;
  return true;
}

bool LoadPlugin(const PluginFile& file, standin::Host& host, std::string& error) {
  // Loaded once by the tool first, so that a fault in the DLL's own start-up code is told apart
  // from one in REALPluginMain; DLLs it needs are looked for beside it.
  SetCrashContext(file.argument, "while Windows loaded it (in its start-up code)");
  const std::string path = LoadablePath(file.fullPath);
  HMODULE module = LoadReportingStartupFaults(path, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    // An error with no message of its own stands for a kernel status that has no Windows error.
    const DWORD code = GetLastError();
    const unsigned long status = LastNtStatus();
    error = "Windows cannot load it (" +
            (code == ERROR_MR_MID_NOT_FOUND && status >= 0x80000000
                 ? "status " + NtStatusText(status)
                 : WindowsErrorText(code, file.fileName)) +
            ")";
    return false;
  }
  SetCrashModule(module);
  SetCrashContext(file.argument, "inside REALPluginMain");
  std::string why;
  if (!host.Load(path, &why)) {
    error = "the host cannot load it (" + why + ")";
    return false;
  }
  SetCrashContext(file.argument, "in a call into the plugin");
  return true;
}

}  // namespace hosttool
