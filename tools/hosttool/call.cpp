// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "child_process.h"
#include "commands.h"
#include "host_report.h"
#include "output.h"
#include "script.h"
#include "text_encodings.h"
#include "zrk_common/text.h"

namespace hosttool {
namespace {

using script::Expr;
using script::Stmt;
using standin::Arg;
using standin::MethodInfo;
using standin::TypeKind;

using zrk_common::EqualsNoCase;
using zrk_common::Hex;

// The first 64 bytes in hex, " ..." after them when there are more.
std::string HexPreview(const std::string& bytes) {
  constexpr size_t kShown = 64;
  std::string text;
  for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X",
                  static_cast<unsigned char>(bytes[i]));
    text += pair;
  }
  return text + (bytes.size() > kShown ? " ..." : "");
}

std::string BlockText(const std::string& bytes, const std::string& shown) {
  return "a memory block of " + std::to_string(bytes.size()) + " bytes" + shown;
}
// An argument as the plugin gets it: text quoted, nil as nil, numbers in decimal.
std::string ArgumentText(standin::Host& host, const Arg& arg) {
  switch (arg.kind) {
    case TypeKind::Integer:
      return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(arg.word)));
    case TypeKind::Boolean:
      return arg.word != 0 ? "true" : "false";
    case TypeKind::UInt64:
      return std::to_string(arg.word);
    case TypeKind::String:
      return arg.buildText ? Quoted(arg.text) : "nil";
    case TypeKind::MemoryBlock: {
      if (arg.word == 0) {
        return "nil";
      }
      const std::string bytes = host.BlockBytes(
          reinterpret_cast<standin::HostMemoryBlock>(static_cast<uintptr_t>(arg.word)));
      return BlockText(bytes, " " + Quoted(bytes));
    }
    case TypeKind::Object:
      return "nil";
    case TypeKind::None:
      break;
  }
  return "?";
}

// The string's text as a program reads it under its tag, in UTF-8; nothing when the tag is no
// text encoding the tool can read (raw bytes, untagged) or the bytes do not fit it.
std::optional<std::string> TextUnderTag(const std::string& bytes, uint32_t encoding) {
  const std::optional<std::wstring> wide =
      IsTextEncoding(encoding) ? DecodeText(bytes, encoding, true) : std::nullopt;
  return wide ? std::optional(EncodeText(*wide, standin::EncodingUTF8)) : std::nullopt;
}

// A string value: its text as read under its tag, in quotes, then the tag; the bytes too when
// they are not plain ASCII (a Latin 1 tag on UTF-8 bytes shows as the program would see it) or
// cannot be read as text at all (a hardware address, say).
std::string StringText(const std::string& bytes, uint32_t encoding) {
  const std::optional<std::string> text = TextUnderTag(bytes, encoding);
  std::string shown = text ? Quoted(*text) : "\"";
  if (!text) {
    for (char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
      } else {
        shown.push_back(c);
      }
    }
    shown += "\"";
  }
  shown += " (" + EncodingName(encoding);
  if (!text || std::any_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; })) {
    shown += "; bytes " + HexPreview(bytes);
  }
  return shown + ")";
}

std::string IntegerText(int32_t value) {
  return value >= 0 && value <= 9
             ? std::to_string(value)
             : std::to_string(value) + " (" + Hex(static_cast<uint32_t>(value)) + ")";
}

std::string ValueText(standin::Host& host, const standin::Value& value) {
  switch (value.type.kind) {
    case TypeKind::Integer:
      return IntegerText(value.integer);
    case TypeKind::Boolean:
      return value.boolean ? "true" : "false";
    case TypeKind::UInt64:
      return std::to_string(value.uint64);
    case TypeKind::String:
      return value.string ? StringText(value.string.Bytes(), value.string.Encoding()) : "nil";
    case TypeKind::MemoryBlock: {
      const std::string bytes = value.block ? value.block.Bytes() : "";
      return value.block ? BlockText(bytes, bytes.empty() ? "" : ": " + HexPreview(bytes)) : "nil";
    }
    case TypeKind::Object:
      return value.object ? script::WithArticle(host.ClassOf(value.object.Get())) : "nil";
    case TypeKind::None:
      break;
  }
  return "(no result)";
}

// Each readable property of the instance, one an indented line.
void PrintProperties(standin::Host& host, const PluginFile& file, standin::HostObject instance) {
  const std::string className = host.ClassOf(instance);
  const standin::ClassInfo* info = host.FindClass(className);
  if (info == nullptr) {
    return;
  }
  for (const std::string& property : ReadableProperties(*info)) {
    SetCrashContext(file.argument, "reading " + className + "." + property);
    const standin::Value value = host.GetProperty(instance, property);
    PrintLine("  " + property + " = " +
              (value.ok ? ValueText(host, value) : "(cannot be read: " + value.error + ")"));
  }
  SetCrashContext(file.argument, "in a call into the plugin");
}

std::string NameList(const std::vector<MethodInfo>& methods) {
  return JoinEach(methods, [](const MethodInfo& method) {
    return method.parsed ? method.declaration.name : "";
  });
}

// What `name` is when it is no method of the class (`classInfo`) or module: a property, a
// constant or an event of it; "" when it is none of them.
std::string WhatTheNameIs(const std::string& owner, const standin::ClassInfo* classInfo,
                          const std::vector<standin::ConstantInfo>& constants,
                          const std::string& name) {
  if (classInfo != nullptr) {
    for (const standin::PropertyInfo& property : classInfo->properties) {
      if (EqualsNoCase(property.name, name)) {
        return property.name + " is a property of " + owner + " (" + property.typeName +
               "), not a method: call prints every property after the call" +
               (property.setter == 0xFFFFFFFFu
                    ? ", and --set " + property.name + "=VALUE assigns it before"
                    : "");
      }
    }
    for (const standin::EventInfo& event : classInfo->events) {
      if (event.parsed && EqualsNoCase(event.declaration.name, name)) {
        return event.declaration.name + " is an event of " + owner + " (" + event.declarationText +
               "), not a method: the plugin raises it, a program handles it";
      }
    }
  }
  for (const standin::ConstantInfo& constant : constants) {
    if (constant.parsed && EqualsNoCase(constant.name, name)) {
      return constant.name + " is a constant of " + owner + " (" + constant.declarationText +
             "), not a method";
    }
  }
  return "";
}

// A global name that is no global method: a class or module (CLASS.METHOD was meant), or a
// method of one of them; "" when it is none of them.
std::string WhatTheGlobalNameIs(const standin::Host& host, const std::string& name) {
  const auto owner = [](const auto& info, const char* kind) {
    return info.name + " is a " + kind + ": write " + info.name + ".METHOD" +
           (info.methods.empty() ? " (it has no methods)"
                                 : "; its methods: " + NameList(info.methods));
  };
  if (const standin::ClassInfo* info = host.FindClass(name)) {
    return owner(*info, "class");
  }
  if (const standin::ModuleInfo* info = host.FindModule(name)) {
    return owner(*info, "module");
  }
  std::string owners;
  const auto look = [&](const std::string& owner, const std::vector<MethodInfo>& methods) {
    for (const MethodInfo& method : methods) {
      if (method.parsed && EqualsNoCase(method.declaration.name, name)) {
        owners += (owners.empty() ? "" : " or ") + owner + "." + method.declaration.name;
        return;
      }
    }
  };
  for (const standin::ClassInfo& info : host.Classes()) {
    look(info.name, info.methods);
  }
  for (const standin::ModuleInfo& info : host.Modules()) {
    look(info.name, info.methods);
  }
  return owners.empty() ? "" : "no global method \"" + name + "\": write " + owners;
}

// The request as a program: the instance (for a class's method) on line 1, a line per --set, and
// the call last, its arguments words the check reads as the types of the overload it chooses.
constexpr char kInstance[] = "instance";

std::unique_ptr<Expr> Node(Expr::Op op, const std::string& text, int line) {
  auto node = std::make_unique<Expr>();
  node->op = op;
  node->text = text;
  node->pos = {line, 1};
  return node;
}

std::unique_ptr<Expr> MemberOf(std::unique_ptr<Expr> object, const std::string& member, int line) {
  auto node = Node(Expr::Op::Member, member, line);
  node->args.push_back(std::move(object));
  return node;
}

std::unique_ptr<Stmt> Statement(Stmt::Op op, int line) {
  auto statement = std::make_unique<Stmt>();
  statement->op = op;
  statement->pos = {line, 1};
  return statement;
}

void BuildProgram(script::Program& program, const std::string& className, const std::string& owner,
                  const std::string& name, const CallRequest& request) {
  program.main.name = "(main)";
  script::Block& body = program.main.body;
  int line = 1;
  if (!className.empty()) {
    auto dim = Statement(Stmt::Op::Dim, line);
    dim->names = {kInstance};
    dim->namePositions = {{line, 1}};
    dim->typeName = className;
    dim->typePos = {line, 1};
    dim->isNew = true;
    dim->exprs.push_back(Node(Expr::Op::New, className, line));
    body.push_back(std::move(dim));
    for (const auto& [property, value] : request.assignments) {
      auto set = Statement(Stmt::Op::Assign, ++line);
      set->exprs.push_back(MemberOf(Node(Expr::Op::Name, kInstance, line), property, line));
      set->exprs.push_back(Node(Expr::Op::Word, value, line));
      body.push_back(std::move(set));
    }
  }
  ++line;
  auto call = Node(Expr::Op::Call, "", line);
  call->parens = true;
  call->args.push_back(!className.empty()
                           ? MemberOf(Node(Expr::Op::Name, kInstance, line), name, line)
                       : !owner.empty() ? MemberOf(Node(Expr::Op::Name, owner, line), name, line)
                                        : Node(Expr::Op::Name, name, line));
  for (const std::string& word : request.arguments) {
    call->args.push_back(Node(Expr::Op::Word, word, line));
  }
  auto statement = Statement(Stmt::Op::Call, line);
  statement->text = "call";  // a function's result is printed, not used
  statement->exprs.push_back(std::move(call));
  body.push_back(std::move(statement));
}

// What the engine is doing ("in CPUIDZRK.CPUID on line 3") as call says it: without the line
// of a program the user never wrote.
std::string CallActivity(std::string activity, const std::string& afterCall) {
  if (activity == "running the snippet") {
    return afterCall;
  }
  activity = activity.substr(0, activity.rfind(" on line "));
  if (activity.rfind("in assigning ", 0) == 0) {
    activity.erase(0, 3);
  }
  return activity;
}

}  // namespace

int RunCall(standin::Host& host, const PluginFile& file, const CallRequest& request) {
  const auto refuse = [&](const std::string& why) {
    PrintError(file.argument + ": " + why);
    return kExitBadInput;
  };
  const size_t dot = request.target.find('.');
  const std::string owner = dot == std::string::npos ? "" : request.target.substr(0, dot);
  const std::string name =
      dot == std::string::npos ? request.target : request.target.substr(dot + 1);
  const standin::ClassInfo* classInfo = owner.empty() ? nullptr : host.FindClass(owner);
  const standin::ModuleInfo* moduleInfo = owner.empty() ? nullptr : host.FindModule(owner);
  if (!owner.empty() && classInfo == nullptr && moduleInfo == nullptr) {
    const std::string list =
        JoinEach(host.Registrations(), [](const standin::Registration& registration) {
          return registration.kind != standin::Registration::Kind::GlobalMethod ? registration.name
                                                                                : "";
        });
    return refuse("no class or module \"" + owner + "\"" +
                  (list.empty() ? "" : "; it registers " + list));
  }
  const std::vector<MethodInfo>& methods = classInfo != nullptr    ? classInfo->methods
                                           : moduleInfo != nullptr ? moduleInfo->methods
                                                                   : host.GlobalMethods();
  const std::string ownerName = classInfo != nullptr    ? classInfo->name
                                : moduleInfo != nullptr ? moduleInfo->name
                                                        : std::string();
  // A name that is no method: what it is instead.
  if (std::none_of(methods.begin(), methods.end(), [&](const MethodInfo& method) {
        return method.parsed && EqualsNoCase(method.declaration.name, name);
      })) {
    std::string error =
        ownerName.empty()
            ? WhatTheGlobalNameIs(host, name)
            : WhatTheNameIs(ownerName, classInfo,
                            classInfo != nullptr ? classInfo->constants : moduleInfo->constants,
                            name);
    if (error.empty()) {
      const std::string list = NameList(methods);
      error = (ownerName.empty() ? "no global method \"" + name + "\""
                                 : "no method \"" + name + "\" in " + ownerName) +
              (list.empty() ? " (it has none)" : "; its methods: " + list);
    }
    return refuse(error);
  }

  script::Program program;
  program.file = file.argument;
  BuildProgram(program, classInfo != nullptr ? classInfo->name : "", ownerName, name, request);
  const int callLine = static_cast<int>(program.main.body.size());
  std::vector<script::Diagnostic> errors;
  script::Check(host, program, errors);
  // The overload first, then each assignment in its order.
  const auto errorAt = [&](int line) {
    return std::find_if(errors.begin(), errors.end(),
                        [&](const script::Diagnostic& error) { return error.pos.line == line; });
  };
  if (const auto error = errorAt(callLine); error != errors.end()) {
    return refuse(error->message);
  }
  if (classInfo == nullptr && !request.assignments.empty()) {
    return refuse("--set needs a class method; " + request.target + " has no instance");
  }
  for (size_t i = 0; i < request.assignments.size(); ++i) {
    const std::string& property = request.assignments[i].first;
    if (std::none_of(
            classInfo->properties.begin(), classInfo->properties.end(),
            [&](const standin::PropertyInfo& row) { return EqualsNoCase(row.name, property); })) {
      return refuse("--set " + property + ": class " + classInfo->name + " has no such property");
    }
    if (const auto error = errorAt(static_cast<int>(i) + 2); error != errors.end()) {
      return refuse("--set " + property + ": " + error->message);
    }
  }
  if (!errors.empty()) {
    return refuse(errors.front().message);
  }

  const Expr& callNode = *program.main.body.back()->exprs.front();
  const std::string shown =
      (ownerName.empty() ? "" : ownerName + ".") + callNode.method->declaration.name;
  std::string afterCall = "in a call into the plugin";
  bool called = false;
  std::vector<std::string> problems;
  script::RunHooks hooks;
  hooks.context = [&](const std::string& activity) {
    SetCrashContext(file.argument, CallActivity(activity, afterCall));
  };
  // What the plugin got and gave, printed while the result and the instance are alive.
  hooks.called = [&](const MethodInfo& method, standin::HostObject instance,
                     const std::vector<Arg>& args, const standin::Value& result) {
    called = true;
    if (classInfo != nullptr) {
      afterCall = "in the destructor of " + classInfo->name;  // what the run releases next
    }
    if (!result.ok) {
      problems.push_back("the host did not make the call: " + result.error);
      return;
    }
    const std::string argumentList =
        JoinEach(args, [&](const Arg& arg) { return ArgumentText(host, arg); });
    SetCrashContext(file.argument, "in a call into the plugin");
    PrintLine(method.declarationText);
    PrintLine(shown + "(" + argumentList + ") -> " + ValueText(host, result));
    if (result.type.kind == TypeKind::Object && result.object) {
      PrintLine("the " + host.ClassOf(result.object.Get()) + " it gave:");
      PrintProperties(host, file, result.object.Get());
    }
    if (instance != nullptr) {
      PrintLine(classInfo->name + " after the call:");
      PrintProperties(host, file, instance);
    }
  };
  const script::RunResult run = script::Run(host, program, hooks);
  SetCrashContext(file.argument, "in a call into the plugin");
  if (!run.completed && !called) {
    // The instance could not be made or a property not assigned.
    const int line = run.error.pos.line;
    return refuse((line >= 2 && line < callLine
                       ? "--set " + request.assignments[static_cast<size_t>(line) - 2].first + ": "
                       : "") +
                  run.error.message);
  }
  // After the call, a fault the host recorded is among its problems below.
  for (std::string& problem : HostProblems(host, "after the call")) {
    problems.push_back(std::move(problem));
  }
  return PrintVerdict("call " + file.fileName + " " + shown, file.fileName, problems);
}

}  // namespace hosttool
