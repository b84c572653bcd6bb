// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The host language's declarations as the plugins write them: members, parameter lists, result
// types and constants.
#include <cctype>
#include <cstdlib>

#include "internal.h"

namespace standin::detail {
namespace {

// The cast matters: std::isalpha and std::isalnum are undefined for negative values other than
// EOF, which a plain char may hold for bytes from 0x80 up.
bool IsIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Reads an identifier at `pos`; empty when there is none.
std::string_view Identifier(std::string_view text, size_t& pos) {
  // When no identifier starts here, pos stays put, so callers can report it as the column of the
  // error. A digit may follow but not lead.
  const size_t start = pos;
  if (pos < text.size() && IsIdentifierStart(text[pos])) {
    ++pos;
    while (pos < text.size() && IsIdentifierChar(text[pos])) {
      ++pos;
    }
  }
  return text.substr(start, pos - start);
}

// Consumes `word` (compared without case) at `pos`.
bool Accept(std::string_view text, size_t& pos, std::string_view word) {
  // Needs pos <= text.size(), or the unsigned subtraction would wrap. On a mismatch pos does not
  // move, which lets a caller try another spelling at the same place.
  if (text.size() - pos < word.size() || !EqualsNoCase(text.substr(pos, word.size()), word)) {
    return false;
  }
  pos += word.size();
  return true;
}

// " as T" at `pos`.
bool TypeClause(std::string_view text, size_t& pos, const ClassLookup& classKnown, Type& type,
                std::string& error) {
  // Exactly one space on each side of the word: "a  as integer" with two spaces is refused.
  if (!Accept(text, pos, " as ")) {
    error = "expected \" as <type>\" at column " + std::to_string(pos);
    return false;
  }
  const std::string_view name = Identifier(text, pos);
  if (name.empty()) {
    error = "expected a type name at column " + std::to_string(pos);
    return false;
  }
  std::optional<Type> parsed = ParseType(name, classKnown);
  if (!parsed) {
    error = "unknown type \"" + std::string(name) + "\"";
    return false;
  }
  type = *parsed;
  return true;
}

}  // namespace

// Built-in names are tried before classKnown, so a class that shares one of them cannot be reached
// here. For a class, the Type carries the spelling classKnown returns, not the one in the
// declaration.
std::optional<Type> ParseType(std::string_view name, const ClassLookup& classKnown) {
  struct BuiltIn {
    const char* name;
    TypeKind kind;
  };
  static const BuiltIn kBuiltIns[] = {
      {"integer", TypeKind::Integer},         {"boolean", TypeKind::Boolean},
      {"uint64", TypeKind::UInt64},           {"string", TypeKind::String},
      {"memoryblock", TypeKind::MemoryBlock},
  };
  for (const BuiltIn& builtIn : kBuiltIns) {
    if (EqualsNoCase(name, builtIn.name)) {
      return Type{builtIn.kind, {}};
    }
  }
  if (std::optional<std::string> className = classKnown(name)) {
    return Type{TypeKind::Object, *className};
  }
  return std::nullopt;
}

std::string TypeName(const Type& type) {
  switch (type.kind) {
    case TypeKind::None:
      return "(none)";
    case TypeKind::Integer:
      return "integer";
    case TypeKind::Boolean:
      return "boolean";
    case TypeKind::UInt64:
      return "UInt64";
    case TypeKind::String:
      return "string";
    case TypeKind::MemoryBlock:
      return "memoryblock";
    case TypeKind::Object:
      return type.className;
  }
  // Reached only by a kind outside the enumerators above; it keeps every path returning a value.
  return "?";
}

bool ParseDeclaration(std::string_view text, const ClassLookup& classKnown, Declaration& out,
                      std::string& error) {
  // Parsed into a local and moved to out only at the end, so a failed parse leaves out as the
  // caller had it.
  Declaration declaration;
  size_t pos = 0;
  declaration.name = std::string(Identifier(text, pos));
  if (declaration.name.empty()) {
    error = "expected a member name";
    return false;
  }
  // The parentheses are optional: "Name", "Name()" and "Name(a as integer, b as string) as
  // boolean" all parse.
  if (pos < text.size() && text[pos] == '(') {
    ++pos;
    // The empty list is settled before the loop, because each pass of the loop demands a
    // parameter.
    if (pos < text.size() && text[pos] == ')') {
      ++pos;
    } else {
      for (;;) {
        Parameter parameter;
        parameter.name = std::string(Identifier(text, pos));
        if (parameter.name.empty()) {
          error = "expected a parameter name at column " + std::to_string(pos);
          return false;
        }
        if (!TypeClause(text, pos, classKnown, parameter.type, error)) {
          return false;
        }
        declaration.parameters.push_back(std::move(parameter));
        if (Accept(text, pos, ")")) {
          break;
        }
        // The separator is a comma and one space, so "a as integer,b as string" fails here, while
        // a list ending in ", )" fails on the next pass for want of a name.
        if (!Accept(text, pos, ", ")) {
          error = "expected \", \" or \")\" at column " + std::to_string(pos);
          return false;
        }
      }
    }
  }
  // Text left over must be a result type. With none left, the result stays as Declaration
  // initialises it.
  if (pos < text.size() && !TypeClause(text, pos, classKnown, declaration.result, error)) {
    return false;
  }
  // Catches what follows a complete result type: "F as integer x" stops at column 12, counted from
  // zero.
  if (pos != text.size()) {
    error = "unexpected text at column " + std::to_string(pos);
    return false;
  }
  out = std::move(declaration);
  return true;
}

bool ParseConstant(std::string_view text, std::string& name, ConstantValue& value,
                   std::string& error) {
  size_t pos = 0;
  // Written straight to the caller's string, so name may have changed even when the parse fails;
  // value changes only on success.
  name = std::string(Identifier(text, pos));
  if (name.empty()) {
    error = "expected a constant name";
    return false;
  }
  // Spaces go on both sides of the sign or on neither. "A =1" fails here; "A= 1" passes, then
  // fails below because the space is not a digit.
  if (!Accept(text, pos, "=") && !Accept(text, pos, " = ")) {
    error = "expected \"=\" or \" = \" after the name";
    return false;
  }
  const std::string_view rest = text.substr(pos);
  ConstantValue parsed;
  // At least two characters, so that a lone quote does not serve as both ends. A quote inside the
  // text is refused, as there is no escape for it; "" gives an empty string.
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"' &&
      rest.substr(1, rest.size() - 2).find('"') == std::string_view::npos) {
    parsed.isString = true;
    parsed.text = std::string(rest.substr(1, rest.size() - 2));
  } else {
    int base = 10;
    std::string digits(rest);
    // A bare "&h" is too short to match, stays decimal and fails the digit check.
    if (rest.size() > 2 && EqualsNoCase(rest.substr(0, 2), "&h")) {
      base = 16;
      digits = std::string(rest.substr(2));
    }
    // A minus sign counts only in decimal; in "&h-1" it is checked as a digit and refused.
    const size_t firstDigit = base == 10 && !digits.empty() && digits[0] == '-' ? 1 : 0;
    // A lone "-" has no digits and fails. Eighteen decimal digits, at most 999999999999999999,
    // stay within the range of strtoll.
    bool allDigits = digits.size() > firstDigit && digits.size() - firstDigit <= 18;
    for (size_t i = firstDigit; allDigits && i < digits.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(digits[i]);
      allDigits = base == 16 ? std::isxdigit(c) != 0 : std::isdigit(c) != 0;
    }
    if (!allDigits) {
      error = "value is neither a number, an &h number nor a quoted string";
      return false;
    }
    // The digit check has to come first, since strtoll by itself skips leading spaces and stops
    // quietly at the first bad character. "&hFF" arrives as "FF" in base 16 and gives 255.
    parsed.integer = std::strtoll(digits.c_str(), nullptr, base);
  }
  value = std::move(parsed);
  return true;
}

}  // namespace standin::detail
