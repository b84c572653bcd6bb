// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The host stand-in's inner state, shared by its source files.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "standin/host.h"
#include "zrk_common/text.h"

namespace standin::detail {

// First word of every record the host hands out, so a handle tells its kind.
constexpr uint32_t kStringMagic = 0x52545348;  // "HSTR"
constexpr uint32_t kObjectMagic = 0x4A424F48;  // "HOBJ"
constexpr uint32_t kBlockMagic = 0x4B4C4248;   // "HBLK"
constexpr uint32_t kDeadMagic = 0x44414544;    // "DEAD"

// Guard bytes around ClassData and around a block's bytes.
constexpr uint32_t kGuardSize = 16;
constexpr uint8_t kGuardBeforeData = 0xA5;
constexpr uint8_t kGuardAfterData = 0x5A;
constexpr uint8_t kGuardBlock = 0xFD;
// Zero bytes after a string's text, so that a 16- or 32-bit text ends too.
constexpr uint32_t kStringTailZeros = 4;
// Sizes beyond these are refused (the allocation would be absurd for these plugins).
constexpr int32_t kMaxBlockSize = 64 * 1024 * 1024;
constexpr int32_t kMaxStringLength = 256 * 1024 * 1024;
constexpr uint32_t kMaxDataSize = 1024 * 1024;
// How many released records stay reserved, so that their addresses are not reused at once and
// a late release of one is seen as a release of a dead handle.
constexpr size_t kQuarantine = 1 << 14;

// A host string exactly as plugins read it: word 1 the buffer, word 3 the byte length.
struct StringRecord {
  uint32_t magic;
  uint8_t* buffer;  // header byte, text, kStringTailZeros zero bytes
  uint32_t encoding;
  uint32_t length;
  int32_t refs;
  uint32_t serial;
};
static_assert(offsetof(StringRecord, buffer) == 4);
static_assert(offsetof(StringRecord, length) == 12);

// The head of an instance. ClassData lies at the class's data offset from the record's start,
// with guard bytes right before and after it, all in one allocation.
struct ObjectRecord {
  uint32_t magic;
  int32_t refs;
  uint32_t classIndex;
  uint32_t serial;
  uint32_t dying;
  uint32_t guardReported;
};
static_assert(sizeof(ObjectRecord) <= 32);
constexpr uint32_t kFirstDataOffset = 0x40;  // leaves room for the head and the guard
constexpr uint32_t kDataOffsetStep = 0x10;

struct BlockRecord {
  uint32_t magic;
  uint8_t* bytes;  // kGuardSize guard bytes before and after
  int32_t size;
  int32_t refs;
  uint32_t serial;
  uint32_t guardReported;
};

struct EventTarget {
  size_t classIndex;
  size_t eventIndex;
};

// How many distinct event handlers a host that locks can hand out (each through a dispatcher of
// its own that takes the host's lock around the handler).
constexpr size_t kLockedDispatchers = 16;

// From STANDIN_HOST_LOCK, read once when the state is made.
HostLock InitialHostLock();

struct State {
  std::recursive_mutex mutex;
  HostLock hostLock = InitialHostLock();

  std::vector<HMODULE> modules;

  std::vector<Registration> registrations;
  std::vector<ClassInfo> classes;
  std::vector<ModuleInfo> moduleInfos;
  std::vector<MethodInfo> globalMethods;
  std::vector<int32_t> announcedVersions;
  std::vector<std::string> registrationErrors;

  std::map<std::string, int, std::less<>> asked;
  std::map<std::string, int, std::less<>> calls;
  std::vector<std::string> unofferedAsked;
  std::set<std::string, std::less<>> absent;
  std::map<std::string, int, std::less<>> failFromCall;  // absolute call numbers
  std::map<std::string, std::set<int>, std::less<>> failingCalls;

  std::unordered_map<const void*, HandleKind> live;
  std::deque<std::pair<void*, HandleKind>> quarantine;
  std::unordered_map<const void*, HandleKind> dead;
  int liveStrings = 0;
  int liveObjects = 0;
  int liveBlocks = 0;
  uint32_t nextSerial = 1;

  std::map<std::pair<std::string, std::string>, EventHandler> eventHandlers;
  EventHandler lockedDispatchTargets[kLockedDispatchers] = {};
  std::unordered_map<uint32_t, EventTarget> eventTokens;
  std::map<std::string, uint32_t, std::less<>> expectedDataSize;

  std::vector<std::string> violations;
  std::string lastError;
};

State& GetState();

// What GetEventInstance hands the plugin for the program's handler: the handler itself, or, in a
// host that locks, a dispatcher that runs it under the host's lock (nullptr when none is free).
EventHandler HandlerAsHostGivesIt(EventHandler handler);

// The state's lock, held by a thread as often as it entered it. As HostLock says: a host of the
// first kind lets go of every entry while a plugin function runs (CallPlugin), one of the second
// kind keeps it.
class Lock {
 public:
  explicit Lock(std::recursive_mutex& mutex);
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock();

 private:
  std::recursive_mutex& mutex_;
};

void Violation(std::string text);

// Text helpers.
using zrk_common::EqualsNoCase;
using zrk_common::Hex;

// Handles (the state's lock held).
bool IsLive(const void* handle, HandleKind kind);
const char* KindName(HandleKind kind);
// Describes a handle that is not a live one of `kind` ("dead string", "unknown handle", ...).
std::string DescribeBad(const void* handle, HandleKind kind);

StringRecord* NewString(const void* bytes, uint32_t length, uint32_t encoding);
void LockString(StringRecord* s);
void UnlockString(StringRecord* s);
ObjectRecord* NewObject(size_t classIndex);  // runs the constructor
void LockObject(ObjectRecord* o);
void UnlockObject(ObjectRecord* o);  // the destructor runs when the last reference goes
BlockRecord* NewBlock(int32_t size);
void LockBlock(BlockRecord* b);
void UnlockBlock(BlockRecord* b);
// Lock or unlock any live handle by its kind; a bad handle is recorded as a violation.
// Adds or drops one reference on a live handle of a known kind.
void LockKind(void* handle, HandleKind kind);
void UnlockKind(void* handle, HandleKind kind);
void LockAny(void* handle, const char* caller);
void UnlockAny(void* handle, const char* caller);
uint8_t* DataOf(ObjectRecord* o);
const ClassInfo& ClassOfRecord(const ObjectRecord* o);
void CheckObjectGuards(ObjectRecord* o, const char* when);
void CheckBlockGuards(BlockRecord* b, const char* when);
void FreeAllRecords();

// Encodings: `bytes` in `from` re-encoded in `to`, or nothing when either has no conversion.
std::optional<std::string> ConvertText(std::string_view bytes, uint32_t from, uint32_t to);

// Declarations. `classKnown` says whether a name is a registered class (and gives its spelling).
using ClassLookup = std::function<std::optional<std::string>(std::string_view)>;
std::optional<Type> ParseType(std::string_view name, const ClassLookup& classKnown);
bool ParseDeclaration(std::string_view text, const ClassLookup& classKnown, Declaration& out,
                      std::string& error);
bool ParseConstant(std::string_view text, std::string& name, ConstantValue& value,
                   std::string& error);
std::string TypeName(const Type& type);

// Records: the host functions that receive registrations.
void RegisterClassRecord(const void* record);
void RegisterModuleRecord(const void* record);
void RegisterMethodRecord(const void* record);

std::vector<std::string> OfferedNameList();

// Plugin calls: up to 16 words, the result as EDX:EAX.
constexpr size_t kCallWords = 16;
uint64_t CallPlugin(uint32_t function, const std::vector<uint32_t>& words);

// --- The program's side (the Host class) ---------------------------------------------------------

inline uint32_t Word(const void* handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}
inline void* Handle(uint64_t word) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(word)));
}

// A value that says nothing was called, and why; the reason becomes the last error.
Value Failure(std::string error);

const ClassInfo* FindClassInfo(std::string_view name);

// Turns EDX:EAX (or a field's word) into a value of `value.type`. `addReference`: the handle is
// borrowed (read from a field), so the test's owner gets a reference of its own. `source` names
// the member in a violation.
void Interpret(Value& value, uint64_t raw, bool addReference, const std::string& source);

// Strings the host builds for Arg::Text, released after the call.
class TemporaryStrings {
 public:
  TemporaryStrings() = default;
  TemporaryStrings(const TemporaryStrings&) = delete;
  TemporaryStrings& operator=(const TemporaryStrings&) = delete;
  ~TemporaryStrings();
  // The word passed for `arg`: its own word, or a string built for it.
  uint32_t WordOf(const Arg& arg);

 private:
  std::vector<StringRecord*> strings_;
};

}  // namespace standin::detail
