// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Names and members, resolved in the order the host's compiler looks for them (a variable, Self,
// the class's members, the snippet's functions, the plugins' names, the host's objects, the
// built-ins); what a name resolved to is written into its node for the evaluator.
#pragma once

#include <string>
#include <vector>

#include "script_check_base.h"

namespace hosttool::script::checking {

class Resolver : public CheckBase {
 public:
  using CheckBase::CheckBase;

 protected:
  ~Resolver() = default;

  // Types an expression (and resolves the names in it).
  virtual void CheckExpr(Expr& expr) = 0;

  // Resolves a name, a member or a call of one into `node` (`assign`: as the target of "=");
  // false when `node` is none of these (nothing reported then).
  bool Resolve(Expr& node, bool assign);
  void ResolveName(Expr& node, Expr& name, const std::vector<Expr*>& args, bool parens,
                   bool assign);
  // "WHAT cannot be assigned to" or "... called".
  void Refuse(Pos pos, const std::string& what, bool assign);
  void ScriptCall(Expr& node, Expr& name, const FuncDecl& function, const std::vector<Expr*>& args,
                  bool assign);
  // A plugin method by overload: count first, then the types (an exact type beats a converted
  // one; two equal fits are ambiguous, as for the host). False when `methods` has none of the
  // name (nothing reported then).
  bool PluginCall(Expr& node, Expr& name, const std::vector<MethodInfo>& methods,
                  const std::string& owner, const std::vector<Expr*>& args, bool assign, Bind bind);
  // The overload of a built-in that the types fit, for `args` (the receiver's text, if any, is
  // the parameter at `receiverAt`); false with the error reported (after `prefix`).
  bool BuiltinCall(Expr& node, Pos pos, const BuiltinInfo& info, const std::vector<Type>& types,
                   const std::vector<Expr*>& args, const std::string& prefix, size_t receiverAt);
  // Members of a type; false when it has none of that name (nothing reported then).
  bool ResolveOnType(Expr& node, Expr& member, const Type& type, const std::vector<Expr*>& args,
                     bool assign, bool onSelf);
  bool ResolveConstant(Expr& node, Expr& member,
                       const std::vector<standin::ConstantInfo>& constants,
                       const std::string& owner, const std::vector<Expr*>& args, bool assign);
};

}  // namespace hosttool::script::checking
