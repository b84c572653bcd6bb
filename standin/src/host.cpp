// The program's side of the host: loading plugins, the test's own references, property access
// and method calls by name, and the checks a test reads at its end.
#include <cstring>

#include "internal.h"

namespace standin {

using namespace detail;

namespace {

// Drives plugins from the test's side: it loads a library, reads and writes properties, calls
// methods by name and reports what went wrong. Host keeps its data in the shared State, so the
// owner classes can reach it through a temporary Host. Calls run by name lookup, argument
// matching, conversion to 32-bit words, CallPlugin, and then Interpret, which turns the raw result
// into a Value. Misuse by the test goes to lastError, while bad handles coming from a plugin
// become violations. Nearly every step takes the state's mutex, often again on the same thread.
uint32_t Word(const void* handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}
// The inverse of Word. Only the low 32 bits count, so a raw 64-bit result can be passed as it is.
void* Handle(uint64_t word) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(word)));
}

// Stores the message both in the state and in the returned value. It does not set `ok`; Interpret
// does that for a result that came through.
Value Failure(std::string error) {
  GetState().lastError = error;
  Value value;
  value.error = std::move(error);
  return value;
}

// Owners' release of a handle of `kind`; a handle the host no longer knows is a violation.
void ReleaseOwned(void* handle, HandleKind kind) {
  if (handle == nullptr) {
    return;
  }
  Lock lock(GetState().mutex);
  // An owner that outlives Host::Reset ends here too, because its handle has left the live map by
  // then.
  if (!IsLive(handle, kind)) {
    Violation(std::string("the test's reference on ") + DescribeBad(handle, kind) +
              " was already gone");
    return;
  }
  UnlockKind(handle, kind);
}

// The result points into the state's vector. It ends when a registration makes the vector grow or
// Reset clears it.
const ClassInfo* FindClassInfo(std::string_view name) {
  for (const ClassInfo& info : GetState().classes) {
    if (EqualsNoCase(info.name, name)) {
      return &info;
    }
  }
  return nullptr;
}

const PropertyInfo* FindProperty(const ClassInfo& info, std::string_view name) {
  for (const PropertyInfo& property : info.properties) {
    if (EqualsNoCase(property.name, name)) {
      return &property;
    }
  }
  return nullptr;
}

// Turns EDX:EAX (or a field's word) into a value of `type`. `addReference`: the handle is
// borrowed (read from a field), so the test's owner gets a reference of its own.
void Interpret(Value& value, uint64_t raw, bool addReference, const std::string& source) {
  // Set before the handle checks, so a result with a bad handle still counts as ok but carries no
  // owner. The recorded violation is then the sign of trouble.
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
      // Only the low byte holds a Boolean result, and the rest of the register may hold leftovers:
      // 0x12345600 is false.
      value.boolean = (raw & 0xFF) != 0;
      break;
    case TypeKind::UInt64:
      value.uint64 = raw;
      break;
    case TypeKind::String:
      if (handle == nullptr) {
        break;
      }
      if (!IsLive(handle, HandleKind::String)) {
        Violation(source + " gave " + DescribeBad(handle, HandleKind::String));
        break;
      }
      // A handle read from a field belongs to the field, so the test's owner needs a count of its
      // own. A handle returned by a call brings its reference along, and locking it as well would
      // leak it.
      if (addReference) {
        LockString(static_cast<StringRecord*>(handle));
      }
      value.string = String::Adopt(handle);
      break;
    case TypeKind::MemoryBlock:
      if (handle == nullptr) {
        break;
      }
      if (!IsLive(handle, HandleKind::Block)) {
        Violation(source + " gave " + DescribeBad(handle, HandleKind::Block));
        break;
      }
      if (addReference) {
        LockBlock(static_cast<BlockRecord*>(handle));
      }
      value.block = MemoryBlock::Adopt(handle);
      break;
    case TypeKind::Object: {
      if (handle == nullptr) {
        break;
      }
      if (!IsLive(handle, HandleKind::Object)) {
        Violation(source + " gave " + DescribeBad(handle, HandleKind::Object));
        break;
      }
      auto* o = static_cast<ObjectRecord*>(handle);
      // An instance of the wrong class is reported but still adopted, so that its reference is
      // released in the end. The names must be equal; no relation between classes is considered.
      if (!EqualsNoCase(ClassOfRecord(o).name, type.className)) {
        Violation(source + " gave an instance of " + ClassOfRecord(o).name + " where a " +
                  type.className + " belongs");
      }
      if (addReference) {
        LockObject(o);
      }
      value.object = Object::Adopt(handle);
      break;
    }
  }
}

bool Fits(const Parameter& parameter, const Arg& arg) {
  if (arg.kind != parameter.type.kind) {
    return false;
  }
  // A null object fits a parameter of any class. Strings and blocks are matched by kind alone.
  if (arg.kind != TypeKind::Object || arg.word == 0) {
    return true;
  }
  void* handle = Handle(arg.word);
  return IsLive(handle, HandleKind::Object) &&
         EqualsNoCase(ClassOfRecord(static_cast<ObjectRecord*>(handle)).name,
                      parameter.type.className);
}

// Argument counts must be equal; there is no filling in of defaults.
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

// Lists argument kinds for an error text. An argument carries no class name of its own, so each
// object is shown as "object", and an empty list gives "()".
std::string KindsOf(const std::vector<Arg>& args) {
  std::string kinds = "(";
  for (size_t i = 0; i < args.size(); ++i) {
    kinds += (i > 0 ? ", " : "") + TypeName(Type{args[i].kind, "object"});
  }
  return kinds + ")";
}

// Strings the host builds for Arg::Text, released after the call.
class TemporaryStrings {
 public:
  TemporaryStrings() = default;
  TemporaryStrings(const TemporaryStrings&) = delete;
  TemporaryStrings& operator=(const TemporaryStrings&) = delete;
  // Runs when the call is over and drops the host's reference. A plugin that kept the string has
  // locked it, so a count of 2 goes back to 1 and the string lives on. If the string is already
  // dead, the plugin released a reference it did not own.
  ~TemporaryStrings() {
    for (StringRecord* s : strings_) {
      if (IsLive(s, HandleKind::String)) {
        UnlockString(s);
      } else {
        Violation("a string argument of the call was released by the plugin");
      }
    }
  }
  // Gives the low 32 bits of an argument; the caller adds the high word of a UInt64. An argument
  // with text gets a new string each time, which this object owns until it is destroyed.
  uint32_t WordOf(const Arg& arg) {
    if (!arg.buildText) {
      return static_cast<uint32_t>(arg.word);
    }
    StringRecord* s =
        NewString(arg.text.data(), static_cast<uint32_t>(arg.text.size()), arg.encoding);
    strings_.push_back(s);
    return Word(s);
  }

 private:
  std::vector<StringRecord*> strings_;
};

// Calls the first row named `name` whose parameters fit `args`; the instance word goes first.
Value Invoke(const std::vector<MethodInfo>& methods, std::optional<uint32_t> instance,
             std::string_view owner, std::string_view name, const std::vector<Arg>& args) {
  const MethodInfo* chosen = nullptr;
  // Remembers that the name exists, so the error can tell a wrong argument list from a wrong name.
  bool named = false;
  for (const MethodInfo& method : methods) {
    // Rows whose declaration could not be parsed are passed over, since they have no parameters to
    // match.
    if (method.parsed && EqualsNoCase(method.declaration.name, name)) {
      named = true;
      if (chosen == nullptr && Fits(method.declaration, args)) {
        chosen = &method;
      }
    }
  }
  if (chosen == nullptr) {
    return Failure(std::string(owner) + (named ? ": no overload of " : ": no method ") +
                   std::string(name) + " fits " + KindsOf(args));
  }
  const uint32_t function = chosen->function;
  Value value;
  value.type = chosen->declaration.result;
  // Built before the call, because running plugin code may change the registrations that `owner`
  // points into.
  const std::string source = std::string(owner) + "." + chosen->declaration.name;
  if (function == 0) {
    return Failure(source + ": the row has no function");
  }
  std::vector<uint32_t> words;
  if (instance) {
    words.push_back(*instance);
  }
  // Declared outside the loop so that the strings live through the call and through Interpret. A
  // plugin may return one of its own arguments, which must still be live when it is adopted.
  TemporaryStrings temporaries;
  for (const Arg& arg : args) {
    words.push_back(temporaries.WordOf(arg));
    // A UInt64 takes two words, low one first: 0x100000002 is passed as 2 and then 1.
    if (arg.kind == TypeKind::UInt64) {
      words.push_back(static_cast<uint32_t>(arg.word >> 32));
    }
  }
  // The limit counts words, not arguments, and includes the instance: an instance with 8 UInt64
  // arguments makes 17 words and is refused.
  if (words.size() > kCallWords) {
    return Failure(source + ": more than 16 argument words");
  }
  const uint64_t raw = CallPlugin(function, words);
  // The result's reference passes to the test, so no further one is added.
  Interpret(value, raw, false, source);
  return value;
}

// The value of `arg` for a field or parameter of `type`, checked.
std::optional<std::string> CheckAssignable(const Type& type, const Arg& arg) {
  // An empty result means that the value may be assigned; otherwise the text tells why not. Kinds
  // must match exactly, with no conversion between them.
  if (arg.kind != type.kind) {
    return "a " + TypeName(Type{arg.kind, "object"}) + " value for a " + TypeName(type) +
           " property";
  }
  if (arg.kind == TypeKind::Object && arg.word != 0 &&
      (!IsLive(Handle(arg.word), HandleKind::Object) ||
       !EqualsNoCase(ClassOfRecord(static_cast<ObjectRecord*>(Handle(arg.word))).name,
                     type.className))) {
    return "not a live " + type.className;
  }
  // The handle is about to be stored or passed on, so it must be live. Null is allowed, and text
  // still to be built has no handle to check.
  if ((arg.kind == TypeKind::String || arg.kind == TypeKind::MemoryBlock) && !arg.buildText &&
      arg.word != 0 &&
      !IsLive(Handle(arg.word),
              arg.kind == TypeKind::String ? HandleKind::String : HandleKind::Block)) {
    return "not a live " + TypeName(type);
  }
  return std::nullopt;
}

// Meant for the three handle kinds. Any other kind falls through to the last case, so SetProperty
// deals with the plain kinds first.
HandleKind HandleKindOf(TypeKind kind) {
  return kind == TypeKind::String   ? HandleKind::String
         : kind == TypeKind::Object ? HandleKind::Object
                                    : HandleKind::Block;
}

}  // namespace

// --- Owners
// ----------------------------------------------------------------------------------------

String String::Adopt(HostString handle) {
  // Takes over a reference that already exists and does not lock. Whoever calls Adopt must have
  // counted it.
  String s;
  s.handle_ = handle;
  return s;
}
String& String::operator=(String&& other) noexcept {
  // Assigning an owner to itself must do nothing, because Reset would drop the very reference that
  // is being moved.
  if (this != &other) {
    Reset();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}
// The member becomes null before the release, so a second Reset does nothing.
void String::Reset() { ReleaseOwned(std::exchange(handle_, nullptr), HandleKind::String); }
std::string String::Bytes() const { return Host().StringBytes(handle_); }
uint32_t String::Encoding() const { return Host().StringEncoding(handle_); }
int32_t String::RefCount() const { return Host().RefCount(handle_); }

Object Object::Adopt(HostObject handle) {
  Object o;
  o.handle_ = handle;
  return o;
}
Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    Reset();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}
// Releasing the last reference runs the plugin's destructor. The member is already null by then.
void Object::Reset() { ReleaseOwned(std::exchange(handle_, nullptr), HandleKind::Object); }
std::string Object::ClassName() const { return Host().ClassOf(handle_); }
int32_t Object::RefCount() const { return Host().RefCount(handle_); }
// Points into the object's own record and adds no reference, so it must not be used after the
// object dies.
uint8_t* Object::Data() const { return Host().ClassDataOf(handle_); }
uint32_t Object::DataSize() const { return Host().ClassDataSizeOf(handle_); }

MemoryBlock MemoryBlock::Adopt(HostMemoryBlock handle) {
  MemoryBlock b;
  b.handle_ = handle;
  return b;
}
MemoryBlock& MemoryBlock::operator=(MemoryBlock&& other) noexcept {
  if (this != &other) {
    Reset();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}
void MemoryBlock::Reset() { ReleaseOwned(std::exchange(handle_, nullptr), HandleKind::Block); }
std::string MemoryBlock::Bytes() const { return Host().BlockBytes(handle_); }
int32_t MemoryBlock::Size() const { return Host().BlockSize(handle_); }
int32_t MemoryBlock::RefCount() const { return Host().RefCount(handle_); }
// Null when the block is no longer live; otherwise the first byte after the front guard.
uint8_t* MemoryBlock::Ptr() const {
  Lock lock(GetState().mutex);
  return IsLive(handle_, HandleKind::Block) ? static_cast<BlockRecord*>(handle_)->bytes + kGuardSize
                                            : nullptr;
}

// --- Loading
// ---------------------------------------------------------------------------------------

bool Host::Load(const std::string& path, std::string* error) {
  Lock lock(GetState().mutex);
  std::string windowsPath = path;
  for (char& c : windowsPath) {
    // LoadLibrary expects backslashes in a path, so "out/plugin.dll" is turned into
    // "out\plugin.dll".
    c = c == '/' ? '\\' : c;
  }
  // Each failure is kept as lastError and also copied to the caller's string, if one was given.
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
  // The module is listed before its code runs, so it already counts as loaded during the entry
  // point and Unload will free it. Loading the same path twice lists it twice, which matches the
  // library's own load count.
  GetState().modules.push_back(module);
  // The plugin asks Resolve for its functions and registers its classes during this call, with the
  // lock held on this thread.
  entry(&Resolve);
  return true;
}

// Frees the libraries in reverse order of loading and then clears the state. The records must
// still exist while the libraries go, since plugin code may call in during its exit. Violations
// are cleared at the end too, so a test has to read them first.
void Host::Unload() {
  Lock lock(GetState().mutex);
  std::vector<HMODULE> modules = std::move(GetState().modules);
  GetState().modules.clear();
  for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
    FreeLibrary(*it);
  }
  Reset();
}

// Forgets registrations, records, counts, faults, handlers and messages. Loaded libraries stay
// loaded, and their entry points are not run again, so their classes remain unknown afterwards.
// Object destructors do not run. Serial numbers continue, so a later object does not repeat an
// earlier number.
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

// --- Registrations
// -----------------------------------------------------------------------------------

const std::vector<Registration>& Host::Registrations() const { return GetState().registrations; }
// These accessors give references to the state's own vectors. References to their elements end
// when a registration makes a vector grow or Reset empties it.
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

// Returns null for an unknown name. The pointer has the same limited life as the one from
// FindClassInfo.
const ModuleInfo* Host::FindModule(std::string_view name) const {
  Lock lock(GetState().mutex);
  for (const ModuleInfo& info : GetState().moduleInfos) {
    if (EqualsNoCase(info.name, name)) {
      return &info;
    }
  }
  return nullptr;
}

// --- Counts and faults
// -------------------------------------------------------------------------------

std::vector<std::string> Host::OfferedNames() { return OfferedNameList(); }

// Counts how often the resolver was asked, including for names it did not provide.
int Host::AskedFor(std::string_view name) const {
  Lock lock(GetState().mutex);
  const auto found = GetState().asked.find(name);
  return found == GetState().asked.end() ? 0 : found->second;
}

// Includes calls that a fault made fail, because Proceed counts before it decides.
int Host::Calls(std::string_view name) const {
  Lock lock(GetState().mutex);
  const auto found = GetState().calls.find(name);
  return found == GetState().calls.end() ? 0 : found->second;
}

const std::vector<std::string>& Host::UnofferedNamesAsked() const {
  return GetState().unofferedAsked;
}

void Host::ResetCounts() {
  Lock lock(GetState().mutex);
  State& state = GetState();
  // Fault thresholds count calls from when they were set; keep them relative.
  for (auto& [name, threshold] : state.failFromCall) {
    const auto calls = state.calls.find(name);
    // With a threshold of 5 and 4 calls made, 1 is left and the next call fails. A threshold
    // already passed drops to 0 or below, so the function goes on failing.
    threshold -= calls == state.calls.end() ? 0 : calls->second;
  }
  for (auto& [name, numbers] : state.failingCalls) {
    const auto calls = state.calls.find(name);
    const int made = calls == state.calls.end() ? 0 : calls->second;
    // The elements of a set cannot be changed in place, so a new one is built. Numbers already
    // used up become 0 or less and match no later call, since counting restarts at 1.
    std::set<int> relative;
    for (int number : numbers) {
      relative.insert(number - made);
    }
    numbers = std::move(relative);
  }
  // Cleared only after the loops above, which need the old counts.
  state.asked.clear();
  state.calls.clear();
  state.unofferedAsked.clear();
}

// Takes effect when a name is resolved. A plugin that already holds the function's address can go
// on calling it.
void Host::MakeAbsent(std::string_view name) {
  Lock lock(GetState().mutex);
  GetState().absent.emplace(name);
}

// Counts from now: after 2 calls, an `nthCall` of 1 stores 3, so the very next call and those
// after it fail. Setting it again replaces the earlier threshold.
void Host::FailFrom(std::string_view name, int nthCall) {
  Lock lock(GetState().mutex);
  GetState().failFromCall[std::string(name)] = Calls(name) + nthCall;
}

// Adds one failing call to the set, so several can be planned for the same function.
void Host::FailCall(std::string_view name, int nthCall) {
  Lock lock(GetState().mutex);
  GetState().failingCalls[std::string(name)].insert(Calls(name) + nthCall);
}

void Host::ClearFaults() {
  Lock lock(GetState().mutex);
  GetState().absent.clear();
  GetState().failFromCall.clear();
  GetState().failingCalls.clear();
}

// --- Strings, objects, blocks
// ----------------------------------------------------------------------

String Host::MakeString(std::string_view bytes, uint32_t encoding) {
  Lock lock(GetState().mutex);
  return String::Adopt(NewString(bytes.data(), static_cast<uint32_t>(bytes.size()), encoding));
}

// Copies by the stored length, so zero bytes inside the text are kept. A handle that is not live
// gives an empty result, just like an empty string.
std::string Host::StringBytes(HostString s) const {
  Lock lock(GetState().mutex);
  if (!IsLive(s, HandleKind::String)) {
    return {};
  }
  const auto* record = static_cast<const StringRecord*>(s);
  return std::string(reinterpret_cast<const char*>(record->buffer + 1), record->length);
}

uint32_t Host::StringEncoding(HostString s) const {
  Lock lock(GetState().mutex);
  return IsLive(s, HandleKind::String) ? static_cast<const StringRecord*>(s)->encoding
                                       : EncodingUntagged;
}

// Adds a reference for the returned owner. A bad or null handle is the test's own error here, so
// it goes to lastError and not to the violations.
String Host::RetainString(HostString s) {
  Lock lock(GetState().mutex);
  if (!IsLive(s, HandleKind::String)) {
    GetState().lastError = "Retain of " + DescribeBad(s, HandleKind::String);
    return {};
  }
  LockString(static_cast<StringRecord*>(s));
  return String::Adopt(s);
}

// Runs the plugin's constructor and adopts the object's first reference. An unknown class gives an
// empty owner and sets lastError, where PluginNewInstance would record a violation.
Object Host::New(std::string_view className) {
  Lock lock(GetState().mutex);
  const std::vector<ClassInfo>& classes = GetState().classes;
  for (size_t i = 0; i < classes.size(); ++i) {
    if (EqualsNoCase(classes[i].name, className)) {
      return Object::Adopt(NewObject(i));
    }
  }
  GetState().lastError = "no class " + std::string(className);
  return {};
}

Object Host::RetainObject(HostObject o) {
  Lock lock(GetState().mutex);
  if (!IsLive(o, HandleKind::Object)) {
    GetState().lastError = "Retain of " + DescribeBad(o, HandleKind::Object);
    return {};
  }
  LockObject(static_cast<ObjectRecord*>(o));
  return Object::Adopt(o);
}

std::string Host::ClassOf(HostObject o) const {
  Lock lock(GetState().mutex);
  return IsLive(o, HandleKind::Object) ? ClassOfRecord(static_cast<ObjectRecord*>(o)).name : "";
}

uint8_t* Host::ClassDataOf(HostObject o) const {
  Lock lock(GetState().mutex);
  return IsLive(o, HandleKind::Object) ? DataOf(static_cast<ObjectRecord*>(o)) : nullptr;
}

uint32_t Host::ClassDataSizeOf(HostObject o) const {
  Lock lock(GetState().mutex);
  return IsLive(o, HandleKind::Object) ? ClassOfRecord(static_cast<ObjectRecord*>(o)).dataSize : 0;
}

// Sets the size the plugin declared. UnlockObject then expects the bytes of ClassData past it to
// be zero at destruction.
void Host::ExpectDataSize(std::string_view className, uint32_t declaredSize) {
  Lock lock(GetState().mutex);
  GetState().expectedDataSize[std::string(className)] = declaredSize;
}

MemoryBlock Host::NewMemoryBlock(std::string_view bytes) {
  Lock lock(GetState().mutex);
  // The size is checked before the cast to int32_t. An empty text gives an empty owner, since
  // blocks of size 0 are not made.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(kMaxBlockSize)) {
    return {};
  }
  BlockRecord* b = NewBlock(static_cast<int32_t>(bytes.size()));
  std::memcpy(b->bytes + kGuardSize, bytes.data(), bytes.size());
  return MemoryBlock::Adopt(b);
}

MemoryBlock Host::NewMemoryBlock(int32_t size) {
  Lock lock(GetState().mutex);
  if (size <= 0 || size > kMaxBlockSize) {
    return {};
  }
  return MemoryBlock::Adopt(NewBlock(size));
}

MemoryBlock Host::RetainBlock(HostMemoryBlock b) {
  Lock lock(GetState().mutex);
  if (!IsLive(b, HandleKind::Block)) {
    GetState().lastError = "Retain of " + DescribeBad(b, HandleKind::Block);
    return {};
  }
  LockBlock(static_cast<BlockRecord*>(b));
  return MemoryBlock::Adopt(b);
}

std::string Host::BlockBytes(HostMemoryBlock b) const {
  Lock lock(GetState().mutex);
  if (!IsLive(b, HandleKind::Block)) {
    return {};
  }
  const auto* record = static_cast<const BlockRecord*>(b);
  return std::string(reinterpret_cast<const char*>(record->bytes + kGuardSize),
                     static_cast<size_t>(record->size));
}

// Returns -1 for a handle that is not live.
int32_t Host::BlockSize(HostMemoryBlock b) const {
  Lock lock(GetState().mutex);
  return IsLive(b, HandleKind::Block) ? static_cast<const BlockRecord*>(b)->size : -1;
}

// Finds the kind in the live map first, because each record type keeps its count in its own place.
// A null, released or unknown handle gives -1.
int32_t Host::RefCount(const void* handle) const {
  Lock lock(GetState().mutex);
  const auto found = GetState().live.find(handle);
  if (found == GetState().live.end()) {
    return -1;
  }
  switch (found->second) {
    case HandleKind::String:
      return static_cast<const StringRecord*>(handle)->refs;
    case HandleKind::Object:
      return static_cast<const ObjectRecord*>(handle)->refs;
    case HandleKind::Block:
      return static_cast<const BlockRecord*>(handle)->refs;
  }
  return -1;
}

// --- Properties and calls
// ----------------------------------------------------------------------------

Value Host::GetProperty(const Object& o, std::string_view property) {
  return GetProperty(o.Get(), property);
}

// Reads a property in one of two ways: from the object's ClassData when the row has the standard
// accessor, or by calling the plugin's getter. Each failure before that returns a Value with an
// error and leaves the object untouched.
Value Host::GetProperty(HostObject o, std::string_view name) {
  Lock lock(GetState().mutex);
  if (!IsLive(o, HandleKind::Object)) {
    return Failure("GetProperty " + std::string(name) + " on " +
                   DescribeBad(o, HandleKind::Object));
  }
  auto* record = static_cast<ObjectRecord*>(o);
  const ClassInfo& info = ClassOfRecord(record);
  const PropertyInfo* property = FindProperty(info, name);
  if (property == nullptr) {
    return Failure(info.name + " has no property " + std::string(name));
  }
  Value value;
  value.type = property->type;
  const std::string source = info.name + "." + property->name;
  if (property->type.kind == TypeKind::None) {
    return Failure(source + ": the property's type is unknown");
  }
  if (property->getter == kStandardAccessor) {
    const uint32_t width = property->type.kind == TypeKind::Boolean  ? 1
                           : property->type.kind == TypeKind::UInt64 ? 8
                                                                     : 4;
    // The offset is tested first so that the unsigned subtraction cannot wrap. With a dataSize of
    // 8 and an offset of 6, 2 bytes remain and a 4-byte field is refused.
    if (property->dataOffset > info.dataSize || width > info.dataSize - property->dataOffset) {
      return Failure(source + ": the field lies outside ClassData");
    }
    // Starts at zero because a Boolean fills only one byte and a handle four; the remaining bytes
    // must not hold leftovers.
    uint64_t raw = 0;
    std::memcpy(&raw, DataOf(record) + property->dataOffset, width);
    // The field keeps its own reference, so Interpret adds one for the test.
    Interpret(value, raw, true, source + " (field)");
    return value;
  }
  if (property->getter == 0) {
    return Failure(source + ": the row has no getter");
  }
  const uint32_t getter = property->getter;
  // A getter hands its reference over with the result, so none is added.
  Interpret(value, CallPlugin(getter, {Word(o)}), false, source + " (getter)");
  return value;
}

bool Host::SetProperty(const Object& o, std::string_view property, const Arg& value) {
  return SetProperty(o.Get(), property, value);
}

// Writes through the plugin's setter or straight into ClassData. True means that the value was
// stored or the setter was called; what a setter did with it is not checked.
bool Host::SetProperty(HostObject o, std::string_view name, const Arg& value) {
  Lock lock(GetState().mutex);
  const auto fail = [](std::string why) {
    GetState().lastError = std::move(why);
    return false;
  };
  if (!IsLive(o, HandleKind::Object)) {
    return fail("SetProperty " + std::string(name) + " on " + DescribeBad(o, HandleKind::Object));
  }
  auto* record = static_cast<ObjectRecord*>(o);
  const ClassInfo& info = ClassOfRecord(record);
  const PropertyInfo* property = FindProperty(info, name);
  if (property == nullptr) {
    return fail(info.name + " has no property " + std::string(name));
  }
  const std::string source = info.name + "." + property->name;
  if (property->setter == 0) {
    return fail(source + " is read-only");
  }
  // Checked before either path, so a refused value changes nothing and no plugin code runs.
  if (std::optional<std::string> problem = CheckAssignable(property->type, value)) {
    return fail(source + ": " + *problem);
  }
  if (property->setter != kStandardAccessor) {
    const uint32_t setter = property->setter;
    // Must live until CallPlugin returns; afterwards it drops the host's reference, so a setter
    // that keeps the string has to lock it.
    TemporaryStrings temporaries;
    std::vector<uint32_t> words = {Word(o), temporaries.WordOf(value)};
    if (value.kind == TypeKind::UInt64) {
      words.push_back(static_cast<uint32_t>(value.word >> 32));
    }
    CallPlugin(setter, words);
    return true;
  }
  const TypeKind kind = property->type.kind;
  const uint32_t width = kind == TypeKind::Boolean ? 1 : kind == TypeKind::UInt64 ? 8 : 4;
  // The same bounds rule as in GetProperty, and here it keeps the write from reaching the guard
  // bytes.
  if (property->dataOffset > info.dataSize || width > info.dataSize - property->dataOffset) {
    return fail(source + ": the field lies outside ClassData");
  }
  uint8_t* field = DataOf(record) + property->dataOffset;
  if (kind == TypeKind::Integer || kind == TypeKind::Boolean || kind == TypeKind::UInt64) {
    const uint64_t word = kind == TypeKind::Boolean ? (value.word & 0xFF) : value.word;
    // Copies just `width` bytes, so the fields next to a one-byte Boolean keep their values. The
    // copy also works at an unaligned offset.
    std::memcpy(field, &word, width);
    return true;
  }
  // A handle field: the field takes its own reference on the new value, then drops the old one.
  const HandleKind handleKind = HandleKindOf(kind);
  void* newHandle = Handle(value.word);
  if (value.buildText) {
    // A new string starts with one reference, which becomes the field's, so it is not locked
    // again.
    newHandle =
        NewString(value.text.data(), static_cast<uint32_t>(value.text.size()), value.encoding);
  } else if (newHandle != nullptr) {
    LockAny(newHandle, "SetProperty");
  }
  uint32_t old;
  std::memcpy(&old, field, 4);
  const uint32_t stored = Word(newHandle);
  // The new handle is stored before the old one is released. The release may run a destructor, and
  // plugin code that reads the field then must not find the handle being released. Locking first
  // also matters when both are the same: a count of 1 goes to 2 and back instead of reaching 0.
  std::memcpy(field, &stored, 4);
  if (old != 0) {
    void* oldHandle = Handle(old);
    // A field holding a stale handle is reported and nothing is released, as there is no live
    // count to lower.
    if (IsLive(oldHandle, handleKind)) {
      UnlockAny(oldHandle, "SetProperty");
    } else {
      Violation(source + ": the field held " + DescribeBad(oldHandle, handleKind) +
                " when a new value was assigned");
    }
  }
  return true;
}

Value Host::Call(const Object& o, std::string_view method, const std::vector<Arg>& args) {
  return Call(o.Get(), method, args);
}

Value Host::Call(HostObject o, std::string_view method, const std::vector<Arg>& args) {
  Lock lock(GetState().mutex);
  if (!IsLive(o, HandleKind::Object)) {
    return Failure("Call " + std::string(method) + " on " + DescribeBad(o, HandleKind::Object));
  }
  const ClassInfo& info = ClassOfRecord(static_cast<ObjectRecord*>(o));
  // Copied because the plugin may register more rows during the call, which could move the vector
  // and leave the chosen row dangling.
  const std::vector<MethodInfo> methods = info.methods;
  return Invoke(methods, Word(o), info.name, method, args);
}

Value Host::CallModule(std::string_view module, std::string_view method,
                       const std::vector<Arg>& args) {
  Lock lock(GetState().mutex);
  const ModuleInfo* info = FindModule(module);
  if (info == nullptr) {
    return Failure("no module " + std::string(module));
  }
  const std::vector<MethodInfo> methods = info->methods;
  // A module method has no instance, so its first argument is also the first word.
  return Invoke(methods, std::nullopt, info->name, method, args);
}

Value Host::CallGlobal(std::string_view method, const std::vector<Arg>& args) {
  Lock lock(GetState().mutex);
  const std::vector<MethodInfo> methods = GetState().globalMethods;
  // Global methods have no owner, so "global" takes that place in messages.
  return Invoke(methods, std::nullopt, "global", method, args);
}

// Classes are searched before modules. Once a class has the name, a module of the same name is not
// looked at, even when the class lacks the constant.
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

void Host::SetEventHandler(std::string_view className, std::string_view eventName,
                           EventHandler handler) {
  Lock lock(GetState().mutex);
  auto& handlers = GetState().eventHandlers;
  // Removes an entry whose spelling differs only in case. The map may treat such keys as
  // different, and GetEventInstance would then find whichever comes first.
  for (auto it = handlers.begin(); it != handlers.end(); ++it) {
    if (EqualsNoCase(it->first.first, className) && EqualsNoCase(it->first.second, eventName)) {
      handlers.erase(it);
      break;
    }
  }
  // A null handler only removes the old one.
  if (handler != nullptr) {
    handlers[{std::string(className), std::string(eventName)}] = handler;
  }
}

// Gives the word that GetEventInstance expects for this event, or 0 when the class or event is not
// found.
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

// --- Checks
// ------------------------------------------------------------------------------------------

int Host::LiveStrings() const {
  // Counts the strings held by the test's own owners as well as those held by plugins, so owners
  // must be released before a leak check expects 0.
  Lock lock(GetState().mutex);
  return GetState().liveStrings;
}

int Host::LiveObjects() const {
  Lock lock(GetState().mutex);
  return GetState().liveObjects;
}

int Host::LiveMemoryBlocks() const {
  Lock lock(GetState().mutex);
  return GetState().liveBlocks;
}

// Checks objects and blocks while they are still in use; strings have no guards. The checks only
// add violations and leave the live map alone, so it can be walked directly.
void Host::CheckGuards() {
  Lock lock(GetState().mutex);
  for (const auto& [handle, kind] : GetState().live) {
    if (kind == HandleKind::Object) {
      CheckObjectGuards(static_cast<ObjectRecord*>(const_cast<void*>(handle)), "on demand");
    } else if (kind == HandleKind::Block) {
      CheckBlockGuards(static_cast<BlockRecord*>(const_cast<void*>(handle)), "on demand");
    }
  }
}

// Returns a copy, which stays valid when more violations are added or the list is cleared.
std::vector<std::string> Host::Violations() const {
  Lock lock(GetState().mutex);
  return GetState().violations;
}

// Guard damage already reported stays marked on its record, so clearing the list does not make a
// later check report it again.
void Host::ClearViolations() {
  Lock lock(GetState().mutex);
  GetState().violations.clear();
}

// Methods here overwrite the text on failure but do not clear it on success, so look at the
// returned result first.
std::string Host::LastError() const {
  Lock lock(GetState().mutex);
  return GetState().lastError;
}

}  // namespace standin
