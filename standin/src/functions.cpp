// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The host functions the resolver hands to plugins, each counting its calls and obeying the
// faults a test set on its name, and the resolver itself.
#include <cstring>

#include "internal.h"

namespace standin::detail {
namespace {

// Counts the call; false when the test made the function fail from this call on.
bool Proceed(const char* name) {
  // Callers hold the state's mutex, since the counts and the fault tables are shared.
  State& state = GetState();
  auto counted = state.calls.find(std::string_view(name));
  if (counted == state.calls.end()) {
    counted = state.calls.emplace(name, 0).first;
  }
  // The count goes up before the faults are looked at, so failed calls count too and the first
  // call is number 1. With a threshold of 3, calls 1 and 2 go on and each later one fails.
  const int call = ++counted->second;
  const auto fault = state.failFromCall.find(std::string_view(name));
  if (fault != state.failFromCall.end() && call >= fault->second) {
    return false;
  }
  // Single faults work beside the threshold: a set of 2 and 5 fails just those two calls and lets
  // 3 and 4 through.
  const auto single = state.failingCalls.find(std::string_view(name));
  return single == state.failingCalls.end() || single->second.count(call) == 0;
}

// Counts the call of `function` and checks its handle argument: true when the call goes on with a
// live handle of `kind`. A faulted call or a nil handle does nothing; another handle is a
// violation.
bool ProceedWith(const char* function, void* handle, HandleKind kind) {
  // Proceed runs first so that a call with a nil handle is still counted.
  if (!Proceed(function) || handle == nullptr) {
    return false;
  }
  if (!IsLive(handle, kind)) {
    Violation(std::string(function) + " of " + DescribeBad(handle, kind));
    return false;
  }
  return true;
}

void __cdecl RegisterPluginVersion(int32_t version) {
  // A plugin can call in while the host already holds this lock, for example from its entry point
  // under Host::Load, so the mutex must let the same thread lock it again.
  Lock lock(GetState().mutex);
  if (Proceed("RegisterPluginVersion")) {
    GetState().announcedVersions.push_back(version);
  }
}

// A faulted registration leaves the record unread, and the plugin gets no sign of it because
// nothing is returned. Modules and methods below behave the same way.
void __cdecl PluginRegisterClass(void* record) {
  Lock lock(GetState().mutex);
  if (Proceed("PluginRegisterClass")) {
    RegisterClassRecord(record);
  }
}

void __cdecl PluginRegisterModule(void* record) {
  Lock lock(GetState().mutex);
  if (Proceed("PluginRegisterModule")) {
    RegisterModuleRecord(record);
  }
}

void __cdecl PluginRegisterMethod(void* record) {
  Lock lock(GetState().mutex);
  if (Proceed("PluginRegisterMethod")) {
    RegisterMethodRecord(record);
  }
}

// Finds the class by name, ignoring case, and lets NewObject build the instance, which runs the
// plugin's constructor before this returns. The caller receives the one reference a new object
// starts with. A missing name or an unknown class is a violation and gives null.
void* __cdecl PluginNewInstance(const char* className) {
  Lock lock(GetState().mutex);
  if (!Proceed("PluginNewInstance")) {
    return nullptr;
  }
  if (className == nullptr) {
    Violation("PluginNewInstance without a class name");
    return nullptr;
  }
  const std::vector<ClassInfo>& classes = GetState().classes;
  for (size_t i = 0; i < classes.size(); ++i) {
    if (EqualsNoCase(classes[i].name, className)) {
      return NewObject(i);
    }
  }
  Violation(std::string("PluginNewInstance of \"") + className + "\", a class nobody registered");
  return nullptr;
}

// Turns an event token into the handler the test set for that event. The token leads through
// eventTokens to a class and an event row. Null without a violation means that the call was
// faulted or that no handler is set.
void* __cdecl GetEventInstance(void* instance, uint32_t token) {
  Lock lock(GetState().mutex);
  if (!Proceed("GetEventInstance")) {
    return nullptr;
  }
  const State& state = GetState();
  if (!IsLive(instance, HandleKind::Object)) {
    Violation("GetEventInstance for " + DescribeBad(instance, HandleKind::Object));
    return nullptr;
  }
  const auto target = state.eventTokens.find(token);
  if (target == state.eventTokens.end()) {
    Violation("GetEventInstance with " + Hex(token) +
              ", a word the host never wrote into an event row");
    return nullptr;
  }
  const auto* o = static_cast<ObjectRecord*>(instance);
  const ClassInfo& eventClass = state.classes.at(target->second.classIndex);
  const EventInfo& event = eventClass.events.at(target->second.eventIndex);
  // The class indexes must be equal, so a token works only with instances of the very class whose
  // row holds it.
  if (o->classIndex != target->second.classIndex) {
    Violation("GetEventInstance: the event token of " + eventClass.name +
              " given with an instance of " + ClassOfRecord(o).name);
    return nullptr;
  }
  // The keys keep the spelling the test used, so a scan that ignores case stands in for a map
  // lookup.
  for (const auto& [key, handler] : state.eventHandlers) {
    if (EqualsNoCase(key.first, eventClass.name) &&
        EqualsNoCase(key.second, event.declaration.name)) {
      return reinterpret_cast<void*>(HandlerAsHostGivesIt(handler));
    }
  }
  return nullptr;
}

// A null pointer is accepted with length 0 and gives an empty string. Other bad arguments return
// null without a violation. The new string stays untagged until REALSetStringEncoding gives it an
// encoding.
void* __cdecl REALBuildString(const void* bytes, int32_t length) {
  Lock lock(GetState().mutex);
  if (!Proceed("REALBuildString") || length < 0 || length > kMaxStringLength ||
      (bytes == nullptr && length > 0)) {
    return nullptr;
  }
  return NewString(bytes, static_cast<uint32_t>(length), EncodingUntagged);
}

// Changes the tag and leaves the bytes alone. REALConvertString later reads this tag as the source
// encoding.
void __cdecl REALSetStringEncoding(void* s, uint32_t encoding) {
  Lock lock(GetState().mutex);
  if (!ProceedWith("REALSetStringEncoding", s, HandleKind::String)) {
    return;
  }
  static_cast<StringRecord*>(s)->encoding = encoding;
}

// Returns a new string with one reference, even when both encodings are equal, and leaves the
// source and its count alone. An encoding ConvertText cannot handle gives null.
void* __cdecl REALConvertString(void* s, uint32_t encoding) {
  Lock lock(GetState().mutex);
  if (!ProceedWith("REALConvertString", s, HandleKind::String)) {
    return nullptr;
  }
  const auto* source = static_cast<StringRecord*>(s);
  // The text starts after the length byte at the front of the buffer. The length comes from the
  // record because that byte stops at 255.
  const std::optional<std::string> converted = ConvertText(
      std::string_view(reinterpret_cast<const char*>(source->buffer + 1), source->length),
      source->encoding, encoding);
  if (!converted) {
    return nullptr;
  }
  return NewString(converted->data(), static_cast<uint32_t>(converted->size()), encoding);
}

void __cdecl REALLockString(void* s) {
  Lock lock(GetState().mutex);
  if (!ProceedWith("REALLockString", s, HandleKind::String)) {
    return;
  }
  LockString(static_cast<StringRecord*>(s));
}

void __cdecl REALUnlockString(void* s) {
  Lock lock(GetState().mutex);
  if (!ProceedWith("REALUnlockString", s, HandleKind::String)) {
    return;
  }
  UnlockString(static_cast<StringRecord*>(s));
}

// Objects and memory blocks share these two; a string is the wrong kind.
void __cdecl REALLockObject(void* handle) {
  Lock lock(GetState().mutex);
  if (!Proceed("REALLockObject") || handle == nullptr) {
    return;
  }
  // Strings are turned away here because LockAny accepts a live handle of any kind and would lock
  // the string.
  if (IsLive(handle, HandleKind::String)) {
    Violation("REALLockObject of " + DescribeBad(handle, HandleKind::Object));
    return;
  }
  LockAny(handle, "REALLockObject");
}

// Dropping an object's last reference runs its destructor inside this call.
void __cdecl REALUnlockObject(void* handle) {
  Lock lock(GetState().mutex);
  if (!Proceed("REALUnlockObject") || handle == nullptr) {
    return;
  }
  if (IsLive(handle, HandleKind::String)) {
    Violation("REALUnlockObject of " + DescribeBad(handle, HandleKind::Object));
    return;
  }
  UnlockAny(handle, "REALUnlockObject");
}

void* __cdecl newMemoryBlock(int32_t size) {
  Lock lock(GetState().mutex);
  if (!Proceed("newMemoryBlock") || size <= 0 || size > kMaxBlockSize) {
    return nullptr;
  }
  return NewBlock(size);
}

void* __cdecl memoryBlockGetPtr(void* block) {
  Lock lock(GetState().mutex);
  if (!ProceedWith("memoryBlockGetPtr", block, HandleKind::MemoryBlock)) {
    return nullptr;
  }
  // Steps over the front guard to the first usable byte. The pointer carries no reference and is
  // good only while the block is live.
  return static_cast<BlockRecord*>(block)->bytes + kGuardSize;
}

// A result of 0 marks a failed call, since newMemoryBlock refuses sizes below 1.
int32_t __cdecl REALGetMemoryBlockSize(void* block) {
  Lock lock(GetState().mutex);
  if (!ProceedWith("REALGetMemoryBlockSize", block, HandleKind::MemoryBlock)) {
    return 0;
  }
  return static_cast<BlockRecord*>(block)->size;
}

struct Offered {
  const char* name;
  void* function;
};

// Each name must be spelled as its function passes it to Proceed. Tests set faults by name, and a
// different spelling would leave the fault without effect.
const Offered kOffered[] = {
    {"RegisterPluginVersion", reinterpret_cast<void*>(RegisterPluginVersion)},
    {"PluginRegisterClass", reinterpret_cast<void*>(PluginRegisterClass)},
    {"PluginRegisterModule", reinterpret_cast<void*>(PluginRegisterModule)},
    {"PluginRegisterMethod", reinterpret_cast<void*>(PluginRegisterMethod)},
    {"PluginNewInstance", reinterpret_cast<void*>(PluginNewInstance)},
    {"GetEventInstance", reinterpret_cast<void*>(GetEventInstance)},
    {"REALBuildString", reinterpret_cast<void*>(REALBuildString)},
    {"REALSetStringEncoding", reinterpret_cast<void*>(REALSetStringEncoding)},
    {"REALConvertString", reinterpret_cast<void*>(REALConvertString)},
    {"REALLockString", reinterpret_cast<void*>(REALLockString)},
    {"REALUnlockString", reinterpret_cast<void*>(REALUnlockString)},
    {"REALLockObject", reinterpret_cast<void*>(REALLockObject)},
    {"REALUnlockObject", reinterpret_cast<void*>(REALUnlockObject)},
    {"newMemoryBlock", reinterpret_cast<void*>(newMemoryBlock)},
    {"memoryBlockGetPtr", reinterpret_cast<void*>(memoryBlockGetPtr)},
    {"REALGetMemoryBlockSize", reinterpret_cast<void*>(REALGetMemoryBlockSize)},
};

}  // namespace

std::vector<std::string> OfferedNameList() {
  std::vector<std::string> names;
  for (const Offered& offered : kOffered) {
    names.emplace_back(offered.name);
  }
  return names;
}

}  // namespace standin::detail

// Looks a name up in the table, matching case exactly, and returns the function's address or null.
void* __cdecl standin::Resolve(const char* name) {
  using namespace standin::detail;
  Lock lock(GetState().mutex);
  State& state = GetState();
  if (name == nullptr) {
    Violation("the resolver was asked for a null name");
    return nullptr;
  }
  // Counted before the lookup, so names that are absent or not offered are counted as well.
  ++state.asked[name];
  for (const Offered& offered : kOffered) {
    if (std::strcmp(offered.name, name) == 0) {
      // A name the test made absent gives null like an unknown one, but is not added to
      // unofferedAsked.
      return state.absent.count(std::string_view(name)) != 0 ? nullptr : offered.function;
    }
  }
  // Each unoffered name is listed once, in the order of first asking, however often it is asked
  // for.
  bool seen = false;
  for (const std::string& asked : state.unofferedAsked) {
    seen = seen || asked == name;
  }
  if (!seen) {
    state.unofferedAsked.emplace_back(name);
  }
  return nullptr;
}
