#include "call.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "check.h"
#include "crash_report.h"
#include "host_report.h"
#include "number_words.h"
#include "output.h"
#include "script.h"
#include "text_encodings.h"
#include "zrk_common/text.h"

namespace hosttool {
namespace {

using standin::Arg;
using standin::MethodInfo;
using standin::Type;
using standin::TypeKind;

using zrk_common::EqualsNoCase;
using zrk_common::Hex;

std::string WithArticle(const std::string& word) {
  const bool vowel =
      !word.empty() && std::string_view("AEIOUaeiou").find(word[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + word;
}

std::string TypeText(const Type& type) { return script::TypeName(script::FromStandin(type)); }

// A command-line word as an argument. The host passes nil for empty text, never an empty
// string, so an empty word and the word nil are nil for a string, a memory block or an object.
// A word in double quotes is text as it stands between them: "nil" is those three letters, and
// "42" is text, not a number (so it picks a string overload).
struct ArgumentWord {
  std::string text;
  bool quoted = false;
  bool nil = false;
};

ArgumentWord ReadWord(const std::string& word) {
  ArgumentWord read;
  read.quoted = word.size() >= 2 && word.front() == '"' && word.back() == '"';
  read.text = read.quoted ? word.substr(1, word.size() - 2) : word;
  read.nil = read.text.empty() || (!read.quoted && EqualsNoCase(read.text, "nil"));
  return read;
}

// Turns a command-line word into a value of the type; nothing, with `why` ("is not an
// Integer"), when it cannot be one. `exact`: the word reads as that type itself (a number for a
// number, quoted text or nil for a string), not just as text. Memory blocks made for arguments
// are kept in `blocks` for the call.
std::optional<Arg> Convert(standin::Host& host, const Type& type, const std::string& word,
                           std::vector<standin::MemoryBlock>& blocks, bool& exact,
                           std::string& why) {
  const ArgumentWord read = ReadWord(word);
  exact = true;
  why = "is not " + WithArticle(TypeText(type));
  if (read.quoted && type.kind != TypeKind::String && type.kind != TypeKind::MemoryBlock) {
    why = "is text in quotes, not " + WithArticle(TypeText(type));
    return std::nullopt;
  }
  switch (type.kind) {
    case TypeKind::Integer: {
      NumberWord number;
      if (const std::optional<int32_t> value = ParseIntegerWord(read.text, number)) {
        return Arg::Int(*value);
      }
      if (number.outOfRange) {
        why = "is outside the Integer range (" + IntegerRangeText() + ")";
      }
      return std::nullopt;
    }
    case TypeKind::UInt64: {
      NumberWord number;
      if (const std::optional<uint64_t> value = ParseUInt64Word(read.text, number)) {
        return Arg::U64(*value);
      }
      if (number.outOfRange) {
        why = "is outside the UInt64 range (" + UInt64RangeText() + ")";
      }
      return std::nullopt;
    }
    case TypeKind::Boolean:
      if (EqualsNoCase(read.text, "true") || EqualsNoCase(read.text, "false")) {
        return Arg::Bool(EqualsNoCase(read.text, "true"));
      }
      return std::nullopt;
    case TypeKind::String:
      if (read.nil) {
        return Arg::NilString();
      }
      exact = read.quoted;
      return Arg::Text(read.text);
    case TypeKind::MemoryBlock:
      if (read.nil) {
        return Arg::NilBlock();
      }
      exact = read.quoted;  // a block holding the text's bytes
      blocks.push_back(host.NewMemoryBlock(std::string_view(read.text)));
      return Arg::Block(blocks.back());
    case TypeKind::Object:
      if (read.nil) {
        return Arg::NilObject();
      }
      why = "is not nil, the one " + TypeText(type) + " call can pass";
      return std::nullopt;
    case TypeKind::None:
      break;
  }
  return std::nullopt;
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
      return "a memory block of " + std::to_string(bytes.size()) + " bytes " + Quoted(bytes);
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
  if (!IsTextEncoding(encoding)) {
    return std::nullopt;
  }
  const std::optional<std::wstring> wide = DecodeText(bytes, encoding, true);
  if (!wide) {
    return std::nullopt;
  }
  return EncodeText(*wide, standin::EncodingUTF8);
}

// A string value: its text as read under its tag, in quotes, then the tag; the bytes too when
// they are not plain ASCII (a Latin 1 tag on UTF-8 bytes shows as the program would see it) or
// cannot be read as text at all (a hardware address, say).
std::string StringText(const std::string& bytes, uint32_t encoding) {
  const std::optional<std::string> text = TextUnderTag(bytes, encoding);
  std::string shown = text ? Quoted(*text) : "";
  if (!text) {
    shown = "\"";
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
    constexpr size_t kShown = 64;
    shown +=
        "; bytes " + HexBytes(bytes.substr(0, kShown), ' ') + (bytes.size() > kShown ? " ..." : "");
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
      if (!value.block) {
        return "nil";
      }
      constexpr size_t kShown = 64;
      const std::string bytes = value.block.Bytes();
      return "a memory block of " + std::to_string(bytes.size()) + " bytes" +
             (bytes.empty() ? "" : ": " + HexBytes(bytes.substr(0, kShown), ' ')) +
             (bytes.size() > kShown ? " ..." : "");
    }
    case TypeKind::Object:
      return value.object ? WithArticle(host.ClassOf(value.object.Get())) : "nil";
    case TypeKind::None:
      break;
  }
  return "(no result)";
}

// Each readable property of the instance, one a line.
void PrintProperties(standin::Host& host, const PluginFile& file, standin::HostObject instance,
                     const std::string& indent) {
  const std::string className = host.ClassOf(instance);
  const standin::ClassInfo* info = host.FindClass(className);
  if (info == nullptr) {
    return;
  }
  for (const std::string& property : ReadableProperties(*info)) {
    SetCrashContext(file.argument, "reading " + className + "." + property);
    const standin::Value value = host.GetProperty(instance, property);
    PrintLine(indent + property + " = " +
              (value.ok ? ValueText(host, value) : "(cannot be read: " + value.error + ")"));
  }
  SetCrashContext(file.argument, "in a call into the plugin");
}

std::string Plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string NameList(const std::vector<MethodInfo>& methods) {
  std::string list;
  for (const MethodInfo& method : methods) {
    if (method.parsed) {
      list += (list.empty() ? "" : ", ") + method.declaration.name;
    }
  }
  return list;
}

// What `name` is when it is no method of the class or module: a property, a constant or an
// event of it; "" when it is none of them.
std::string WhatTheNameIs(const std::string& owner, const standin::ClassInfo* classInfo,
                          const standin::ModuleInfo* moduleInfo, const std::string& name) {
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
  const std::vector<standin::ConstantInfo>* constants = classInfo != nullptr ? &classInfo->constants
                                                        : moduleInfo != nullptr
                                                            ? &moduleInfo->constants
                                                            : nullptr;
  for (const standin::ConstantInfo& constant :
       constants != nullptr ? *constants : std::vector<standin::ConstantInfo>{}) {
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
  if (const standin::ClassInfo* info = host.FindClass(name)) {
    return info->name + " is a class: write " + info->name + ".METHOD" +
           (info->methods.empty() ? " (it has no methods)"
                                  : "; its methods: " + NameList(info->methods));
  }
  if (const standin::ModuleInfo* info = host.FindModule(name)) {
    return info->name + " is a module: write " + info->name + ".METHOD" +
           (info->methods.empty() ? " (it has no methods)"
                                  : "; its methods: " + NameList(info->methods));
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

// The method the arguments fit, with the arguments as values; an error line when none fits or
// more than one fits equally well.
struct Overload {
  const MethodInfo* method = nullptr;
  std::vector<Arg> args;
};

std::optional<Overload> PickOverload(standin::Host& host, const std::vector<MethodInfo>& methods,
                                     const standin::ClassInfo* classInfo,
                                     const standin::ModuleInfo* moduleInfo,
                                     const std::string& owner, const std::string& name,
                                     const std::vector<std::string>& arguments,
                                     std::vector<standin::MemoryBlock>& blocks,
                                     std::string& error) {
  std::vector<const MethodInfo*> named;
  for (const MethodInfo& method : methods) {
    if (method.parsed && EqualsNoCase(method.declaration.name, name)) {
      named.push_back(&method);
    }
  }
  if (named.empty()) {
    error = owner.empty() ? WhatTheGlobalNameIs(host, name)
                          : WhatTheNameIs(owner, classInfo, moduleInfo, name);
    if (error.empty()) {
      const std::string list = NameList(methods);
      error = (owner.empty() ? "no global method \"" + name + "\""
                             : "no method \"" + name + "\" in " + owner) +
              (list.empty() ? " (it has none)" : "; its methods: " + list);
    }
    return std::nullopt;
  }
  const std::string shownName =
      (owner.empty() ? "" : owner + ".") + named.front()->declaration.name;
  std::vector<size_t> counts;
  for (const MethodInfo* method : named) {
    counts.push_back(method->declaration.parameters.size());
  }
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  if (std::find(counts.begin(), counts.end(), arguments.size()) == counts.end()) {
    std::string countText;
    for (size_t count : counts) {
      countText += (countText.empty() ? "" : " or ") + std::to_string(count);
    }
    error = shownName + " takes " + countText + " argument" + (countText == "1" ? "" : "s") +
            ", not " + std::to_string(arguments.size());
    for (const MethodInfo* method : named) {
      error += (method == named.front() ? ": " : "; ") + method->declarationText;
    }
    return std::nullopt;
  }
  std::optional<Overload> best;
  int bestScore = -1;
  bool tie = false;
  std::string declarations;
  std::string misfits;  // per overload of the right count, the first argument that does not fit
  for (const MethodInfo* method : named) {
    declarations += (declarations.empty() ? "" : "; ") + method->declarationText;
    const std::vector<standin::Parameter>& parameters = method->declaration.parameters;
    if (parameters.size() != arguments.size()) {
      continue;
    }
    Overload candidate{method, {}};
    int score = 0;
    for (size_t i = 0; i < arguments.size(); ++i) {
      bool exact = false;
      std::string why;
      std::optional<Arg> arg = Convert(host, parameters[i].type, arguments[i], blocks, exact, why);
      if (!arg) {
        misfits += (misfits.empty() ? "" : "; ") + std::string("argument ") +
                   std::to_string(i + 1) + " (" + parameters[i].name + ") " + Quoted(arguments[i]) +
                   " " + why + " (" + method->declarationText + ")";
        candidate.method = nullptr;
        break;
      }
      score += exact ? 1 : 0;
      candidate.args.push_back(*arg);
    }
    if (candidate.method == nullptr) {
      continue;
    }
    if (score > bestScore) {
      best = std::move(candidate);
      bestScore = score;
      tie = false;
    } else if (score == bestScore) {
      tie = true;
    }
  }
  if (!best) {
    error = (named.size() == 1 ? "" : "no overload of " + shownName + " fits: ") + misfits;
    return std::nullopt;
  }
  if (tie) {
    error = "the arguments fit more than one overload of " + shownName + ": " + declarations +
            " (quote text to pass it as a string: '\"1\"')";
    return std::nullopt;
  }
  return best;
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
    std::string list;
    for (const standin::Registration& registration : host.Registrations()) {
      if (registration.kind != standin::Registration::Kind::GlobalMethod) {
        list += (list.empty() ? "" : ", ") + registration.name;
      }
    }
    return refuse("no class or module \"" + owner + "\"" +
                  (list.empty() ? "" : "; it registers " + list));
  }
  const std::vector<MethodInfo>& methods = classInfo != nullptr    ? classInfo->methods
                                           : moduleInfo != nullptr ? moduleInfo->methods
                                                                   : host.GlobalMethods();
  const std::string ownerName = classInfo != nullptr    ? classInfo->name
                                : moduleInfo != nullptr ? moduleInfo->name
                                                        : std::string();
  std::vector<standin::MemoryBlock> blocks;
  std::string error;
  std::optional<Overload> overload = PickOverload(host, methods, classInfo, moduleInfo, ownerName,
                                                  name, request.arguments, blocks, error);
  if (!overload) {
    return refuse(error);
  }
  if (classInfo == nullptr && !request.assignments.empty()) {
    return refuse("--set needs a class method; " + request.target + " has no instance");
  }

  standin::Object instance;
  if (classInfo != nullptr) {
    SetCrashContext(file.argument, "in the constructor of " + classInfo->name);
    instance = host.New(classInfo->name);
    SetCrashContext(file.argument, "in a call into the plugin");
    if (!instance) {
      return refuse("the host could not create a " + classInfo->name + " (" + host.LastError() +
                    ")");
    }
    for (const auto& [property, text] : request.assignments) {
      const standin::PropertyInfo* row = nullptr;
      for (const standin::PropertyInfo& candidate : classInfo->properties) {
        if (EqualsNoCase(candidate.name, property)) {
          row = &candidate;
        }
      }
      if (row == nullptr) {
        return refuse("--set " + property + ": class " + classInfo->name + " has no such property");
      }
      bool exact = false;
      std::string why;
      const std::optional<Arg> value = Convert(host, row->type, text, blocks, exact, why);
      if (!value) {
        return refuse("--set " + property + ": " + Quoted(text) + " " + why);
      }
      SetCrashContext(file.argument, "assigning " + classInfo->name + "." + row->name);
      if (!host.SetProperty(instance, row->name, *value)) {
        return refuse("--set " + property + ": " + host.LastError());
      }
    }
  }

  const std::string shown =
      (ownerName.empty() ? "" : ownerName + ".") + overload->method->declaration.name;
  std::string argumentList;
  for (const Arg& arg : overload->args) {
    argumentList += (argumentList.empty() ? "" : ", ") + ArgumentText(host, arg);
  }
  SetCrashContext(file.argument, "in " + shown);
  // The overload chosen above, called as it is.
  standin::Value result = classInfo != nullptr
                              ? host.Invoke(instance, *overload->method, overload->args)
                              : host.Invoke(*overload->method, overload->args);
  SetCrashContext(file.argument, "in a call into the plugin");
  std::vector<std::string> problems;
  if (!result.ok) {
    problems.push_back("the host did not make the call: " + result.error);
  } else {
    PrintLine(overload->method->declarationText);
    PrintLine(shown + "(" + argumentList + ") -> " + ValueText(host, result));
    if (result.type.kind == TypeKind::Object && result.object) {
      PrintLine("the " + host.ClassOf(result.object.Get()) + " it gave:");
      PrintProperties(host, file, result.object.Get(), "  ");
    }
    if (instance) {
      PrintLine(classInfo->name + " after the call:");
      PrintProperties(host, file, instance.Get(), "  ");
    }
  }
  result = standin::Value{};
  blocks.clear();
  if (instance) {
    SetCrashContext(file.argument, "in the destructor of " + classInfo->name);
    instance.Reset();
    SetCrashContext(file.argument, "in a call into the plugin");
  }
  for (std::string& problem : HostProblems(host, "after the call")) {
    problems.push_back(std::move(problem));
  }
  for (const std::string& problem : problems) {
    PrintLine(file.fileName + ": " + problem);
  }
  if (problems.empty()) {
    PrintLine("call " + file.fileName + " " + shown + ": ok");
    return kExitOk;
  }
  PrintLine("call " + file.fileName + " " + shown + ": " +
            Plural(problems.size(), "problem", "problems"));
  return kExitProblems;
}

}  // namespace hosttool
