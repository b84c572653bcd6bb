#include "call.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "check.h"
#include "crash_report.h"
#include "demo.h"
#include "output.h"

namespace hosttool {
namespace {

using standin::Arg;
using standin::MethodInfo;
using standin::Type;
using standin::TypeKind;

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Decimal, or hexadecimal after "&h" or "0x", with an optional minus sign.
std::optional<uint64_t> ParseNumber(std::string_view text, bool& negative) {
  negative = !text.empty() && text.front() == '-';
  if (negative) {
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (text.size() > 2 && (SameName(text.substr(0, 2), "&h") || SameName(text.substr(0, 2), "0x"))) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : text) {
    const int digit = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : (base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                                 ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                 : -1);
    if (digit < 0 || value > (UINT64_MAX - static_cast<unsigned>(digit)) / base) {
      return std::nullopt;
    }
    value = value * base + static_cast<unsigned>(digit);
  }
  return value;
}

std::optional<int32_t> ParseInteger(std::string_view text) {
  bool negative = false;
  const std::optional<uint64_t> value = ParseNumber(text, negative);
  if (!value) {
    return std::nullopt;
  }
  if (negative) {
    if (*value > uint64_t{1} << 31) {
      return std::nullopt;
    }
    return static_cast<int32_t>(-static_cast<int64_t>(*value));
  }
  if (*value > UINT32_MAX) {
    return std::nullopt;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(*value));  // &hFFFFFFFF is -1
}

std::string WithArticle(const std::string& word) {
  const bool vowel =
      !word.empty() && std::string_view("AEIOUaeiou").find(word[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + word;
}

std::string TypeText(const Type& type) {
  switch (type.kind) {
    case TypeKind::Integer:
      return "Integer";
    case TypeKind::Boolean:
      return "Boolean";
    case TypeKind::UInt64:
      return "UInt64";
    case TypeKind::String:
      return "String";
    case TypeKind::MemoryBlock:
      return "MemoryBlock";
    case TypeKind::Object:
      return type.className;
    case TypeKind::None:
      break;
  }
  return "(no type)";
}

// Turns command-line text into a value of the type; nothing when it cannot be one. `exact`: the
// text reads as that type itself (a number for a number), not just as text. Memory blocks made
// for arguments are kept in `blocks` for the call.
std::optional<Arg> Convert(standin::Host& host, const Type& type, const std::string& text,
                           std::vector<standin::MemoryBlock>& blocks, bool& exact) {
  exact = true;
  switch (type.kind) {
    case TypeKind::Integer:
      if (const std::optional<int32_t> value = ParseInteger(text)) {
        return Arg::Int(*value);
      }
      return std::nullopt;
    case TypeKind::UInt64: {
      bool negative = false;
      const std::optional<uint64_t> value = ParseNumber(text, negative);
      return value && !negative ? std::optional<Arg>(Arg::U64(*value)) : std::nullopt;
    }
    case TypeKind::Boolean:
      if (SameName(text, "true") || SameName(text, "false")) {
        return Arg::Bool(SameName(text, "true"));
      }
      return std::nullopt;
    case TypeKind::String:
      exact = false;
      return Arg::Text(text);
    case TypeKind::MemoryBlock:
      if (SameName(text, "nil")) {
        return Arg::NilBlock();
      }
      exact = false;  // a block holding the text's bytes
      blocks.push_back(host.NewMemoryBlock(std::string_view(text)));
      return Arg::Block(blocks.back());
    case TypeKind::Object:
      if (SameName(text, "nil")) {
        return Arg::NilObject();
      }
      return std::nullopt;
    case TypeKind::None:
      break;
  }
  return std::nullopt;
}

// Quoted text when the bytes are UTF-8; otherwise (a hardware address, say) quoted with every
// byte above 0x7F escaped too, so the line stays readable.
std::string TextOrBytes(const std::string& bytes) {
  const bool utf8 =
      bytes.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                           static_cast<int>(bytes.size()), nullptr, 0) > 0;
  if (utf8) {
    return Quoted(bytes);
  }
  std::string text = "\"";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    } else {
      text.push_back(c);
    }
  }
  return text + "\" (bytes " + HexBytes(bytes, ' ') + ")";
}

std::string IntegerText(int32_t value) {
  return value >= 0 && value <= 9
             ? std::to_string(value)
             : std::to_string(value) + " (" + Hex32(static_cast<uint32_t>(value)) + ")";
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
      return TextOrBytes(value.string.Bytes());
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

// The method the arguments fit, with the arguments as values; an error line when none fits or
// more than one fits equally well.
struct Overload {
  const MethodInfo* method = nullptr;
  std::vector<Arg> args;
};

std::optional<Overload> PickOverload(standin::Host& host, const std::vector<MethodInfo>& methods,
                                     const std::string& owner, const std::string& name,
                                     const std::vector<std::string>& arguments,
                                     std::vector<standin::MemoryBlock>& blocks,
                                     std::string& error) {
  std::vector<const MethodInfo*> named;
  for (const MethodInfo& method : methods) {
    if (method.parsed && SameName(method.declaration.name, name)) {
      named.push_back(&method);
    }
  }
  if (named.empty()) {
    std::string list;
    for (const MethodInfo& method : methods) {
      if (method.parsed) {
        list += (list.empty() ? "" : ", ") + method.declaration.name;
      }
    }
    error = "no method \"" + name + "\" in " + owner +
            (list.empty() ? " (it has none)" : "; its methods: " + list);
    return std::nullopt;
  }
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
    error = owner + "." + named.front()->declaration.name + " takes " + countText + " argument" +
            (countText == "1" ? "" : "s") + ", not " + std::to_string(arguments.size());
    for (const MethodInfo* method : named) {
      error += (method == named.front() ? ": " : "; ") + method->declarationText;
    }
    return std::nullopt;
  }
  std::optional<Overload> best;
  int bestScore = -1;
  bool tie = false;
  std::string declarations;
  std::string conversionError;
  for (const MethodInfo* method : named) {
    declarations += (declarations.empty() ? "" : "; ") + method->declarationText;
    const std::vector<standin::Parameter>& parameters = method->declaration.parameters;
    if (parameters.size() != arguments.size()) {
      continue;
    }
    Overload candidate{method, {}};
    int score = 0;
    for (size_t i = 0; i < arguments.size() && conversionError.empty(); ++i) {
      bool exact = false;
      std::optional<Arg> arg = Convert(host, parameters[i].type, arguments[i], blocks, exact);
      if (!arg) {
        if (named.size() == 1) {
          conversionError = "argument " + std::to_string(i + 1) + " \"" + arguments[i] +
                            "\" is not " + WithArticle(TypeText(parameters[i].type)) + " (" +
                            method->declarationText + ")";
        }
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
  if (!conversionError.empty()) {
    error = conversionError;
    return std::nullopt;
  }
  if (!best) {
    error = "no overload of " + owner + "." + name + " takes " +
            Plural(arguments.size(), "argument", "arguments") + " of those types: " + declarations;
    return std::nullopt;
  }
  if (tie) {
    error =
        "the arguments fit more than one overload of " + owner + "." + name + ": " + declarations;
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
  if (classInfo == nullptr && !request.assignments.empty()) {
    return refuse("--set needs a class method; " + request.target + " has no instance");
  }
  const std::vector<MethodInfo>& methods = classInfo != nullptr    ? classInfo->methods
                                           : moduleInfo != nullptr ? moduleInfo->methods
                                                                   : host.GlobalMethods();
  std::vector<standin::MemoryBlock> blocks;
  std::string error;
  std::optional<Overload> overload = PickOverload(host, methods,
                                                  classInfo != nullptr    ? classInfo->name
                                                  : moduleInfo != nullptr ? moduleInfo->name
                                                                          : std::string("global"),
                                                  name, request.arguments, blocks, error);
  if (!overload) {
    return refuse(error);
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
        if (SameName(candidate.name, property)) {
          row = &candidate;
        }
      }
      if (row == nullptr) {
        return refuse("--set " + property + ": class " + classInfo->name + " has no such property");
      }
      bool exact = false;
      const std::optional<Arg> value = Convert(host, row->type, text, blocks, exact);
      if (!value) {
        return refuse("--set " + property + ": \"" + text + "\" is not " +
                      WithArticle(TypeText(row->type)));
      }
      SetCrashContext(file.argument, "assigning " + classInfo->name + "." + row->name);
      if (!host.SetProperty(instance, row->name, *value)) {
        return refuse("--set " + property + ": " + host.LastError());
      }
    }
  }

  const std::string shown =
      (owner.empty() ? "" : (classInfo != nullptr ? classInfo->name : moduleInfo->name) + ".") +
      overload->method->declaration.name;
  std::string argumentList;
  for (const std::string& argument : request.arguments) {
    argumentList += (argumentList.empty() ? "" : ", ") + argument;
  }
  SetCrashContext(file.argument, "in " + shown);
  standin::Value result =
      classInfo != nullptr ? host.Call(instance, overload->method->declaration.name, overload->args)
      : moduleInfo != nullptr
          ? host.CallModule(moduleInfo->name, overload->method->declaration.name, overload->args)
          : host.CallGlobal(overload->method->declaration.name, overload->args);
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
