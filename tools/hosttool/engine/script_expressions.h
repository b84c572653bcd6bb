// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The evaluator's expressions: names, members and calls as the check bound them, assignments,
// operators, New, and calls into the plugins through the bridge (statements: script_eval.cpp).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "script.h"
#include "script_bridge.h"
#include "script_builtins.h"
#include "script_values.h"

namespace hosttool::script {

struct Frame {
  std::vector<Val> slots;
  Val self;
  Val result;
  const FuncDecl* function = nullptr;
};

class ExpressionEvaluator : public Runtime, public EventSink {
 public:
  ExpressionEvaluator(standin::Host& host, const Program& program, const RunHooks& hooks)
      : host_(host), program_(program), hooks_(hooks), bridge_(host, hooks_, *this, *this) {}

  // What the library asks of the run. The first error stays: after it, Fail changes nothing (so
  // `failed_ || check` may stop with either).
  void Emit(const std::string& line) override;
  Val Fail(Pos pos, std::string message) override;
  Stage& GetStage() override { return stage_; }

 protected:
  ~ExpressionEvaluator() = default;

  // A function of the snippet, called with its arguments (and Self for a class's method).
  virtual Val CallFunction(const FuncDecl& function, std::vector<Val> args, const Val& self) = 0;

  Frame& Top() { return *frames_.back(); }
  Val DefaultValue(const Type& type);
  Val Eval(const Expr& node);
  std::vector<Val> EvalAll(const std::vector<const Expr*>& exprs);
  // A Variant's value as a `to`, as the host converts it (text as Val reads it, a Boolean as 1 or
  // 0, text is True when it says so, Nil as the type's zero or Nil); else a TypeMismatchException.
  Val Unboxed(Val value, const Type& to, Pos pos);
  // "an Integer", "a FeatureZRK": what a Variant holds, for a TypeMismatchException.
  std::string HeldType(const Val& v) const;
  // An operator on two Variants, by the types of the values they hold.
  Val HeldBinary(const std::string& op, Pos pos, const Val& a, const Val& b);
  bool IsA(const Instance* instance, const std::string& className) const;
  // An instance's properties, each its type's default and then its initial value; the chain of
  // its classes, the root first.
  std::vector<const ClassDecl*> FillFields(const Val& self);
  void Assign(const Expr& target, Val value);

  standin::Host& host_;
  const Program& program_;
  RunHooks hooks_;
  std::vector<Frame*> frames_;
  bool failed_ = false;
  Diagnostic error_;
  Stage stage_;
  PluginBridge bridge_;
  std::map<const ClassDecl*, Val> modules_;  // each module's one instance, for the whole run

 private:
  // New: a Dictionary, a MemoryBlock of `size` bytes, or an instance of a class.
  Val NewObject(const Type& type, Pos pos, const Expr* size);
  // The object a member is used on (Self for members of the class itself); the run stopped with
  // "NilObjectException: NAME USE Nil" when it is Nil (for a plugin's member: has no instance).
  Val Receiver(const Expr& node, const Expr& callee, const std::string& name, const char* use,
               bool plugin);
  // Where a local, a field or an array element is kept, with its owner held while it is used.
  struct Place {
    Val owner;
    Val* at = nullptr;
  };
  Place PlaceOf(const Expr& node, const char* use);
  Val Bound(const Expr& node);
  Val Unary(const Expr& node);
  Val Binary(const Expr& node);
};

}  // namespace hosttool::script
