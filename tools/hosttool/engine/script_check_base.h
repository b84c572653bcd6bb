// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// What every part of the check shares: the snippet's classes and functions, the scopes of the
// function being checked, the types and how a value fits one, the errors found. Each part derives
// from the one before: names (script_resolve.h), expressions (script_check_expr.h), statements.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "script.h"
#include "standin/host.h"
#include "zrk_common/text.h"

namespace hosttool::script::checking {

using standin::ClassInfo;
using standin::MethodInfo;
using standin::PropertyInfo;

inline std::string Lower(std::string_view text) { return zrk_common::LowerCase(text); }

// A variable of the function being checked. One whose block has ended is kept (`endedIn`: that
// block) to say why a later use is refused.
struct Variable {
  std::string name;
  Type type;
  int slot = -1;
  bool constant = false;
  int line = 0;  // where it is declared
  std::string endedIn;
};

class CheckBase {
 public:
  CheckBase(const standin::Host& host, Program& program, std::vector<Diagnostic>& errors)
      : host_(host), program_(program), errors_(errors) {}

 protected:
  ~CheckBase() = default;

  void Error(Pos pos, std::string message) { errors_.push_back({pos, std::move(message)}); }
  // The type a name in a declaration stands for; Void with an error when none.
  Type TypeFromName(const std::string& name, Pos pos, bool array = false);
  Type NamedType(const std::string& name);
  // The plugin class at the root of an object type, or nullptr.
  const ClassInfo* PluginClassOf(const std::string& className) const;
  const ClassDecl* ScriptClass(const std::string& className) const;
  // The plugin class's event of that name (`info` may be null), or nullptr.
  static const standin::EventInfo* FindEvent(const ClassInfo* info, const std::string& name);
  // The class or one of its supers is `ancestor`.
  bool DerivesFrom(const std::string& className, const std::string& ancestor) const;
  // 2: the same type; 1: converted as the host converts (numbers, Nil for an object); 0: no.
  int Fit(const Type& to, const Type& from) const;
  bool ExpectFit(const Type& to, Expr& value, const std::string& what);
  // "WHAT needs WANTED, not a GIVEN".
  void Needs(Pos pos, const std::string& what, const std::string& wanted, const Type& given);
  // A Variant value where `to` is wanted: converted to it as it runs.
  static void Unbox(Expr& value, const Type& to);
  // New makes it: a class, or the host's Dictionary.
  static bool Creatable(const Type& type) {
    return type.kind == Kind::Object || (type.kind == Kind::Host && type.name == "Dictionary");
  }
  // A variable of the innermost scope; its slot.
  int Declare(const std::string& name, const Type& type, Pos pos, bool constant);
  const Variable* FindVariable(const std::string& name) const;
  std::string Shown(const Expr& expr) const;
  const FuncDecl* FindFunction(const std::string& name) const;

  const standin::Host& host_;
  Program& program_;
  std::vector<Diagnostic>& errors_;
  std::map<std::string, ClassDecl*> classes_;
  std::map<std::string, FuncDecl*> functions_;
  FuncDecl* function_ = nullptr;
  const ClassDecl* class_ = nullptr;
  int slots_ = 0;
  std::vector<Variable> variables_;  // in the order declared
  std::vector<size_t> scopeStarts_;  // where each open block's variables start
};

}  // namespace hosttool::script::checking
