// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The words of the plugins' description records as the host reads them: each record is a row of
// 32-bit words, numbered from 0 here and everywhere the stand-in, its test support and the tools
// name one. Words this system leaves zero have no name; kCount is the record's length in words.
// Then the values the host gives meaning in those words, stated once.
#pragma once

#include <cstdint>

namespace standin {

constexpr uint32_t kWordBytes = 4;

// The interface version a class or module record carries in its first word.
constexpr uint32_t kRecordVersion = 9;
// A property's getter and setter words: the host reads and writes the field itself.
constexpr uint32_t kStandardAccessor = 0xFFFFFFFF;
// The flags words of the plugins' rows, as the host takes them.
constexpr uint32_t kClassFlags = 4;
constexpr uint32_t kPropertyFlags = 6;
constexpr uint32_t kMethodFlags = 4;

struct ClassWords {
  static constexpr uint32_t kVersion = 0;
  static constexpr uint32_t kName = 1;
  static constexpr uint32_t kDataSize = 3;
  static constexpr uint32_t kDataOffset = 4;  // the one word the host writes
  static constexpr uint32_t kConstructor = 5;
  static constexpr uint32_t kDestructor = 6;
  static constexpr uint32_t kPropertyTable = 7;
  static constexpr uint32_t kPropertyCount = 8;
  static constexpr uint32_t kMethodTable = 9;
  static constexpr uint32_t kMethodCount = 10;
  static constexpr uint32_t kEventTable = 11;
  static constexpr uint32_t kEventCount = 12;
  static constexpr uint32_t kConstantTable = 18;
  static constexpr uint32_t kConstantCount = 19;
  static constexpr uint32_t kFlags = 20;
  static constexpr uint32_t kCount = 25;
};

struct PropertyWords {
  static constexpr uint32_t kName = 1;
  static constexpr uint32_t kType = 2;
  static constexpr uint32_t kFlags = 3;
  static constexpr uint32_t kGetter = 4;
  static constexpr uint32_t kSetter = 5;
  static constexpr uint32_t kDataOffset = 6;
  static constexpr uint32_t kCount = 10;
};

struct MethodWords {
  static constexpr uint32_t kFunction = 0;
  static constexpr uint32_t kDeclaration = 2;
  static constexpr uint32_t kFlags = 3;
  static constexpr uint32_t kCount = 4;
};

struct EventWords {
  static constexpr uint32_t kDeclaration = 0;
  static constexpr uint32_t kToken = 1;  // zero as supplied; the host writes its own value
  static constexpr uint32_t kCount = 2;
};

struct ConstantWords {
  static constexpr uint32_t kDeclaration = 0;
  static constexpr uint32_t kCount = 3;
};

struct ModuleWords {
  static constexpr uint32_t kVersion = 0;
  static constexpr uint32_t kName = 1;
  static constexpr uint32_t kMethodTable = 2;
  static constexpr uint32_t kMethodCount = 3;
  static constexpr uint32_t kConstantTable = 4;
  static constexpr uint32_t kConstantCount = 5;
  static constexpr uint32_t kCount = 14;
};

}  // namespace standin
