// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_operators.h"

#include <cmath>

namespace hosttool::script {
namespace {

bool IsComparison(const std::string& op) {
  return op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=";
}

// The operators that wrap the same on every word width (Booleans as 1 and 0).
template <typename T>
T Wrapped(const std::string& op, T x, T y) {
  return op == "+"     ? x + y
         : op == "-"   ? x - y
         : op == "*"   ? x * y
         : op == "and" ? (x & y)
         : op == "or"  ? (x | y)
                       : (x ^ y);
}

}  // namespace

using standin::EncodingUTF8;

int Compare(const Val& a, const Val& b) {
  if (a.kind() == Kind::String) {  // without case, as the host compares text
    const std::string x = zrk_common::LowerCase(DisplayText(a));
    const std::string y = zrk_common::LowerCase(DisplayText(b));
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (a.kind() == Kind::Boolean) {
    return a.b() == b.b() ? 0 : 1;
  }
  if (a.kind() == Kind::Encoding) {  // no order, only the same encoding or another
    return a.encoding() == b.encoding() ? 0 : 1;
  }
  if (a.kind() == Kind::UInt64 && b.kind() != Kind::Double) {
    const uint64_t y = AsU64(b);
    return a.u() < y ? -1 : a.u() > y ? 1 : 0;
  }
  const double x = AsDouble(a);
  const double y = AsDouble(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

Kind UnaryKind(const std::string& op, Kind operand) {
  const bool fits =
      op == "not" ? operand == Kind::Boolean || operand == Kind::Integer || operand == Kind::UInt64
                  : IsNumber(operand);
  return fits ? operand : Kind::Void;
}

Kind BinaryKind(const std::string& op, Kind a, Kind b) {
  const bool numbers = IsNumber(a) && IsNumber(b);
  const bool texts = a == Kind::String && b == Kind::String;
  const bool integers =
      (a == Kind::Integer || a == Kind::UInt64) && (b == Kind::Integer || b == Kind::UInt64);
  const Kind wide = a == Kind::UInt64 || b == Kind::UInt64 ? Kind::UInt64 : Kind::Integer;
  if (op == "&" || (op == "+" && texts)) {
    return texts ? Kind::String : Kind::Void;
  }
  if (op == "and" || op == "or" || op == "xor") {
    return a == Kind::Boolean && b == Kind::Boolean ? Kind::Boolean : integers ? wide : Kind::Void;
  }
  if (op == "is") {
    return IsReference(a) && IsReference(b) && a != Kind::Array && b != Kind::Array ? Kind::Boolean
                                                                                    : Kind::Void;
  }
  if (IsComparison(op)) {
    const bool equality = op == "=" || op == "<>";
    const bool fits = numbers || texts ||
                      (equality && ((IsReference(a) && IsReference(b)) ||
                                    (a == b && (a == Kind::Boolean || a == Kind::Encoding))));
    return fits ? Kind::Boolean : Kind::Void;
  }
  if (!numbers) {
    return Kind::Void;
  }
  if (op == "\\" || op == "mod") {
    return wide;
  }
  return op == "/" || op == "^" || a == Kind::Double || b == Kind::Double ? Kind::Double : wide;
}

Val UnaryValue(const std::string& op, const Val& operand) {
  const bool invert = op == "not";  // a Boolean, or an integer's bits
  if (op == "+") {
    return operand;
  }
  if (invert && operand.kind() == Kind::Boolean) {
    return Val::Bool(!operand.b());
  }
  if (operand.kind() == Kind::UInt64) {
    return Val::U64(invert ? ~operand.u() : 0 - operand.u());
  }
  if (invert || operand.kind() == Kind::Integer) {
    const uint32_t bits = static_cast<uint32_t>(operand.i());
    return Val::Int(static_cast<int32_t>(invert ? ~bits : 0u - bits));
  }
  return Val::Dbl(-operand.d());
}

Val OperatorValue(const std::string& op, Kind result, Pos pos, const Val& a, const Val& b,
                  Runtime& run) {
  if (op == "is" || ((op == "=" || op == "<>") && IsReference(a.kind()))) {
    return Val::Bool((a.Identity() == b.Identity()) != (op == "<>"));
  }
  if (result == Kind::String) {
    if (a.s().size() + b.s().size() > kMaxTextBytes) {
      return run.Fail(pos, TextTooLarge(a.s().size() + b.s().size()));
    }
    if (a.encoding() == b.encoding() || a.s().empty() || b.s().empty()) {
      return Val::Str(a.s() + b.s(), a.s().empty() ? b.encoding() : a.encoding());
    }
    // Different encodings meet in UTF-8.
    return Val::Str(ConvertText(a, EncodingUTF8).s() + ConvertText(b, EncodingUTF8).s());
  }
  if (IsComparison(op)) {
    const int order = Compare(a, b);
    return Val::Bool(op == "="    ? order == 0
                     : op == "<>" ? order != 0
                     : op == "<"  ? order < 0
                     : op == ">"  ? order > 0
                     : op == "<=" ? order <= 0
                                  : order >= 0);
  }
  if (result == Kind::Boolean) {  // And, Or, Xor
    return Val::Bool(Wrapped<uint32_t>(op, a.b(), b.b()) != 0);
  }
  if (result == Kind::Double) {
    const double x = AsDouble(a);
    const double y = AsDouble(b);
    return Val::Dbl(op == "+"   ? x + y
                    : op == "-" ? x - y
                    : op == "*" ? x * y
                    : op == "/" ? x / y
                                : std::pow(x, y));
  }
  const bool division = op == "\\" || op == "mod";
  if (division && (result == Kind::UInt64 ? AsU64(b) == 0 : AsInt(b) == 0)) {
    return run.Fail(pos, "division by zero");
  }
  if (result == Kind::UInt64) {
    const uint64_t x = AsU64(a);
    const uint64_t y = AsU64(b);
    return Val::U64(op == "\\" ? x / y : op == "mod" ? x % y : Wrapped(op, x, y));
  }
  const int32_t x = AsInt(a);
  const int32_t y = AsInt(b);
  if (division && x == INT32_MIN && y == -1) {
    return Val::Int(op == "\\" ? INT32_MIN : 0);
  }
  return Val::Int(op == "\\"    ? x / y
                  : op == "mod" ? x % y
                                : static_cast<int32_t>(Wrapped<uint32_t>(op, x, y)));
}

}  // namespace hosttool::script
