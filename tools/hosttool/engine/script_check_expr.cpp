// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_check_expr.h"

#include "script_operators.h"

namespace hosttool::script::checking {

// Gives every expression of the snippet its type before the program runs and reports what the
// operators, New, assignments and conditions cannot accept. CheckExpr switches on the node and
// hands operators and New to their own methods, which come back to it for their operands; names,
// members and calls go through Resolve. The results stay in the tree: `type`, and `unboxTo` where
// a Variant must be converted as it runs. An expression of type Void has usually been reported
// already, so the checks above it stay silent and one mistake gives one error.
void ExpressionChecker::CheckExpr(Expr& expr) {
  const auto literal = [&expr](Kind kind) { expr.type = Type::Of(kind); };
  switch (expr.op) {
    case Expr::Op::Integer:
      // Only a literal past the Integer range or marked u64 becomes UInt64: 2147483647 stays an
      // Integer, 2147483648 does not.
      return literal(expr.text == "u64" || expr.integer > INT32_MAX ? Kind::UInt64 : Kind::Integer);
    case Expr::Op::Double:
      return literal(Kind::Double);
    case Expr::Op::String:
    case Expr::Op::Word:  // until the parameter it goes to is known
      return literal(Kind::String);
    case Expr::Op::Boolean:
      return literal(Kind::Boolean);
    case Expr::Op::Nil:
      return literal(Kind::Nil);
    case Expr::Op::Name:
    case Expr::Op::Member:
    case Expr::Op::Call:
      if (!Resolve(expr, false)) {
        Error(expr.pos, "only a method or an array can take arguments");
        return;
      }
      // A Sub where a value is needed (a variable of a refused type was reported already).
      if (expr.bind != Bind::None && expr.bind != Bind::Local && expr.bind != Bind::Field &&
          expr.type.kind == Kind::Void) {
        Error(expr.pos, "the Sub " + Shown(expr) + " gives no value");
      }
      return;
    case Expr::Op::Unary:
      return CheckUnary(expr);
    case Expr::Op::Binary:
      return CheckBinary(expr);
    case Expr::Op::New:
      return CheckNew(expr);
    case Expr::Op::AddressOf:
      Error(expr.pos, "AddressOf is only for AddHandler");
      return;
  }
}

void ExpressionChecker::CheckUnary(Expr& expr) {
  Expr& operand = *expr.args[0];
  CheckExpr(operand);
  if (operand.type.kind == Kind::Void) {
    return;
  }
  // A Variant by the value it holds, as it runs.
  if (operand.type.kind == Kind::Variant || UnaryKind(expr.text, operand.type.kind) != Kind::Void) {
    // UnaryKind only answers whether the operator applies; the result keeps the operand's own
    // type.
    expr.type = operand.type;
    return;
  }
  Error(expr.pos, (expr.text == "not" ? "Not" : expr.text) + " does not apply to " +
                      WithArticle(TypeName(operand.type)));
}

void ExpressionChecker::CheckBinary(Expr& expr) {
  Expr& left = *expr.args[0];
  Expr& right = *expr.args[1];
  CheckExpr(left);
  const std::string& op = expr.text;
  if (op == "isa") {
    // The right side of IsA names a class, so it goes to NamedType and never through CheckExpr,
    // which would look it up as a value.
    const Type type = NamedType(right.text);
    if (type.kind != Kind::Object) {
      Error(right.pos, "IsA needs a class, not " + right.text);
    }
    right.type = type;
    expr.type = Type::Of(Kind::Boolean);
    return;
  }
  CheckExpr(right);
  // A Variant meets a number, text, a Boolean or an encoding as that type. Between two Variants
  // (or a Variant and an object or Nil) =, <> and Is say whether they hold the same value; the
  // other operators take the types of the values the two Variants hold, and & joins them as text.
  const auto plain = [](const Type& type) {
    return IsNumber(type.kind) || type.kind == Kind::String || type.kind == Kind::Boolean ||
           type.kind == Kind::Encoding;
  };
  const bool comparison =
      op == "is" || op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=";
  const bool variants = left.type.kind == Kind::Variant && right.type.kind == Kind::Variant;
  const Type text = Type::Of(Kind::String);
  // Each side is unboxed by the declared type of the other, which Unbox leaves as it was, so the
  // order of these two calls does not matter. With a Variant v, `v + 2` gives the left side
  // unboxTo Integer and the operator is then checked as Integer with Integer.
  Unbox(left, plain(right.type) ? right.type : variants && op == "&" ? text : Type{});
  Unbox(right, plain(left.type) ? left.type : variants && op == "&" ? text : Type{});
  const Type& a = left.unboxTo.kind != Kind::Void ? left.unboxTo : left.type;
  const Type& b = right.unboxTo.kind != Kind::Void ? right.unboxTo : right.type;
  if (a.kind == Kind::Void || b.kind == Kind::Void) {
    return;
  }
  // Two Variants under & do not come here, as both were unboxed to String above. For two Variants,
  // < gives a Boolean and + a Variant, whose real type is known only as it runs.
  if ((a.kind == Kind::Variant || b.kind == Kind::Variant) &&
      (op == "=" || op == "<>" || op == "is" || variants)) {
    expr.type = Type::Of(comparison ? Kind::Boolean : Kind::Variant);
    return;
  }
  const Kind kind = BinaryKind(op, a.kind, b.kind);
  if (kind == Kind::Void) {
    Error(expr.pos, "operator " + op + " does not apply to " + WithArticle(TypeName(a)) + " and " +
                        WithArticle(TypeName(b)));
  }
  // A comparison that was refused still counts as a Boolean, so that the If or While around it
  // does not report the same mistake again.
  expr.type = Type::Of(kind == Kind::Void && comparison ? Kind::Boolean : kind);
}

void ExpressionChecker::CheckNew(Expr& expr) {
  // The arguments are checked before the class is looked up, so mistakes inside them are reported
  // even when the class is unknown.
  for (size_t i = 0; i < expr.args.size(); ++i) {
    CheckExpr(*expr.args[i]);
  }
  const Type type = NamedType(expr.text);
  if (type.kind == Kind::MemoryBlock) {
    if (expr.args.size() != 1) {
      Error(expr.pos, "New MemoryBlock takes its size");
    } else {
      ExpectFit(Type::Of(Kind::Integer), *expr.args[0], "New MemoryBlock");
    }
    // The type is set even when the size is missing or wrong, so later uses of the value are
    // checked as a MemoryBlock's.
    expr.type = type;
    return;
  }
  if (!Creatable(type)) {
    Error(expr.pos, type.kind == Kind::Void ? "unknown class " + expr.text
                                            : "New needs a class, not " + expr.text);
    return;
  }
  if (!expr.args.empty()) {
    Error(expr.pos, "class " + type.name + " has no constructor that takes arguments");
  }
  expr.type = type;
}

void ExpressionChecker::CheckTarget(Expr& target) {
  if (!Resolve(target, true)) {
    Error(target.pos, "this cannot be assigned to");
  }
}

// A Variant passes because Unbox has it converted to Boolean as it runs, and Void passes because
// its error is already out. `what` names the statement in the message.
void ExpressionChecker::CheckCondition(Expr& condition, const std::string& what) {
  CheckExpr(condition);
  Unbox(condition, Type::Of(Kind::Boolean));
  if (condition.type.kind != Kind::Boolean && condition.type.kind != Kind::Void &&
      condition.type.kind != Kind::Variant) {
    Needs(condition.pos, what, "a Boolean", condition.type);
  }
}

}  // namespace hosttool::script::checking
