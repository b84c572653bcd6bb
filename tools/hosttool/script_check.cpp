// Names, scopes, types and overloads, resolved as the host's compiler resolves them: every use of
// a plugin member is matched against the declaration strings the plugin registered (its name,
// the overload by argument count and type, the result type, read-only properties, events and
// their signatures). The findings are written into the tree for the evaluator.
#include <algorithm>
#include <cctype>
#include <map>

#include "script.h"
#include "script_builtins.h"
#include "zrk_common/text.h"

namespace hosttool::script {

// Checks a parsed snippet against the plugins registered in the host and writes types, slots and
// bindings into its tree. Check runs one Checker over the program: names and supers come first,
// then signatures, then the bodies. Statements lead to CheckExpr or CheckTarget, and the names in
// them go through Resolve, which sets the node's bind. Errors are collected and checking goes on;
// a Void type or a bind of None keeps outer checks quiet, so that one mistake is not reported
// again. The tree keeps pointers into the host and the program, so both must outlive its use.
std::string TypeName(const Type& type) {
  switch (type.kind) {
    case Kind::Void:
      return "nothing";
    case Kind::Integer:
      return "Integer";
    case Kind::UInt64:
      return "UInt64";
    case Kind::Double:
      return "Double";
    case Kind::Boolean:
      return "Boolean";
    case Kind::String:
      return "String";
    case Kind::MemoryBlock:
      return "MemoryBlock";
    case Kind::Nil:
      return "Nil";
    case Kind::Encoding:
      return "TextEncoding";
    case Kind::Array:
      return TypeName(*type.element) + "()";
    case Kind::Object:
    case Kind::Host:
      return type.name;
    case Kind::ClassRef:
      return "class " + type.name;
    case Kind::ModuleRef:
      return "module " + type.name;
  }
  return "?";
}

namespace {

using standin::ClassInfo;
using standin::MethodInfo;
using standin::PropertyInfo;
using standin::TypeKind;

std::string Lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}
bool Same(std::string_view a, std::string_view b) { return zrk_common::EqualsNoCase(a, b); }

bool IsNumber(Kind kind) {
  return kind == Kind::Integer || kind == Kind::UInt64 || kind == Kind::Double;
}

// `slot` is the variable's number within its function, and `constant` only blocks an assignment to
// the name.
struct Variable {
  std::string name;
  Type type;
  int slot = -1;
  bool constant = false;
};

// A variable whose block has ended: kept to say why a later use is refused.
struct Ended {
  std::string name;
  // The source line of the declaration; for a variable declared by a For statement, the line of
  // that statement.
  int declaredAt = 0;
  std::string block;
};

// classes_ and functions_ hold for the whole program, while function_, class_ and the scope data
// belong to the function being checked and are set by CheckFunction. Initial values of properties
// are checked before the first CheckFunction, so there is no scope and no class then: a bare name
// in one resolves neither to a local variable nor to a member of its class.
class Checker {
 public:
  Checker(const standin::Host& host, Program& program, std::vector<Diagnostic>& errors)
      : host_(host), program_(program), errors_(errors) {}

  // The order of the passes matters. Every class name must be known before supers are resolved,
  // and supers before fields are numbered, since a class counts the fields above it. Every
  // signature must be resolved before the first body, so that a body can call a function declared
  // further down.
  void CheckAll() {
    for (auto& declared : program_.classes) {
      if (classes_.count(Lower(declared->name)) != 0 || host_.FindClass(declared->name)) {
        Error(declared->pos, "class " + declared->name + " is declared twice");
      }
      // Keys are in lower case because names ignore case, so each lookup has to lower its name
      // too. A second class of the same name replaces the first in the map after its error was
      // recorded, and checking goes on.
      classes_[Lower(declared->name)] = declared.get();
    }
    for (auto& declared : program_.classes) {
      ResolveSuper(*declared);
    }
    for (auto& function : program_.functions) {
      if (functions_.count(Lower(function->name)) != 0) {
        Error(function->pos, function->name + " is declared twice");
      }
      functions_[Lower(function->name)] = function.get();
    }
    for (auto& declared : program_.classes) {
      CheckClassDeclaration(*declared);
    }
    for (auto& function : program_.functions) {
      Signature(*function);
    }
    for (auto& declared : program_.classes) {
      for (auto& method : declared->methods) {
        Signature(*method);
      }
    }
    for (auto& declared : program_.classes) {
      for (auto& method : declared->methods) {
        // This compares resolved parameter types, so it has to come after the Signature pass.
        CheckEventImplementation(*declared, *method);
        CheckFunction(*method);
      }
    }
    for (auto& function : program_.functions) {
      CheckFunction(*function);
    }
    CheckFunction(program_.main);
  }

 private:
  void Error(Pos pos, std::string message) { errors_.push_back({pos, std::move(message)}); }

  // --- Types -----------------------------------------------------------------------------------

  // The type a name in a declaration stands for; Void with an error when none.
  Type TypeFromName(const std::string& name, Pos pos, bool array = false) {
    // NamedType reports nothing itself, which lets CheckNew and IsA use it with messages of their
    // own. Here an unknown name becomes an error at `pos`.
    Type type = NamedType(name);
    if (type.kind == Kind::Void) {
      Error(pos, "unknown type " + name);
    }
    // An unknown type stays Void instead of becoming an array of Void, so that later checks still
    // see that it was reported.
    if (array && type.kind != Kind::Void) {
      Type element = type;
      type = Type::Of(Kind::Array);
      type.element = std::make_shared<Type>(element);
    }
    return type;
  }
  // Built-in names come first, then plugin classes, then classes of the snippet. Several spellings
  // share one kind: Int32 is Integer and Single is Double. For a class the result carries the name
  // as it was declared, not as it was typed here. Void means that nothing has this name.
  Type NamedType(const std::string& name) {
    static const std::pair<const char*, Kind> kBuiltin[] = {
        {"integer", Kind::Integer},       {"int32", Kind::Integer},
        {"uint64", Kind::UInt64},         {"double", Kind::Double},
        {"single", Kind::Double},         {"boolean", Kind::Boolean},
        {"string", Kind::String},         {"memoryblock", Kind::MemoryBlock},
        {"textencoding", Kind::Encoding},
    };
    for (const auto& [text, kind] : kBuiltin) {
      if (Lower(name) == text) {
        return Type::Of(kind);
      }
    }
    if (const ClassInfo* info = host_.FindClass(name)) {
      return Type::Of(Kind::Object, info->name);
    }
    if (auto found = classes_.find(Lower(name)); found != classes_.end()) {
      return Type::Of(Kind::Object, found->second->name);
    }
    if (Same(name, "FolderItem")) {
      return Type::Of(Kind::Host, "FolderItem");
    }
    return Type::Of(Kind::Void);
  }
  // A declaration's None, as for a method without a result, becomes Void, the kind that a Sub of
  // the snippet has as its result.
  static Type FromStandin(const standin::Type& type) {
    switch (type.kind) {
      case TypeKind::Integer:
        return Type::Of(Kind::Integer);
      case TypeKind::Boolean:
        return Type::Of(Kind::Boolean);
      case TypeKind::UInt64:
        return Type::Of(Kind::UInt64);
      case TypeKind::String:
        return Type::Of(Kind::String);
      case TypeKind::MemoryBlock:
        return Type::Of(Kind::MemoryBlock);
      case TypeKind::Object:
        return Type::Of(Kind::Object, type.className);
      case TypeKind::None:
        break;
    }
    return Type::Of(Kind::Void);
  }

  // The plugin class at the root of an object type, or nullptr.
  const ClassInfo* PluginClassOf(const std::string& className) const {
    // A plugin class is its own root. For a class of the snippet the answer comes from
    // pluginClass, so ResolveSuper must have run: if A inherits from B and B from a plugin class
    // P, both A and B give P.
    if (const ClassInfo* info = host_.FindClass(className)) {
      return info;
    }
    auto found = classes_.find(Lower(className));
    if (found == classes_.end() || found->second->pluginClass.empty()) {
      return nullptr;
    }
    return host_.FindClass(found->second->pluginClass);
  }
  const ClassDecl* ScriptClass(const std::string& className) const {
    auto found = classes_.find(Lower(className));
    return found == classes_.end() ? nullptr : found->second;
  }
  // The class or one of its supers is `ancestor`.
  bool DerivesFrom(const std::string& className, const std::string& ancestor) const {
    // The comparison comes before the step upwards, so a class derives from itself. The walk
    // follows superName through the snippet's classes and ends at the first name that is not one
    // of them, normally the plugin class, which has been compared by then. The limit of 64 steps
    // ends the walk when the supers form a circle.
    std::string current = className;
    for (int depth = 0; depth < 64; ++depth) {
      if (Same(current, ancestor)) {
        return true;
      }
      const ClassDecl* declared = ScriptClass(current);
      if (declared == nullptr || declared->superName.empty()) {
        return false;
      }
      current = declared->superName;
    }
    return false;
  }

  // 2: the same type; 1: converted as the host converts (numbers, Nil for an object); 0: no.
  int Fit(const Type& to, const Type& from) const {
    // The numbers are more than a yes or no: PluginCall adds them up to rank overloads. A UInt64
    // given for an Integer scores 1, an Integer scores 2. An object of a derived class scores 1
    // for its super, but a super given for a derived class scores 0. Array elements must match
    // exactly, so an Integer array does not fit a Double array.
    if (to.kind == from.kind) {
      if (to.kind == Kind::Object) {
        return Same(to.name, from.name) ? 2 : DerivesFrom(from.name, to.name) ? 1 : 0;
      }
      if (to.kind == Kind::Host) {
        return Same(to.name, from.name) ? 2 : 0;
      }
      if (to.kind == Kind::Array) {
        return Fit(*to.element, *from.element) == 2 ? 2 : 0;
      }
      return 2;
    }
    if (IsNumber(to.kind) && IsNumber(from.kind)) {
      return 1;
    }
    if (from.kind == Kind::Nil && (to.kind == Kind::Object || to.kind == Kind::MemoryBlock ||
                                   to.kind == Kind::Array || to.kind == Kind::Host)) {
      return 1;
    }
    return 0;
  }
  // Reports a value that does not fit and returns false. `to` is not tested for Void, so CheckDim
  // and CheckAssignment test it before they call, which keeps an unknown type from causing a
  // second message.
  bool ExpectFit(const Type& to, const Expr& value, const std::string& what) {
    if (value.type.kind == Kind::Void) {
      return false;  // already reported, or a Sub used as a value (reported there)
    }
    if (Fit(to, value.type) == 0) {
      Error(value.pos,
            what + " needs " + Article(TypeName(to)) + ", not " + Article(TypeName(value.type)));
      return false;
    }
    return true;
  }
  // Chooses by the first letter: "an Integer", "a String", "an If block". Nil, "nothing" and the
  // names of classes and modules stand without an article.
  static std::string Article(const std::string& word) {
    if (word == "Nil" || word.rfind("class ", 0) == 0 || word.rfind("module ", 0) == 0 ||
        word == "nothing") {
      return word;
    }
    const bool vowel =
        !word.empty() && std::string("AEIOUaeiou").find(word[0]) != std::string::npos;
    return (vowel ? "an " : "a ") + word;
  }

  // --- Declarations ----------------------------------------------------------------------------

  void ResolveSuper(ClassDecl& declared) {
    // Climbs from the class to the first plugin class and records that as pluginClass. Only the
    // first step sets `super`, the direct super within the snippet; it stays unset when the class
    // derives straight from a plugin class. Coming back to the class itself is an error. The limit
    // of 64 steps ends a walk that enters a circle further up which does not contain this class.
    std::string current = declared.superName;
    const ClassDecl* chain = &declared;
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
        break;
      }
      if (chain == &declared) {
        declared.super = super;
      }
      chain = super;
      current = super->superName;
    }
  }

  void CheckClassDeclaration(ClassDecl& declared) {
    // Fields are numbered from the topmost super down. With a super of two fields fieldBase is 2,
    // and the second field of this class gets slot 3. Only the number of fields above is needed,
    // so the supers' own fieldBase need not be set yet.
    int base = 0;
    for (const ClassDecl* super = declared.super; super != nullptr; super = super->super) {
      base += static_cast<int>(super->fields.size());
    }
    declared.fieldBase = base;
    for (FieldDecl& field : declared.fields) {
      field.type = TypeFromName(field.typeName, field.pos);
      // A property declared with New must name something that can be made: a plugin class, a class
      // of the snippet or MemoryBlock.
      if (field.isNew && field.type.kind != Kind::Object && field.type.kind != Kind::MemoryBlock) {
        Error(field.pos, "New needs a class, not " + field.typeName);
      }
      if (field.initial) {
        CheckExpr(*field.initial);
        ExpectFit(field.type, *field.initial, "property " + field.name);
      }
    }
  }

  // A parameter with an unknown type keeps Void, and the error points at that parameter. No result
  // type name means a Sub, whose result is Void.
  void Signature(FuncDecl& function) {
    for (Param& param : function.params) {
      param.type = TypeFromName(param.typeName, param.pos);
    }
    function.result = function.resultTypeName.empty()
                          ? Type::Of(Kind::Void)
                          : TypeFromName(function.resultTypeName, function.pos);
  }

  // An Event block implements an event of the plugin class it derives from, with the
  // declared signature.
  void CheckEventImplementation(const ClassDecl& declared, const FuncDecl& method) {
    if (!method.isEvent) {
      return;
    }
    const ClassInfo* info =
        declared.pluginClass.empty() ? nullptr : host_.FindClass(declared.pluginClass);
    const standin::EventInfo* event = nullptr;
    if (info != nullptr) {
      for (const standin::EventInfo& candidate : info->events) {
        // Only events whose declaration string could be parsed are compared; the message below
        // still lists the text of the others.
        if (candidate.parsed && Same(candidate.declaration.name, method.name)) {
          event = &candidate;
        }
      }
    }
    if (event == nullptr) {
      std::string list;
      if (info != nullptr) {
        for (const standin::EventInfo& candidate : info->events) {
          list += (list.empty() ? "" : ", ") + candidate.declarationText;
        }
      }
      // The message says which case it is: the class derives from no plugin class, the plugin
      // class has no events, or it has others, which are then listed with their declarations.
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
  // No conversion is allowed between plugin and snippet here, so each parameter needs an exact fit
  // of 2: an event that passes a UInt64 is not matched by an Integer parameter. For an object
  // result the class name must agree as well as the kind.
  bool SameSignature(const FuncDecl& method, const standin::Declaration& declaration) const {
    if (method.params.size() != declaration.parameters.size()) {
      return false;
    }
    for (size_t i = 0; i < method.params.size(); ++i) {
      if (Fit(method.params[i].type, FromStandin(declaration.parameters[i].type)) != 2) {
        return false;
      }
    }
    const Type result = FromStandin(declaration.result);
    return result.kind == method.result.kind &&
           (result.kind != Kind::Object || Same(result.name, method.result.name));
  }

  // Slots, scopes and ended names start afresh for each function. Parameters are declared first
  // and take slots from 0 in their order, in the same scope as the body's outermost variables, so
  // a local cannot reuse a parameter's name. slotCount is known only after the body was walked.
  void CheckFunction(FuncDecl& function) {
    function_ = &function;
    class_ = function.owner;
    slots_ = 0;
    scopes_.assign(1, {});
    declaredAt_.clear();
    ended_.clear();
    for (Param& param : function.params) {
      param.slot = Declare(param.name, param.type, param.pos, false);
    }
    CheckBlock(function.body, "");
    function.slotCount = slots_;
    function_ = nullptr;
  }

  // --- Scopes ----------------------------------------------------------------------------------

  int Declare(const std::string& name, const Type& type, Pos pos, bool constant) {
    // Every open scope is searched, not just the innermost, so an inner block cannot hide a
    // variable of an outer one. After the error the slot of the existing variable is returned,
    // which keeps the statement's list of slots complete.
    for (const auto& scope : scopes_) {
      for (const Variable& variable : scope) {
        if (Same(variable.name, name)) {
          Error(pos, name + " is already declared");
          return variable.slot;
        }
      }
    }
    // A slot is never used twice within a function, even when blocks follow each other. With one
    // parameter, a variable in an If block and another in its Else block, they get 0, 1 and 2, and
    // slotCount becomes 3.
    scopes_.back().push_back({name, type, slots_, constant});
    return slots_++;
  }
  // Returns a pointer into a scope's vector. It must not be kept across a Declare, which may move
  // the elements, or past the end of the scope.
  const Variable* FindVariable(const std::string& name) const {
    for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
      for (const Variable& variable : *scope) {
        if (Same(variable.name, name)) {
          return &variable;
        }
      }
    }
    return nullptr;
  }
  // An empty `kind` marks the body of a function, which shares the scope of the parameters. Any
  // other block opens a scope of its own, and at its end the names move to ended_, so that a later
  // use can be answered with the line and the kind of block.
  void CheckBlock(Block& block, const std::string& kind) {
    if (!kind.empty()) {
      scopes_.emplace_back();
      declaredAt_.emplace_back();
    }
    for (auto& statement : block) {
      CheckStatement(*statement);
    }
    if (!kind.empty()) {
      // Both lists are read with the same index, which holds because DeclareHere adds one line for
      // each variable.
      for (size_t i = 0; i < scopes_.back().size(); ++i) {
        ended_.push_back({scopes_.back()[i].name, declaredAt_.back()[i], kind});
      }
      scopes_.pop_back();
      declaredAt_.pop_back();
    }
  }
  int DeclareHere(const std::string& name, const Type& type, Pos pos, bool constant) {
    const int slot = Declare(name, type, pos, constant);
    // After a duplicate, Declare has added no variable, both lists are equally long and no line
    // may be added, or the two would drift apart. At the outermost level of a function declaredAt_
    // is empty and nothing is recorded, as those names stay visible to the end.
    if (!declaredAt_.empty() && declaredAt_.back().size() < scopes_.back().size()) {
      declaredAt_.back().push_back(pos.line);
    }
    return slot;
  }

  // --- Statements ------------------------------------------------------------------------------

  void CheckStatement(Stmt& statement) {
    switch (statement.op) {
      case Stmt::Op::Dim:
        return CheckDim(statement);
      case Stmt::Op::Const: {
        // The value is checked before the name is declared, so a constant cannot refer to itself.
        // Without a type name it takes the type of its value; with one, the value must fit that
        // type.
        Expr& value = *statement.exprs[0];
        CheckExpr(value);
        statement.declared = statement.typeName.empty()
                                 ? value.type
                                 : TypeFromName(statement.typeName, statement.typePos);
        if (!statement.typeName.empty()) {
          ExpectFit(statement.declared, value, "constant " + statement.names[0]);
        }
        statement.slots.push_back(
            DeclareHere(statement.names[0], statement.declared, statement.namePositions[0], true));
        return;
      }
      case Stmt::Op::Assign:
        return CheckAssignment(statement);
      case Stmt::Op::Call:
        return CheckCallStatement(statement);
      case Stmt::Op::If:
        // Conditions and blocks are paired by index. A block beyond the last condition is the
        // plain Else: two conditions and three blocks are If, ElseIf and Else.
        for (size_t i = 0; i < statement.blocks.size(); ++i) {
          if (i < statement.exprs.size()) {
            CheckCondition(*statement.exprs[i], "If");
          }
          CheckBlock(statement.blocks[i], i == 0 ? "If block" : "Else block");
        }
        return;
      case Stmt::Op::For:
        return CheckFor(statement);
      case Stmt::Op::While:
      case Stmt::Op::Do:
        if (!statement.exprs.empty()) {
          CheckCondition(*statement.exprs[0], statement.op == Stmt::Op::While ? "While" : "Do");
        }
        // Counts how many loops of this kind enclose the current statement. Exit looks at the
        // count and not at the innermost loop, so Exit For is accepted in a While loop that stands
        // inside a For loop.
        ++loops_[statement.op == Stmt::Op::While ? "while" : "do"];
        CheckBlock(statement.blocks[0], statement.op == Stmt::Op::While ? "While loop" : "Do loop");
        --loops_[statement.op == Stmt::Op::While ? "while" : "do"];
        return;
      case Stmt::Op::Select:
        return CheckSelect(statement);
      case Stmt::Op::Return:
        return CheckReturn(statement);
      case Stmt::Op::Exit: {
        // The word is stored in lower case, and "Exit", "Exit Sub" and "Exit Function" all become
        // "sub", so that whoever reads the tree has a single spelling to compare.
        const std::string what = Lower(statement.text);
        if (what.empty() || what == "sub" || what == "function") {
          statement.text = "sub";
          return;
        }
        if (what != "for" && what != "while" && what != "do") {
          Error(statement.pos, "Exit " + statement.text + " is not something to leave");
        } else if (loops_[what] == 0) {
          Error(statement.pos, "Exit " + statement.text + " outside a " + statement.text + " loop");
        }
        statement.text = what;
        return;
      }
      case Stmt::Op::AddHandler:
      case Stmt::Op::RemoveHandler:
        return CheckAddHandler(statement);
    }
  }

  // A number is not taken as a condition: If 1 is refused, If x <> 0 passes. A Void condition was
  // reported when it was checked.
  void CheckCondition(Expr& condition, const std::string& what) {
    CheckExpr(condition);
    if (condition.type.kind != Kind::Boolean && condition.type.kind != Kind::Void) {
      Error(condition.pos, what + " needs a Boolean, not " + Article(TypeName(condition.type)));
    }
  }

  void CheckDim(Stmt& statement) {
    Type type = TypeFromName(statement.typeName, statement.typePos, statement.arrayDim);
    statement.declared = type;
    // The first expression is the initial value and may be a null pointer; for an array a second
    // one is the upper bound. Both are checked before the names are declared below, so an initial
    // value cannot use the variable it is meant for.
    Expr* initial = statement.exprs.empty() ? nullptr : statement.exprs[0].get();
    if (statement.arrayDim && statement.exprs.size() > 1) {
      CheckExpr(*statement.exprs[1]);
      ExpectFit(Type::Of(Kind::Integer), *statement.exprs[1], "the upper bound");
    }
    if (initial != nullptr) {
      if (statement.names.size() > 1) {
        Error(initial->pos, "one initial value for several variables");
      }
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
    for (size_t i = 0; i < statement.names.size(); ++i) {
      statement.slots.push_back(
          DeclareHere(statement.names[i], type, statement.namePositions[i], false));
    }
  }

  void CheckAssignment(Stmt& statement) {
    Expr& target = *statement.exprs[0];
    Expr& value = *statement.exprs[1];
    // The target is resolved with assign set, which refuses constants, methods and read-only
    // properties. When that fails its type is Void and the fit is not tested, while the value is
    // still checked for errors of its own.
    CheckTarget(target);
    if (value.op == Expr::Op::New) {
      CheckNew(value);
    } else {
      CheckExpr(value);
    }
    if (target.type.kind != Kind::Void) {
      ExpectFit(target.type, value, "assigning " + Shown(target));
    }
  }

  // Gives the dotted path for messages. A call is shown as its callee without arguments: the
  // target list.Item(2) reads "list.Item".
  std::string Shown(const Expr& expr) const {
    switch (expr.op) {
      case Expr::Op::Name:
        return expr.text;
      case Expr::Op::Member:
        return Shown(*expr.args[0]) + "." + expr.text;
      case Expr::Op::Call:
        return Shown(*expr.args[0]);
      default:
        return "the value";
    }
  }

  // What may stand left of "=": a variable, a property or field, a memory block's element, an
  // array element.
  void CheckTarget(Expr& target) {
    // Here the name is both the node that receives the findings and the callee. In the Call form
    // below, the Call node receives them, its first argument is the callee and the rest are the
    // index.
    if (target.op == Expr::Op::Name || target.op == Expr::Op::Member) {
      Resolve(target, target, {}, false, true);
      return;
    }
    if (target.op == Expr::Op::Call) {
      std::vector<Expr*> args;
      for (size_t i = 1; i < target.args.size(); ++i) {
        args.push_back(target.args[i].get());
      }
      Expr& callee = *target.args[0];
      if (callee.op == Expr::Op::Name || callee.op == Expr::Op::Member) {
        Resolve(target, callee, args, true, true);
        return;
      }
    }
    Error(target.pos, "this cannot be assigned to");
  }

  void CheckCallStatement(Stmt& statement) {
    Expr& call = *statement.exprs[0];
    Expr* callee = &call;
    std::vector<Expr*> args;
    bool parens = false;
    // A statement may be a Call node or a bare name, as in "Foo" without arguments. Both are
    // brought into the same form of callee and arguments before Resolve.
    if (call.op == Expr::Op::Call) {
      callee = call.args[0].get();
      parens = call.parens;
      for (size_t i = 1; i < call.args.size(); ++i) {
        args.push_back(call.args[i].get());
      }
    }
    if (callee->op != Expr::Op::Name && callee->op != Expr::Op::Member) {
      Error(call.pos, "a statement must be a call or an assignment");
      return;
    }
    // "Foo (a)" written with parentheses round a single argument still calls Foo(a).
    Resolve(call, *callee, args, parens, false, true);
    // Nothing was bound, so Resolve or a check below it has reported the reason; the messages that
    // follow would only repeat it.
    if (call.bind == Bind::None) {
      return;
    }
    // Fields, properties, variables, constants and array elements resolve without an error, but
    // doing nothing with them is no statement. Only these kinds of binding can be called.
    const bool callable = call.bind == Bind::PluginMethod || call.bind == Bind::ModuleMethod ||
                          call.bind == Bind::GlobalMethod || call.bind == Bind::ScriptFunction ||
                          call.bind == Bind::Builtin || call.bind == Bind::HostMember ||
                          call.bind == Bind::ArrayMember;
    if (!callable) {
      Error(call.pos, Shown(*callee) + " is not a method; a statement must call one");
      return;
    }
    // A result must not be lost unnoticed: a method that returns a value needs Call before it,
    // while a Sub stands alone.
    if (call.type.kind != Kind::Void && statement.text != "call") {
      Error(call.pos, "the result of " + Shown(*callee) +
                          " is not used; write Call before it to drop the result");
    }
  }

  // The loop has a scope of its own around the body's, for a variable declared in the For line
  // itself. The other expressions are checked before that variable is declared, so a bound cannot
  // refer to it; the target is checked afterwards, because only then can its name be found.
  void CheckFor(Stmt& statement) {
    Expr& variable = *statement.exprs[0];
    scopes_.emplace_back();
    declaredAt_.emplace_back();
    for (size_t i = 1; i < statement.exprs.size(); ++i) {
      CheckExpr(*statement.exprs[i]);
    }
    if (!statement.names.empty()) {
      const Type type = TypeFromName(statement.typeName, statement.typePos);
      statement.declared = type;
      statement.slots.push_back(DeclareHere(statement.names[0], type, variable.pos, false));
    }
    CheckTarget(variable);
    if (variable.type.kind != Kind::Void && !IsNumber(variable.type.kind)) {
      Error(variable.pos, "the For variable " + variable.text + " must be a number, not " +
                              Article(TypeName(variable.type)));
    }
    for (size_t i = 1; i < statement.exprs.size(); ++i) {
      if (statement.exprs[i]->type.kind != Kind::Void && !IsNumber(statement.exprs[i]->type.kind)) {
        Error(statement.exprs[i]->pos,
              "For needs a number, not " + Article(TypeName(statement.exprs[i]->type)));
      }
    }
    ++loops_["for"];
    CheckBlock(statement.blocks[0], "For loop");
    --loops_["for"];
    // The scope is closed by hand, as it was not opened by CheckBlock. The body's own variables
    // are already in ended_ at this point.
    for (const Variable& declared : scopes_.back()) {
      ended_.push_back({declared.name, statement.pos.line, "For loop"});
    }
    scopes_.pop_back();
    declaredAt_.pop_back();
  }

  void CheckSelect(Stmt& statement) {
    Expr& subject = *statement.exprs[0];
    CheckExpr(subject);
    for (size_t i = 0; i < statement.cases.size(); ++i) {
      Stmt::CaseClause& clause = statement.cases[i];
      for (size_t j = 0; j < clause.values.size(); ++j) {
        // values[j] and upper[j] belong together, and upper[j] is null when the case gives a
        // single value and no range. Both ends of a range must be comparable with the subject: a
        // number of any kind for a number, otherwise the same kind.
        for (Expr* value : {clause.values[j].get(), clause.upper[j].get()}) {
          if (value == nullptr) {
            continue;
          }
          CheckExpr(*value);
          if (!Comparable(subject.type, value->type)) {
            Error(value->pos, "Case " + Article(TypeName(value->type)) + " for " +
                                  Article(TypeName(subject.type)));
          }
        }
      }
      CheckBlock(statement.blocks[i], "Case block");
    }
  }

  void CheckReturn(Stmt& statement) {
    if (function_ == nullptr) {
      return;
    }
    // The main code is no Function either, so Return without a value is accepted in it and one
    // with a value is refused, with its own wording in the message.
    if (!function_->isFunction) {
      if (!statement.exprs.empty()) {
        Error(statement.pos, (function_ == &program_.main ? std::string("the main code")
                                                          : "Sub " + function_->name) +
                                 " returns no value");
      }
      return;
    }
    if (statement.exprs.empty()) {
      Error(statement.pos,
            "Function " + function_->name + " must return " + Article(TypeName(function_->result)));
      return;
    }
    CheckExpr(*statement.exprs[0]);
    ExpectFit(function_->result, *statement.exprs[0], "Return of " + function_->name);
  }

  // AddHandler object.Event, AddressOf Method: the method takes the sender first, then the
  // event's parameters, and returns what the event returns.
  void CheckAddHandler(Stmt& statement) {
    Expr& event = *statement.exprs[0];
    Expr& handler = *statement.exprs[1];
    if (event.op != Expr::Op::Member) {
      Error(event.pos, "AddHandler needs object.EventName");
      return;
    }
    // Only the object left of the dot is checked as an expression. The event itself must not go
    // through CheckExpr, since ResolveOnType reports any use of an event as a value or a call.
    CheckExpr(*event.args[0]);
    const Type objectType = event.args[0]->type;
    const ClassInfo* info =
        objectType.kind == Kind::Object ? PluginClassOf(objectType.name) : nullptr;
    const standin::EventInfo* found = nullptr;
    if (info != nullptr) {
      for (const standin::EventInfo& candidate : info->events) {
        if (candidate.parsed && Same(candidate.declaration.name, event.text)) {
          found = &candidate;
        }
      }
    }
    if (found == nullptr) {
      // For a Void object the error has been recorded already, so the missing event is not
      // mentioned.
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
    // The sender may be declared as a super of the object's class, so any fit will do for it. The
    // event's parameters must match exactly, shifted by one: an event with two parameters needs a
    // method with three, and its first parameter is held against the method's second.
    bool fits = method->params.size() == found->declaration.parameters.size() + 1 &&
                Fit(method->params[0].type, objectType) != 0;
    for (size_t i = 1; fits && i < method->params.size(); ++i) {
      fits =
          Fit(method->params[i].type, FromStandin(found->declaration.parameters[i - 1].type)) == 2;
    }
    const Type result = FromStandin(found->declaration.result);
    fits = fits && result.kind == method->result.kind;
    if (!fits) {
      Error(handler.pos, handler.text + " does not fit event " + found->declarationText +
                             ": it must take the sender (" + TypeName(objectType) +
                             ") first, then the event's parameters, and return what it returns");
    }
  }
  // Looks in the class being checked and its supers before the plain functions, the same order as
  // for a call by name, so that AddressOf Foo and Foo mean the same method. Event implementations
  // are passed over.
  const FuncDecl* FindFunction(const std::string& name) const {
    if (class_ != nullptr) {
      for (const ClassDecl* c = class_; c != nullptr; c = c->super) {
        for (const auto& method : c->methods) {
          if (!method->isEvent && Same(method->name, name)) {
            return method.get();
          }
        }
      }
    }
    auto found = functions_.find(Lower(name));
    return found == functions_.end() ? nullptr : found->second;
  }

  // --- Expressions -----------------------------------------------------------------------------

  bool Comparable(const Type& a, const Type& b) const {
    // Numbers compare across kinds, such as a Double with an Integer. Other types need the same
    // kind, and two Void types are not comparable.
    if (IsNumber(a.kind) && IsNumber(b.kind)) {
      return true;
    }
    return a.kind == b.kind && a.kind != Kind::Void;
  }

  void CheckExpr(Expr& expr) {
    switch (expr.op) {
      case Expr::Op::Integer:
        // A literal is an Integer up to 2147483647; from 2147483648 on, or when it is marked
        // "u64", it is a UInt64.
        expr.type = Type::Of(expr.text == "u64"         ? Kind::UInt64
                             : expr.integer > INT32_MAX ? Kind::UInt64
                                                        : Kind::Integer);
        return;
      case Expr::Op::Double:
        expr.type = Type::Of(Kind::Double);
        return;
      case Expr::Op::String:
        expr.type = Type::Of(Kind::String);
        return;
      case Expr::Op::Boolean:
        expr.type = Type::Of(Kind::Boolean);
        return;
      case Expr::Op::Nil:
        expr.type = Type::Of(Kind::Nil);
        return;
      case Expr::Op::Name:
      case Expr::Op::Member:
        Resolve(expr, expr, {}, false, false);
        ValueOnly(expr);
        return;
      case Expr::Op::Call: {
        Expr& callee = *expr.args[0];
        std::vector<Expr*> args;
        // The first entry of a Call node is the callee, so the arguments start at 1.
        for (size_t i = 1; i < expr.args.size(); ++i) {
          args.push_back(expr.args[i].get());
        }
        if (callee.op != Expr::Op::Name && callee.op != Expr::Op::Member) {
          Error(expr.pos, "only a method or an array can take arguments");
          return;
        }
        Resolve(expr, callee, args, true, false);
        ValueOnly(expr);
        return;
      }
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
  // A Sub call or a class name where a value is needed.
  void ValueOnly(Expr& expr) {
    // With no binding there is already an error for this name. A binding with a Void type means
    // that the name was found but is a Sub, which cannot stand where a value is needed.
    if (expr.bind == Bind::None) {
      return;
    }
    if (expr.type.kind == Kind::Void) {
      Error(expr.pos, "the Sub " + Shown(expr) + " gives no value");
    }
  }

  void CheckUnary(Expr& expr) {
    Expr& operand = *expr.args[0];
    CheckExpr(operand);
    if (operand.type.kind == Kind::Void) {
      return;
    }
    // Not works on a Boolean and on both integer kinds and keeps the operand's type; a Double is
    // refused. The other unary operators take any number and keep its type too.
    if (expr.text == "not") {
      if (operand.type.kind == Kind::Boolean || operand.type.kind == Kind::Integer ||
          operand.type.kind == Kind::UInt64) {
        expr.type = operand.type;
        return;
      }
    } else if (IsNumber(operand.type.kind)) {
      expr.type = operand.type;
      return;
    }
    Error(expr.pos, (expr.text == "not" ? "Not" : expr.text) + " does not apply to " +
                        Article(TypeName(operand.type)));
  }

  void CheckBinary(Expr& expr) {
    Expr& left = *expr.args[0];
    Expr& right = *expr.args[1];
    CheckExpr(left);
    const std::string& op = expr.text;
    // The right side names a class and is looked up as a type. It must not go through CheckExpr,
    // and so the branch stands before the right operand is checked.
    if (op == "isa") {
      const Type type = NamedType(right.text);
      if (type.kind != Kind::Object) {
        Error(right.pos, "IsA needs a class, not " + right.text);
      }
      right.type = type;
      expr.type = Type::Of(Kind::Boolean);
      return;
    }
    CheckExpr(right);
    const Type& a = left.type;
    const Type& b = right.type;
    if (a.kind == Kind::Void || b.kind == Kind::Void) {
      return;
    }
    const auto mismatch = [&] {
      Error(expr.pos, "operator " + op + " does not apply to " + Article(TypeName(a)) + " and " +
                          Article(TypeName(b)));
    };
    if (op == "+" && a.kind == Kind::String && b.kind == Kind::String) {
      expr.type = a;
      return;
    }
    if (op == "&") {
      if (a.kind == Kind::String && b.kind == Kind::String) {
        expr.type = a;
      } else {
        mismatch();
      }
      return;
    }
    if (op == "and" || op == "or" || op == "xor") {
      if (a.kind == Kind::Boolean && b.kind == Kind::Boolean) {
        expr.type = a;
      } else if ((a.kind == Kind::Integer || a.kind == Kind::UInt64) &&
                 (b.kind == Kind::Integer || b.kind == Kind::UInt64)) {
        // On integers these operators also give a number: UInt64 when either side is one,
        // otherwise Integer. A Double is refused, and so is a mix of Boolean and number.
        expr.type = Type::Of(a.kind == Kind::UInt64 || b.kind == Kind::UInt64 ? Kind::UInt64
                                                                              : Kind::Integer);
      } else {
        mismatch();
      }
      return;
    }
    if (op == "is") {
      const bool objects = (a.kind == Kind::Object || a.kind == Kind::Nil ||
                            a.kind == Kind::MemoryBlock || a.kind == Kind::Host) &&
                           (b.kind == Kind::Object || b.kind == Kind::Nil ||
                            b.kind == Kind::MemoryBlock || b.kind == Kind::Host);
      if (!objects) {
        mismatch();
      }
      expr.type = Type::Of(Kind::Boolean);
      return;
    }
    if (op == "=" || op == "<>" || op == "<" || op == ">" || op == "<=" || op == ">=") {
      // "<" and its kin apply to numbers and Strings only. Booleans, encodings and objects can be
      // tested for "=" and "<>" alone, and objects of different kinds may be compared there, as in
      // block = Nil.
      const bool ordered = op != "=" && op != "<>";
      const bool objectKind = a.kind == Kind::Object || a.kind == Kind::MemoryBlock ||
                              a.kind == Kind::Nil || a.kind == Kind::Host || a.kind == Kind::Array;
      const bool objectKindB = b.kind == Kind::Object || b.kind == Kind::MemoryBlock ||
                               b.kind == Kind::Nil || b.kind == Kind::Host || b.kind == Kind::Array;
      const bool fits = (IsNumber(a.kind) && IsNumber(b.kind)) ||
                        (a.kind == Kind::String && b.kind == Kind::String) ||
                        (!ordered && a.kind == Kind::Boolean && b.kind == Kind::Boolean) ||
                        (!ordered && objectKind && objectKindB) ||
                        (!ordered && a.kind == Kind::Encoding && b.kind == Kind::Encoding);
      if (!fits) {
        mismatch();
      }
      // The result is Boolean even after a mismatch, so that an If around the comparison adds no
      // complaint about its condition.
      expr.type = Type::Of(Kind::Boolean);
      return;
    }
    // Arithmetic.
    if (!IsNumber(a.kind) || !IsNumber(b.kind)) {
      mismatch();
      return;
    }
    if (op == "/" || op == "^" || a.kind == Kind::Double || b.kind == Kind::Double) {
      expr.type = Type::Of(op == "\\" || op == "mod" ? Kind::Integer : Kind::Double);
      if ((op == "\\" || op == "mod") && (a.kind == Kind::UInt64 || b.kind == Kind::UInt64)) {
        expr.type = Type::Of(Kind::UInt64);
      }
      return;
    }
    expr.type =
        Type::Of(a.kind == Kind::UInt64 || b.kind == Kind::UInt64 ? Kind::UInt64 : Kind::Integer);
  }

  void CheckNew(Expr& expr) {
    // The arguments are checked even when the class turns out to be unknown, so that errors inside
    // them appear in the same run.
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
      // The type is set even when the size is wrong, so that the variable that receives the block
      // does not cause an error of its own.
      expr.type = type;
      return;
    }
    if (type.kind != Kind::Object) {
      Error(expr.pos, type.kind == Kind::Void ? "unknown class " + expr.text
                                              : "New needs a class, not " + expr.text);
      return;
    }
    if (!expr.args.empty()) {
      Error(expr.pos, "class " + type.name + " has no constructor that takes arguments");
    }
    expr.type = type;
  }

  // --- Names and members -----------------------------------------------------------------------

  // Resolves `callee` (a Name or a Member) used with `args` into `node` (the Call node, or the
  // name itself). `assign`: as the target of "=". `statement`: as a call statement.
  void Resolve(Expr& node, Expr& callee, const std::vector<Expr*>& args, bool parens, bool assign,
               bool statement = false) {
    // Arguments are typed before the callee is looked up, because the choice of an overload and
    // the check of a signature need their types.
    for (Expr* arg : args) {
      CheckExpr(*arg);
    }
    if (callee.op == Expr::Op::Member) {
      Expr& object = *callee.args[0];
      CheckExpr(object);
      // The object's error is recorded. Its member cannot be judged, so the node stays unbound and
      // the callers keep quiet.
      if (object.type.kind == Kind::Void) {
        return;
      }
      ResolveMember(node, callee, object.type, args, parens, assign, statement);
      return;
    }
    ResolveName(node, callee, args, parens, assign, statement);
  }

  void ResolveName(Expr& node, Expr& name, const std::vector<Expr*>& args, bool parens, bool assign,
                   bool statement) {
    const std::string& text = name.text;
    // The order decides what a name means: local variable, Self or Me, member of the class,
    // function of the snippet, global plugin method, module, plugin class, class of the snippet,
    // host object, built-in. The first match ends the search, even when its use is an error: with
    // a local Integer named Len, Len("abc") is refused rather than taken as the built-in.
    if (const Variable* variable = FindVariable(text)) {
      node.slot = variable->slot;
      // Parentheses after a variable can only be an array index. Empty ones count too, so that x()
      // on a plain variable is reported and not read as x.
      if (!args.empty() || parens) {
        if (variable->type.kind == Kind::Array) {
          return ArrayIndex(node, variable->type, args, Bind::Local, variable->slot);
        }
        Error(name.pos,
              text + " is " + Article(TypeName(variable->type)) + ", not a method or an array");
        return;
      }
      if (assign && variable->constant) {
        Error(name.pos, text + " is a constant and cannot be assigned to");
        return;
      }
      node.bind = Bind::Local;
      node.type = variable->type;
      return;
    }
    // Inside a class both words mean the instance, outside one the window that the code runs in.
    // The window's members are reached only through such an object; a bare Title outside a class
    // is not looked up there.
    if (Same(text, "self") || Same(text, "me")) {
      if (assign) {
        Error(name.pos, text + " cannot be assigned to");
        return;
      }
      node.bind = Bind::Self;
      node.type =
          class_ != nullptr ? Type::Of(Kind::Object, class_->name) : Type::Of(Kind::Host, "Window");
      return;
    }
    if (class_ != nullptr) {
      // Members of the class and its supers, on Self.
      if (ResolveOnType(node, name, Type::Of(Kind::Object, class_->name), args, parens, assign,
                        statement, true)) {
        return;
      }
    }
    if (auto found = functions_.find(Lower(text)); found != functions_.end()) {
      return ScriptCall(node, name, *found->second, args, assign);
    }
    // This loop only asks whether the name exists. PluginCall then gathers the overloads and
    // relies on there being at least one.
    for (const MethodInfo& method : host_.GlobalMethods()) {
      if (method.parsed && Same(method.declaration.name, text)) {
        return PluginCall(node, name, host_.GlobalMethods(), "", args, assign, Bind::GlobalMethod);
      }
    }
    if (const standin::ModuleInfo* module = host_.FindModule(text)) {
      return TypeRef(node, name, Type::Of(Kind::ModuleRef, module->name), args, assign);
    }
    if (const ClassInfo* info = host_.FindClass(text)) {
      return TypeRef(node, name, Type::Of(Kind::ClassRef, info->name), args, assign);
    }
    if (const ClassDecl* declared = ScriptClass(text)) {
      return TypeRef(node, name, Type::Of(Kind::ClassRef, declared->name), args, assign);
    }
    if (const HostObjectInfo* object = FindHostObject(text)) {
      if (assign || !args.empty()) {
        Error(name.pos, text + " cannot be " + (assign ? "assigned to" : "called"));
        return;
      }
      node.bind = Bind::HostMember;
      node.text = text;
      // The attempt on the class above writes "self" into owner even when it finds nothing, so the
      // field is cleared for a host object.
      node.owner = "";
      node.type = Type::Of(Kind::Host, object->typeName);
      return;
    }
    if (const BuiltinInfo* builtin = FindBuiltin(text)) {
      if (assign) {
        Error(name.pos, text + " cannot be assigned to");
        return;
      }
      std::vector<Type> types;
      for (Expr* arg : args) {
        types.push_back(arg->type);
      }
      std::string error;
      Type result;
      if (!CheckBuiltin(*builtin, types, result, error)) {
        if (!error.empty()) {  // empty: an argument's error was reported already
          Error(name.pos, error);
        }
        return;
      }
      // A literal such as EndOfLine is bound apart from the functions, as it is a value and takes
      // no arguments.
      node.bind = builtin->isLiteral ? Bind::Literal : Bind::Builtin;
      node.builtin = builtin;
      node.type = result;
      (void)statement;
      return;
    }
    // Reached only when nothing visible has the name. If a block that has ended declared it, the
    // message names the line and the block; the first such block is taken when there were several.
    for (const Ended& ended : ended_) {
      if (Same(ended.name, text)) {
        Error(name.pos, text + " is declared on line " + std::to_string(ended.declaredAt) +
                            " inside " + Article(ended.block) + +" and is not visible after it");
        return;
      }
    }
    Error(name.pos, "unknown name " + text);
  }

  void TypeRef(Expr& node, Expr& name, const Type& type, const std::vector<Expr*>& args,
               bool assign) {
    // A class or module name stands for itself alone, as the part before a dot; its constants and
    // methods are found from there by ResolveOnType.
    if (assign || !args.empty()) {
      Error(name.pos, TypeName(type) + " cannot be " + (assign ? "assigned to" : "called"));
      return;
    }
    node.bind = Bind::TypeRef;
    node.type = type;
  }

  void ArrayIndex(Expr& node, const Type& arrayType, const std::vector<Expr*>& args, Bind base,
                  int slot) {
    if (args.size() != 1) {
      Error(node.pos, "an array takes one index");
      return;
    }
    // A bad index is reported, but the binding and the element type are still set, so that a value
    // assigned to the element is checked as well.
    ExpectFit(Type::Of(Kind::Integer), *args[0], "an array index");
    node.bind = Bind::ArrayIndex;
    node.slot = slot;
    node.owner = base == Bind::Local ? "local" : "value";
    node.type = *arrayType.element;
  }

  void ScriptCall(Expr& node, Expr& name, const FuncDecl& function, const std::vector<Expr*>& args,
                  bool assign) {
    if (assign) {
      Error(name.pos, function.name + " is a method and cannot be assigned to");
      return;
    }
    // The implementation of an event is only for the plugin to call, so the snippet may not call
    // it by name.
    if (function.isEvent) {
      Error(name.pos, function.name + " is an event; the plugin raises it");
      return;
    }
    if (args.size() != function.params.size()) {
      Error(name.pos, function.name + " takes " + std::to_string(function.params.size()) +
                          " argument" + (function.params.size() == 1 ? "" : "s") + ", not " +
                          std::to_string(args.size()));
      return;
    }
    bool ok = true;
    for (size_t i = 0; i < args.size(); ++i) {
      // ExpectFit stands left of && so that it runs for each argument. The other way round, the
      // first misfit would hide the errors of the arguments after it.
      ok = ExpectFit(function.params[i].type, *args[i],
                     "argument " + std::to_string(i + 1) + " of " + function.name) &&
           ok;
    }
    if (!ok) {
      return;
    }
    node.bind = Bind::ScriptFunction;
    node.function = &function;
    node.type = function.result;
  }

  // A plugin method by overload: count first, then the types (an exact type beats a converted
  // one; two equal fits are ambiguous, as for the host).
  void PluginCall(Expr& node, Expr& name, const std::vector<MethodInfo>& methods,
                  const std::string& owner, const std::vector<Expr*>& args, bool assign,
                  Bind bind) {
    // Precondition: `methods` holds at least one parsed method of this name, as named.front() is
    // read without a test. The callers look for one first.
    std::vector<const MethodInfo*> named;
    for (const MethodInfo& method : methods) {
      if (method.parsed && Same(method.declaration.name, name.text)) {
        named.push_back(&method);
      }
    }
    const std::string shown = (owner.empty() ? "" : owner + ".") + named.front()->declaration.name;
    if (assign) {
      Error(name.pos, shown + " is a method and cannot be assigned to");
      return;
    }
    // An argument without a type would fit no overload and bring a misleading second message, so
    // the call is left unbound.
    for (Expr* arg : args) {
      if (arg->type.kind == Kind::Void) {
        return;
      }
    }
    const MethodInfo* best = nullptr;
    int bestScore = -1;
    bool tie = false;
    bool countFits = false;
    // The scores of all arguments are added up. For (Integer, UInt64), an overload taking two
    // Integers scores 2 + 1 = 3, one taking two UInt64 also 3, and one with exactly these types 4
    // and wins. A Double given to overloads for Integer and UInt64 scores 1 for each, which is a
    // tie. A better score found later clears an earlier tie.
    for (const MethodInfo* method : named) {
      const auto& parameters = method->declaration.parameters;
      if (parameters.size() != args.size()) {
        continue;
      }
      countFits = true;
      int score = 0;
      for (size_t i = 0; i < args.size() && score >= 0; ++i) {
        const int fit = Fit(FromStandin(parameters[i].type), args[i]->type);
        score = fit == 0 ? -1 : score + fit;
      }
      if (score < 0) {
        continue;
      }
      if (score > bestScore) {
        best = method;
        bestScore = score;
        tie = false;
      } else if (score == bestScore) {
        tie = true;
      }
    }
    std::string declarations;
    for (const MethodInfo* method : named) {
      declarations += (declarations.empty() ? "" : "; ") + method->declarationText;
    }
    if (best == nullptr) {
      std::string given;
      for (Expr* arg : args) {
        given += (given.empty() ? "" : ", ") + TypeName(arg->type);
      }
      // Two failures are told apart: some overload has the right number of parameters but not the
      // types, or none has the number. Each message lists all declarations of the name.
      Error(name.pos, countFits
                          ? "no overload of " + shown + " takes (" + given + "): " + declarations
                          : shown + " takes " + CountText(named) + ", not " +
                                std::to_string(args.size()) + ": " + declarations);
      return;
    }
    if (tie) {
      Error(name.pos, "the arguments fit more than one overload of " + shown + ": " + declarations);
      return;
    }
    node.bind = bind;
    // The node points into the `methods` vector, so that vector must not change while the tree is
    // in use. The parameter types are stored as well, since an argument may have been accepted by
    // conversion and not by its exact type.
    node.method = best;
    node.owner = owner;
    node.type = FromStandin(best->declaration.result);
    node.parameterTypes.clear();
    for (const standin::Parameter& parameter : best->declaration.parameters) {
      node.parameterTypes.push_back(FromStandin(parameter.type));
    }
  }
  // Equal counts are merged and sorted: overloads with 3, 1 and 1 parameters give "1 or 3
  // arguments". The singular is used only when 1 is the sole count.
  static std::string CountText(const std::vector<const MethodInfo*>& named) {
    std::vector<size_t> counts;
    for (const MethodInfo* method : named) {
      counts.push_back(method->declaration.parameters.size());
    }
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    std::string text;
    for (size_t count : counts) {
      text += (text.empty() ? "" : " or ") + std::to_string(count);
    }
    return text + (text == "1" ? " argument" : " arguments");
  }

  void ResolveMember(Expr& node, Expr& member, const Type& objectType,
                     const std::vector<Expr*>& args, bool parens, bool assign, bool statement) {
    if (ResolveOnType(node, member, objectType, args, parens, assign, statement, false)) {
      return;
    }
    Error(member.pos, TypeName(objectType) + " has no member " + member.text);
  }

  // Members of a type; false when it has none of that name (nothing reported then).
  bool ResolveOnType(Expr& node, Expr& member, const Type& type, const std::vector<Expr*>& args,
                     bool parens, bool assign, bool statement, bool onSelf) {
    // True means that the name belongs to this type, whether the use was right or was reported;
    // false leaves the node unbound, and the caller looks further or reports it.
    const std::string& text = member.text;
    node.owner = onSelf ? "self" : "";
    switch (type.kind) {
      case Kind::Object: {
        // Climbs from the class itself to its supers, so that a member of a derived class hides
        // one of the same name above it, and within one class a field comes before a method. The
        // plugin class is asked only after all of them.
        for (const ClassDecl* c = ScriptClass(type.name); c != nullptr; c = c->super) {
          for (size_t i = 0; i < c->fields.size(); ++i) {
            if (Same(c->fields[i].name, text)) {
              if (!args.empty()) {
                Error(member.pos, text + " is a property, not a method");
                return true;
              }
              node.bind = Bind::Field;
              // Counting from fieldBase keeps slots apart along the whole line of supers: the
              // first field of a class above which two fields exist is slot 2, even when it is
              // used from a class further down.
              node.slot = c->fieldBase + static_cast<int>(i);
              node.type = c->fields[i].type;
              node.owner = onSelf ? "self" : "";
              return true;
            }
          }
          for (const auto& method : c->methods) {
            if (!method->isEvent && Same(method->name, text)) {
              ScriptCall(node, member, *method, args, assign);
              node.owner = onSelf ? "self" : "";
              return true;
            }
          }
        }
        const ClassInfo* info = PluginClassOf(type.name);
        if (info == nullptr) {
          return false;
        }
        for (const PropertyInfo& property : info->properties) {
          if (Same(property.name, text)) {
            if (!args.empty()) {
              Error(member.pos, info->name + "." + property.name + " is a property, not a method");
              return true;
            }
            // Whether a property can be written depends on the plugin having registered a setter;
            // reading it needs no such test.
            if (assign && property.setter == 0) {
              Error(member.pos, info->name + "." + property.name +
                                    " is read-only: the plugin declares no setter");
              return true;
            }
            node.bind = Bind::PluginProperty;
            node.property = &property;
            node.type = FromStandin(property.type);
            node.owner = onSelf ? "self" : "";
            return true;
          }
        }
        for (const MethodInfo& method : info->methods) {
          if (method.parsed && Same(method.declaration.name, text)) {
            PluginCall(node, member, info->methods, info->name, args, assign, Bind::PluginMethod);
            node.owner = onSelf ? "self" : info->name;
            return true;
          }
        }
        if (ResolveConstant(node, member, info->constants, info->name, args, assign)) {
          return true;
        }
        // Events come last and always end in an error, but they return true, so that the user is
        // told how to use the event instead of reading that no such member exists.
        for (const standin::EventInfo& event : info->events) {
          if (event.parsed && Same(event.declaration.name, text)) {
            Error(member.pos, info->name + "." + text +
                                  " is an event: implement it in a subclass or use AddHandler");
            return true;
          }
        }
        return false;
      }
      case Kind::ClassRef: {
        // Through the class name only constants can be used. Properties and methods are looked up
        // merely to explain that they need an instance. A class of the snippet has nothing to
        // offer here, because only plugin classes are found by the host.
        const ClassInfo* info = host_.FindClass(type.name);
        if (info == nullptr) {
          return false;
        }
        if (ResolveConstant(node, member, info->constants, info->name, args, assign)) {
          return true;
        }
        for (const PropertyInfo& property : info->properties) {
          if (Same(property.name, text)) {
            Error(member.pos, info->name + "." + property.name +
                                  " belongs to an instance; use a variable of the class");
            return true;
          }
        }
        for (const MethodInfo& method : info->methods) {
          if (method.parsed && Same(method.declaration.name, text)) {
            Error(member.pos, info->name + "." + method.declaration.name +
                                  " belongs to an instance; use a variable of the class");
            return true;
          }
        }
        return false;
      }
      case Kind::ModuleRef: {
        // The host is asked by the name that ResolveName took from the module it found, so the
        // result is used without a test for nullptr.
        const standin::ModuleInfo* module = host_.FindModule(type.name);
        for (const MethodInfo& method : module->methods) {
          if (method.parsed && Same(method.declaration.name, text)) {
            PluginCall(node, member, module->methods, module->name, args, assign,
                       Bind::ModuleMethod);
            return true;
          }
        }
        return ResolveConstant(node, member, module->constants, module->name, args, assign);
      }
      case Kind::MemoryBlock:
      case Kind::Host:
      case Kind::Array: {
        const Bind bind = type.kind == Kind::MemoryBlock ? Bind::BlockMember
                          : type.kind == Kind::Array     ? Bind::ArrayMember
                                                         : Bind::HostMember;
        // These types have no declarations from a plugin; their members come from the fixed table,
        // under a type name that must match its spelling.
        const std::string typeName = type.kind == Kind::MemoryBlock ? "MemoryBlock"
                                     : type.kind == Kind::Array     ? "Array"
                                                                    : type.name;
        const MemberInfo* info = FindMember(typeName, text);
        if (info == nullptr) {
          return false;
        }
        std::vector<Type> types;
        for (Expr* arg : args) {
          // An error in the argument is already recorded. True is returned because the member does
          // exist, and false would add "has no member" to it.
          if (arg->type.kind == Kind::Void) {
            return true;
          }
          types.push_back(arg->type);
        }
        std::string error;
        Type result;
        // Only an array has an element type to pass on, which Append and Insert need to check the
        // value: adding a String to an Integer array fails there.
        Type element = type.kind == Kind::Array ? *type.element : Type{};
        if (!CheckMember(*info, types, element, assign, result, error)) {
          if (!error.empty()) {
            Error(member.pos, typeName + "." + info->name + ": " + error);
          }
          return true;
        }
        node.bind = bind;
        node.member = info;
        // The table's spelling replaces what the user typed, so that later steps need not ignore
        // case. When the node is the member itself, `text` refers to this same string and changes
        // with it.
        node.text = info->name;
        node.type = result;
        (void)parens;
        (void)statement;
        return true;
      }
      default:
        return false;
    }
  }

  bool ResolveConstant(Expr& node, Expr& member,
                       const std::vector<standin::ConstantInfo>& constants,
                       const std::string& owner, const std::vector<Expr*>& args, bool assign) {
    // Serves plugin classes and modules alike. A constant may be written neither with arguments
    // nor left of "="; that is reported, and true returned. Its type follows from its value:
    // String or Integer.
    for (const standin::ConstantInfo& constant : constants) {
      if (constant.parsed && Same(constant.name, member.text)) {
        if (assign || !args.empty()) {
          Error(member.pos, owner + "." + constant.name + " is a constant" +
                                (assign ? " and cannot be assigned to" : ", not a method"));
          return true;
        }
        node.bind = Bind::PluginConstant;
        node.constant = &constant;
        node.owner = owner;
        node.type = Type::Of(constant.value.isString ? Kind::String : Kind::Integer);
        return true;
      }
    }
    return false;
  }

  const standin::Host& host_;
  Program& program_;
  std::vector<Diagnostic>& errors_;
  std::map<std::string, ClassDecl*> classes_;
  std::map<std::string, FuncDecl*> functions_;
  FuncDecl* function_ = nullptr;
  const ClassDecl* class_ = nullptr;
  int slots_ = 0;
  std::vector<std::vector<Variable>> scopes_;
  // Lines for the names in scopes_, with one list per open block and none for the function's
  // outermost scope, so it has one level fewer than scopes_.
  std::vector<std::vector<int>> declaredAt_;
  std::vector<Ended> ended_;
  // Open loops by "for", "while" and "do". It is not reset for each function, as every increase is
  // followed by its decrease once the loop's body has been checked.
  std::map<std::string, int> loops_;
};

}  // namespace

bool Check(const standin::Host& host, Program& program, std::vector<Diagnostic>& errors) {
  // `errors` may already hold entries from the caller. They keep their place, and only what this
  // check adds is sorted and decides the result.
  const size_t before = errors.size();
  Checker checker(host, program, errors);
  checker.CheckAll();
  // The passes find errors class by class and function by function, not from top to bottom, so
  // they are put into the order of the source. The stable sort keeps errors at the same position
  // in the order they were found.
  std::stable_sort(errors.begin() + static_cast<std::ptrdiff_t>(before), errors.end(),
                   [](const Diagnostic& a, const Diagnostic& b) {
                     return a.pos.line != b.pos.line ? a.pos.line < b.pos.line
                                                     : a.pos.column < b.pos.column;
                   });
  return errors.size() == before;
}

}  // namespace hosttool::script
