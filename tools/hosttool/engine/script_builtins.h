// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The library: what the runner knows of the host's own language beyond the plugins, as one table
// of built-in functions and one of members of the host's objects (a window as Self, controls,
// SpecialFolder, FolderItem, System, Encodings, MemoryBlock, arrays). Each row is its name, its
// signature and the function that does it: the check resolves a call to its row, the evaluator
// calls that row's function. A row cannot be written without its function (the constructors
// refuse it at compile time), and a name without a row is no built-in.
//
// Signatures are written in a small code: one letter per parameter (s String, i Integer, n any
// number, b Boolean, e TextEncoding, a String array, x any value (a Variant), t the array's
// element type), "?" after a letter marks it optional, "+" repeats the last one; results v
// (none), s, i, d (Double), b, u (UInt64), a (String array), w (the wider integer type of the
// arguments), t (the element type), f (FolderItem), e, x (Variant), X (Variant array).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "script.h"
#include "script_values.h"

namespace hosttool::script {

// The host's own objects of one run: the window the code runs in and its controls.
struct Stage {
  void* window = nullptr;  // a real, hidden window, made when its handle is first asked for
  int32_t width = 640;
  int32_t height = 480;
  std::string title = "Window1";
  std::map<std::string, std::string> controlText;  // by lower-case control name
  std::map<std::string, int32_t> listCount;
  Stage() = default;
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;
  ~Stage();
};

// What a built-in may ask of the run it is part of.
class Runtime {
 public:
  // A line of output (Print, MsgBox, System.DebugLog, the stand-ins' lines), without its end.
  virtual void Emit(const std::string& line) = 0;
  // Stops the run with a runtime error at `pos`; gives the value to return then.
  virtual Val Fail(Pos pos, std::string message) = 0;
  virtual Stage& GetStage() = 0;

 protected:
  ~Runtime() = default;
};

// One call of a row: the node (its position, its checked type), the receiver of a member (Nil
// for a function) and the evaluated arguments.
struct BuiltinCall {
  Runtime& run;
  const Expr& node;
  const Val& receiver;
  const std::vector<Val>& args;
};
using BuiltinFunction = Val (*)(const BuiltinCall& call);
using MemberSetter = void (*)(const BuiltinCall& call, const Val& value);

namespace detail {
// Not constexpr: reached while a table is built, it stops the build.
void RowWithoutFunction();
}  // namespace detail

// A row's function: a row without one, or with a null one, is refused while its table is built.
struct RowFunction {
  BuiltinFunction function;

  template <typename Function>
  consteval RowFunction(Function given) : function(given) {
    if (function == nullptr) {
      detail::RowWithoutFunction();
    }
  }
  Val operator()(const BuiltinCall& call) const { return function(call); }
};

struct BuiltinInfo {
  const char* name;
  const char* parameters;
  char result;
  RowFunction function;
  bool isLiteral = false;  // a value such as EndOfLine, written without arguments
};

struct HostObjectInfo {
  const char* name;       // in lower case: system, specialfolder, encodings, label, ...
  const char* typeName;   // its stand-in type
  bool numbered = false;  // a control: its name and a number (Label1, ListBox2, ...)
};

struct MemberInfo {
  const char* type;  // the stand-in type, "MemoryBlock" or "Array"
  const char* name;
  const char* parameters;
  char result;
  RowFunction get;
  // May stand left of "=" (with its parameters as an index); null: read-only.
  MemberSetter set = nullptr;
};

const BuiltinInfo* FindBuiltin(const std::string& name);
const HostObjectInfo* FindHostObject(const std::string& name);
const MemberInfo* FindMember(const std::string& type, const std::string& name);
// The host's object a bare name stands for (System, SpecialFolder, Encodings, Label1, ...).
Val HostObjectValue(const std::string& name);
// Self outside a class: the window.
Val WindowValue();

// What a Variant argument of the code's `index`th parameter is converted to (Void: it stays a
// Variant, for a parameter that takes any value).
Type ParameterType(const char* code, size_t index, const Type& element);
// The row of `info`'s name (rows of one name stand together: its overloads) that the arguments
// fit, or nullptr with the error.
const BuiltinInfo* CheckBuiltin(const BuiltinInfo& info, const std::vector<Type>& args,
                                Type& result, std::string& error);
// `element`: an array's element type. `assign`: the member stands left of "=".
bool CheckMember(const MemberInfo& info, const std::vector<Type>& args, const Type& element,
                 bool assign, Type& result, std::string& error);

}  // namespace hosttool::script
