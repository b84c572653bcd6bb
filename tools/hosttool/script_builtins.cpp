// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_builtins.h"

#include <cctype>

namespace hosttool::script {
namespace {

// Tells the checker which built-in functions, host objects and members a snippet may use, what
// arguments they take and what type they give. Two constant tables hold the signatures in a
// one-letter code. FindBuiltin, FindHostObject and FindMember look a name up without regard to
// case and return a pointer to static data, or nullptr. The caller then passes the entry and the
// argument types to CheckBuiltin or CheckMember, which run CheckSignature and, when it passes, let
// ResultType turn the result letter into a type.
std::string Lower(std::string text) {
  for (char& c : text) {
    // tolower takes only values of an unsigned char (or EOF). A plain char can be negative for
    // bytes from 0x80 up, as in UTF-8 text, so it is converted first.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// The search stops at the first match, so a second entry whose name differs only in case would
// never be found. "sii?" for Mid means a String, a number and an optional number: two or three
// arguments. The fourth value makes the checker bind EndOfLine as a literal rather than as a call.
constexpr BuiltinInfo kBuiltins[] = {
    {"Str", "n", 's'},
    {"CStr", "x", 's'},
    {"Val", "s", 'd'},
    {"CDbl", "s", 'd'},
    {"Hex", "n", 's'},
    {"Oct", "n", 's'},
    {"Chr", "i", 's'},
    {"ChrB", "i", 's'},
    {"Asc", "s", 'i'},
    {"AscB", "s", 'i'},
    {"Len", "s", 'i'},
    {"LenB", "s", 'i'},
    {"Mid", "sii?", 's'},
    {"MidB", "sii?", 's'},
    {"Left", "si", 's'},
    {"LeftB", "si", 's'},
    {"Right", "si", 's'},
    {"RightB", "si", 's'},
    {"Trim", "s", 's'},
    {"LTrim", "s", 's'},
    {"RTrim", "s", 's'},
    {"Uppercase", "s", 's'},
    {"Lowercase", "s", 's'},
    {"InStr", "ss", 'i'},
    {"Replace", "sss", 's'},
    {"ReplaceAll", "sss", 's'},
    {"Split", "ss?", 'a'},
    {"Join", "as?", 's'},
    {"UBound", "x", 'i'},
    {"BitwiseAnd", "nn", 'w'},
    {"BitwiseOr", "nn", 'w'},
    {"BitwiseXor", "nn", 'w'},
    {"Abs", "n", 'd'},
    {"Max", "nn", 'd'},
    {"Min", "nn", 'd'},
    {"ConvertEncoding", "se", 's'},
    {"DefineEncoding", "se", 's'},
    {"MsgBox", "s", 'v'},
    {"Print", "s", 'v'},
    {"EndOfLine", "", 's', true},
};

// For an assignable member the parameters are its index only: in block.Byte(3) = 65 the 3 is
// checked against "i", while the 65 is held against the result type by the checker's assignment
// code. The type column is compared with case, unlike the name column, so it must be spelled
// exactly as the checker passes it.
constexpr MemberInfo kMembers[] = {
    // The window the code runs in (Self outside a class).
    {"Window", "Handle", "", 'i', false},
    {"Window", "Width", "", 'i', true},
    {"Window", "Height", "", 'i', true},
    {"Window", "Title", "", 's', true},
    // Controls: what is assigned or added is printed.
    {"Label", "Text", "", 's', true},
    {"TextField", "Text", "", 's', true},
    {"ListBox", "AddRow", "s+", 'v', false},
    {"ListBox", "DeleteAllRows", "", 'v', false},
    {"ListBox", "ListCount", "", 'i', false},
    {"System", "DebugLog", "s", 'v', false},
    {"SpecialFolder", "ApplicationData", "", 'f', false},
    {"SpecialFolder", "Preferences", "", 'f', false},
    {"SpecialFolder", "Temporary", "", 'f', false},
    {"SpecialFolder", "Documents", "", 'f', false},
    {"SpecialFolder", "Desktop", "", 'f', false},
    {"FolderItem", "Child", "s", 'f', false},
    {"FolderItem", "Parent", "", 'f', false},
    {"FolderItem", "AbsolutePath", "", 's', false},
    {"FolderItem", "Name", "", 's', false},
    {"FolderItem", "Exists", "", 'b', false},
    {"FolderItem", "Delete", "", 'v', false},
    {"Encodings", "UTF8", "", 'e', false},
    {"Encodings", "UTF16", "", 'e', false},
    {"Encodings", "ASCII", "", 'e', false},
    {"Encodings", "WindowsLatin1", "", 'e', false},
    {"Encodings", "WindowsANSI", "", 'e', false},
    {"Encodings", "MacRoman", "", 'e', false},
    {"MemoryBlock", "Size", "", 'i', false},
    {"MemoryBlock", "Byte", "i", 'i', true},
    {"MemoryBlock", "UInt8Value", "i", 'i', true},
    {"MemoryBlock", "Short", "i", 'i', true},
    {"MemoryBlock", "Int16Value", "i", 'i', true},
    {"MemoryBlock", "UInt16Value", "i", 'i', true},
    {"MemoryBlock", "Long", "i", 'i', true},
    {"MemoryBlock", "Int32Value", "i", 'i', true},
    {"MemoryBlock", "UInt32Value", "i", 'u', true},
    {"MemoryBlock", "UInt64Value", "i", 'u', true},
    {"MemoryBlock", "StringValue", "ii", 's', true},
    {"Array", "Ubound", "", 'i', false},
    {"Array", "Append", "t", 'v', false},
    {"Array", "Remove", "i", 'v', false},
    {"Array", "Insert", "it", 'v', false},
};

// `args` matters for 'w' alone and `element` for 't' alone. A letter without a case gives Void,
// just as 'v' does, so a mistyped code in a table turns the function into one without a value.
Type ResultType(char code, const std::vector<Type>& args, const Type& element) {
  switch (code) {
    case 's':
      return Type::Of(Kind::String);
    case 'i':
      return Type::Of(Kind::Integer);
    case 'd':
      return Type::Of(Kind::Double);
    case 'b':
      return Type::Of(Kind::Boolean);
    case 'u':
      return Type::Of(Kind::UInt64);
    case 'e':
      return Type::Of(Kind::Encoding);
    case 'f':
      return Type::Of(Kind::Host, "FolderItem");
    case 't':
      return element;
    case 'a': {
      Type array = Type::Of(Kind::Array);
      array.element = std::make_shared<Type>(Type::Of(Kind::String));
      return array;
    }
    // One UInt64 or Double argument is enough to make the result UInt64: BitwiseAnd of an Integer
    // and a UInt64 gives UInt64, of two Integers an Integer.
    case 'w': {
      for (const Type& arg : args) {
        if (arg.kind == Kind::UInt64 || arg.kind == Kind::Double) {
          return Type::Of(Kind::UInt64);
        }
      }
      return Type::Of(Kind::Integer);
    }
    default:
      return Type::Of(Kind::Void);
  }
}

bool IsNumber(Kind kind) {
  return kind == Kind::Integer || kind == Kind::UInt64 || kind == Kind::Double;
}

// Number kinds convert into each other, so 'i' accepts a Double too, and an Integer can be
// appended to a Double array through 't'. Arrays do not convert: 'a' needs String elements, and
// the element type is read only once the kind is known to be Array.
bool Fits(char code, const Type& arg, const Type& element) {
  switch (code) {
    case 's':
      return arg.kind == Kind::String;
    case 'i':
    case 'n':
      return IsNumber(arg.kind);
    case 'b':
      return arg.kind == Kind::Boolean;
    case 'e':
      return arg.kind == Kind::Encoding;
    case 'a':
      return arg.kind == Kind::Array && arg.element->kind == Kind::String;
    case 't':
      return arg.kind == element.kind || (IsNumber(arg.kind) && IsNumber(element.kind)) ||
             (arg.kind == Kind::Nil && element.kind == Kind::Object);
    case 'x':
      return arg.kind != Kind::Void;
    default:
      return false;
  }
}

const char* CodeName(char code) {
  switch (code) {
    case 's':
      return "a String";
    case 'i':
    case 'n':
      return "a number";
    case 'b':
      return "a Boolean";
    case 'e':
      return "a TextEncoding (Encodings.UTF8, ...)";
    case 'a':
      return "a String array";
    default:
      return "a value";
  }
}

// Counts and types against a signature code.
bool CheckSignature(const char* name, const char* code, const std::vector<Type>& args,
                    const Type& element, std::string& error) {
  // `required` ends as the position of the last letter without a "?" after it. "sii?" gives the
  // letters s, i, i with 2 required; "s+" gives one letter, 1 required and no upper limit. Looking
  // at c[1] is within the string, as it is at worst the terminating zero.
  std::vector<char> letters;
  size_t required = 0;
  bool repeat = false;
  for (const char* c = code; *c != '\0'; ++c) {
    if (*c == '?') {
      continue;
    }
    if (*c == '+') {
      repeat = true;
      continue;
    }
    letters.push_back(*c);
    if (c[1] != '?') {
      required = letters.size();
    }
  }
  const bool countOk = args.size() >= required && (repeat || args.size() <= letters.size());
  if (!countOk) {
    // Mid with one argument reads "Mid takes 2 to 3 arguments, not 1".
    const size_t most = letters.size();
    error = std::string(name) + " takes " +
            (repeat             ? std::to_string(required) + " or more"
             : required == most ? std::to_string(required)
                                : std::to_string(required) + " to " + std::to_string(most)) +
            (most == 1 && !repeat ? " argument" : " arguments") + ", not " +
            std::to_string(args.size());
    return false;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    // Past the last letter only a signature with "+" gets here, because the count was checked
    // before. Its last letter is used again: in AddRow with three arguments, each is checked as
    // 's'.
    const char letter = i < letters.size() ? letters[i] : letters.back();
    // The argument's own error is already recorded. `error` is left as it is, and the checker
    // takes an empty one as a sign to add no second message.
    if (args[i].kind == Kind::Void) {
      return false;
    }
    // UBound is declared with 'x' because 'a' would admit String arrays only. 'x' lets any value
    // through, so the demand for an array is made here.
    if (std::string(name) == "UBound" && args[i].kind != Kind::Array) {
      error = "UBound needs an array, not " + TypeName(args[i]);
      return false;
    }
    if (!Fits(letter, args[i], element)) {
      error = "argument " + std::to_string(i + 1) + " of " + name + " must be " +
              (letter == 't' ? "a " + TypeName(element) : CodeName(letter)) + ", not " +
              TypeName(args[i]);
      return false;
    }
  }
  return true;
}

}  // namespace

const BuiltinInfo* FindBuiltin(const std::string& name) {
  for (const BuiltinInfo& info : kBuiltins) {
    if (Lower(info.name) == Lower(name)) {
      return &info;
    }
  }
  return nullptr;
}

const HostObjectInfo* FindHostObject(const std::string& name) {
  static constexpr HostObjectInfo kFixed[] = {
      {"System", "System"}, {"SpecialFolder", "SpecialFolder"}, {"Encodings", "Encodings"}};
  for (const HostObjectInfo& info : kFixed) {
    if (Lower(info.name) == Lower(name)) {
      return &info;
    }
  }
  // The prefixes are in lower case because they are compared with the lowered name. A control
  // needs at least one digit and nothing else after its prefix: "Label12" is found, "Label" and
  // "Label1x" are not. A text area shares the members of TextField.
  static constexpr HostObjectInfo kControls[] = {{"label", "Label"},
                                                 {"textfield", "TextField"},
                                                 {"textarea", "TextField"},
                                                 {"listbox", "ListBox"}};
  const std::string lower = Lower(name);
  for (const HostObjectInfo& info : kControls) {
    const std::string prefix = info.name;
    if (lower.size() > prefix.size() && lower.compare(0, prefix.size(), prefix) == 0 &&
        lower.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
      return &info;
    }
  }
  return nullptr;
}

const MemberInfo* FindMember(const std::string& type, const std::string& name) {
  for (const MemberInfo& info : kMembers) {
    if (info.type == type && Lower(info.name) == Lower(name)) {
      return &info;
    }
  }
  return nullptr;
}

bool CheckBuiltin(const BuiltinInfo& info, const std::vector<Type>& args, Type& result,
                  std::string& error) {
  if (!CheckSignature(info.name, info.parameters, args, Type{}, error)) {
    return false;
  }
  result = ResultType(info.result, args, Type{});
  return true;
}

bool CheckMember(const MemberInfo& info, const std::vector<Type>& args, const Type& element,
                 bool assign, Type& result, std::string& error) {
  if (assign && !info.assignable) {
    error = "cannot be assigned to";
    return false;
  }
  if (!CheckSignature(info.name, info.parameters, args, element, error)) {
    return false;
  }
  result = ResultType(info.result, args, element);
  return true;
}

}  // namespace hosttool::script
