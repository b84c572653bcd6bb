// The host stand-in: plays the REALbasic host for tests, tools and benchmarks. It loads a real
// plugin DLL with LoadLibrary, hands REALPluginMain its resolver, reads the registered records
// word by word, and then runs the program's side: creating instances, reading and setting
// properties, calling methods (by name, or by the row the program chose), raising events, and
// keeping count of every string, object and memory block, so that leaks, double releases and
// stray writes become visible.
//
// The host's state is process-wide (the resolver is a plain C function); every `Host` value is
// a view of that one state, so `standin::Host host;` anywhere gives the same host.
//
// Calling convention: every plugin function is cdecl. The host calls any plugin function
// through `uint64_t (__cdecl*)(uint32_t x16)`: it pushes 16 words (the instance first for class
// methods, then the arguments in declared order, the rest zero) and the callee reads only its
// own; cdecl lets the caller clean the stack. Integer, boolean and handle results are read from
// EAX, UInt64 results from EDX:EAX.
//
// The host functions, as plugins see them: REALBuildString copies the bytes into an untagged
// string (EncodingUntagged; zero for a negative length or no bytes); REALConvertString converts
// through UTF-16 between MacRoman, Windows Latin 1, ASCII, UTF-8, UTF-16 and UTF-32 and gives
// zero from an untagged or EncodingUnknown string; newMemoryBlock gives a zero-filled block, or
// zero for a size of 0 or less or above 64 MB; PluginNewInstance runs the constructor.
// A handle of the wrong kind, a released one or an unknown one is recorded as a violation and
// otherwise ignored (a function with a result gives zero).
//
// Test-side operations (New, SetProperty, the owners' releases, ...) go to the host's inner
// functions directly: they are not counted as calls of the host functions and faults set on
// those names do not affect them.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/record_words.h"
#include "zrk_common/unique_owner.h"

namespace standin {

static_assert(sizeof(void*) == 4, "the host's records are made of 32-bit words");

// Handles as the plugins see them; zero is nil (for strings: the empty string).
using HostString = void*;
using HostObject = void*;
using HostMemoryBlock = void*;

// The host's text-encoding codes.
constexpr uint32_t EncodingMacRoman = 0x0000;
constexpr uint32_t EncodingUTF16 = 0x0100;
constexpr uint32_t EncodingWindowsLatin1 = 0x0500;
constexpr uint32_t EncodingASCII = 0x0600;
constexpr uint32_t EncodingUnknown = 0xFFFF;
constexpr uint32_t EncodingUTF8 = 0x08000100;
constexpr uint32_t EncodingUTF32 = 0x0C000100;
// The tag of a string built with REALBuildString and never tagged (no real code has it).
constexpr uint32_t EncodingUntagged = 0xFFFFFFFF;

// The program's handler of an event, as GetEventInstance hands it to the plugin.
using EventHandler = int32_t(__cdecl*)(void* instance);

// The resolver handed to REALPluginMain: the address of the named host function, or zero.
extern "C" void* __cdecl Resolve(const char* name);

// ---------------------------------------------------------------------------------------------
// Types of the host language, as parsed from declarations and property rows.

enum class TypeKind { None, Integer, Boolean, UInt64, String, MemoryBlock, Object };

struct Type {
  TypeKind kind = TypeKind::None;
  std::string className;  // for TypeKind::Object: the registered class it names
};

struct Parameter {
  std::string name;
  Type type;
};

// "Name", "Name(p as T, q as T)", either followed by " as T".
struct Declaration {
  std::string name;
  std::vector<Parameter> parameters;
  Type result;  // TypeKind::None when there is none
};

// ---------------------------------------------------------------------------------------------
// Registrations as the host read them. `words` are copies of the record's 32-bit words taken at
// registration, after the host wrote its own words (numbered as in record_words.h); `record` is
// the plugin's record itself.

struct PropertyInfo {
  std::string name;
  std::string typeName;
  Type type;
  uint32_t flags = 0;
  uint32_t getter = 0;  // kStandardAccessor: the host reads the field
  uint32_t setter = 0;  // kStandardAccessor, or 0: read-only
  uint32_t dataOffset = 0;
  uint32_t words[PropertyWords::kCount] = {};
};

struct MethodInfo {
  uint32_t function = 0;
  std::string declarationText;
  Declaration declaration;  // valid when `parsed`
  bool parsed = false;
  uint32_t flags = 0;
  uint32_t words[MethodWords::kCount] = {};
};

struct EventInfo {
  std::string declarationText;
  Declaration declaration;
  bool parsed = false;
  uint32_t token = 0;  // the host's word, written into the row's second word
  const void* row = nullptr;
};

struct ConstantValue {
  bool isString = false;
  int64_t integer = 0;  // decimal or &h value (&hC0000005 is 3221225477)
  std::string text;     // a string value without its quotes
};

struct ConstantInfo {
  std::string declarationText;
  std::string name;
  ConstantValue value;  // valid when `parsed`
  bool parsed = false;
  uint32_t words[ConstantWords::kCount] = {};
};

struct ClassInfo {
  const void* record = nullptr;
  std::string name;
  uint32_t version = 0;
  uint32_t dataSize = 0;    // as registered (already rounded by the plugin)
  uint32_t dataOffset = 0;  // the host's choice, written into ClassWords::kDataOffset
  uint32_t constructor = 0;
  uint32_t destructor = 0;
  uint32_t flags = 0;
  std::vector<PropertyInfo> properties;
  std::vector<MethodInfo> methods;
  std::vector<EventInfo> events;
  std::vector<ConstantInfo> constants;
  uint32_t words[ClassWords::kCount] = {};
};

struct ModuleInfo {
  const void* record = nullptr;
  std::string name;
  uint32_t version = 0;
  std::vector<MethodInfo> methods;
  std::vector<ConstantInfo> constants;
  uint32_t words[ModuleWords::kCount] = {};
};

struct Registration {
  enum class Kind { Class, Module, GlobalMethod };
  Kind kind;
  std::string name;  // class or module name; a global method's name
  size_t index;      // into Classes(), Modules() or GlobalMethods()
};

// ---------------------------------------------------------------------------------------------
// References the test owns. Each owner holds one reference and drops it when it goes; nil owners
// hold nothing. They stay valid only while the host state they came from lives (Unload/Reset
// forgets every handle; a later release of such a handle is recorded as a violation).

enum class HandleKind { String, Object, MemoryBlock };

namespace detail {
// Drops the reference an owner held; a handle the host no longer knows is a violation.
void ReleaseOwned(void* handle, HandleKind kind);
template <HandleKind kKind>
void ReleaseOwnedOf(void* handle) {
  ReleaseOwned(handle, kKind);
}
}  // namespace detail

template <HandleKind kKind>
class Owner : public zrk_common::UniqueOwner<void*, detail::ReleaseOwnedOf<kKind>> {
  using Base = zrk_common::UniqueOwner<void*, detail::ReleaseOwnedOf<kKind>>;

 public:
  Owner() = default;
  // Takes over a reference the test already owns.
  explicit Owner(void* handle) : Base(handle) {}
  static Owner Adopt(void* handle) { return Owner(handle); }

  bool IsNil() const { return this->Get() == nullptr; }
  int32_t RefCount() const;  // -1 for nil or a handle the host does not know

  // Strings and memory blocks: the bytes ("" for nil).
  std::string Bytes() const requires(kKind != HandleKind::Object);
  // Strings: the tag, EncodingUntagged for nil.
  uint32_t Encoding() const requires(kKind == HandleKind::String);

  // Objects.
  std::string ClassName() const requires(kKind == HandleKind::Object);
  // ClassData: the rounded size the class registered, at the host's data offset.
  uint8_t* Data() const requires(kKind == HandleKind::Object);
  uint32_t DataSize() const requires(kKind == HandleKind::Object);
  // Raw field access within ClassData (no reference counting: hostile values welcome). An
  // access that does not fit in ClassData fails (Read gives T{}, Write false).
  template <typename T>
  T Read(uint32_t offset) const requires(kKind == HandleKind::Object);
  template <typename T>
  bool Write(uint32_t offset, T value) const requires(kKind == HandleKind::Object);

  // Memory blocks.
  int32_t Size() const requires(kKind == HandleKind::MemoryBlock);  // -1 for nil
  uint8_t* Ptr() const requires(kKind == HandleKind::MemoryBlock);
};

using String = Owner<HandleKind::String>;
using Object = Owner<HandleKind::Object>;
using MemoryBlock = Owner<HandleKind::MemoryBlock>;

// ---------------------------------------------------------------------------------------------
// Values going into a call (arguments, assignments). Handles are borrowed: the test keeps its
// own reference. Text() has the host build a string (tagged) that lives for the one call.

struct Arg {
  TypeKind kind = TypeKind::None;
  uint64_t word = 0;  // integer, boolean word, UInt64, or handle
  bool buildText = false;
  std::string text{};
  uint32_t encoding = EncodingUTF8;

  static Arg Int(int32_t value) { return {TypeKind::Integer, static_cast<uint32_t>(value)}; }
  static Arg Bool(bool value) { return {TypeKind::Boolean, value ? 1u : 0u}; }
  // A boolean passed as the raw 32-bit word (only its low 8 bits count to the plugin).
  static Arg BoolWord(uint32_t word) { return {TypeKind::Boolean, word}; }
  static Arg U64(uint64_t value) { return {TypeKind::UInt64, value}; }
  static Arg Str(HostString handle) { return {TypeKind::String, Word(handle)}; }
  static Arg Str(const String& s) { return Str(s.Get()); }
  static Arg Text(std::string_view bytes, uint32_t encoding = EncodingUTF8) {
    Arg arg{TypeKind::String, 0, true, std::string(bytes), encoding};
    return arg;
  }
  static Arg NilString() { return {TypeKind::String, 0}; }
  static Arg Block(HostMemoryBlock handle) { return {TypeKind::MemoryBlock, Word(handle)}; }
  static Arg Block(const MemoryBlock& b) { return Block(b.Get()); }
  static Arg NilBlock() { return {TypeKind::MemoryBlock, 0}; }
  static Arg Obj(HostObject handle) { return {TypeKind::Object, Word(handle)}; }
  static Arg Obj(const Object& o) { return Obj(o.Get()); }
  static Arg NilObject() { return {TypeKind::Object, 0}; }

 private:
  static uint64_t Word(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }
};

// A value coming back from a call or a property read. `ok` is false when nothing was called
// (no such member, no overload fits, read-only, bad instance); `error` then says why. A string,
// object or memory block result is owned here (its one reference passed to the test).
struct Value {
  bool ok = false;
  std::string error;
  Type type;
  uint64_t raw = 0;  // EDX:EAX as returned (or the field as read)
  int32_t integer = 0;
  bool boolean = false;
  uint64_t uint64 = 0;
  String string;
  Object object;
  MemoryBlock block;
};

// ---------------------------------------------------------------------------------------------
// How the host's own lock meets the calls into plugins. Hosts differ here, and a plugin must work
// with either kind.

enum class HostLock {
  // The host lets go of its lock while a plugin function runs and takes it again afterwards.
  ReleasedInPluginCalls,
  // An interpreter-lock host: one lock held across every call into a plugin (constructor,
  // destructor, method, getter, setter) and while the program's event code runs, and taken by
  // every host function. A plugin that waits for a lock of its own while another thread holds
  // that lock and calls the host (or runs event code) deadlocks here.
  HeldAcrossPluginCalls,
};

// What a host that locks does while the program waits (for another thread, an event object, a
// sleep): it lets go of its lock for the wait, as such hosts do around every blocking call. A
// test's program code that waits inside host code (an event handler, say) holds one of these for
// the wait. A thread that does not hold the host's lock lets go of nothing.
class WaitingWithoutHostLock {
 public:
  WaitingWithoutHostLock();
  WaitingWithoutHostLock(const WaitingWithoutHostLock&) = delete;
  WaitingWithoutHostLock& operator=(const WaitingWithoutHostLock&) = delete;
  ~WaitingWithoutHostLock();

 private:
  int entries_;
};

// ---------------------------------------------------------------------------------------------

class Host {
 public:
  // --- Loading -----------------------------------------------------------------------------
  // Loads the DLL (a Windows path), finds REALPluginMain and calls it with Resolve; every
  // registration is recorded. Host state is kept (faults, counts, expectations set before the
  // load apply to it; a second DLL may be loaded next to the first). False with `error` set when
  // the DLL cannot be loaded or has no REALPluginMain.
  bool Load(const std::string& path, std::string* error = nullptr);
  // Frees every loaded DLL (so the next load starts with fresh plugin state) and resets the
  // whole host state (Reset). Instances still alive are forgotten without their destructors.
  void Unload();
  // Forgets every registration, handle, count, fault, handler, expectation and violation.
  void Reset();
  bool Loaded() const;

  // --- The host's lock -------------------------------------------------------------------------
  // Which kind of host this is; Reset and Unload keep it. A process starts with
  // HeldAcrossPluginCalls when the environment variable STANDIN_HOST_LOCK is "held" (so a test
  // program and its child processes can be run once as each kind of host), else with
  // ReleasedInPluginCalls. Set it while no other thread is in the host.
  void SetHostLock(HostLock kind);
  HostLock GetHostLock() const;

  // --- What the plugin registered --------------------------------------------------------------
  // Valid until Unload or Reset. A declaration or property type may name the built-in types
  // (without case) or a class registered before it, or its own class.
  const std::vector<Registration>& Registrations() const;
  const std::vector<ClassInfo>& Classes() const;
  const std::vector<ModuleInfo>& Modules() const;
  const std::vector<MethodInfo>& GlobalMethods() const;
  const ClassInfo* FindClass(std::string_view name) const;
  const ModuleInfo* FindModule(std::string_view name) const;
  // Values given to RegisterPluginVersion, in order.
  const std::vector<int32_t>& AnnouncedVersions() const;
  // Malformed records and declarations, unknown type names, unwritable host words.
  const std::vector<std::string>& RegistrationErrors() const;

  // --- Host functions: counts and faults -------------------------------------------------------
  // Every name the resolver offers (the plugin interface's names, "RegisterPluginVersion" and
  // the optional "REALGetMemoryBlockSize").
  static std::vector<std::string> OfferedNames();
  int AskedFor(std::string_view name) const;  // resolver questions for the name
  int Calls(std::string_view name) const;     // calls of the function (faulted calls included)
  // Names the resolver was asked for that the host does not offer, each once, in order.
  const std::vector<std::string>& UnofferedNamesAsked() const;
  void ResetCounts();
  // The resolver answers zero for the name (an address the plugin already keeps still works).
  void MakeAbsent(std::string_view name);
  // From the function's `nthCall`-th call on (counting from 1, from now), it fails: a function
  // with a result returns zero, one without does nothing.
  void FailFrom(std::string_view name, int nthCall);
  // Only the function's `nthCall`-th call (counting from 1, from now) fails; several may be set.
  void FailCall(std::string_view name, int nthCall);
  void ClearFaults();

  // --- Strings -------------------------------------------------------------------------------
  // A new host string holding `bytes`, tagged `encoding`, owned by the test.
  String MakeString(std::string_view bytes, uint32_t encoding = EncodingUTF8);
  std::string StringBytes(HostString s) const;  // "" for nil or unknown
  uint32_t StringEncoding(HostString s) const;  // EncodingUntagged for nil or unknown
  // One more reference on a string the test does not own (e.g. one kept in ClassData).
  String RetainString(HostString s);

  // --- Objects ---------------------------------------------------------------------------------
  // A new instance as the program creates one: ClassData zero, then the constructor. Nil when the
  // class is not registered.
  Object New(std::string_view className);
  Object RetainObject(HostObject o);
  std::string ClassOf(HostObject o) const;   // "" when not a live object
  uint8_t* ClassDataOf(HostObject o) const;  // nullptr when not a live object
  uint32_t ClassDataSizeOf(HostObject o) const;
  // The class's un-rounded data size: at destruction the bytes from `declaredSize` to the end of
  // ClassData must still be zero, or a violation is recorded.
  void ExpectDataSize(std::string_view className, uint32_t declaredSize);

  // --- Memory blocks -----------------------------------------------------------------------------
  MemoryBlock NewMemoryBlock(std::string_view bytes);
  MemoryBlock NewMemoryBlock(int32_t size);  // zero-filled
  MemoryBlock RetainBlock(HostMemoryBlock b);
  std::string BlockBytes(HostMemoryBlock b) const;
  int32_t BlockSize(HostMemoryBlock b) const;  // -1 when not a live block

  // References on any live handle; -1 when the host does not know it (or it is dead).
  int32_t RefCount(const void* handle) const;

  // --- Properties, methods, constants, events --------------------------------------------------
  // Through the class's property row: a standard accessor reads the field (Integer 4 bytes,
  // Boolean 1 byte, String and class handles 4 bytes; a handle comes back with a reference
  // added), a getter function is called with the instance alone (its string or object result
  // carries one reference).
  Value GetProperty(const Object& o, std::string_view property);
  Value GetProperty(HostObject o, std::string_view property);
  // Assignment through the row's setter: only the standard accessor writes (a string or object
  // field takes a reference on the new value and drops the old one). False, with LastError set,
  // for a read-only property (setter 0), an unknown name or a value of the wrong kind.
  bool SetProperty(const Object& o, std::string_view property, const Arg& value);
  bool SetProperty(HostObject o, std::string_view property, const Arg& value);

  // Calls the class method of that name whose parameter list fits the arguments (count and
  // kinds; an object argument fits a class parameter when nil or of that class), with the
  // instance first. Names compare case-insensitively, as in the host language.
  Value Call(const Object& o, std::string_view method, const std::vector<Arg>& args = {});
  Value Call(HostObject o, std::string_view method, const std::vector<Arg>& args = {});
  Value CallModule(std::string_view module, std::string_view method,
                   const std::vector<Arg>& args = {});
  Value CallGlobal(std::string_view method, const std::vector<Arg>& args = {});

  // Calls a method row the program chose once (a row of Classes(), Modules() or GlobalMethods()),
  // as the host's compiled code calls the overload its compiler picked: no choice by name again,
  // and a cost that does not grow with the other rows. A class's row is called on an instance of
  // that class, with the instance first; a module's or a global row without one. Nothing is
  // called (the value says why) when the row is not one of the instance's class (or of a module
  // or the globals) or the arguments are not of its parameters' kinds.
  Value Invoke(const Object& o, const MethodInfo& method, const std::vector<Arg>& args = {});
  Value Invoke(HostObject o, const MethodInfo& method, const std::vector<Arg>& args = {});
  Value Invoke(const MethodInfo& method, const std::vector<Arg>& args = {});

  // A class's or a module's constant, parsed from its declaration.
  std::optional<ConstantValue> Constant(std::string_view classOrModule,
                                        std::string_view name) const;

  // The handler GetEventInstance answers for instances of the class and that event (by the event
  // declaration's name); nullptr removes it.
  void SetEventHandler(std::string_view className, std::string_view eventName,
                       EventHandler handler);
  // The token the host wrote into the event row (0 when there is no such event).
  uint32_t EventToken(std::string_view className, std::string_view eventName) const;

  // --- Checks ------------------------------------------------------------------------------------
  int LiveStrings() const;
  int LiveObjects() const;
  int LiveMemoryBlocks() const;
  // The live handles of one kind, oldest first, each in words a leak report can name: a
  // string's text (printable, long ones cut) and tag, an object's class, a block's size, and
  // the references each holds.
  std::vector<std::string> LiveHandles(HandleKind kind) const;
  // Checks the guard bytes around every live ClassData and after every live block's bytes now.
  void CheckGuards();
  // Breaches seen so far: guard bytes, non-zero bytes past the declared size, releases of dead or
  // unknown handles, unknown event tokens, handles of the wrong kind, ...
  std::vector<std::string> Violations() const;
  void ClearViolations();
  // Why the last Load, GetProperty, SetProperty or Call failed.
  std::string LastError() const;
};

// ---------------------------------------------------------------------------------------------

template <HandleKind kKind>
template <typename T>
T Owner<kKind>::Read(uint32_t offset) const requires(kKind == HandleKind::Object) {
  T value{};
  const uint32_t size = DataSize();
  if (uint8_t* data = Data(); data != nullptr && offset <= size && sizeof(T) <= size - offset) {
    std::memcpy(&value, data + offset, sizeof(T));
  }
  return value;
}

template <HandleKind kKind>
template <typename T>
bool Owner<kKind>::Write(uint32_t offset, T value) const requires(kKind == HandleKind::Object) {
  const uint32_t size = DataSize();
  uint8_t* data = Data();
  if (data == nullptr || offset > size || sizeof(T) > size - offset) {
    return false;
  }
  std::memcpy(data + offset, &value, sizeof(T));
  return true;
}

}  // namespace standin
