// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Loading plugins and what they registered: Load, Unload and Reset, the registrations as read,
// and the lookups of classes, modules, constants and events by name.
#include "internal.h"

namespace standin {

using namespace detail;

const ClassInfo* detail::FindClassInfo(std::string_view name) {
  for (const ClassInfo& info : GetState().classes) {
    if (EqualsNoCase(info.name, name)) {
      return &info;
    }
  }
  return nullptr;
}

// --- Loading -------------------------------------------------------------------------------------

bool Host::Load(const std::string& path, std::string* error) {
  Lock lock(GetState().mutex);
  std::string windowsPath = path;
  for (char& c : windowsPath) {
    c = c == '/' ? '\\' : c;
  }
  const auto fail = [&](std::string why) {
    GetState().lastError = why;
    if (error != nullptr) {
      *error = why;
    }
    return false;
  };
  HMODULE module = LoadLibraryA(windowsPath.c_str());
  if (module == nullptr) {
    return fail("LoadLibrary failed with error " + std::to_string(GetLastError()));
  }
  using EntryPoint = void(__cdecl*)(void*(__cdecl*)(const char*));
  const auto entry = reinterpret_cast<EntryPoint>(
      reinterpret_cast<void*>(GetProcAddress(module, "REALPluginMain")));
  if (entry == nullptr) {
    FreeLibrary(module);
    return fail("the library has no REALPluginMain");
  }
  GetState().modules.push_back(module);
  entry(&Resolve);
  return true;
}

void Host::Unload() {
  Lock lock(GetState().mutex);
  std::vector<HMODULE> modules = std::move(GetState().modules);
  GetState().modules.clear();
  for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
    FreeLibrary(*it);
  }
  Reset();
}

void Host::Reset() {
  Lock lock(GetState().mutex);
  State& state = GetState();
  FreeAllRecords();
  state.registrations.clear();
  state.classes.clear();
  state.moduleInfos.clear();
  state.globalMethods.clear();
  state.announcedVersions.clear();
  state.registrationErrors.clear();
  state.asked.clear();
  state.calls.clear();
  state.unofferedAsked.clear();
  state.absent.clear();
  state.failFromCall.clear();
  state.failingCalls.clear();
  state.eventHandlers.clear();
  state.eventTokens.clear();
  state.expectedDataSize.clear();
  state.violations.clear();
  state.lastError.clear();
}

bool Host::Loaded() const {
  Lock lock(GetState().mutex);
  return !GetState().modules.empty();
}

// --- Registrations -------------------------------------------------------------------------------

const std::vector<Registration>& Host::Registrations() const { return GetState().registrations; }
const std::vector<ClassInfo>& Host::Classes() const { return GetState().classes; }
const std::vector<ModuleInfo>& Host::Modules() const { return GetState().moduleInfos; }
const std::vector<MethodInfo>& Host::GlobalMethods() const { return GetState().globalMethods; }
const std::vector<int32_t>& Host::AnnouncedVersions() const { return GetState().announcedVersions; }
const std::vector<std::string>& Host::RegistrationErrors() const {
  return GetState().registrationErrors;
}

const ClassInfo* Host::FindClass(std::string_view name) const {
  Lock lock(GetState().mutex);
  return FindClassInfo(name);
}

const ModuleInfo* Host::FindModule(std::string_view name) const {
  Lock lock(GetState().mutex);
  for (const ModuleInfo& info : GetState().moduleInfos) {
    if (EqualsNoCase(info.name, name)) {
      return &info;
    }
  }
  return nullptr;
}

std::optional<ConstantValue> Host::Constant(std::string_view classOrModule,
                                            std::string_view name) const {
  Lock lock(GetState().mutex);
  const std::vector<ConstantInfo>* constants = nullptr;
  if (const ClassInfo* info = FindClassInfo(classOrModule)) {
    constants = &info->constants;
  } else if (const ModuleInfo* module = FindModule(classOrModule)) {
    constants = &module->constants;
  }
  if (constants != nullptr) {
    for (const ConstantInfo& constant : *constants) {
      if (constant.parsed && EqualsNoCase(constant.name, name)) {
        return constant.value;
      }
    }
  }
  return std::nullopt;
}

// --- Events --------------------------------------------------------------------------------------

void Host::SetEventHandler(std::string_view className, std::string_view eventName,
                           EventHandler handler) {
  Lock lock(GetState().mutex);
  auto& handlers = GetState().eventHandlers;
  for (auto it = handlers.begin(); it != handlers.end(); ++it) {
    if (EqualsNoCase(it->first.first, className) && EqualsNoCase(it->first.second, eventName)) {
      handlers.erase(it);
      break;
    }
  }
  if (handler != nullptr) {
    handlers[{std::string(className), std::string(eventName)}] = handler;
  }
}

uint32_t Host::EventToken(std::string_view className, std::string_view eventName) const {
  Lock lock(GetState().mutex);
  if (const ClassInfo* info = FindClassInfo(className)) {
    for (const EventInfo& event : info->events) {
      if (event.parsed && EqualsNoCase(event.declaration.name, eventName)) {
        return event.token;
      }
    }
  }
  return 0;
}

}  // namespace standin
