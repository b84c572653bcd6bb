// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// A list of host objects kept in ClassData: a count followed by a block of 25 references. The
// count has a property row, so the program can write anything into it; reading and releasing
// the list therefore never trust it beyond the block.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "zrk/host_functions.h"
#include "zrk/owners.h"

namespace ethernet {

constexpr uint32_t kTableEntries = 25;

struct ObjectTable {
  int32_t count;             // objects stored, 0 to 25, unless the program wrote it
  zrk::HostObject* entries;  // kTableEntries references, zero-filled; or none
};
static_assert(sizeof(ObjectTable) == 8);
static_assert(offsetof(ObjectTable, count) == 0);
static_assert(offsetof(ObjectTable, entries) == 4);

// Gives the table an empty block; false when none could be allocated. The table is empty.
inline bool AllocateObjectTable(ObjectTable& table) {
  zrk::GlobalBuffer block = zrk::AllocateGlobal(kTableEntries * sizeof(zrk::HostObject));
  if (!block) {
    return false;
  }
  table.entries = static_cast<zrk::HostObject*>(block.Release());  // freed by ReleaseObjectTable
  table.count = 0;
  return true;
}

// Walks a record chain from `first` through `next`, which gives the record after the one it is
// handed or nullptr at the end, storing each object that `make` gives, in order and without
// gaps, until the block is full. A record without an object takes no entry.
template <typename Record, typename Next, typename Make>
void FillObjectTable(ObjectTable& table, const Record* first, Next next, Make make) {
  uint32_t stored = 0;
  for (const Record* record = first; record != nullptr; record = next(*record)) {
    const zrk::HostObject object = make(*record);
    if (object == nullptr) {
      continue;
    }
    table.entries[stored++] = object;
    table.count = static_cast<int32_t>(stored);
    if (stored == kTableEntries) {
      break;
    }
  }
}

// The entry at `index` with one more reference for the caller, or nil. Negative indexes, and
// counts the program wrote past the block, fall outside the block.
inline zrk::HostObject ObjectTableEntry(const ObjectTable& table, int32_t index) {
  if (table.entries == nullptr) {
    return nullptr;
  }
  const uint32_t readable = std::min(static_cast<uint32_t>(table.count), kTableEntries);
  if (static_cast<uint32_t>(index) >= readable) {
    return nullptr;
  }
  return zrk::Retained(table.entries[index]);
}

// Releases every object in the block, whatever the count says (the entries past the stored
// ones are empty), then the block; the table is left empty.
inline void ReleaseObjectTable(ObjectTable& table) {
  if (table.entries != nullptr) {
    for (uint32_t i = 0; i < kTableEntries; ++i) {
      zrk::ReleaseField(table.entries[i]);
    }
    GlobalFree(table.entries);
  }
  table.entries = nullptr;
  table.count = 0;
}

}  // namespace ethernet
