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
Val UnaryValue(const std::string& op, const Val& operand);
// Both sides evaluated; IsA and the short-circuit of And and Or are the evaluator's.
Val BinaryValue(const Expr& node, const Val& a, const Val& b, Runtime& run);

}  // namespace hosttool::script
