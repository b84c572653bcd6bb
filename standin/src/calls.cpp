// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Calls into the plugin: the state's lock, which a host of one kind lets go of while the plugin
// runs; the sixteen-word call itself; arguments marshalled into words and results back into
// values; and the choice of a method row by name and argument kinds.
#include <array>
#include <optional>
#include <utility>

#include "internal.h"

namespace standin {

using namespace detail;

// --- The state's lock and the raw call -----------------------------------------------------------

namespace {

thread_local int t_entries = 0;  // how often this thread holds the state's lock

}  // namespace

WaitingWithoutHostLock::WaitingWithoutHostLock() : entries_(std::exchange(t_entries, 0)) {
  for (int i = 0; i < entries_; ++i) {
    GetState().mutex.unlock();
  }
}

WaitingWithoutHostLock::~WaitingWithoutHostLock() {
  for (int i = 0; i < entries_; ++i) {
    GetState().mutex.lock();
  }
  t_entries = entries_;
}

detail::Lock::Lock(std::recursive_mutex& mutex) : mutex_(mutex) {
  mutex_.lock();
  ++t_entries;
}

detail::Lock::~Lock() {
  --t_entries;
  mutex_.unlock();
}

namespace {

// The program's event code runs under the host's lock in a host that locks: each distinct
// handler gets one of these dispatchers, which looks the handler up and calls it with the lock
// held.
template <size_t kSlot>
int32_t __cdecl LockedDispatch(void* instance) {
  Lock lock(GetState().mutex);
  return GetState().lockedDispatchTargets[kSlot](instance);
}

template <size_t... kSlots>
constexpr std::array<EventHandler, sizeof...(kSlots)> MakeDispatchers(
    std::index_sequence<kSlots...>) {
  return {LockedDispatch<kSlots>...};
}

constexpr std::array<EventHandler, kLockedDispatchers> kDispatchers =
    MakeDispatchers(std::make_index_sequence<kLockedDispatchers>());

}  // namespace

HostLock detail::InitialHostLock() {
  char value[16] = {};
  const DWORD length = GetEnvironmentVariableA("STANDIN_HOST_LOCK", value, sizeof value);
  return length > 0 && length < sizeof value && std::string_view(value) == "held"
             ? HostLock::HeldAcrossPluginCalls
             : HostLock::ReleasedInPluginCalls;
}

// The state's lock held.
EventHandler detail::HandlerAsHostGivesIt(EventHandler handler) {
  State& state = GetState();
  if (handler == nullptr || state.hostLock == HostLock::ReleasedInPluginCalls) {
    return handler;
  }
  for (size_t slot = 0; slot < kLockedDispatchers; ++slot) {
    if (state.lockedDispatchTargets[slot] == handler) {
      return kDispatchers[slot];
    }
    if (state.lockedDispatchTargets[slot] == nullptr) {
      state.lockedDispatchTargets[slot] = handler;
      return kDispatchers[slot];
    }
  }
  Violation("more distinct event handlers than a host that locks has dispatchers for");
  return nullptr;
}

void Host::SetHostLock(HostLock kind) {
  Lock lock(GetState().mutex);
  GetState().hostLock = kind;
}

HostLock Host::GetHostLock() const {
  Lock lock(GetState().mutex);
  return GetState().hostLock;
}

uint64_t detail::CallPlugin(uint32_t function, const std::vector<uint32_t>& words) {
  using SixteenWords = uint64_t(__cdecl*)(
      uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
      uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
  uint32_t w[kCallWords] = {};
  for (size_t i = 0; i < words.size() && i < kCallWords; ++i) {
    w[i] = words[i];
  }
  const auto callee = reinterpret_cast<SixteenWords>(static_cast<uintptr_t>(function));
  // A host that locks keeps its lock while the plugin runs; the other kind lets go of it.
  std::optional<WaitingWithoutHostLock> unlocked;
  if (GetState().hostLock == HostLock::ReleasedInPluginCalls) {
    unlocked.emplace();
  }
  return callee(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12],
                w[13], w[14], w[15]);
}

// --- Marshalling ---------------------------------------------------------------------------------

Value detail::Failure(std::string error) {
  GetState().lastError = error;
  Value value;
  value.error = std::move(error);
  return value;
}

namespace {

// A handle result the test may own: not nil and a live handle of `kind` (else a violation).
bool IsLiveResult(void* handle, HandleKind kind, const std::string& source) {
  if (handle == nullptr) {
    return false;
  }
  if (!IsLive(handle, kind)) {
    Violation(source + " gave " + DescribeBad(handle, kind));
    return false;
  }
  return true;
}

template <HandleKind kKind>
Owner<kKind> TakeResult(void* handle, bool addReference) {
  if (addReference) {
    LockKind(handle, kKind);
  }
  return Owner<kKind>::Adopt(handle);
}

}  // namespace

void detail::Interpret(Value& value, uint64_t raw, bool addReference, const std::string& source) {
  value.ok = true;
  value.raw = raw;
  void* handle = Handle(raw);
  const Type& type = value.type;
  switch (type.kind) {
    case TypeKind::None:
      value.raw = 0;
      break;
    case TypeKind::Integer:
      value.integer = static_cast<int32_t>(static_cast<uint32_t>(raw));
      break;
    case TypeKind::Boolean:
      value.boolean = (raw & 0xFF) != 0;
      break;
    case TypeKind::UInt64:
      value.uint64 = raw;
      break;
    case TypeKind::String:
      if (IsLiveResult(handle, HandleKind::String, source)) {
        value.string = TakeResult<HandleKind::String>(handle, addReference);
      }
      break;
    case TypeKind::MemoryBlock:
      if (IsLiveResult(handle, HandleKind::MemoryBlock, source)) {
        value.block = TakeResult<HandleKind::MemoryBlock>(handle, addReference);
      }
      break;
    case TypeKind::Object:
      if (IsLiveResult(handle, HandleKind::Object, source)) {
        const std::string& className = ClassOfRecord(static_cast<ObjectRecord*>(handle)).name;
        if (!EqualsNoCase(className, type.className)) {
          Violation(source + " gave an instance of " + className + " where a " + type.className +
                    " belongs");
        }
        value.object = TakeResult<HandleKind::Object>(handle, addReference);
      }
      break;
  }
}

TemporaryStrings::~TemporaryStrings() {
  for (StringRecord* s : strings_) {
    if (IsLive(s, HandleKind::String)) {
      UnlockString(s);
    } else {
      Violation("a string argument of the call was released by the plugin");
    }
  }
}

uint32_t TemporaryStrings::WordOf(const Arg& arg) {
  if (!arg.buildText) {
    return static_cast<uint32_t>(arg.word);
  }
  StringRecord* s =
      NewString(arg.text.data(), static_cast<uint32_t>(arg.text.size()), arg.encoding);
  strings_.push_back(s);
  return Word(s);
}

// --- Choosing the method row ---------------------------------------------------------------------

namespace {

bool Fits(const Parameter& parameter, const Arg& arg) {
  if (arg.kind != parameter.type.kind) {
    return false;
  }
  if (arg.kind != TypeKind::Object || arg.word == 0) {
    return true;
  }
  void* handle = Handle(arg.word);
  return IsLive(handle, HandleKind::Object) &&
         EqualsNoCase(ClassOfRecord(static_cast<ObjectRecord*>(handle)).name,
                      parameter.type.className);
}

bool Fits(const Declaration& declaration, const std::vector<Arg>& args) {
  if (declaration.parameters.size() != args.size()) {
    return false;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (!Fits(declaration.parameters[i], args[i])) {
      return false;
    }
  }
  return true;
}

std::string KindsOf(const std::vector<Arg>& args) {
  std::string kinds = "(";
  for (size_t i = 0; i < args.size(); ++i) {
    kinds += (i > 0 ? ", " : "") + TypeName(Type{args[i].kind, "object"});
  }
  return kinds + ")";
}

// Calls the row with the instance word first. What the call needs of the row is copied under the
// state's lock before the plugin runs (a host of the first kind lets go of the lock then, and the
// registrations may change meanwhile): the function, the result type and the name, never the
// class's other rows.
Value CallRow(const MethodInfo& row, std::optional<uint32_t> instance, std::string_view owner,
              const std::vector<Arg>& args) {
  const std::string source = std::string(owner) + "." + row.declaration.name;
  if (!Fits(row.declaration, args)) {
    return Failure(source + " does not take " + KindsOf(args) + "; it is declared " +
                   row.declarationText);
  }
  const uint32_t function = row.function;
  Value value;
  value.type = row.declaration.result;
  if (function == 0) {
    return Failure(source + ": the row has no function");
  }
  std::vector<uint32_t> words;
  if (instance) {
    words.push_back(*instance);
  }
  TemporaryStrings temporaries;
  for (const Arg& arg : args) {
    words.push_back(temporaries.WordOf(arg));
    if (arg.kind == TypeKind::UInt64) {
      words.push_back(static_cast<uint32_t>(arg.word >> 32));
    }
  }
  if (words.size() > kCallWords) {
    return Failure(source + ": more than 16 argument words");
  }
  const uint64_t raw = CallPlugin(function, words);
  Interpret(value, raw, false, source);
  return value;
}

// Calls the first row named `name` whose parameters fit `args`.
Value CallByName(const std::vector<MethodInfo>& methods, std::optional<uint32_t> instance,
                 std::string_view owner, std::string_view name, const std::vector<Arg>& args) {
  const MethodInfo* chosen = nullptr;
  bool named = false;
  for (const MethodInfo& method : methods) {
    if (method.parsed && EqualsNoCase(method.declaration.name, name)) {
      named = true;
      if (Fits(method.declaration, args)) {
        chosen = &method;
        break;
      }
    }
  }
  if (chosen == nullptr) {
    return Failure(std::string(owner) + (named ? ": no overload of " : ": no method ") +
                   std::string(name) + " fits " + KindsOf(args));
  }
  return CallRow(*chosen, instance, owner, args);
}

bool HoldsRow(const std::vector<MethodInfo>& methods, const MethodInfo& row) {
  return !methods.empty() && &row >= methods.data() && &row < methods.data() + methods.size();
}

}  // namespace

// --- Calls by name -------------------------------------------------------------------------------

Value Host::Call(const Object& o, std::string_view method, const std::vector<Arg>& args) {
  return Call(o.Get(), method, args);
}

Value Host::Call(HostObject o, std::string_view method, const std::vector<Arg>& args) {
  Lock lock(GetState().mutex);
  if (!IsLive(o, HandleKind::Object)) {
    return Failure("Call " + std::string(method) + " on " + DescribeBad(o, HandleKind::Object));
  }
  const ClassInfo& info = ClassOfRecord(static_cast<ObjectRecord*>(o));
  return CallByName(info.methods, Word(o), info.name, method, args);
}

Value Host::CallModule(std::string_view module, std::string_view method,
                       const std::vector<Arg>& args) {
  Lock lock(GetState().mutex);
  const ModuleInfo* info = FindModule(module);
  if (info == nullptr) {
    return Failure("no module " + std::string(module));
  }
  return CallByName(info->methods, std::nullopt, info->name, method, args);
}

Value Host::CallGlobal(std::string_view method, const std::vector<Arg>& args) {
  Lock lock(GetState().mutex);
  return CallByName(GetState().globalMethods, std::nullopt, "global", method, args);
}

// --- Calls of a chosen row -----------------------------------------------------------------------

Value Host::Invoke(const Object& o, const MethodInfo& method, const std::vector<Arg>& args) {
  return Invoke(o.Get(), method, args);
}

Value Host::Invoke(HostObject o, const MethodInfo& method, const std::vector<Arg>& args) {
  Lock lock(GetState().mutex);
  if (!IsLive(o, HandleKind::Object)) {
    return Failure("Invoke " + method.declaration.name + " on " +
                   DescribeBad(o, HandleKind::Object));
  }
  const ClassInfo& info = ClassOfRecord(static_cast<ObjectRecord*>(o));
  if (!HoldsRow(info.methods, method)) {
    return Failure("Invoke " + method.declaration.name + ": not a method row of " + info.name);
  }
  return CallRow(method, Word(o), info.name, args);
}

Value Host::Invoke(const MethodInfo& method, const std::vector<Arg>& args) {
  Lock lock(GetState().mutex);
  const State& state = GetState();
  if (HoldsRow(state.globalMethods, method)) {
    return CallRow(method, std::nullopt, "global", args);
  }
  for (const ModuleInfo& module : state.moduleInfos) {
    if (HoldsRow(module.methods, method)) {
      return CallRow(method, std::nullopt, module.name, args);
    }
  }
  return Failure("Invoke " + method.declaration.name +
                 ": not a method row of a module or a global method");
}

}  // namespace standin
