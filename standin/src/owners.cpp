// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The test's own references: the owner template over the handle kinds, and the Host operations
// that make, retain and read strings, instances and memory blocks for the test.
#include <cstring>

#include "internal.h"

namespace standin {

using namespace detail;

// Gives back the reference an owner held. A null handle means an empty owner and does nothing.
// Liveness is tested before UnlockKind, so a handle the plugin has released too often is recorded
// as a violation and its record is not touched.
void detail::ReleaseOwned(void* handle, HandleKind kind) {
  if (handle == nullptr) {
    return;
  }
  Lock lock(GetState().mutex);
  if (!IsLive(handle, kind)) {
    Violation(std::string("the test's reference on ") + DescribeBad(handle, kind) +
              " was already gone");
    return;
  }
  UnlockKind(handle, kind);
}

// --- Owners --------------------------------------------------------------------------------------

template <HandleKind kKind>
int32_t Owner<kKind>::RefCount() const {
  return Host().RefCount(this->Get());
}

// The requires clause rules out objects, so the else branch can only be a memory block. The choice
// is made at compile time.
template <HandleKind kKind>
std::string Owner<kKind>::Bytes() const requires(kKind != HandleKind::Object) {
  if constexpr (kKind == HandleKind::String) {
    return Host().StringBytes(this->Get());
  } else {
    return Host().BlockBytes(this->Get());
  }
}

template <HandleKind kKind>
uint32_t Owner<kKind>::Encoding() const requires(kKind == HandleKind::String) {
  return Host().StringEncoding(this->Get());
}

template <HandleKind kKind>
std::string Owner<kKind>::ClassName() const requires(kKind == HandleKind::Object) {
  return Host().ClassOf(this->Get());
}

template <HandleKind kKind>
uint8_t* Owner<kKind>::Data() const requires(kKind == HandleKind::Object) {
  return Host().ClassDataOf(this->Get());
}

template <HandleKind kKind>
uint32_t Owner<kKind>::DataSize() const requires(kKind == HandleKind::Object) {
  return Host().ClassDataSizeOf(this->Get());
}

template <HandleKind kKind>
int32_t Owner<kKind>::Size() const requires(kKind == HandleKind::MemoryBlock) {
  return Host().BlockSize(this->Get());
}

// The pointer skips the guard bytes in front of the data. The lock ends with this call, so the
// caller must keep the block alive while using the pointer; a block that is gone gives null.
template <HandleKind kKind>
uint8_t* Owner<kKind>::Ptr() const requires(kKind == HandleKind::MemoryBlock) {
  Lock lock(GetState().mutex);
  return IsLive(this->Get(), HandleKind::MemoryBlock)
             ? static_cast<BlockRecord*>(this->Get())->bytes + kGuardSize
             : nullptr;
}

// Each member for the kinds that have it (the header declares them only).
template int32_t String::RefCount() const;
// The bodies are in this source file, so other files can link only to the members instantiated
// here. A new member, or an old one for a further kind, needs its own line.
template int32_t Object::RefCount() const;
template int32_t MemoryBlock::RefCount() const;
template std::string String::Bytes() const;
template std::string MemoryBlock::Bytes() const;
template uint32_t String::Encoding() const;
template std::string Object::ClassName() const;
template uint8_t* Object::Data() const;
template uint32_t Object::DataSize() const;
template int32_t MemoryBlock::Size() const;
template uint8_t* MemoryBlock::Ptr() const;

// --- Retaining a handle the test does not own ----------------------------------------------------

namespace {

// Takes one more reference on a handle that belongs to someone else and wraps it in an owner,
// which gives it back through ReleaseOwned. A dead handle or one of the wrong kind yields an empty
// owner and sets lastError, but is not counted as a violation.
template <HandleKind kKind>
Owner<kKind> Retain(void* handle) {
  // Held over both the check and LockKind, so the handle cannot go away between them.
  Lock lock(GetState().mutex);
  if (!IsLive(handle, kKind)) {
    GetState().lastError = "Retain of " + DescribeBad(handle, kKind);
    return {};
  }
  LockKind(handle, kKind);
  return Owner<kKind>::Adopt(handle);
}

}  // namespace

String Host::RetainString(HostString s) { return Retain<HandleKind::String>(s); }
Object Host::RetainObject(HostObject o) { return Retain<HandleKind::Object>(o); }
MemoryBlock Host::RetainBlock(HostMemoryBlock b) { return Retain<HandleKind::MemoryBlock>(b); }

// Looks the address up among the live handles before any cast, so a stale pointer is compared but
// not read. The kind found there, not one the caller claims, picks the record type. The answer is
// -1 for a handle that is not live.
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
    case HandleKind::MemoryBlock:
      return static_cast<const BlockRecord*>(handle)->refs;
  }
  return -1;
}

// --- Strings -------------------------------------------------------------------------------------

String Host::MakeString(std::string_view bytes, uint32_t encoding) {
  Lock lock(GetState().mutex);
  return String::Adopt(NewString(bytes.data(), static_cast<uint32_t>(bytes.size()), encoding));
}

// Returns a copy, which stays usable after the string is gone. A dead handle gives the same empty
// result as an empty string.
std::string Host::StringBytes(HostString s) const {
  Lock lock(GetState().mutex);
  if (!IsLive(s, HandleKind::String)) {
    return {};
  }
  const auto* record = static_cast<const StringRecord*>(s);
  // The text starts one element into the buffer, and the stored length ends it, not a terminator,
  // so zero bytes inside the text are kept.
  return std::string(reinterpret_cast<const char*>(record->buffer + 1), record->length);
}

// A dead handle also answers EncodingUntagged, so this result alone does not prove that the string
// is live.
uint32_t Host::StringEncoding(HostString s) const {
  Lock lock(GetState().mutex);
  return IsLive(s, HandleKind::String) ? static_cast<const StringRecord*>(s)->encoding
                                       : EncodingUntagged;
}

// --- Objects -------------------------------------------------------------------------------------

Object Host::New(std::string_view className) {
  Lock lock(GetState().mutex);
  const std::vector<ClassInfo>& classes = GetState().classes;
  // NewObject takes the position of the class in the registration list, so the loop runs by index.
  // With no match the caller gets an empty owner and lastError says why.
  for (size_t i = 0; i < classes.size(); ++i) {
    if (EqualsNoCase(classes[i].name, className)) {
      return Object::Adopt(NewObject(i));
    }
  }
  GetState().lastError = "no class " + std::string(className);
  return {};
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

// Calling this again for the same name replaces the earlier size.
void Host::ExpectDataSize(std::string_view className, uint32_t declaredSize) {
  Lock lock(GetState().mutex);
  GetState().expectedDataSize[std::string(className)] = declaredSize;
}

// --- Memory blocks -------------------------------------------------------------------------------

MemoryBlock Host::NewMemoryBlock(std::string_view bytes) {
  Lock lock(GetState().mutex);
  // The size is compared as size_t before it is narrowed to int32_t; a huge length could otherwise
  // wrap to a small or negative one. Empty input gives an empty owner, not a block of size 0.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(kMaxBlockSize)) {
    return {};
  }
  BlockRecord* b = NewBlock(static_cast<int32_t>(bytes.size()));
  // The data goes behind the leading guard bytes, at the same place that Ptr and BlockBytes use.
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

std::string Host::BlockBytes(HostMemoryBlock b) const {
  Lock lock(GetState().mutex);
  if (!IsLive(b, HandleKind::MemoryBlock)) {
    return {};
  }
  const auto* record = static_cast<const BlockRecord*>(b);
  return std::string(reinterpret_cast<const char*>(record->bytes + kGuardSize),
                     static_cast<size_t>(record->size));
}

// The -1 for a dead handle cannot be mistaken for a size from NewMemoryBlock, since those start at
// 1.
int32_t Host::BlockSize(HostMemoryBlock b) const {
  Lock lock(GetState().mutex);
  return IsLive(b, HandleKind::MemoryBlock) ? static_cast<const BlockRecord*>(b)->size : -1;
}

}  // namespace standin
