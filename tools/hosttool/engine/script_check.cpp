// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The check's last part: the declarations (classes, their supers and events, signatures) and the
// statements, each use of a plugin member matched against what the plugin registered.
#include <algorithm>
#include <set>

#include "script_check_expr.h"
#include "script_words.h"
#include "text_encodings.h"

namespace hosttool::script {
namespace checking {
namespace {

// Walks a parsed script and refuses what could not run: names, types, events and loop words that
// do not fit are reported as errors at their positions. The work goes in passes, because later
// ones read what earlier ones store: names are registered, then supers and field types resolved,
// then signatures, then class declarations, and the bodies come last. Within a body, statements
// are sent by their Op to a handler, which checks expressions first and declares variables after.
// Handlers share the current function and class, the list of variables with their slots, the open
// scopes and the open loops. Results such as types, slots and bindings are written back into the
// program.
class Checker final : public ExpressionChecker {
 public:
  using ExpressionChecker::ExpressionChecker;

  void CheckAll();

 private:
  void ResolveSuper(ClassDecl& declared);
  void CheckClassDeclaration(ClassDecl& declared);
  void Signature(FuncDecl& function);
  // An Event block implements an event of the plugin class it derives from, with the
  // declared signature.
  void CheckEventImplementation(const ClassDecl& declared, const FuncDecl& method);
  // The method's parameters from `first` on and its result are the declaration's.
  bool SameSignature(const FuncDecl& method, const standin::Declaration& declaration,
                     size_t first = 0) const;
  void CheckFunction(FuncDecl& function);
  // A block with a scope of its own (a `kind` of block, for the message when a variable of it is
  // used after it; none: the scope stays open), inside the `loop` ("for", "while", "do") if any.
  void CheckBlock(Block& block, const std::string& kind, const char* loop = nullptr);
  void OpenScope();
  void CloseScope(const std::string& kind);
  void CheckStatement(Stmt& statement);
  void CheckDim(Stmt& statement);
  void CheckConst(Stmt& statement);
  void CheckAssignment(Stmt& statement);
  void CheckCallStatement(Stmt& statement);
  void CheckIf(Stmt& statement);
  void CheckFor(Stmt& statement);    // and For Each
  void CheckWhile(Stmt& statement);  // and Do
  void CheckSelect(Stmt& statement);
  void CheckReturn(Stmt& statement);
  // AddHandler object.Event, AddressOf Method: the method takes the sender first, then the
  // event's parameters, and returns what the event returns.
  void CheckAddHandler(Stmt& statement);
  void CheckTry(Stmt& statement);
  void CheckRaise(Stmt& statement);
  // Exit and Continue: the loop they name (or, for Continue, the innermost) must be open.
  void CheckLoopWord(Stmt& statement);
  void CheckReDim(Stmt& statement);

  std::vector<std::string> loopKinds_;  // the loops the statement is in, innermost last
};

// The order of the passes matters. A type name can refer to a class declared further down, so
// field types wait until each class is registered; a call can name a function declared later, so
// no body or initial value is checked before the signatures are resolved.
void Checker::CheckAll() {
  for (auto& declared : program_.classes) {
    if (classes_.count(Lower(declared->name)) != 0 || host_.FindClass(declared->name)) {
      Error(declared->pos, "class " + declared->name + " is declared twice");
    }
    // A second declaration of a name is reported but still replaces the first in the map, so the
    // checks go on and later lookups by name find the last one.
    classes_[Lower(declared->name)] = declared.get();
  }
  for (auto& function : program_.functions) {
    if (functions_.count(Lower(function->name)) != 0) {
      Error(function->pos, function->name + " is declared twice");
    }
    functions_[Lower(function->name)] = function.get();
  }
  for (auto& declared : program_.classes) {
    ResolveSuper(*declared);
    for (FieldDecl& field : declared->fields) {
      if (!field.typeName.empty()) {
        field.type = TypeFromName(field.typeName, field.pos);
      }
    }
  }
  std::vector<FuncDecl*> bodies;  // the classes' methods, then the functions
  for (auto& declared : program_.classes) {
    // Methods and functions are gathered in one list so that the signature pass and the body pass
    // cover the same set. The main code is not in it: it gets no Signature call and is checked
    // last.
    for (auto& method : declared->methods) {
      bodies.push_back(method.get());
    }
  }
  for (auto& function : program_.functions) {
    bodies.push_back(function.get());
  }
  for (FuncDecl* function : bodies) {
    Signature(*function);
  }
  for (auto& declared : program_.classes) {  // initial values may call the functions
    CheckClassDeclaration(*declared);
  }
  for (FuncDecl* function : bodies) {
    if (function->isEvent) {
      // An event implementation is expected to have an owner, which is dereferenced here without a
      // test. Its body is then checked like that of another method.
      CheckEventImplementation(*function->owner, *function);
    }
    CheckFunction(*function);
  }
  CheckFunction(program_.main);
}

// Follows the names of the supers upwards until a plugin class is met, and links only the direct
// script super. For B inherits A and A inherits plugin class P, B gets super A on the first step
// and pluginClass P on the second. The walk uses superName rather than the super pointers, so the
// order in which classes are resolved does not matter.
void Checker::ResolveSuper(ClassDecl& declared) {
  std::string current = declared.superName;
  const ClassDecl* chain = &declared;
  // The limit of 64 steps ends the walk for a class that leads into a cycle it is not part of,
  // such as C to A to B to A. That cycle is reported and cut when A and B are resolved themselves.
  for (int depth = 0; !current.empty() && depth < 64; ++depth) {
    if (host_.FindClass(current) != nullptr) {
      declared.pluginClass = host_.FindClass(current)->name;
      break;
    }
    const ClassDecl* super = ScriptClass(current);
    if (super == nullptr) {
      Error(declared.pos, "class " + declared.name + ": its super " + current +
                              " is neither a plugin class nor a class of the snippet");
      break;
    }
    if (super == &declared) {
      Error(declared.pos, "class " + declared.name + " inherits from itself");
      declared.super = nullptr;  // no cycle left for the walks up the chain
      break;
    }
    // Only the first step sets the link; further steps merely look for the plugin class.
    if (chain == &declared) {
      declared.super = super;
    }
    chain = super;
    current = super->superName;
  }
}

// Needs the links of ResolveSuper complete and free of cycles, since it walks the supers to their
// end. It sets fieldBase to the number of fields the script supers declare: with 2 in the
// grandparent and 3 in the parent it is 5. A plugin super adds nothing.
void Checker::CheckClassDeclaration(ClassDecl& declared) {
  int base = 0;
  for (const ClassDecl* super = declared.super; super != nullptr; super = super->super) {
    base += static_cast<int>(super->fields.size());
  }
  declared.fieldBase = base;
  // A property or constant and another member of its name would hide one another: the host
  // refuses the second (methods of one name are overloads of each other).
  std::set<std::string> properties;
  const auto declaredTwice = [&](const std::string& name, Pos pos) {
    Error(pos, name + " is declared twice in " + (declared.isModule ? "module " : "class ") +
                   declared.name);
  };
  for (const FieldDecl& field : declared.fields) {
    if (!properties.insert(Lower(field.name)).second) {
      declaredTwice(field.name, field.pos);
    }
  }
  // Methods are tested against the field names only and not added to the set, so overloads pass.
  // Event implementations are left out of the test.
  for (const auto& method : declared.methods) {
    if (!method->isEvent && properties.count(Lower(method->name)) != 0) {
      declaredTwice(method->name, method->pos);
    }
  }
  class_ = &declared;  // initial values see the other members, as the methods do
  for (FieldDecl& field : declared.fields) {
    // A Void type here means that TypeFromName has already reported the name, so a second message
    // is held back.
    if (field.isNew && !Creatable(field.type) && field.type.kind != Kind::Void) {
      Error(field.pos, "New needs a class, not " + field.typeName);
    }
    if (field.initial) {
      CheckExpr(*field.initial);
      if (field.typeName.empty()) {
        // A constant's type is its value's (Integer in place of a value already refused).
        field.type =
            field.initial->type.kind == Kind::Void ? Type::Of(Kind::Integer) : field.initial->type;
      }
      // Besides testing the type, this marks a Variant value for conversion to the field's type. A
      // value of type Void passes through without another message.
      ExpectFit(field.type, *field.initial,
                (field.constant ? "constant " : "property ") + field.name);
    }
  }
  class_ = nullptr;
}

// Turns the written type names into types. SameSignature and the body checks read them, so this
// has to run for each function before the first body is checked. A missing result type gives Void.
void Checker::Signature(FuncDecl& function) {
  for (Param& param : function.params) {
    param.type = TypeFromName(param.typeName, param.pos);
  }
  function.result = function.resultTypeName.empty()
                        ? Type::Of(Kind::Void)
                        : TypeFromName(function.resultTypeName, function.pos);
}

// Looks the event up in the plugin class found by ResolveSuper. On failure the message says which
// of three cases it is: no plugin class at all, a plugin class without events, or one whose
// declarations are then listed.
void Checker::CheckEventImplementation(const ClassDecl& declared, const FuncDecl& method) {
  const ClassInfo* info =
      declared.pluginClass.empty() ? nullptr : host_.FindClass(declared.pluginClass);
  const standin::EventInfo* event = FindEvent(info, method.name);
  if (event == nullptr) {
    std::string list;
    if (info != nullptr) {
      for (const standin::EventInfo& candidate : info->events) {
        list += (list.empty() ? "" : ", ") + candidate.declarationText;
      }
    }
    Error(method.pos, "class " + declared.name + " has no event " + method.name +
                          (info == nullptr ? " (it derives from no plugin class)"
                           : list.empty()  ? " (" + info->name + " has no events)"
                                           : "; " + info->name + " has " + list));
    return;
  }
  if (!SameSignature(method, event->declaration)) {
    Error(method.pos, "event " + method.name + " is declared \"" + event->declarationText +
                          "\"; this implementation does not match it");
  }
}

// Parameter types must match exactly (Fit gives 2), so Double where the event declares Integer is
// refused although the two convert. With first = 1 and an event of two parameters the method needs
// three, and its parameter 2 is compared with the event's parameter 1. Parameters before `first`
// are left to the caller.
bool Checker::SameSignature(const FuncDecl& method, const standin::Declaration& declaration,
                            size_t first) const {
  if (method.params.size() != declaration.parameters.size() + first) {
    return false;
  }
  for (size_t i = first; i < method.params.size(); ++i) {
    if (Fit(method.params[i].type, FromStandin(declaration.parameters[i - first].type)) != 2) {
      return false;
    }
  }
  const Type result = FromStandin(declaration.result);
  return result.kind == method.result.kind &&
         (result.kind != Kind::Object || Same(result.name, method.result.name));
}

// Starts each body with empty variable tables, so nothing leaks from one function to the next.
// Parameters are declared before the body and thus take the lowest slots, from 0 on.
void Checker::CheckFunction(FuncDecl& function) {
  function_ = &function;
  class_ = function.owner;
  slots_ = 0;
  variables_.clear();
  scopeStarts_.clear();
  for (Param& param : function.params) {
    param.slot = Declare(param.name, param.type, param.pos, false);
  }
  // The empty kind opens no scope, so the outermost variables of the body stay usable to its end,
  // together with the parameters.
  CheckBlock(function.body, "");
  // Slots are not reused when a scope closes. Two parameters and one variable in each of two If
  // blocks give a slotCount of 4.
  function.slotCount = slots_;
  function_ = nullptr;
}

// The loop word and the scope are pushed before the statements and popped after them, so both
// stacks are balanced when a nested block returns. A loop word is visible to the body and the
// blocks nested in it, but not to the statements that follow the loop.
void Checker::CheckBlock(Block& block, const std::string& kind, const char* loop) {
  if (loop != nullptr) {
    loopKinds_.push_back(loop);
  }
  if (!kind.empty()) {
    OpenScope();
  }
  for (auto& statement : block) {
    CheckStatement(*statement);
  }
  if (!kind.empty()) {
    CloseScope(kind);
  }
  if (loop != nullptr) {
    loopKinds_.pop_back();
  }
}

void Checker::OpenScope() { scopeStarts_.push_back(variables_.size()); }

// Variables are marked with the block they ended in rather than removed. FindVariable then passes
// over them, and the name may be declared again.
void Checker::CloseScope(const std::string& kind) {
  for (size_t i = scopeStarts_.back(); i < variables_.size(); ++i) {
    // An inner block has closed first, so its mark must stand: a variable of an If block inside a
    // For loop keeps "If block" when the loop's scope closes.
    if (variables_[i].endedIn.empty()) {
      variables_[i].endedIn = kind;
    }
  }
  scopeStarts_.pop_back();
}

void Checker::CheckStatement(Stmt& statement) {
  static constexpr std::pair<Stmt::Op, void (Checker::*)(Stmt&)> kChecks[] = {
      {Stmt::Op::Dim, &Checker::CheckDim},
      {Stmt::Op::Const, &Checker::CheckConst},
      {Stmt::Op::Assign, &Checker::CheckAssignment},
      {Stmt::Op::Call, &Checker::CheckCallStatement},
      {Stmt::Op::If, &Checker::CheckIf},
      {Stmt::Op::For, &Checker::CheckFor},
      {Stmt::Op::While, &Checker::CheckWhile},
      {Stmt::Op::Do, &Checker::CheckWhile},
      {Stmt::Op::Select, &Checker::CheckSelect},
      {Stmt::Op::Return, &Checker::CheckReturn},
      {Stmt::Op::Exit, &Checker::CheckLoopWord},
      {Stmt::Op::AddHandler, &Checker::CheckAddHandler},
      {Stmt::Op::RemoveHandler, &Checker::CheckAddHandler},
      {Stmt::Op::Try, &Checker::CheckTry},
      {Stmt::Op::Raise, &Checker::CheckRaise},
      {Stmt::Op::Continue, &Checker::CheckLoopWord},
      {Stmt::Op::ForEach, &Checker::CheckFor},
      {Stmt::Op::ReDim, &Checker::CheckReDim}};
  // Stops the build when an Op is added without a handler. The count holds only while ReDim is the
  // last Op of the enum.
  static_assert(std::size(kChecks) == static_cast<size_t>(Stmt::Op::ReDim) + 1, "a row per Op");
  for (const auto& [op, check] : kChecks) {
    if (op == statement.op) {
      return (this->*check)(statement);
    }
  }
}

void Checker::CheckConst(Stmt& statement) {
  Expr& value = *statement.exprs[0];
  // The value is checked before the name is declared, so a constant cannot refer to itself.
  CheckExpr(value);
  statement.declared =
      statement.typeName.empty() ? value.type : TypeFromName(statement.typeName, statement.typePos);
  if (!statement.typeName.empty()) {
    ExpectFit(statement.declared, value, "constant " + statement.names[0]);
  }
  statement.slots.push_back(
      Declare(statement.names[0], statement.declared, statement.namePositions[0], true));
}

void Checker::CheckIf(Stmt& statement) {
  for (size_t i = 0; i < statement.blocks.size(); ++i) {
    // There may be one block more than conditions, for the final Else. If, ElseIf and Else give
    // two conditions and three blocks; the third is checked without a condition.
    if (i < statement.exprs.size()) {
      CheckCondition(*statement.exprs[i], "If");
    }
    CheckBlock(statement.blocks[i], i == 0 ? "If block" : "Else block");
  }
}

void Checker::CheckWhile(Stmt& statement) {
  const bool isWhile = statement.op == Stmt::Op::While;
  // A Do loop may come without a condition. When there is one, it is checked before the body's
  // scope opens, so it cannot use variables declared inside the loop.
  if (!statement.exprs.empty()) {
    CheckCondition(*statement.exprs[0], isWhile ? "While" : "Do");
  }
  CheckBlock(statement.blocks[0], isWhile ? "While loop" : "Do loop", isWhile ? "while" : "do");
}

// The blocks lie in a fixed order: the Try block first, the block of catch i at i + 1, and Finally
// last. Two catches with a Finally make four blocks.
void Checker::CheckTry(Stmt& statement) {
  CheckBlock(statement.blocks[0], "Try block");
  for (size_t i = 0; i < statement.catches.size(); ++i) {
    Stmt::CatchClause& clause = statement.catches[i];
    Type type = clause.typeName.empty() ? Type::Of(Kind::Object, "RuntimeException")
                                        : TypeFromName(clause.typeName, clause.typePos);
    // The class must be a script class as well as derive from RuntimeException, because `caught`
    // points to its declaration. This also goes for a Catch without a type, which stands for
    // RuntimeException itself.
    if (type.kind == Kind::Object && ScriptClass(type.name) != nullptr &&
        DerivesFrom(type.name, "RuntimeException")) {
      clause.caught = ScriptClass(type.name);
      type.name = clause.caught->name;
    } else if (type.kind != Kind::Void) {
      Needs(clause.typePos, "Catch", "a RuntimeException or a subclass of it", type);
    }
    // The scope is opened by hand so that the exception variable and the block's own variables
    // share it and end together; CheckBlock therefore gets an empty kind.
    OpenScope();
    if (!clause.name.empty()) {
      clause.slot = Declare(clause.name, type, clause.pos, false);
    }
    CheckBlock(statement.blocks[i + 1], "");
    CloseScope("Catch block");
  }
  if (statement.hasFinally) {
    CheckBlock(statement.blocks.back(), "Finally block");
  }
}

void Checker::CheckRaise(Stmt& statement) {
  Expr& value = *statement.exprs[0];
  CheckExpr(value);
  // A value without a type has been reported where it was checked. A Variant is not let through
  // below, since its kind is not Object.
  if (value.type.kind == Kind::Void) {
    return;
  }
  if (value.type.kind != Kind::Object || ScriptClass(value.type.name) == nullptr ||
      !DerivesFrom(value.type.name, "RuntimeException")) {
    Needs(value.pos, "Raise", "a RuntimeException or a subclass of it", value.type);
  }
}

// Replaces the written word by one of "sub", "for", "while" or "do" when the statement is valid.
// Inside a While within a For the open loops are for, while: a plain Continue becomes "while", and
// Exit For is accepted because the loop named need not be the innermost.
void Checker::CheckLoopWord(Stmt& statement) {
  const bool exit = statement.op == Stmt::Op::Exit;
  const std::string written = (exit ? "Exit " : "Continue ") + statement.text;
  std::string what = Lower(statement.text);
  // Exit alone leaves the function, even inside a loop; to leave a loop it has to be named.
  if (exit && (what.empty() || what == "sub" || what == "function")) {
    statement.text = "sub";
    return;
  }
  if (what.empty()) {  // Continue: the innermost loop
    if (loopKinds_.empty()) {
      Error(statement.pos, "Continue outside a loop");
      return;
    }
    what = loopKinds_.back();
  } else if (what != "for" && what != "while" && what != "do") {
    Error(statement.pos,
          written + (exit ? " is not something to leave" : " is not a loop to continue"));
  } else if (std::find(loopKinds_.begin(), loopKinds_.end(), what) == loopKinds_.end()) {
    Error(statement.pos, written + " outside a " + statement.text + " loop");
  }
  statement.text = what;
}

// Takes the array as the first expression and its new upper bound as the second. A Variant bound
// is accepted and marked for conversion to Integer.
void Checker::CheckReDim(Stmt& statement) {
  Expr& array = *statement.exprs[0];
  CheckExpr(array);
  CheckExpr(*statement.exprs[1]);
  ExpectFit(Type::Of(Kind::Integer), *statement.exprs[1], "the upper bound");
  if (array.type.kind != Kind::Void && array.type.kind != Kind::Array) {
    Needs(array.pos, "ReDim", "an array", array.type);
  }
}

void Checker::CheckDim(Stmt& statement) {
  Type type = TypeFromName(statement.typeName, statement.typePos, statement.arrayDim);
  statement.declared = type;
  // For an array with a bound, the first expression can be a null pointer while the second holds
  // the bound, so both the count and the pointer are tested.
  Expr* initial = statement.exprs.empty() ? nullptr : statement.exprs[0].get();
  if (statement.arrayDim && statement.exprs.size() > 1) {
    CheckExpr(*statement.exprs[1]);
    ExpectFit(Type::Of(Kind::Integer), *statement.exprs[1], "the upper bound");
  }
  if (initial != nullptr) {
    if (statement.names.size() > 1) {
      Error(initial->pos, "one initial value for several variables");
    }
    // New written as part of the declaration is handed to CheckNew; other initial values are
    // checked as ordinary expressions and must then fit the declared type.
    if (initial->op == Expr::Op::New && statement.isNew) {
      if (type.kind != Kind::Void) {  // an unknown type is reported once
        CheckNew(*initial);
      }
    } else {
      CheckExpr(*initial);
      if (type.kind != Kind::Void) {
        ExpectFit(type, *initial, statement.names[0]);
      }
    }
  }
  // The names come into being after the initial value is checked, so Dim x As Integer = x + 1 does
  // not see the new x. Each name gets a slot of its own, in the order written.
  for (size_t i = 0; i < statement.names.size(); ++i) {
    statement.slots.push_back(Declare(statement.names[i], type, statement.namePositions[i], false));
  }
}

void Checker::CheckAssignment(Stmt& statement) {
  Expr& target = *statement.exprs[0];
  Expr& value = *statement.exprs[1];
  // The target goes first because a bare word on the right has no type of its own: WordFit judges
  // it by the target's type, and it then takes that type.
  CheckTarget(target);
  if (value.op == Expr::Op::Word) {
    std::string why;
    if (target.type.kind != Kind::Void && WordFit(target.type, value.text, &why) == 0) {
      Error(value.pos, Quoted(value.text) + " " + why);
    }
    value.type = target.type;
    return;
  }
  if (value.op == Expr::Op::New) {
    CheckNew(value);
  } else {
    CheckExpr(value);
  }
  if (target.type.kind != Kind::Void) {
    ExpectFit(target.type, value, "assigning " + Shown(target));
  }
}

void Checker::CheckCallStatement(Stmt& statement) {
  Expr& call = *statement.exprs[0];
  // "Foo (a)" written with parentheses round a single argument still calls Foo(a).
  if (!Resolve(call, false)) {
    Error(call.pos, "a statement must be a call or an assignment");
    return;
  }
  if (call.bind == Bind::None) {
    return;
  }
  // Names that resolve to something else, such as a variable, are valid expressions but do nothing
  // as a statement, so only these bindings pass.
  const bool callable = call.bind == Bind::PluginMethod || call.bind == Bind::ModuleMethod ||
                        call.bind == Bind::GlobalMethod || call.bind == Bind::ScriptFunction ||
                        call.bind == Bind::Builtin || call.bind == Bind::HostMember ||
                        call.bind == Bind::ArrayMember || call.bind == Bind::TextMethod;
  if (!callable) {
    Error(call.pos, Shown(call) + " is not a method; a statement must call one");
    return;
  }
  // A result may be dropped only when Call is written; a method without a result needs no such
  // word.
  if (call.type.kind != Kind::Void && statement.text != "call") {
    Error(call.pos,
          "the result of " + Shown(call) + " is not used; write Call before it to drop the result");
  }
}

void Checker::CheckFor(Stmt& statement) {
  const bool each = statement.op == Stmt::Op::ForEach;
  const std::string kind = each ? "For Each loop" : "For loop";
  Expr& variable = *statement.exprs[0];
  // The bounds or the array are checked before the loop variable is declared, so they cannot refer
  // to it.
  for (size_t i = 1; i < statement.exprs.size(); ++i) {  // the bounds, or the array
    CheckExpr(*statement.exprs[i]);
  }
  const Type& array = statement.exprs[1]->type;
  if (each && array.kind != Kind::Array && array.kind != Kind::Void) {
    Needs(statement.exprs[1]->pos, "For Each", "an array", array);
  }
  // This scope holds a variable declared in the loop's head. CheckBlock opens a second one of the
  // same kind for the body, so the body's variables end first and the loop variable after them.
  OpenScope();
  if (!statement.names.empty()) {
    statement.declared = TypeFromName(statement.typeName, statement.typePos);
    statement.slots.push_back(Declare(statement.names[0], statement.declared, variable.pos, false));
  }
  CheckTarget(variable);
  const bool typed = variable.type.kind != Kind::Void;
  // A fit of 1 is enough here: a Double variable may run over an Integer array, while a String
  // variable may not.
  if (each && typed && array.kind == Kind::Array && array.element->kind != Kind::Void &&
      Fit(variable.type, *array.element) == 0) {
    Error(variable.pos, "the For Each variable " + variable.text + " is " +
                            WithArticle(TypeName(variable.type)) + "; the array holds " +
                            TypeName(*array.element));
  }
  if (!each && typed && !IsNumber(variable.type.kind)) {
    Error(variable.pos, "the For variable " + variable.text + " must be a number, not " +
                            WithArticle(TypeName(variable.type)));
  }
  for (size_t i = 1; !each && i < statement.exprs.size(); ++i) {
    const Expr& bound = *statement.exprs[i];
    if (bound.type.kind != Kind::Void && !IsNumber(bound.type.kind)) {
      Needs(bound.pos, "For", "a number", bound.type);
    }
  }
  // Both kinds of loop register as "for", so Exit For and Continue For work in For Each too.
  CheckBlock(statement.blocks[0], kind, "for");
  CloseScope(kind);
}

void Checker::CheckSelect(Stmt& statement) {
  Expr& subject = *statement.exprs[0];
  CheckExpr(subject);
  for (size_t i = 0; i < statement.cases.size(); ++i) {
    Stmt::CaseClause& clause = statement.cases[i];
    for (size_t j = 0; j < clause.values.size(); ++j) {
      // A clause keeps its values and upper ends in parallel lists; the upper end is null when the
      // value is not a range.
      for (Expr* value : {clause.values[j].get(), clause.upper[j].get()}) {
        if (value == nullptr) {
          continue;
        }
        CheckExpr(*value);
        if (subject.type.kind == Kind::Variant) {
          continue;  // each case met by the value the subject holds, as it runs
        }
        // A Variant case value is marked for conversion to the subject's type, and the comparison
        // then uses the type it will have. For an Integer subject it counts as Integer; a Double
        // case also passes, as both are numbers.
        Unbox(*value, subject.type);
        const Kind kind =
            value->unboxTo.kind != Kind::Void ? value->unboxTo.kind : value->type.kind;
        const bool numbers = IsNumber(subject.type.kind) && IsNumber(kind);
        if (!numbers && (kind != subject.type.kind || kind == Kind::Void)) {
          Error(value->pos, "Case " + WithArticle(TypeName(value->type)) + " for " +
                                WithArticle(TypeName(subject.type)));
        }
      }
    }
    CheckBlock(statement.blocks[i], "Case block");
  }
}

// A Sub and the main code may use Return only without a value, a Function only with one. The value
// has to fit the declared result, with the same conversions as an assignment.
void Checker::CheckReturn(Stmt& statement) {
  if (!function_->isFunction) {
    if (!statement.exprs.empty()) {
      Error(statement.pos, (function_ == &program_.main ? std::string("the main code")
                                                        : "Sub " + function_->name) +
                               " returns no value");
    }
    return;
  }
  if (statement.exprs.empty()) {
    Error(statement.pos, "Function " + function_->name + " must return " +
                             WithArticle(TypeName(function_->result)));
    return;
  }
  CheckExpr(*statement.exprs[0]);
  ExpectFit(function_->result, *statement.exprs[0], "Return of " + function_->name);
}

void Checker::CheckAddHandler(Stmt& statement) {
  Expr& event = *statement.exprs[0];
  Expr& handler = *statement.exprs[1];
  if (event.op != Expr::Op::Member) {
    Error(event.pos, "AddHandler needs object.EventName");
    return;
  }
  // Only the object before the dot is checked as an expression; the event name after it is looked
  // up separately, as it is not a value. RemoveHandler takes the same path.
  CheckExpr(*event.args[0]);
  const Type objectType = event.args[0]->type;
  const ClassInfo* info =
      objectType.kind == Kind::Object ? PluginClassOf(objectType.name) : nullptr;
  const standin::EventInfo* found = FindEvent(info, event.text);
  if (found == nullptr) {
    if (objectType.kind != Kind::Void) {
      Error(event.pos, TypeName(objectType) + " has no event " + event.text);
    }
    return;
  }
  event.event = found;
  event.owner = info->name;
  if (handler.op != Expr::Op::AddressOf) {
    Error(handler.pos, "AddHandler needs AddressOf Method");
    return;
  }
  const FuncDecl* method = FindFunction(handler.text);
  if (method == nullptr) {
    Error(handler.pos, "unknown method " + handler.text);
    return;
  }
  handler.function = method;
  // SameSignature has to come first: with `first` = 1 it holds only if the method has at least one
  // parameter, which makes params[0] valid. The sender may also be declared as a super of the
  // object's class, since a fit of 1 is accepted.
  if (!SameSignature(*method, found->declaration, 1) ||
      Fit(method->params[0].type, objectType) == 0) {
    Error(handler.pos, handler.text + " does not fit event " + found->declarationText +
                           ": it must take the sender (" + TypeName(objectType) +
                           ") first, then the event's parameters, and return what it returns");
  }
}

}  // namespace
}  // namespace checking

// Appends to `errors` and leaves earlier entries alone: only the new ones are sorted, and only
// they decide the result. True means that this check added none.
bool Check(const standin::Host& host, Program& program, std::vector<Diagnostic>& errors) {
  const size_t before = errors.size();
  checking::Checker checker(host, program, errors);
  checker.CheckAll();
  SortByPosition(errors, before);
  return errors.size() == before;
}

}  // namespace hosttool::script
