// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The host's strings, instances and memory blocks: their records, reference counts, guard bytes
// and the bookkeeping that turns a bad handle into a recorded violation instead of a crash.
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "internal.h"

namespace standin::detail {
namespace {

// Creates, counts and retires the three kinds of handle that plugins and tests hold. A new record
// starts with one reference and enters the live map through MarkLive; the last unlock runs the
// checks for its kind and passes it to MarkDead, which holds it in a quarantine before FreeRecord
// gives the memory back. The live and dead maps let IsLive and DescribeBad judge a handle by its
// address without reading the memory behind it. All of this works on the one shared State, so
// callers hold its mutex.
uint32_t NextSerial() { return GetState().nextSerial++; }

void MarkLive(void* handle, HandleKind kind) {
  State& state = GetState();
  state.live[handle] = kind;
  // A handle stands in the live map or the dead map, not in both; MarkDead makes the opposite
  // move.
  state.dead.erase(handle);
  switch (kind) {
    case HandleKind::String:
      ++state.liveStrings;
      break;
    case HandleKind::Object:
      ++state.liveObjects;
      break;
    case HandleKind::MemoryBlock:
      ++state.liveBlocks;
      break;
  }
}

// The way of freeing must match the way of allocating: objects come from the aligned operator new
// in NewObject, while strings and blocks own a separate byte array that has to go first.
void FreeRecord(void* handle, HandleKind kind) {
  switch (kind) {
    case HandleKind::String: {
      auto* s = static_cast<StringRecord*>(handle);
      delete[] s->buffer;
      delete s;
      break;
    }
    case HandleKind::Object:
      ::operator delete (handle, std::align_val_t{16});
      break;
    case HandleKind::MemoryBlock: {
      auto* b = static_cast<BlockRecord*>(handle);
      delete[] b->bytes;
      delete b;
      break;
    }
  }
}

// The record stays allocated for a while, so its address is not handed out again at once.
void MarkDead(void* handle, HandleKind kind) {
  State& state = GetState();
  state.live.erase(handle);
  switch (kind) {
    case HandleKind::String:
      --state.liveStrings;
      break;
    case HandleKind::Object:
      --state.liveObjects;
      break;
    case HandleKind::MemoryBlock:
      --state.liveBlocks;
      break;
  }
  *static_cast<uint32_t*>(handle) = kDeadMagic;
  state.dead[handle] = kind;
  // The oldest record is freed once more than kQuarantine are waiting. From then on its address is
  // described as unknown instead of released, because its dead entry goes with it.
  state.quarantine.emplace_back(handle, kind);
  if (state.quarantine.size() > kQuarantine) {
    auto [oldest, oldestKind] = state.quarantine.front();
    state.quarantine.pop_front();
    state.dead.erase(oldest);
    FreeRecord(oldest, oldestKind);
  }
}

std::string ObjectName(const ObjectRecord* o) {
  return ClassOfRecord(o).name + " #" + std::to_string(o->serial);
}

}  // namespace

State& GetState() {
  static State* state = new State;  // never destroyed: plugins may call in during exit
  return *state;
}

void Violation(std::string text) { GetState().violations.push_back(std::move(text)); }

const char* KindName(HandleKind kind) {
  switch (kind) {
    case HandleKind::String:
      return "string";
    case HandleKind::Object:
      return "object";
    case HandleKind::MemoryBlock:
      return "memory block";
  }
  return "?";
}

bool IsLive(const void* handle, HandleKind kind) {
  const State& state = GetState();
  const auto found = state.live.find(handle);
  return found != state.live.end() && found->second == kind;
}

// Words the text of a violation from the two maps alone, so any pointer value may be passed. The
// `kind` wanted matters only when the handle is live, to say which kind belongs there.
std::string DescribeBad(const void* handle, HandleKind kind) {
  const State& state = GetState();
  const std::string address = Hex(reinterpret_cast<uintptr_t>(handle));
  if (const auto found = state.live.find(handle); found != state.live.end()) {
    return std::string("a live ") + KindName(found->second) + " " + address + " where " +
           (kind == HandleKind::Object ? "an " : "a ") + KindName(kind) + " belongs";
  }
  if (const auto found = state.dead.find(handle); found != state.dead.end()) {
    return std::string("a released ") + KindName(found->second) + " " + address;
  }
  return "an unknown handle " + address;
}

// --- Strings -------------------------------------------------------------------------------------

StringRecord* NewString(const void* bytes, uint32_t length, uint32_t encoding) {
  auto* s = new StringRecord{};
  s->magic = kStringMagic;
  // Laid out as one length byte, the text and kStringTailZeros zero bytes. The empty parentheses
  // clear the whole array, which supplies the tail.
  s->buffer = new uint8_t[1 + length + kStringTailZeros]();
  // The length byte stops at 255: a text of 5 bytes stores 5, one of 300 stores 0xFF, and the
  // record holds the true length.
  s->buffer[0] = static_cast<uint8_t>(length < 0xFF ? length : 0xFF);
  // The pointer may be null for an empty text, so the copy is skipped.
  if (length > 0) {
    std::memcpy(s->buffer + 1, bytes, length);
  }
  s->encoding = encoding;
  s->length = length;
  s->refs = 1;
  s->serial = NextSerial();
  MarkLive(s, HandleKind::String);
  return s;
}

void LockString(StringRecord* s) { ++s->refs; }

void UnlockString(StringRecord* s) {
  if (--s->refs == 0) {
    MarkDead(s, HandleKind::String);
  }
}

// --- Objects -------------------------------------------------------------------------------------

const ClassInfo& ClassOfRecord(const ObjectRecord* o) {
  return GetState().classes.at(o->classIndex);
}

uint8_t* DataOf(ObjectRecord* o) {
  return reinterpret_cast<uint8_t*>(o) + ClassOfRecord(o).dataOffset;
}

ObjectRecord* NewObject(size_t classIndex) {
  const ClassInfo& info = GetState().classes.at(classIndex);
  // The front guard needs no room of its own in this sum: it lies in the last kGuardSize bytes
  // before dataOffset, which must therefore leave space for it after the record's header.
  const size_t total = info.dataOffset + info.dataSize + kGuardSize;
  void* memory = ::operator new (total, std::align_val_t{16});
  std::memset(memory, 0, total);
  auto* o = static_cast<ObjectRecord*>(memory);
  o->magic = kObjectMagic;
  o->refs = 1;
  o->classIndex = static_cast<uint32_t>(classIndex);
  o->serial = NextSerial();
  uint8_t* data = DataOf(o);
  std::memset(data - kGuardSize, kGuardBeforeData, kGuardSize);
  std::memset(data + info.dataSize, kGuardAfterData, kGuardSize);
  // The object becomes live before its constructor runs, because the plugin may pass the handle
  // back to host functions that check it.
  MarkLive(o, HandleKind::Object);
  if (info.constructor != 0) {
    CallPlugin(info.constructor, {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(o))});
  }
  return o;
}

void LockObject(ObjectRecord* o) { ++o->refs; }

void CheckObjectGuards(ObjectRecord* o, const char* when) {
  // Damage is reported once per object. Without the flag, the check on demand and the one at
  // destruction would report the same damage twice.
  if (o->guardReported != 0) {
    return;
  }
  const ClassInfo& info = ClassOfRecord(o);
  const uint8_t* data = DataOf(o);
  for (uint32_t i = 0; i < kGuardSize; ++i) {
    // Walks outward from both ends of the data. At i = 2 it reads data[-3], reported as byte 3
    // before, and data[dataSize + 2], reported as byte 2 after.
    if (data[-1 - static_cast<int>(i)] != kGuardBeforeData) {
      Violation(ObjectName(o) + ": guard byte " + std::to_string(i + 1) +
                " before ClassData changed (" + when + ")");
      o->guardReported = 1;
      return;
    }
    if (data[info.dataSize + i] != kGuardAfterData) {
      Violation(ObjectName(o) + ": guard byte " + std::to_string(i) + " after ClassData changed (" +
                when + ")");
      o->guardReported = 1;
      return;
    }
  }
}

void UnlockObject(ObjectRecord* o) {
  // The count is already 0 while the destructor runs. Another decrement would make it -1, pass the
  // test below and start the destructor a second time.
  if (o->dying != 0) {
    Violation(ObjectName(o) + ": released again while its destructor runs");
    return;
  }
  if (--o->refs > 0) {
    return;
  }
  o->dying = 1;
  const ClassInfo& info = ClassOfRecord(o);
  if (info.destructor != 0) {
    CallPlugin(info.destructor, {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(o))});
  }
  // A lock taken inside the destructor shows up here as a count above 0. It is reported, but the
  // object still dies.
  if (o->refs != 0) {
    Violation(ObjectName(o) + ": the destructor left " + std::to_string(o->refs) +
              " references on its own instance");
  }
  // Checked after the destructor, so that its own writes are covered, and before MarkDead takes
  // the record out of use.
  CheckObjectGuards(o, "at destruction");
  const State& state = GetState();
  if (const auto expected = state.expectedDataSize.find(info.name);
      expected != state.expectedDataSize.end()) {
    const uint8_t* data = DataOf(o);
    // With 20 bytes declared and a dataSize of 24, bytes 20 to 23 must be zero. Only the first one
    // that is not gets reported.
    for (uint32_t i = expected->second; i < info.dataSize; ++i) {
      if (data[i] != 0) {
        Violation(ObjectName(o) + ": byte " + std::to_string(i) + " of ClassData, past the " +
                  std::to_string(expected->second) + " declared bytes, is not zero at destruction");
        break;
      }
    }
  }
  MarkDead(o, HandleKind::Object);
}

// --- Memory blocks -------------------------------------------------------------------------------

BlockRecord* NewBlock(int32_t size) {
  auto* b = new BlockRecord{};
  b->magic = kBlockMagic;
  // One allocation holds the front guard, the usable bytes and the back guard. The usable bytes
  // start as zeros.
  b->bytes = new uint8_t[kGuardSize + static_cast<uint32_t>(size) + kGuardSize]();
  std::memset(b->bytes, kGuardBlock, kGuardSize);
  std::memset(b->bytes + kGuardSize + size, kGuardBlock, kGuardSize);
  b->size = size;
  b->refs = 1;
  b->serial = NextSerial();
  MarkLive(b, HandleKind::MemoryBlock);
  return b;
}

void LockBlock(BlockRecord* b) { ++b->refs; }

void CheckBlockGuards(BlockRecord* b, const char* when) {
  if (b->guardReported != 0) {
    return;
  }
  const uint8_t* after = b->bytes + kGuardSize + b->size;
  for (uint32_t i = 0; i < kGuardSize; ++i) {
    // Compares both guards at the same index and reports the block once. If both differ at that
    // index, the message says "after".
    if (b->bytes[i] != kGuardBlock || after[i] != kGuardBlock) {
      Violation("memory block #" + std::to_string(b->serial) + " of " + std::to_string(b->size) +
                " bytes: guard bytes " + (after[i] != kGuardBlock ? "after" : "before") +
                " its bytes changed (" + when + ")");
      b->guardReported = 1;
      return;
    }
  }
}

void UnlockBlock(BlockRecord* b) {
  if (--b->refs == 0) {
    CheckBlockGuards(b, "at release");
    MarkDead(b, HandleKind::MemoryBlock);
  }
}

// --- Any handle ----------------------------------------------------------------------------------

void LockKind(void* handle, HandleKind kind) {
  switch (kind) {
    case HandleKind::String:
      LockString(static_cast<StringRecord*>(handle));
      break;
    case HandleKind::Object:
      LockObject(static_cast<ObjectRecord*>(handle));
      break;
    case HandleKind::MemoryBlock:
      LockBlock(static_cast<BlockRecord*>(handle));
      break;
  }
}

void UnlockKind(void* handle, HandleKind kind) {
  switch (kind) {
    case HandleKind::String:
      UnlockString(static_cast<StringRecord*>(handle));
      break;
    case HandleKind::Object:
      UnlockObject(static_cast<ObjectRecord*>(handle));
      break;
    case HandleKind::MemoryBlock:
      UnlockBlock(static_cast<BlockRecord*>(handle));
      break;
  }
}

namespace {

// The kind of a live handle; a handle the host does not know is a violation of `caller`.
std::optional<HandleKind> LiveKind(void* handle, const char* caller) {
  // Looks only at the map, so a stale handle is never read through.
  const State& state = GetState();
  const auto found = state.live.find(handle);
  if (found == state.live.end()) {
    Violation(std::string(caller) + " of " + DescribeBad(handle, HandleKind::Object));
    return std::nullopt;
  }
  return found->second;
}

}  // namespace

void LockAny(void* handle, const char* caller) {
  if (handle == nullptr) {
    return;
  }
  if (const std::optional<HandleKind> kind = LiveKind(handle, caller)) {
    LockKind(handle, *kind);
  }
}

void UnlockAny(void* handle, const char* caller) {
  if (handle == nullptr) {
    return;
  }
  if (const std::optional<HandleKind> kind = LiveKind(handle, caller)) {
    UnlockKind(handle, *kind);
  }
}

// Frees memory without running destructors or guard checks, so it works after the plugins are
// unloaded. Live and quarantined handles do not overlap, and the dead map only repeats the
// quarantine, so each record is freed once.
void FreeAllRecords() {
  State& state = GetState();
  for (auto& [handle, kind] : state.live) {
    FreeRecord(const_cast<void*>(handle), kind);
  }
  for (auto& [handle, kind] : state.quarantine) {
    FreeRecord(handle, kind);
  }
  state.live.clear();
  state.dead.clear();
  state.quarantine.clear();
  state.liveStrings = state.liveObjects = state.liveBlocks = 0;
}

}  // namespace standin::detail
