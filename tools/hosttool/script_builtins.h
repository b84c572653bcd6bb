// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// What the runner knows of the host's own language beyond the plugins: built-in functions and
// the stand-ins of the host's objects (a window as Self, controls, SpecialFolder, FolderItem,
// System, Encodings), with their members. Signatures are written in a small code: one letter
// per parameter (s String, i Integer, n any number, b Boolean, e TextEncoding, a String array,
// x any value, t the array's element type), "?" after a letter marks it optional, "+" repeats
// the last one; results v (none), s, i, d (Double), b, u (UInt64), a (String array), w (the
// wider integer type of the arguments), t (the element type), f (FolderItem), e.
#pragma once

#include <string>
#include <vector>

#include "script.h"

namespace hosttool::script {

struct BuiltinInfo {
  const char* name;
  const char* parameters;
  char result;
  bool isLiteral = false;  // a value such as EndOfLine, written without arguments
};

struct HostObjectInfo {
  const char* name;      // as written: System, SpecialFolder, Encodings, Label1, ...
  const char* typeName;  // its stand-in type
};

struct MemberInfo {
  const char* type;  // the stand-in type, "MemoryBlock" or "Array"
  const char* name;
  const char* parameters;
  char result;
  bool assignable;  // may stand left of "=" (with its parameters as an index)
};

const BuiltinInfo* FindBuiltin(const std::string& name);
// Controls are found by their name's pattern: Label1, ListBox2, TextField1, ...
const HostObjectInfo* FindHostObject(const std::string& name);
const MemberInfo* FindMember(const std::string& type, const std::string& name);

bool CheckBuiltin(const BuiltinInfo& info, const std::vector<Type>& args, Type& result,
                  std::string& error);
// `element`: an array's element type. `assign`: the member stands left of "=".
bool CheckMember(const MemberInfo& info, const std::vector<Type>& args, const Type& element,
                 bool assign, Type& result, std::string& error);

}  // namespace hosttool::script
