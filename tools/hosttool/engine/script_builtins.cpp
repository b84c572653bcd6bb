// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_builtins.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>

#include "script_conditional.h"
#include "zrk_common/text.h"

namespace hosttool::script {
namespace {

using standin::EncodingUnknown;
using zrk_common::EqualsNoCase;
using zrk_common::LowerCase;

// --- The functions ---------------------------------------------------------------------------

// TargetWin32, Target64Bit, ...: the value #If decides with.
Val Target(const BuiltinCall& call) {
  // One function serves the whole family: FindBuiltin hands every target name the TargetWin32 row,
  // so only the name in the node tells which constant is meant. A name that matches none reads as
  // false.
  for (const TargetConstant& constant : TargetConstants()) {
    if (EqualsNoCase(constant.name, call.node.text)) {
      return Val::Bool(constant.value);
    }
  }
  return Val::Bool(false);
}

// Shared by Mid, which counts characters, and MidB, which counts bytes. The position is 1-based in
// the script and 0-based for SubText, so Mid("abcdef", 3, 2) asks for offset 2 and count 2.
template <bool kBytes>
Val Mid(const BuiltinCall& call) {
  // Without a third argument the count is the largest Integer, which stands for the rest of the
  // text.
  const int64_t count = call.args.size() > 2 ? AsInt(call.args[2]) : INT32_MAX;
  // Widened before the subtraction, because taking 1 from the smallest 32-bit position would
  // overflow.
  return SubText(call.args[0], static_cast<int64_t>(AsInt(call.args[1])) - 1, count, kBytes);
}
template <bool kBytes>
Val Left(const BuiltinCall& call) {
  return SubText(call.args[0], 0, AsInt(call.args[1]), kBytes);
}
template <bool kBytes>
Val Right(const BuiltinCall& call) {
  const Val& text = call.args[0];
  // The total must be in the same unit as the count, bytes for RightB and characters for Right, or
  // the offset below would point at the wrong place.
  const int64_t total = kBytes ? static_cast<int64_t>(text.s().size())
                               : static_cast<int64_t>(Characters(text).size());
  // Held between 0 and the total, so that the offset total - count can't go negative: for "abcde"
  // and 2 it is 3, and for a count of 9 it is 0, the whole text.
  const int64_t count = std::min<int64_t>(total, std::max(0, AsInt(call.args[1])));
  return SubText(text, total - count, count, kBytes);
}

template <bool kLeft, bool kRight>
Val Trim(const BuiltinCall& call) {
  std::string s = call.args[0].s();
  const char* blanks = " \t\r\n";
  if (kLeft) {
    // For a text of blanks alone the search gives npos, which the minimum turns into the full
    // size, so everything is erased.
    s.erase(0, std::min(s.size(), s.find_first_not_of(blanks)));
  }
  if (kRight) {
    const size_t last = s.find_last_not_of(blanks);
    // The same case from the other side: with no character to keep, the erasure starts at 0
    // instead of after the last one kept.
    s.erase(last == std::string::npos ? 0 : last + 1);
  }
  return Val::Str(s, call.args[0].encoding());
}

template <bool kUpper>
Val ChangeCase(const BuiltinCall& call) {
  std::string s = call.args[0].s();
  for (char& c : s) {
    // Taken through unsigned char because toupper and tolower are undefined for negative values
    // other than EOF, which bytes from 0x80 up would be where char is signed.
    const int u = static_cast<unsigned char>(c);
    c = static_cast<char>(kUpper ? std::toupper(u) : std::tolower(u));
  }
  return Val::Str(s, call.args[0].encoding());
}

// Each word's first letter in upper case, the others in lower case.
Val Titlecase(const BuiltinCall& call) {
  std::string s = call.args[0].s();
  bool wordStart = true;
  for (char& c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Only ASCII letters change case. Bytes of a multi-byte character are left as they are, and
    // count as part of a word.
    if (u < 0x80 && std::isalpha(u)) {
      c = static_cast<char>(wordStart ? std::toupper(u) : std::tolower(u));
      wordStart = false;
    } else {
      // Digits and apostrophes don't end a word either, so "don't" becomes "Don't" and "3rd" keeps
      // its small r; a space or a hyphen makes the next letter a capital.
      wordStart = u < 0x80 && !std::isalnum(u) && c != '\'';
    }
  }
  return Val::Str(s, call.args[0].encoding());
}

// The fields of `s` between the separators (found without case when `noCase`, as InStr finds
// them), at most `most` of them: the caller refuses more.
std::vector<std::string> Fields(const std::string& s, const std::string& separator, bool noCase,
                                size_t most = SIZE_MAX) {
  std::vector<std::string> fields;
  // An empty text has no fields at all, not one empty field: CountFields gives 0 and Split an
  // empty array.
  if (s.empty()) {
    return fields;
  }
  // The search runs on the lower-case copies but the pieces are cut from `s`, so they keep their
  // case. This relies on both having the same byte offsets.
  const std::string text = noCase ? LowerCase(s) : s;
  const std::string key = noCase ? LowerCase(separator) : separator;
  size_t start = 0;
  // Stops one short of `most`, since the rest of the text is added as the last field after the
  // loop. An empty separator never matches, which leaves the whole text as one field. Neighbouring
  // separators give empty fields: "a,,b" has three.
  for (size_t at; fields.size() + 1 < most && !separator.empty() &&
                  (at = text.find(key, start)) != std::string::npos;
       start = at + separator.size()) {
    fields.push_back(s.substr(start, at - start));
  }
  fields.push_back(s.substr(start));
  return fields;
}
Val NthField(const BuiltinCall& call) {
  const std::vector<std::string> fields = Fields(call.args[0].s(), call.args[1].s(), true);
  const int32_t n = AsInt(call.args[2]);
  // The lower bound is tested before the cast, as a negative number would become a huge index.
  // Outside the range the result is an empty text, not an error.
  const bool within = n >= 1 && static_cast<size_t>(n) <= fields.size();
  return Val::Str(within ? fields[static_cast<size_t>(n) - 1] : "", call.args[0].encoding());
}

// Format(number, pattern) for the common patterns: "0" and "#" digits (a "0" is always shown, a
// "#" only when needed), "," for thousands, "." for the decimals, "%" for a percentage, and
// other characters before or after the digits as they are. Of "pos;neg;zero" the first part.
Val Format(const BuiltinCall& call) {
  const std::string pattern = call.args[1].s().substr(0, call.args[1].s().find(';'));
  // Everything from the first to the last of these characters is the number's place; what stands
  // before and after is copied around it. In "$#,##0.00 net" that place is "#,##0.00".
  const size_t first = pattern.find_first_of("#0,.");
  const size_t last = pattern.find_last_of("#0,.");
  // A pattern with no place for digits is returned as plain text, and the number is not shown.
  if (first == std::string::npos) {
    return Val::Str(pattern);
  }
  const std::string digits = pattern.substr(first, last - first + 1);
  // A "%" anywhere in the first part scales the value, and the sign itself is copied with the
  // surrounding text: 0.256 with "0.0%" gives "25.6%".
  const double value = AsDouble(call.args[0]) * (pattern.find('%') != std::string::npos ? 100 : 1);
  const size_t point = digits.find('.');
  const std::string whole = digits.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : digits.substr(point + 1);
  const auto count = [](const std::string& s, char c) {
    return static_cast<size_t>(std::count(s.begin(), s.end(), c));
  };
  const size_t required = count(fraction, '0');
  const size_t minimumWhole = count(whole, '0');
  const bool negative = value < 0;
  char buffer[64];
  // Rounds to the most decimals the pattern allows, counting both "0" and "#"; the zeros only a
  // "#" asked for are taken off below. The sign is left out here and put back at the end.
  std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(required + count(fraction, '#')),
                negative ? -value : value);
  std::string text = buffer;
  const size_t dot = text.find('.');
  std::string integer = text.substr(0, dot);
  std::string decimalsText = dot == std::string::npos ? "" : text.substr(dot + 1);
  // With "0.0##", 1.5 is printed as "1.500" and cut back to "1.5": zeros go only while more
  // decimals remain than the "0" places require.
  while (decimalsText.size() > required && decimalsText.back() == '0') {
    decimalsText.pop_back();
  }
  // A pattern without a "0" before the point drops a lone zero, so 0.5 with "#.00" is ".50".
  if (integer == "0" && minimumWhole == 0) {
    integer.clear();
  }
  // The minimum keeps the unsigned subtraction from wrapping when the number has more digits than
  // the pattern; 7 with "000" is padded to "007".
  const std::string padded =
      std::string(minimumWhole - std::min(minimumWhole, integer.size()), '0') + integer;
  std::string grouped;
  const bool thousands = whole.find(',') != std::string::npos;
  for (size_t i = 0; i < padded.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits from it to the end: in
    // "1234" that is the one at index 1, giving "1,234".
    if (thousands && i > 0 && (padded.size() - i) % 3 == 0) {
      grouped += ',';
    }
    grouped += padded[i];
  }
  // Decided on the rounded digits, not on the value, so that -0.001 with "0.00" shows "0.00" and
  // not "-0.00".
  const bool shownZero = grouped.find_first_not_of("0,") == std::string::npos &&
                         decimalsText.find_first_not_of('0') == std::string::npos;
  // The minus stands before the copied prefix, as in "-$5", and the point is written only when
  // decimals are left.
  return Val::Str((negative && !shownZero ? "-" : "") + pattern.substr(0, first) + grouped +
                  (decimalsText.empty() ? "" : "." + decimalsText) + pattern.substr(last + 1));
}

// Array(a, b, ...): a new array of the first value's type.
Val MakeArray(const BuiltinCall& call) {
  auto box = std::make_shared<ArrayValue>();
  // The element type was settled by the check from the first argument; later values are converted
  // to it, so Array(1, 2.5) is an Integer array.
  box->element = call.node.type.element ? *call.node.type.element : Type::Of(Kind::Integer);
  for (const Val& arg : call.args) {
    box->items.push_back(Convert(arg, box->element));
  }
  return Val::Of(box);
}

// InStr([start,] source, find): the first character from `start` (1-based, 1 when less) where
// `find` is, found without case; 0 when nowhere.
Val InStr(const BuiltinCall& call) {
  // The two overloads differ only by a leading start position, so counting from the end finds the
  // source at 0 for two arguments and at 1 for three.
  const size_t first = call.args.size() - 2;  // the source's place
  const Val& source = call.args[first];
  const std::string& find = call.args[first + 1].s();
  const std::vector<size_t> starts = Characters(source);
  const int64_t start = first == 0 ? 1 : std::max<int64_t>(1, AsInt(call.args[0]));
  // Also covers an empty source, which has no character starts; without this test the index into
  // `starts` below could run past its end.
  if (find.empty() || start > static_cast<int64_t>(starts.size())) {
    return Val::Int(0);
  }
  const size_t at =
      LowerCase(source.s()).find(LowerCase(find), starts[static_cast<size_t>(start - 1)]);
  if (at == std::string::npos) {
    return Val::Int(0);
  }
  // The match is a byte offset, and its place among the character starts gives the character
  // number. In UTF-8 "é=1" the starts are 0, 2 and 3, so "=" at byte 2 is character 2.
  return Val::Int(static_cast<int32_t>(std::lower_bound(starts.begin(), starts.end(), at) -
                                       starts.begin() + 1));
}

// One pass over the text (found without case), the result built piece by piece.
template <bool kAll>
Val Replace(const BuiltinCall& call) {
  const std::string& s = call.args[0].s();
  const std::string& find = call.args[1].s();
  const std::string& with = call.args[2].s();
  // An empty search text would match at every position without advancing, so the source is
  // returned unchanged.
  if (find.empty()) {
    return call.args[0];
  }
  const std::string text = LowerCase(s);
  const std::string key = LowerCase(find);
  std::string replaced;
  size_t start = 0;
  // The search goes on in the source after the match, never in the replacement, so replacing every
  // "a" of "aaa" by "aa" ends at six letters. Replace, unlike ReplaceAll, leaves the loop after
  // one match.
  for (size_t at = text.find(key); at != std::string::npos;
       at = kAll ? text.find(key, start) : std::string::npos) {
    // Checked before appending, so a result over the limit is never built. The size in the message
    // counts the rest of the source as if nothing more were replaced.
    if (replaced.size() + (at - start) + with.size() > kMaxTextBytes) {
      return call.run.Fail(call.node.pos, TextTooLarge(replaced.size() + (at - start) +
                                                       with.size() + (s.size() - at)));
    }
    replaced.append(s, start, at - start);
    replaced += with;
    start = at + find.size();
  }
  // The tail after the last match is not covered by the check in the loop and needs its own.
  if (replaced.size() + (s.size() - start) > kMaxTextBytes) {
    return call.run.Fail(call.node.pos, TextTooLarge(replaced.size() + (s.size() - start)));
  }
  replaced.append(s, start);
  return Val::Str(std::move(replaced), call.args[0].encoding());
}

// Unlike NthField, the separator is matched with its case. One field more than the limit is asked
// for: enough to know the text has too many without cutting up all of it.
Val Split(const BuiltinCall& call) {
  const std::string separator = call.args.size() > 1 ? call.args[1].s() : " ";
  const std::vector<std::string> fields =
      Fields(call.args[0].s(), separator, false, kMaxArrayItems + 1);
  if (fields.size() > kMaxArrayItems) {
    return call.run.Fail(call.node.pos, ArrayTooLarge(kMaxArrayItems + 1));
  }
  auto box = std::make_shared<ArrayValue>();
  box->element = Type::Of(Kind::String);
  for (const std::string& field : fields) {
    box->items.push_back(Val::Str(field, call.args[0].encoding()));
  }
  return Val::Of(box);
}

// The separator goes before each item but the first, and each piece is measured before it is
// added. A value that holds no array joins to an empty text.
Val Join(const BuiltinCall& call) {
  std::string joined;
  const std::string separator = call.args.size() > 1 ? call.args[1].s() : " ";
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

// Works in 64 bits and narrows to what the check chose for result letter "w". As an Integer only
// the low 32 bits stay, so a result with bit 31 set is negative.
template <typename Operation>
Val Bitwise(const BuiltinCall& call) {
  const uint64_t r = Operation{}(AsU64(call.args[0]), AsU64(call.args[1]));
  return call.node.type.kind == Kind::UInt64
             ? Val::U64(r)
             : Val::Int(static_cast<int32_t>(static_cast<uint32_t>(r)));
}

// Both values are compared as Doubles and the result is a Double even for two Integers. If either
// is NaN the comparison fails and the first argument is returned.
template <bool kMax>
Val Extreme(const BuiltinCall& call) {
  const double a = AsDouble(call.args[0]);
  const double b = AsDouble(call.args[1]);
  return Val::Dbl(kMax ? std::max(a, b) : std::min(a, b));
}

// Serves MsgBox as well: its text becomes a line of output like any other, and no dialog waits for
// an answer.
Val Print(const BuiltinCall& call) {
  call.run.Emit(DisplayText(call.args[0]));
  return Val{};
}

// The cast keeps the low 8 bits, so 321 gives byte 65. A single byte need not be a whole
// character, hence the unknown encoding.
Val ChrB(const BuiltinCall& call) {
  return Val::Str(std::string(1, static_cast<char>(AsInt(call.args[0]))), EncodingUnknown);
}
Val AscB(const BuiltinCall& call) {
  const std::string& s = call.args[0].s();
  // Read as unsigned, so that bytes from 0x80 up give 128 to 255 and not negative numbers.
  return Val::Int(s.empty() ? 0 : static_cast<unsigned char>(s[0]));
}
// Must split just as NthField does, without case, so that the count is also the last field number
// that one accepts.
Val CountFields(const BuiltinCall& call) {
  return Val::Int(static_cast<int32_t>(Fields(call.args[0].s(), call.args[1].s(), true).size()));
}
Val UBound(const BuiltinCall& call) {
  // The check lets only array types through, but the value may still hold no array when the code
  // runs. An empty array is different: its bound is -1.
  if (call.args[0].array() == nullptr) {
    return call.run.Fail(call.node.pos, "NilObjectException: UBound of Nil");
  }
  return Val::Int(static_cast<int32_t>(call.args[0].array()->items.size()) - 1);
}
// CStr takes any value, so text can arrive here; it passes through unchanged and keeps its
// encoding.
Val Str(const BuiltinCall& call) {
  return call.args[0].kind() == Kind::String ? call.args[0] : Val::Str(NumberText(call.args[0]));
}
Val ValFunction(const BuiltinCall& call) { return Val::Dbl(ValOf(DisplayText(call.args[0]))); }

// Rows of one name must be neighbours, as the two of InStr are: FindBuiltin returns the first and
// CheckBuiltin moves on only while the name stays the same, so an overload placed elsewhere would
// not be tried.
constexpr BuiltinInfo kBuiltins[] = {
    {"Str", "n", 's', Str},
    {"CStr", "x", 's', Str},
    {"Val", "s", 'd', ValFunction},
    {"CDbl", "s", 'd', ValFunction},
    {"Hex", "n", 's', [](auto& call) { return Val::Str(HexText(call.args[0])); }},
    {"Oct", "n", 's', [](auto& call) { return Val::Str(OctText(call.args[0])); }},
    {"Chr", "i", 's',
     [](auto& call) { return Val::Str(Utf8Of(static_cast<uint32_t>(AsInt(call.args[0])))); }},
    {"ChrB", "i", 's', ChrB},
    {"Asc", "s", 'i', [](auto& call) { return Val::Int(FirstCode(call.args[0])); }},
    {"AscB", "s", 'i', AscB},
    {"Len", "s", 'i',
     [](auto& call) { return Val::Int(static_cast<int32_t>(Characters(call.args[0]).size())); }},
    {"LenB", "s", 'i',
     [](auto& call) { return Val::Int(static_cast<int32_t>(call.args[0].s().size())); }},
    {"Mid", "sii?", 's', Mid<false>},
    {"MidB", "sii?", 's', Mid<true>},
    {"Left", "si", 's', Left<false>},
    {"LeftB", "si", 's', Left<true>},
    {"Right", "si", 's', Right<false>},
    {"RightB", "si", 's', Right<true>},
    {"Trim", "s", 's', Trim<true, true>},
    {"LTrim", "s", 's', Trim<true, false>},
    {"RTrim", "s", 's', Trim<false, true>},
    {"Uppercase", "s", 's', ChangeCase<true>},
    {"Lowercase", "s", 's', ChangeCase<false>},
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
    {"BitwiseAnd", "nn", 'w', Bitwise<std::bit_and<uint64_t>>},
    {"BitwiseOr", "nn", 'w', Bitwise<std::bit_or<uint64_t>>},
    {"BitwiseXor", "nn", 'w', Bitwise<std::bit_xor<uint64_t>>},
    {"Abs", "n", 'd', [](auto& call) { return Val::Dbl(std::fabs(AsDouble(call.args[0]))); }},
    {"Max", "nn", 'd', Extreme<true>},
    {"Min", "nn", 'd', Extreme<false>},
    {"ConvertEncoding", "se", 's',
     [](auto& call) { return ConvertText(call.args[0], call.args[1].encoding()); }},
    {"DefineEncoding", "se", 's',
     [](auto& call) { return Val::Str(call.args[0].s(), call.args[1].encoding()); }},
    {"MsgBox", "s", 'v', Print},
    {"Print", "s", 'v', Print},
    {"EndOfLine", "", 's', [](auto&) { return Val::Str("\r\n"); }, true},
    {"TargetWin32", "", 'b', Target, true},
};

// --- Signatures ------------------------------------------------------------------------------

Type ArrayOf(Type element) {
  Type array = Type::Of(Kind::Array);
  array.element = std::make_shared<Type>(std::move(element));
  return array;
}

// The letters of a signature code that stand for a type of one kind, and how an error names it.
struct KindLetter {
  char code;
  Kind kind;
  const char* shown;
};
// The four number letters share one wording because Fits takes any number type for each of them.
// They differ in the type a result gets or a Variant argument is converted to.
constexpr KindLetter kKindLetters[] = {
    {'s', Kind::String, "a String"},
    {'i', Kind::Integer, "a number"},
    {'n', Kind::Double, "a number"},
    {'d', Kind::Double, "a number"},
    {'b', Kind::Boolean, "a Boolean"},
    {'u', Kind::UInt64, "a number"},
    {'e', Kind::Encoding, "a TextEncoding (Encodings.UTF8, ...)"},
    {'x', Kind::Variant, "a value"},
};

// The type a letter of a signature code stands for.
Type LetterType(char code, const std::vector<Type>& args, const Type& element) {
  for (const KindLetter& letter : kKindLetters) {
    if (letter.code == code) {
      return Type::Of(letter.kind);
    }
  }
  switch (code) {
    case 'f':
      return Type::Of(Kind::Host, "FolderItem");
    case 't':
      return element;
    case 'a':
      return ArrayOf(Type::Of(Kind::String));
    case 'X':
      return ArrayOf(Type::Of(Kind::Variant));
    // Fits and ParameterType pass no argument types, so the letter needs a fallback here; only as
    // a result does it see the real first argument.
    case 'r':  // an array of the first argument's type
      return ArrayOf(args.empty() ? Type::Of(Kind::Integer) : args[0]);
    // One UInt64 or Double argument makes the result UInt64, and Integers alone keep it Integer. A
    // Variant doesn't widen it, so two Variants also give Integer.
    case 'w':
      for (const Type& arg : args) {
        if (arg.kind == Kind::UInt64 || arg.kind == Kind::Double) {
          return Type::Of(Kind::UInt64);
        }
      }
      return Type::Of(Kind::Integer);
    // The "v" of a function without a result ends here, as does a letter that is not listed.
    default:
      return Type::Of(Kind::Void);
  }
}

bool Fits(char code, const Type& arg, const Type& element) {
  const Type wanted = LetterType(code, {}, element);
  if (arg.kind == Kind::Variant || wanted.kind == Kind::Variant) {
    return arg.kind != Kind::Void;  // a Variant is converted as it runs
  }
  // Comparing kinds alone would accept an array of any element type, so the element is tested too.
  if (code == 'a') {
    return arg.kind == Kind::Array && arg.element->kind == Kind::String;
  }
  // Any number fits any number parameter. Nil fits only where an object is wanted, which comes
  // about through "t", when the array holds objects.
  return arg.kind == wanted.kind || (IsNumber(arg.kind) && IsNumber(wanted.kind)) ||
         (arg.kind == Kind::Nil && wanted.kind == Kind::Object);
}

const char* CodeName(char code) {
  for (const KindLetter& letter : kKindLetters) {
    if (letter.code == code) {
      return letter.shown;
    }
  }
  // Letter "t" is not named here: CheckSignature shows the actual element type for it.
  return code == 'a' ? "a String array" : "a value";
}

// A signature code read: its parameters' letters, how many are required, whether the last
// repeats.
struct Signature {
  std::vector<char> letters;
  size_t required = 0;
  bool repeat = false;

  // For "sii?" this collects three letters with two required; for "x+" one letter, required, that
  // repeats. Optional letters must come last, since a required one after them would raise
  // `required` over them as well.
  explicit Signature(const char* code) {
    for (const char* c = code; *c != '\0'; ++c) {
      if (*c == '+') {
        repeat = true;
      } else if (*c != '?') {
        letters.push_back(*c);
        required = c[1] == '?' ? required : letters.size();
      }
    }
  }
  // The letter of the argument at `index` ('x' for any argument of a code without letters).
  char At(size_t index) const {
    // Past the end the last letter holds, which is how "+" gives a type to every further argument.
    return index < letters.size() ? letters[index] : letters.empty() ? 'x' : letters.back();
  }
};

// Counts and types against a signature code.
bool CheckSignature(const char* name, const char* code, const std::vector<Type>& args,
                    const Type& element, std::string& error) {
  const Signature signature(code);
  const size_t required = signature.required;
  const size_t most = signature.letters.size();
  const bool repeat = signature.repeat;
  if (args.size() < required || (!repeat && args.size() > most)) {
    // CheckBuiltin tells a wrong count from a wrong type by finding " takes " in this message, so
    // the two must change together. Mid with one argument reads "Mid takes 2 to 3 arguments, not
    // 1".
    error = std::string(name) + " takes " +
            (repeat             ? std::to_string(required) + " or more"
             : required == most ? std::to_string(required)
                                : std::to_string(required) + " to " + std::to_string(most)) +
            (most == 1 && !repeat ? " argument" : " arguments") + ", not " +
            std::to_string(args.size());
    return false;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const char letter = signature.At(i);
    // An argument without a value fails the check, but no message is written for it.
    if (args[i].kind == Kind::Void) {
      return false;
    }
    // The row's letter "x" would accept any value, so the need for an array is enforced by name. A
    // Variant is refused too, even if it would hold an array at run time.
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

// Returns a pointer into the static table, to the first row of the name, which is where
// CheckBuiltin has to start; nullptr when there is none.
const BuiltinInfo* FindBuiltin(const std::string& name) {
  for (const BuiltinInfo& info : kBuiltins) {
    if (EqualsNoCase(info.name, name)) {
      return &info;
    }
  }
  for (const TargetConstant& constant : TargetConstants()) {
    if (EqualsNoCase(constant.name, name)) {
      // Calls itself once at most, because the table has a row of this name and the first loop
      // finds it.
      return FindBuiltin("TargetWin32");  // the row of them all: the node's name says which
    }
  }
  return nullptr;
}

// An index past the last letter gives that letter's type, so repeated arguments are converted like
// the last one written.
Type ParameterType(const char* code, size_t index, const Type& element) {
  const char letter = Signature(code).At(index);
  return letter == 'x' ? Type{} : LetterType(letter, {}, element);
}

// `info` must be a row of the table itself, not a copy: the loop steps from its address to the
// rows after it. `result` is set only when a row fits.
const BuiltinInfo* CheckBuiltin(const BuiltinInfo& info, const std::vector<Type>& args,
                                Type& result, std::string& error) {
  for (const BuiltinInfo* row = &info;
       row != std::end(kBuiltins) && EqualsNoCase(row->name, info.name); ++row) {
    std::string why;
    if (CheckSignature(row->name, row->parameters, args, Type{}, why)) {
      result = LetterType(row->result, args, Type{});
      return row;
    }
    // The first overload's complaint, unless a later one takes as many arguments.
    const bool countFits = why.find(" takes ") == std::string::npos;
    // For InStr(1, "a", 5) the first row complains of the count, and the second row's complaint
    // about argument 3 replaces it. For InStr("a", 5) the first row's type error stays, as the
    // second row only has a count to complain of.
    if (row == &info || (countFits && error.find(" takes ") != std::string::npos)) {
      error = why;
    }
  }
  return nullptr;
}

bool CheckMember(const MemberInfo& info, const std::vector<Type>& args, const Type& element,
                 bool assign, Type& result, std::string& error) {
  // Tested before the arguments, so a read-only member is reported as such even when its index is
  // wrong too. The message doesn't name the member, unlike those of CheckSignature.
  if (assign && info.set == nullptr) {
    error = "cannot be assigned to";
    return false;
  }
  // For an assignment these are only the index arguments; the value on the right isn't passed in,
  // and `result` gives the type of the member it goes to.
  if (!CheckSignature(info.name, info.parameters, args, element, error)) {
    return false;
  }
  result = LetterType(info.result, args, element);
  return true;
}

}  // namespace hosttool::script
