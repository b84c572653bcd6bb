// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The operators on values, as the host computes them: Integer arithmetic wraps at 32 bits,
// UInt64 at 64, "/" and "^" give a Double, text compares without case and "+" joins it (text of
// two encodings meets in UTF-8), objects compare by identity. The checked node's type says which.
#pragma once

#include <string>

#include "script.h"
#include "script_builtins.h"
#include "script_values.h"

namespace hosttool::script {

// <0, 0 or >0: `b` converted to `a`'s kind (text without case).
int Compare(const Val& a, const Val& b);
// The kind an operator gives on operands of these kinds; Void where it does not apply. The check
// types an expression by it, and the run an operator on Variants by the values they hold.
Kind UnaryKind(const std::string& op, Kind operand);
Kind BinaryKind(const std::string& op, Kind a, Kind b);
// A Variant operand not converted to the other side's type: the value it holds decides.
inline bool HeldValue(const Expr& side) {
  return side.type.kind == Kind::Variant && side.unboxTo.kind == Kind::Void;
}
Val UnaryValue(const std::string& op, const Val& operand);
// `op` giving a `result` on `a` and `b`, whose kinds BinaryKind allows (IsA, the short-circuit
// of And and Or and Variants compared by the values they hold are the evaluator's).
Val OperatorValue(const std::string& op, Kind result, Pos pos, const Val& a, const Val& b,
                  Runtime& run);

}  // namespace hosttool::script
