// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_builtins.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "script_conditional.h"
#include "zrk_common/text.h"

namespace hosttool::script {
namespace {

using standin::EncodingUnknown;
using zrk_common::EqualsNoCase;
using zrk_common::LowerCase;

// --- The functions ---------------------------------------------------------------------------

const Val& Text(const BuiltinCall& call, size_t i) { return call.args[i]; }

Val EndOfLine(const BuiltinCall&) { return Val::Str("\r\n"); }
// TargetWin32, Target64Bit, ...: the value #If decides with.
Val Target(const BuiltinCall& call) {
  for (const TargetConstant& constant : TargetConstants()) {
    if (EqualsNoCase(constant.name, call.node.text)) {
      return Val::Bool(constant.value);
    }
  }
  return Val::Bool(false);
}
Val Str(const BuiltinCall& call) {
  return Text(call, 0).kind() == Kind::String ? Text(call, 0) : Val::Str(NumberText(call.args[0]));
}
Val ValFunction(const BuiltinCall& call) { return Val::Dbl(ValOf(DisplayText(Text(call, 0)))); }
Val Hex(const BuiltinCall& call) { return Val::Str(HexText(call.args[0])); }
Val Oct(const BuiltinCall& call) { return Val::Str(OctText(call.args[0])); }
Val Chr(const BuiltinCall& call) {
  return Val::Str(Utf8Of(static_cast<uint32_t>(AsInt(call.args[0]))));
}
Val ChrB(const BuiltinCall& call) {
  return Val::Str(std::string(1, static_cast<char>(AsInt(call.args[0]))), EncodingUnknown);
}
Val Asc(const BuiltinCall& call) { return Val::Int(FirstCode(Text(call, 0))); }
Val AscB(const BuiltinCall& call) {
  const std::string& s = Text(call, 0).s();
  return Val::Int(s.empty() ? 0 : static_cast<unsigned char>(s[0]));
}
Val Len(const BuiltinCall& call) {
  return Val::Int(static_cast<int32_t>(Characters(Text(call, 0)).size()));
}
Val LenB(const BuiltinCall& call) {
  return Val::Int(static_cast<int32_t>(Text(call, 0).s().size()));
}

template <bool kBytes>
Val Mid(const BuiltinCall& call) {
  const int64_t count = call.args.size() > 2 ? AsInt(call.args[2]) : INT32_MAX;
  return SubText(Text(call, 0), static_cast<int64_t>(AsInt(call.args[1])) - 1, count, kBytes);
}
template <bool kBytes>
Val Left(const BuiltinCall& call) {
  return SubText(Text(call, 0), 0, AsInt(call.args[1]), kBytes);
}
template <bool kBytes>
Val Right(const BuiltinCall& call) {
  const Val& text = Text(call, 0);
  const int64_t total = kBytes ? static_cast<int64_t>(text.s().size())
                               : static_cast<int64_t>(Characters(text).size());
  const int64_t count = std::min<int64_t>(total, std::max(0, AsInt(call.args[1])));
  return SubText(text, total - count, count, kBytes);
}

template <bool kLeft, bool kRight>
Val Trim(const BuiltinCall& call) {
  std::string s = Text(call, 0).s();
  const char* blanks = " \t\r\n";
  if (kLeft) {
    s.erase(0, std::min(s.size(), s.find_first_not_of(blanks)));
  }
  if (kRight) {
    const size_t last = s.find_last_not_of(blanks);
    s.erase(last == std::string::npos ? 0 : last + 1);
  }
  return Val::Str(s, Text(call, 0).encoding());
}

// Each word's first letter in upper case, the others in lower case.
Val Titlecase(const BuiltinCall& call) {
  std::string s = Text(call, 0).s();
  bool wordStart = true;
  for (char& c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && std::isalpha(u)) {
      c = static_cast<char>(wordStart ? std::toupper(u) : std::tolower(u));
      wordStart = false;
    } else {
      wordStart = u < 0x80 && !std::isalnum(u) && c != '\'';
    }
  }
  return Val::Str(s, Text(call, 0).encoding());
}

// The fields of `s` between the separators, found without case as InStr finds them.
std::vector<std::string> Fields(const std::string& s, const std::string& separator) {
  std::vector<std::string> fields;
  if (s.empty()) {
    return fields;
  }
  const std::string lower = LowerCase(s);
  const std::string lowerSeparator = LowerCase(separator);
  size_t start = 0;
  for (size_t at;
       !separator.empty() && (at = lower.find(lowerSeparator, start)) != std::string::npos;
       start = at + separator.size()) {
    fields.push_back(s.substr(start, at - start));
  }
  fields.push_back(s.substr(start));
  return fields;
}
Val NthField(const BuiltinCall& call) {
  const std::vector<std::string> fields = Fields(Text(call, 0).s(), Text(call, 1).s());
  const int32_t n = AsInt(call.args[2]);
  if (n < 1 || static_cast<size_t>(n) > fields.size()) {
    return Val::Str("", Text(call, 0).encoding());
  }
  return Val::Str(fields[static_cast<size_t>(n) - 1], Text(call, 0).encoding());
}
Val CountFields(const BuiltinCall& call) {
  return Val::Int(static_cast<int32_t>(Fields(Text(call, 0).s(), Text(call, 1).s()).size()));
}

// Format(number, pattern) for the common patterns: "0" and "#" digits (a "0" is always shown, a
// "#" only when needed), "," for thousands, "." for the decimals, "%" for a percentage, and
// other characters before or after the digits as they are. Of "pos;neg;zero" the first part.
Val Format(const BuiltinCall& call) {
  std::string pattern = Text(call, 1).s();
  pattern = pattern.substr(0, pattern.find(';'));
  const size_t first = pattern.find_first_of("#0,.");
  const size_t last = pattern.find_last_of("#0,.");
  if (first == std::string::npos) {
    return Val::Str(pattern);
  }
  const std::string prefix = pattern.substr(0, first);
  const std::string suffix = pattern.substr(last + 1);
  const std::string digits = pattern.substr(first, last - first + 1);
  double value = AsDouble(call.args[0]);
  if (pattern.find('%') != std::string::npos) {
    value *= 100;
  }
  const size_t point = digits.find('.');
  const std::string whole = digits.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : digits.substr(point + 1);
  const size_t required = static_cast<size_t>(std::count(fraction.begin(), fraction.end(), '0'));
  const size_t decimals =
      required + static_cast<size_t>(std::count(fraction.begin(), fraction.end(), '#'));
  const size_t minimumWhole = static_cast<size_t>(std::count(whole.begin(), whole.end(), '0'));
  const bool negative = value < 0;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(decimals),
                negative ? -value : value);
  std::string text = buffer;
  const size_t dot = text.find('.');
  std::string integer = text.substr(0, dot);
  std::string decimalsText = dot == std::string::npos ? "" : text.substr(dot + 1);
  while (decimalsText.size() > required && decimalsText.back() == '0') {
    decimalsText.pop_back();
  }
  if (integer == "0" && minimumWhole == 0) {
    integer.clear();
  }
  std::string padded(minimumWhole > integer.size() ? minimumWhole - integer.size() : 0, '0');
  padded += integer;
  std::string grouped;
  const bool thousands = whole.find(',') != std::string::npos;
  for (size_t i = 0; i < padded.size(); ++i) {
    if (thousands && i > 0 && (padded.size() - i) % 3 == 0) {
      grouped += ',';
    }
    grouped += padded[i];
  }
  const bool shownZero = grouped.find_first_not_of("0,") == std::string::npos &&
                         decimalsText.find_first_not_of('0') == std::string::npos;
  std::string result = negative && !shownZero ? "-" : "";
  result += prefix;
  result += grouped;
  if (!decimalsText.empty()) {
    result += '.';
    result += decimalsText;
  }
  result += suffix;
  return Val::Str(result);
}

// Array(a, b, ...): a new array of the first value's type.
Val MakeArray(const BuiltinCall& call) {
  auto box = std::make_shared<ArrayValue>();
  box->element = call.node.type.element ? *call.node.type.element : Type::Of(Kind::Integer);
  for (const Val& arg : call.args) {
    box->items.push_back(Convert(arg, box->element));
  }
  return Val::Of(box);
}

template <int (*kChange)(int)>
Val ChangeCase(const BuiltinCall& call) {
  std::string s = Text(call, 0).s();
  for (char& c : s) {
    c = static_cast<char>(kChange(static_cast<unsigned char>(c)));
  }
  return Val::Str(s, Text(call, 0).encoding());
}
int Upper(int c) { return std::toupper(c); }
int Lower(int c) { return std::tolower(c); }

// InStr([start,] source, find): the first character from `start` (1-based, 1 when less) where
// `find` is, found without case; 0 when nowhere.
Val InStr(const BuiltinCall& call) {
  const size_t first = call.args.size() - 2;  // the source's place
  const std::vector<size_t> starts = Characters(Text(call, first));
  const int64_t start = first == 0 ? 1 : std::max<int64_t>(1, AsInt(call.args[0]));
  if (Text(call, first + 1).s().empty() || start > static_cast<int64_t>(starts.size())) {
    return Val::Int(0);
  }
  const size_t at =
      LowerCase(Text(call, first).s())
          .find(LowerCase(Text(call, first + 1).s()), starts[static_cast<size_t>(start - 1)]);
  if (at == std::string::npos) {
    return Val::Int(0);
  }
  return Val::Int(static_cast<int32_t>(std::lower_bound(starts.begin(), starts.end(), at) -
                                       starts.begin() + 1));
}

// One pass over the text (found without case), the result built piece by piece.
template <bool kAll>
Val Replace(const BuiltinCall& call) {
  const std::string& s = Text(call, 0).s();
  const std::string& find = Text(call, 1).s();
  const std::string& with = Text(call, 2).s();
  if (find.empty()) {
    return Text(call, 0);
  }
  const std::string text = LowerCase(s);
  const std::string key = LowerCase(find);
  std::string replaced;
  size_t start = 0;
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, start)) {
    if (replaced.size() + (at - start) + with.size() > kMaxTextBytes) {
      return call.run.Fail(call.node.pos, TextTooLarge(replaced.size() + (at - start) +
                                                       with.size() + (s.size() - at)));
    }
    replaced.append(s, start, at - start);
    replaced += with;
    start = at + find.size();
    if (!kAll) {
      break;
    }
  }
  if (replaced.size() + (s.size() - start) > kMaxTextBytes) {
    return call.run.Fail(call.node.pos, TextTooLarge(replaced.size() + (s.size() - start)));
  }
  replaced.append(s, start);
  return Val::Str(std::move(replaced), Text(call, 0).encoding());
}

Val Split(const BuiltinCall& call) {
  auto box = std::make_shared<ArrayValue>();
  box->element = Type::Of(Kind::String);
  const std::string separator = call.args.size() > 1 ? Text(call, 1).s() : " ";
  const std::string& s = Text(call, 0).s();
  if (!s.empty()) {
    size_t start = 0;
    for (size_t at; !separator.empty() && (at = s.find(separator, start)) != std::string::npos;
         start = at + separator.size()) {
      if (box->items.size() + 1 >= kMaxArrayItems) {
        return call.run.Fail(call.node.pos, ArrayTooLarge(box->items.size() + 2));
      }
      box->items.push_back(Val::Str(s.substr(start, at - start), Text(call, 0).encoding()));
    }
    box->items.push_back(Val::Str(s.substr(start), Text(call, 0).encoding()));
  }
  return Val::Of(box);
}

Val Join(const BuiltinCall& call) {
  std::string joined;
  const std::string separator = call.args.size() > 1 ? Text(call, 1).s() : " ";
  if (const ArrayValue* array = call.args[0].array()) {
    for (size_t i = 0; i < array->items.size(); ++i) {
      const size_t piece = (i == 0 ? 0 : separator.size()) + array->items[i].s().size();
      if (joined.size() + piece > kMaxTextBytes) {
        return call.run.Fail(call.node.pos, TextTooLarge(joined.size() + piece));
      }
      joined += i == 0 ? "" : separator;
      joined += array->items[i].s();
    }
  }
  return Val::Str(joined);
}

Val UBound(const BuiltinCall& call) {
  if (call.args[0].array() == nullptr) {
    return call.run.Fail(call.node.pos, "NilObjectException: UBound of Nil");
  }
  return Val::Int(static_cast<int32_t>(call.args[0].array()->items.size()) - 1);
}

template <uint64_t (*kOperation)(uint64_t, uint64_t)>
Val Bitwise(const BuiltinCall& call) {
  const uint64_t r = kOperation(AsU64(call.args[0]), AsU64(call.args[1]));
  return call.node.type.kind == Kind::UInt64
             ? Val::U64(r)
             : Val::Int(static_cast<int32_t>(static_cast<uint32_t>(r)));
}
uint64_t And(uint64_t a, uint64_t b) { return a & b; }
uint64_t Or(uint64_t a, uint64_t b) { return a | b; }
uint64_t Xor(uint64_t a, uint64_t b) { return a ^ b; }

Val Abs(const BuiltinCall& call) { return Val::Dbl(std::fabs(AsDouble(call.args[0]))); }
Val Max(const BuiltinCall& call) {
  return Val::Dbl(std::max(AsDouble(call.args[0]), AsDouble(call.args[1])));
}
Val Min(const BuiltinCall& call) {
  return Val::Dbl(std::min(AsDouble(call.args[0]), AsDouble(call.args[1])));
}
Val ConvertEncoding(const BuiltinCall& call) {
  return ConvertText(Text(call, 0), call.args[1].encoding());
}
Val DefineEncoding(const BuiltinCall& call) {
  return Val::Str(Text(call, 0).s(), call.args[1].encoding());
}
Val Print(const BuiltinCall& call) {
  call.run.Emit(DisplayText(Text(call, 0)));
  return Val{};
}

constexpr BuiltinInfo kBuiltins[] = {
    {"Str", "n", 's', Str},
    {"CStr", "x", 's', Str},
    {"Val", "s", 'd', ValFunction},
    {"CDbl", "s", 'd', ValFunction},
    {"Hex", "n", 's', Hex},
    {"Oct", "n", 's', Oct},
    {"Chr", "i", 's', Chr},
    {"ChrB", "i", 's', ChrB},
    {"Asc", "s", 'i', Asc},
    {"AscB", "s", 'i', AscB},
    {"Len", "s", 'i', Len},
    {"LenB", "s", 'i', LenB},
    {"Mid", "sii?", 's', Mid<false>},
    {"MidB", "sii?", 's', Mid<true>},
    {"Left", "si", 's', Left<false>},
    {"LeftB", "si", 's', Left<true>},
    {"Right", "si", 's', Right<false>},
    {"RightB", "si", 's', Right<true>},
    {"Trim", "s", 's', Trim<true, true>},
    {"LTrim", "s", 's', Trim<true, false>},
    {"RTrim", "s", 's', Trim<false, true>},
    {"Uppercase", "s", 's', ChangeCase<Upper>},
    {"Lowercase", "s", 's', ChangeCase<Lower>},
    {"Titlecase", "s", 's', Titlecase},
    {"NthField", "ssi", 's', NthField},
    {"CountFields", "ss", 'i', CountFields},
    {"Format", "ns", 's', Format},
    {"Array", "x+", 'r', MakeArray},
    {"InStr", "ss", 'i', InStr},
    {"InStr", "iss", 'i', InStr},
    {"Replace", "sss", 's', Replace<false>},
    {"ReplaceAll", "sss", 's', Replace<true>},
    {"Split", "ss?", 'a', Split},
    {"Join", "as?", 's', Join},
    {"UBound", "x", 'i', UBound},
    {"BitwiseAnd", "nn", 'w', Bitwise<And>},
    {"BitwiseOr", "nn", 'w', Bitwise<Or>},
    {"BitwiseXor", "nn", 'w', Bitwise<Xor>},
    {"Abs", "n", 'd', Abs},
    {"Max", "nn", 'd', Max},
    {"Min", "nn", 'd', Min},
    {"ConvertEncoding", "se", 's', ConvertEncoding},
    {"DefineEncoding", "se", 's', DefineEncoding},
    {"MsgBox", "s", 'v', Print},
    {"Print", "s", 'v', Print},
    {"EndOfLine", "", 's', EndOfLine, true},
    {"TargetWin32", "", 'b', Target, true},
};

// --- Signatures ------------------------------------------------------------------------------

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
    case 'x':
      return Type::Of(Kind::Variant);
    case 'a':
    case 'X': {
      Type array = Type::Of(Kind::Array);
      array.element = std::make_shared<Type>(Type::Of(code == 'a' ? Kind::String : Kind::Variant));
      return array;
    }
    case 'r': {  // an array of the first argument's type
      Type array = Type::Of(Kind::Array);
      array.element = std::make_shared<Type>(args.empty() ? Type::Of(Kind::Integer) : args[0]);
      return array;
    }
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

bool Fits(char code, const Type& arg, const Type& element) {
  if (arg.kind == Kind::Variant || (code == 't' && element.kind == Kind::Variant)) {
    return arg.kind != Kind::Void;  // converted as it runs
  }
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

// The parameters' letters of a signature code; how many are required, whether the last repeats.
std::vector<char> Letters(const char* code, size_t& required, bool& repeat) {
  std::vector<char> letters;
  required = 0;
  repeat = false;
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
  return letters;
}

// Counts and types against a signature code.
bool CheckSignature(const char* name, const char* code, const std::vector<Type>& args,
                    const Type& element, std::string& error) {
  size_t required = 0;
  bool repeat = false;
  const std::vector<char> letters = Letters(code, required, repeat);
  const bool countOk = args.size() >= required && (repeat || args.size() <= letters.size());
  if (!countOk) {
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
    const char letter = i < letters.size() ? letters[i] : letters.back();
    if (args[i].kind == Kind::Void) {
      return false;
    }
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
    if (EqualsNoCase(info.name, name)) {
      return &info;
    }
  }
  for (const TargetConstant& constant : TargetConstants()) {
    if (EqualsNoCase(constant.name, name)) {
      return FindBuiltin("TargetWin32");  // the row of them all: the node's name says which
    }
  }
  return nullptr;
}

Type ParameterType(const char* code, size_t index, const Type& element) {
  size_t required = 0;
  bool repeat = false;
  const std::vector<char> letters = Letters(code, required, repeat);
  const char letter = index < letters.size() ? letters[index]
                      : letters.empty()      ? 'x'
                                             : letters.back();
  switch (letter) {
    case 'n':
      return Type::Of(Kind::Double);
    case 't':
      return element;
    case 'x':
      return Type{};
    default:
      return ResultType(letter, {}, element);
  }
}

const BuiltinInfo* CheckBuiltin(const BuiltinInfo& info, const std::vector<Type>& args,
                                Type& result, std::string& error) {
  for (const BuiltinInfo* row = &info;
       row != std::end(kBuiltins) && EqualsNoCase(row->name, info.name); ++row) {
    std::string why;
    if (CheckSignature(row->name, row->parameters, args, Type{}, why)) {
      result = ResultType(row->result, args, Type{});
      return row;
    }
    // The first overload's complaint, unless a later one takes as many arguments.
    const bool countFits = why.find(" takes ") == std::string::npos;
    if (row == &info || (countFits && error.find(" takes ") != std::string::npos)) {
      error = why;
    }
  }
  return nullptr;
}

bool CheckMember(const MemberInfo& info, const std::vector<Type>& args, const Type& element,
                 bool assign, Type& result, std::string& error) {
  if (assign && info.set == nullptr) {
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
