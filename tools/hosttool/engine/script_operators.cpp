// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_operators.h"

#include <cmath>

namespace hosttool::script {

using standin::EncodingUTF8;

int Compare(const Val& a, const Val& b) {
  if (a.kind() == Kind::String) {
    return CompareText(a, b);
  }
  if (a.kind() == Kind::Boolean) {
    return a.b() == b.b() ? 0 : 1;
  }
  if (a.kind() == Kind::UInt64 && b.kind() != Kind::Double) {
    const uint64_t y = AsU64(b);
    return a.u() < y ? -1 : a.u() > y ? 1 : 0;
  }
  const double x = AsDouble(a);
  const double y = AsDouble(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

Val UnaryValue(const std::string& op, const Val& operand) {
  if (op == "not") {
    if (operand.kind() == Kind::Boolean) {
      return Val::Bool(!operand.b());
    }
    return operand.kind() == Kind::UInt64 ? Val::U64(~operand.u()) : Val::Int(~operand.i());
  }
  if (op == "+") {
    return operand;
  }
  switch (operand.kind()) {
    case Kind::Integer:
      return Val::Int(static_cast<int32_t>(0u - static_cast<uint32_t>(operand.i())));
    case Kind::UInt64:
      return Val::U64(0 - operand.u());
    default:
      return Val::Dbl(-operand.d());
  }
}

Val BinaryValue(const Expr& node, const Val& a, const Val& b, Runtime& run) {
  const std::string& op = node.text;
  const auto variant = [](const Expr& side) {
    return side.type.kind == Kind::Variant && side.unboxTo.kind == Kind::Void;
  };
  if (variant(*node.args[0]) || variant(*node.args[1])) {  // =, <> or Is
    return Val::Bool((KeyText(a) == KeyText(b)) != (op == "<>"));
  }
  if (op == "is" ||
      ((op == "=" || op == "<>") &&
       (a.kind() == Kind::Object || a.kind() == Kind::Nil || a.kind() == Kind::MemoryBlock ||
        a.kind() == Kind::Host || a.kind() == Kind::Array))) {
    const void* x = a.Identity();
    const void* y = b.Identity();
    return Val::Bool((x == y) != (op == "<>"));
  }
  if (node.type.kind == Kind::String) {
    if (a.s().size() + b.s().size() > kMaxTextBytes) {
      return run.Fail(node.pos, TextTooLarge(a.s().size() + b.s().size()));
    }
    if (a.encoding() == b.encoding() || a.s().empty() || b.s().empty()) {
      return Val::Str(a.s() + b.s(), a.s().empty() ? b.encoding() : a.encoding());
    }
    // Different encodings meet in UTF-8.
    return Val::Str(ConvertText(a, EncodingUTF8).s() + ConvertText(b, EncodingUTF8).s());
  }
  if (op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=") {
    if (a.kind() == Kind::Encoding) {
      return Val::Bool((a.encoding() == b.encoding()) == (op == "="));
    }
    const int order = Compare(a, b);
    return Val::Bool(op == "="    ? order == 0
                     : op == "<>" ? order != 0
                     : op == "<"  ? order < 0
                     : op == ">"  ? order > 0
                     : op == "<=" ? order <= 0
                                  : order >= 0);
  }
  if (node.type.kind == Kind::Boolean) {  // And, Or, Xor
    return Val::Bool(op == "and"  ? (a.b() && b.b())
                     : op == "or" ? (a.b() || b.b())
                                  : (a.b() != b.b()));
  }
  if (node.type.kind == Kind::Double) {
    const double x = AsDouble(a);
    const double y = AsDouble(b);
    return Val::Dbl(op == "+"   ? x + y
                    : op == "-" ? x - y
                    : op == "*" ? x * y
                    : op == "/" ? x / y
                                : std::pow(x, y));
  }
  if (node.type.kind == Kind::UInt64) {
    const uint64_t x = AsU64(a);
    const uint64_t y = AsU64(b);
    if ((op == "\\" || op == "mod") && y == 0) {
      return run.Fail(node.pos, "division by zero");
    }
    return Val::U64(op == "+"     ? x + y
                    : op == "-"   ? x - y
                    : op == "*"   ? x * y
                    : op == "\\"  ? x / y
                    : op == "mod" ? x % y
                    : op == "and" ? (x & y)
                    : op == "or"  ? (x | y)
                                  : (x ^ y));
  }
  const uint32_t x = static_cast<uint32_t>(AsInt(a));
  const uint32_t y = static_cast<uint32_t>(AsInt(b));
  if ((op == "\\" || op == "mod") && y == 0) {
    return run.Fail(node.pos, "division by zero");
  }
  const int32_t sx = static_cast<int32_t>(x);
  const int32_t sy = static_cast<int32_t>(y);
  if ((op == "\\" || op == "mod") && sx == INT32_MIN && sy == -1) {
    return Val::Int(op == "\\" ? INT32_MIN : 0);
  }
  return Val::Int(op == "+"     ? static_cast<int32_t>(x + y)
                  : op == "-"   ? static_cast<int32_t>(x - y)
                  : op == "*"   ? static_cast<int32_t>(x * y)
                  : op == "\\"  ? sx / sy
                  : op == "mod" ? sx % sy
                  : op == "and" ? static_cast<int32_t>(x & y)
                  : op == "or"  ? static_cast<int32_t>(x | y)
                                : static_cast<int32_t>(x ^ y));
}

}  // namespace hosttool::script
