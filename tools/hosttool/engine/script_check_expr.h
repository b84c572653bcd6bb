// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Expressions: literals, names and calls (through the resolver), operators with the host's
// rules for mixing types, New, and what may stand left of "=".
#pragma once

#include <string>

#include "script_resolve.h"

namespace hosttool::script::checking {

class ExpressionChecker : public Resolver {
 public:
  using Resolver::Resolver;

 protected:
  ~ExpressionChecker() = default;

  void CheckExpr(Expr& expr) override;
  void CheckUnary(Expr& expr);
  void CheckBinary(Expr& expr);
  void CheckNew(Expr& expr);
  // What may stand left of "=": a variable, a property or field, a memory block's element, an
  // array element.
  void CheckTarget(Expr& target);
  void CheckCondition(Expr& condition, const std::string& what);
};

}  // namespace hosttool::script::checking
