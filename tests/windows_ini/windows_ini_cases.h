// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The cases of WindowsIniZRK: one a registered method row, in the order of the rows, with the
// declaration the row carries, the name a program calls it by, the arguments of a call that works
// (on section S and key K of a file the caller sets up; writes go to a section of their own) and
// what it gives when a string argument it needs is nil. The behaviour tests and the robustness
// sweep share it (the sweep runs every case under every host fault and every hostile BufferSize
// and Filename); it needs the host stand-in and nothing of GoogleTest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin/host.h"

namespace windows_ini_cases {

constexpr char kClass[] = "WindowsIniZRK";
constexpr uint32_t kDeclaredDataSize = 8;  // BufferSize and Filename

// What a call gives when a string argument it needs is nil.
enum class NilGives { Zero, TheDefault7, TheCallersDefault, Nil, False };
// Which profile a method reads or writes: the system's, or the file Filename names.
enum class Profile { System, File };

struct MethodCase {
  const char* owner;
  const char* declaration;
  const char* method;
  std::vector<standin::Arg> sound;  // a call that works
  NilGives nilGives;
  Profile profile;
  bool writes;
};

// `callersDefault`: the string passed as a default; `record`: a memory block of 4 bytes.
inline std::vector<MethodCase> MethodCases(
    const standin::Arg& callersDefault = standin::Arg::NilString(),
    const standin::Arg& record = standin::Arg::NilBlock()) {
  using standin::Arg;
  const Arg s = Arg::Text("S");
  const Arg k = Arg::Text("K");
  const Arg w = Arg::Text("Hostile");
  const Arg seven = Arg::Int(7);
  return {
      {kClass,
       "GetProfileInt(appname as string, keyname as string, default as integer) as integer",
       "GetProfileInt",
       {s, k, seven},
       NilGives::TheDefault7,
       Profile::System,
       false},
      {kClass,
       "GetProfileInt(appname as string, keyname as string) as integer",
       "GetProfileInt",
       {s, k},
       NilGives::Zero,
       Profile::System,
       false},
      {kClass,
       "GetProfileString(appname as string, keyname as string, default as string) as string",
       "GetProfileString",
       {s, k, callersDefault},
       NilGives::TheCallersDefault,
       Profile::System,
       false},
      {kClass,
       "GetProfileString(appname as string, keyname as string) as string",
       "GetProfileString",
       {s, k},
       NilGives::Nil,
       Profile::System,
       false},
      {kClass,
       "GetProfileSection(appname as string) as string",
       "GetProfileSection",
       {s},
       NilGives::Nil,
       Profile::System,
       false},
      {kClass,
       "GetPrivateProfileInt(appname as string, keyname as string, default as integer) as "
       "integer",
       "GetPrivateProfileInt",
       {s, k, seven},
       NilGives::TheDefault7,
       Profile::File,
       false},
      {kClass,
       "GetPrivateProfileInt(appname as string, keyname as string) as integer",
       "GetPrivateProfileInt",
       {s, k},
       NilGives::Zero,
       Profile::File,
       false},
      {kClass,
       "GetPrivateProfileString(appname as string, keyname as string, default as string) as "
       "string",
       "GetPrivateProfileString",
       {s, k, callersDefault},
       NilGives::TheCallersDefault,
       Profile::File,
       false},
      {kClass,
       "GetPrivateProfileString(appname as string, keyname as string) as string",
       "GetPrivateProfileString",
       {s, k},
       NilGives::Nil,
       Profile::File,
       false},
      {kClass,
       "GetPrivateProfileSection(appname as string) as string",
       "GetPrivateProfileSection",
       {s},
       NilGives::Nil,
       Profile::File,
       false},
      {kClass,
       "GetPrivateProfileStruct(section as string, keyname as string, size as integer) as "
       "memoryblock",
       "GetPrivateProfileStruct",
       {Arg::Text("R"), Arg::Text("Rec"), Arg::Int(4)},
       NilGives::Nil,
       Profile::File,
       false},
      {kClass,
       "WritePrivateProfileString(appname as string, keyname as string, value as string) as "
       "boolean",
       "WritePrivateProfileString",
       {w, k, Arg::Text("v")},
       NilGives::False,
       Profile::File,
       true},
      {kClass,
       "WritePrivateProfileSection(appname as string, value as string) as boolean",
       "WritePrivateProfileSection",
       {w, Arg::Text("a=1")},
       NilGives::False,
       Profile::File,
       true},
      {kClass,
       "WritePrivateProfileStruct(section as string, keyname as string, mem as memoryblock, "
       "size as integer) as boolean",
       "WritePrivateProfileStruct",
       {w, Arg::Text("Rec"), record, Arg::Int(4)},
       NilGives::False,
       Profile::File,
       true},
  };
}

}  // namespace windows_ini_cases
