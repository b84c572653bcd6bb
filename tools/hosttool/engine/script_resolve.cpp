// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_resolve.h"

#include <algorithm>
#include <optional>

#include "script_builtins.h"
#include "script_words.h"
#include "text_encodings.h"

namespace hosttool::script::checking {
namespace {

// Works out what a name, member or call in a script refers to and records the binding, its target
// and its type on the node. Resolve checks the arguments first, then sends a plain name to
// ResolveName, which tries the scopes in order, or a member to ResolveOnType, which branches on
// the object's type. Both hand calls on to ScriptCall, PluginCall or BuiltinCall. From
// ResolveOnType, PluginCall and ResolveConstant, true means that the name was dealt with, even if
// by an error, and false lets the caller look further. An argument or object of type Void was
// refused earlier and gets no second message.
std::vector<Type> TypesOf(const std::vector<Expr*>& args) {
  std::vector<Type> types;
  for (const Expr* arg : args) {
    types.push_back(arg->type);
  }
  return types;
}

// One of them was refused already (and reported).
bool Refused(const std::vector<Type>& types) {
  return std::any_of(types.begin(), types.end(),
                     [](const Type& type) { return type.kind == Kind::Void; });
}

const PropertyInfo* FindProperty(const ClassInfo& info, const std::string& name) {
  for (const PropertyInfo& property : info.properties) {
    if (Same(property.name, name)) {
      return &property;
    }
  }
  return nullptr;
}

const MethodInfo* FindMethod(const std::vector<MethodInfo>& methods, const std::string& name) {
  for (const MethodInfo& method : methods) {
    if (method.parsed && Same(method.declaration.name, name)) {
      return &method;
    }
  }
  return nullptr;
}

// "1 argument", "0 or 2 arguments": the counts the overloads take.
std::string CountText(const std::vector<const MethodInfo*>& named) {
  std::vector<size_t> counts;
  for (const MethodInfo* method : named) {
    counts.push_back(method->declaration.parameters.size());
  }
  // std::unique drops only neighbouring duplicates, so the counts are sorted first: overloads with
  // 2, 0 and 2 parameters give "0 or 2 arguments".
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  std::string text;
  for (size_t count : counts) {
    text += (text.empty() ? "" : " or ") + std::to_string(count);
  }
  return text + (text == "1" ? " argument" : " arguments");
}

// The scope of a module's member of that name, or nullopt when it has none.
std::optional<Scope> ScopeOf(const ClassDecl& module, const std::string& name) {
  for (const FieldDecl& field : module.fields) {
    if (Same(field.name, name)) {
      return field.scope;
    }
  }
  for (const auto& method : module.methods) {
    if (Same(method->name, name)) {
      return method->scope;
    }
  }
  return std::nullopt;
}

}  // namespace

// False means that the node is neither a name nor a member, nor a call of one, and that nothing in
// it was checked yet.
bool Resolver::Resolve(Expr& node, bool assign) {
  const bool call = node.op == Expr::Op::Call;
  Expr& callee = call ? *node.args[0] : node;
  if (callee.op != Expr::Op::Name && callee.op != Expr::Op::Member) {
    return false;
  }
  std::vector<Expr*> args;
  // In a call args[0] is the callee, so the arguments begin at 1; in a plain member args[0] is the
  // object and there are no arguments. They are checked before the name is looked up because
  // overloads are chosen by argument types.
  for (size_t i = 1; call && i < node.args.size(); ++i) {
    args.push_back(node.args[i].get());
    CheckExpr(*args.back());
  }
  if (callee.op == Expr::Op::Name) {
    ResolveName(node, callee, args, node.parens, assign);
    return true;
  }
  CheckExpr(*callee.args[0]);
  const Type& objectType = callee.args[0]->type;
  if (objectType.kind != Kind::Void &&
      !ResolveOnType(node, callee, objectType, args, assign, false)) {
    Error(callee.pos, TypeName(objectType) + " has no member " + callee.text);
  }
  return true;
}

// The first scope that knows the name wins, so moving a block changes which meaning hides another.
// A variable named Left, for example, hides the builtin of that name, and Left(s, 3) is then
// reported as an error. Members of the current class come before functions of the script, and
// those before anything global from modules or the plugin.
void Resolver::ResolveName(Expr& node, Expr& name, const std::vector<Expr*>& args, bool parens,
                           bool assign) {
  const std::string& text = name.text;
  if (const Variable* variable = FindVariable(text)) {
    node.slot = variable->slot;
    // parens tells x() from x: neither has arguments, but empty parentheses after a variable are
    // still an attempt to call or index it.
    if (!args.empty() || parens) {
      if (variable->type.kind != Kind::Array) {
        Error(name.pos,
              text + " is " + WithArticle(TypeName(variable->type)) + ", not a method or an array");
      } else if (args.size() != 1) {
        Error(node.pos, "an array takes one index");
      } else {
        ExpectFit(Type::Of(Kind::Integer), *args[0], "an array index");
        node.bind = Bind::ArrayIndex;
        node.owner = "local";
        node.type = *variable->type.element;
      }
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
  if (Same(text, "self") || Same(text, "me")) {
    if (assign) {
      return Refuse(name.pos, text, true);
    }
    node.bind = Bind::Self;
    node.type =
        class_ != nullptr ? Type::Of(Kind::Object, class_->name) : Type::Of(Kind::Host, "Window");
    return;
  }
  // Members of the class and its supers, on Self.
  if (class_ != nullptr &&
      ResolveOnType(node, name, Type::Of(Kind::Object, class_->name), args, assign, true)) {
    return;
  }
  if (auto found = functions_.find(Lower(text)); found != functions_.end()) {
    return ScriptCall(node, name, *found->second, args, assign);
  }
  for (const auto& module : program_.classes) {  // Global members of modules
    // The current module is left out because its members were tried on Self above. Of several
    // modules with a global member of this name, the first in program_.classes is used.
    if (module->isModule && module.get() != class_ && ScopeOf(*module, text) == Scope::Global) {
      ResolveOnType(node, name, Type::Of(Kind::Object, module->name), args, assign, false);
      return;
    }
  }
  if (PluginCall(node, name, host_.GlobalMethods(), "", args, assign, Bind::GlobalMethod)) {
    return;
  }
  Type typeRef;  // a module's or a class's name
  if (const standin::ModuleInfo* module = host_.FindModule(text)) {
    typeRef = Type::Of(Kind::ModuleRef, module->name);
  } else if (const ClassInfo* info = host_.FindClass(text)) {
    typeRef = Type::Of(Kind::ClassRef, info->name);
  } else if (const ClassDecl* declared = ScriptClass(text)) {
    typeRef = Type::Of(declared->isModule ? Kind::ModuleRef : Kind::ClassRef, declared->name);
  }
  if (typeRef.kind != Kind::Void) {
    if (assign || !args.empty()) {
      return Refuse(name.pos, TypeName(typeRef), assign);
    }
    node.bind = Bind::TypeRef;
    node.type = typeRef;
    return;
  }
  if (const HostObjectInfo* object = FindHostObject(text)) {
    if (assign || !args.empty()) {
      return Refuse(name.pos, text, assign);
    }
    node.bind = Bind::HostMember;
    node.text = text;
    // Inside a class, the failed try on Self above has left owner as "self", which does not apply
    // to a host object.
    node.owner = "";
    node.type = Type::Of(Kind::Host, object->typeName);
    return;
  }
  if (const BuiltinInfo* builtin = FindBuiltin(text)) {
    if (assign) {
      return Refuse(name.pos, text, true);
    }
    // SIZE_MAX lies beyond any argument index, so BuiltinCall shifts no argument: the plain form
    // has no receiver.
    if (BuiltinCall(node, name.pos, *builtin, TypesOf(args), args, "", SIZE_MAX)) {
      node.bind = builtin->isLiteral ? Bind::Literal : Bind::Builtin;
    }
    return;
  }
  // Reached only when no other scope has the name. Variables of closed blocks stay in variables_
  // with endedIn set, which allows a more helpful message than "unknown name".
  for (const Variable& ended : variables_) {
    if (!ended.endedIn.empty() && Same(ended.name, text)) {
      Error(name.pos, text + " is declared on line " + std::to_string(ended.line) + " inside " +
                          WithArticle(ended.endedIn) + " and is not visible after it");
      return;
    }
  }
  Error(name.pos, "unknown name " + text);
}

void Resolver::Refuse(Pos pos, const std::string& what, bool assign) {
  Error(pos, what + " cannot be " + (assign ? "assigned to" : "called"));
}

void Resolver::ScriptCall(Expr& node, Expr& name, const FuncDecl& function,
                          const std::vector<Expr*>& args, bool assign) {
  if (assign) {
    Error(name.pos, function.name + " is a method and cannot be assigned to");
    return;
  }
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
    // ExpectFit stands before && ok so that it runs for every argument; with ok first, one misfit
    // would end the checks of the rest.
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

// Chooses among the overloads of one name. An overload takes part only if its parameter count
// equals the argument count and each argument fits; its score is the sum of the fits, and the
// highest score wins. False means only that no parsed method has the name. A failed choice returns
// true, so that the caller does not search on and add a second error.
bool Resolver::PluginCall(Expr& node, Expr& name, const std::vector<MethodInfo>& methods,
                          const std::string& owner, const std::vector<Expr*>& args, bool assign,
                          Bind bind) {
  std::vector<const MethodInfo*> named;
  for (const MethodInfo& method : methods) {
    if (method.parsed && Same(method.declaration.name, name.text)) {
      named.push_back(&method);
    }
  }
  if (named.empty()) {
    return false;
  }
  const std::string shown = (owner.empty() ? "" : owner + ".") + named.front()->declaration.name;
  if (assign) {
    Error(name.pos, shown + " is a method and cannot be assigned to");
    return true;
  }
  if (Refused(TypesOf(args))) {
    return true;
  }
  const MethodInfo* best = nullptr;
  // Below 0, which is the score of a method without parameters, so that such a method can still be
  // chosen.
  int bestScore = -1;
  bool tie = false;
  bool countFits = false;
  std::string declarations;
  std::string misfits;  // per overload of the right count, the first word that does not fit
  for (const MethodInfo* method : named) {
    declarations += (declarations.empty() ? "" : "; ") + method->declarationText;
    const auto& parameters = method->declaration.parameters;
    if (parameters.size() != args.size()) {
      continue;
    }
    countFits = true;
    int score = 0;
    // The first misfit sets score to -1 and ends the loop, so misfits gets at most one entry per
    // overload. Fits of 2 and 1 give a score of 3, while a single fit of 0 puts the overload out.
    for (size_t i = 0; i < args.size() && score >= 0; ++i) {
      const Type parameter = FromStandin(parameters[i].type);
      std::string why;
      const bool word = args[i]->op == Expr::Op::Word;
      const int fit =
          word ? WordFit(parameter, args[i]->text, &why) : Fit(parameter, args[i]->type);
      if (fit == 0 && word) {
        misfits += (misfits.empty() ? "" : "; ") + std::string("argument ") +
                   std::to_string(i + 1) + " (" + parameters[i].name + ") " +
                   Quoted(args[i]->text) + " " + why + " (" + method->declarationText + ")";
      }
      score = fit == 0 ? -1 : score + fit;
    }
    if (score < 0) {
      continue;
    }
    // A better overload clears an earlier tie: scores of 2, 2 and 3 choose the third, while 3, 3
    // and 2 remain a tie.
    if (score > bestScore) {
      best = method;
      bestScore = score;
      tie = false;
    } else if (score == bestScore) {
      tie = true;
    }
  }
  // Words of the command line: which word does not fit, and how to pass text that reads as a
  // number.
  const bool words = !args.empty() && std::all_of(args.begin(), args.end(), [](const Expr* arg) {
    return arg->op == Expr::Op::Word;
  });
  if (best == nullptr && words && countFits) {
    Error(name.pos, (named.size() == 1 ? "" : "no overload of " + shown + " fits: ") + misfits);
    return true;
  }
  if (best == nullptr) {
    std::string given;
    for (const Type& type : TypesOf(args)) {
      given += (given.empty() ? "" : ", ") + TypeName(type);
    }
    Error(name.pos, countFits
                        ? "no overload of " + shown + " takes (" + given + "): " + declarations
                        : shown + " takes " + CountText(named) + ", not " +
                              std::to_string(args.size()) + ": " + declarations);
    return true;
  }
  // An equal best score is an error and not a choice by order of declaration, so a new overload
  // can make an existing call ambiguous.
  if (tie) {
    Error(name.pos, "the arguments fit more than one overload of " + shown + ": " + declarations +
                        (words ? " (quote text to pass it as a string: '\"1\"')" : ""));
    return true;
  }
  node.bind = bind;
  node.method = best;
  node.owner = owner;
  node.type = FromStandin(best->declaration.result);
  // The size of this vector also serves as the argument index below: after the first push it is 1
  // and picks args[0]. Types left from before would shift that index.
  node.parameterTypes.clear();
  for (const standin::Parameter& parameter : best->declaration.parameters) {
    node.parameterTypes.push_back(FromStandin(parameter.type));
    // A word is judged by its text and takes the type of its parameter only now that the overload
    // is known.
    if (Expr* arg = args[node.parameterTypes.size() - 1]; arg->op == Expr::Op::Word) {
      arg->type = node.parameterTypes.back();
    } else {
      Unbox(*arg, node.parameterTypes.back());
    }
  }
  return true;
}

// In the method form types includes the receiver but args does not, and receiverAt is the
// receiver's place in types. False means that the check failed and the result type was not set;
// unlike in the lookups, it does not mean an unknown name.
bool Resolver::BuiltinCall(Expr& node, Pos pos, const BuiltinInfo& info,
                           const std::vector<Type>& types, const std::vector<Expr*>& args,
                           const std::string& prefix, size_t receiverAt) {
  std::string error;
  Type result;
  node.builtin = CheckBuiltin(info, types, result, error);
  if (node.builtin == nullptr) {
    if (!error.empty()) {  // empty: an argument's error was reported already
      Error(pos, prefix + error);
    }
    return false;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    // Arguments from the receiver's place on move up by one. In s.Left(3) the receiver is at 0 and
    // the 3 belongs to parameter 1; in s.InStr(2, "x") it is at 1, so the 2 stays at parameter 0
    // and "x" goes to parameter 2.
    const size_t place = i + (i >= receiverAt ? 1 : 0);
    Unbox(*args[i], ParameterType(node.builtin->parameters, place, Type{}));
  }
  node.type = result;
  return true;
}

// onSelf means that the name was written without an object and is tried on the current class,
// which skips the test for private module members. node.owner and, for objects, node.module may
// have been changed even when the result is false.
bool Resolver::ResolveOnType(Expr& node, Expr& member, const Type& type,
                             const std::vector<Expr*>& args, bool assign, bool onSelf) {
  const std::string& text = member.text;
  node.owner = onSelf ? "self" : "";
  switch (type.kind) {
    case Kind::Object: {
      // Starts at the class itself and goes up through its supers, so a member of a subclass hides
      // one of the same name above it, and script members hide those of the plugin class searched
      // afterwards.
      for (const ClassDecl* c = ScriptClass(type.name); c != nullptr; c = c->super) {
        node.module = c->isModule && !onSelf ? c : nullptr;
        // Tested before the members are searched, so a private field and a private method get the
        // same message. Code inside the module itself is let through by the comparison with
        // class_.
        if (node.module != nullptr && c != class_ && ScopeOf(*c, text) == Scope::Private) {
          Error(member.pos, c->name + "." + text + " is private to module " + c->name);
          return true;
        }
        for (size_t i = 0; i < c->fields.size(); ++i) {
          if (Same(c->fields[i].name, text)) {
            const FieldDecl& field = c->fields[i];
            if (!args.empty() || (assign && field.constant)) {
              Error(member.pos, text + (args.empty() ? " is a constant and cannot be assigned to"
                                                     : " is a property, not a method"));
              return true;
            }
            // A Void type means that the constant's own declaration has not been reached; binding
            // it would pass Void on to the surrounding expression.
            if (field.constant && field.type.kind == Kind::Void) {
              Error(member.pos, "constant " + text + " is used before it is declared");
              return true;
            }
            node.bind = Bind::Field;
            // i counts within one class, and fieldBase is where that class begins among the slots:
            // with a base of 3, the third field (i = 2) gets slot 5.
            node.slot = c->fieldBase + static_cast<int>(i);
            node.type = field.type;
            return true;
          }
        }
        for (const auto& method : c->methods) {
          if (!method->isEvent && Same(method->name, text)) {
            ScriptCall(node, member, *method, args, assign);
            return true;
          }
        }
      }
      const ClassInfo* info = PluginClassOf(type.name);
      if (info == nullptr) {
        return false;
      }
      if (const PropertyInfo* property = FindProperty(*info, text)) {
        if (!args.empty()) {
          Error(member.pos, info->name + "." + property->name + " is a property, not a method");
        } else if (assign && property->setter == 0) {
          Error(member.pos,
                info->name + "." + property->name + " is read-only: the plugin declares no setter");
        } else {
          node.bind = Bind::PluginProperty;
          node.property = property;
          node.type = FromStandin(property->type);
        }
        return true;
      }
      if (PluginCall(node, member, info->methods, info->name, args, assign, Bind::PluginMethod)) {
        // PluginCall has just set owner to the class name, so for a call on Self it is changed
        // back here.
        node.owner = onSelf ? "self" : info->name;
        return true;
      }
      if (ResolveConstant(node, member, info->constants, info->name, args, assign)) {
        return true;
      }
      if (FindEvent(info, text) != nullptr) {
        Error(member.pos, info->name + "." + text +
                              " is an event: implement it in a subclass or use AddHandler");
        return true;
      }
      return false;
    }
    // Only constants can be reached through the name of a plugin class. Properties and methods are
    // looked up just to say that they need an instance.
    case Kind::ClassRef: {
      const ClassInfo* info = host_.FindClass(type.name);
      if (info == nullptr) {
        return false;
      }
      if (ResolveConstant(node, member, info->constants, info->name, args, assign)) {
        return true;
      }
      const PropertyInfo* property = FindProperty(*info, text);
      const MethodInfo* method = FindMethod(info->methods, text);
      if (property == nullptr && method == nullptr) {
        return false;
      }
      Error(member.pos, info->name + "." +
                            (property != nullptr ? property->name : method->declaration.name) +
                            " belongs to an instance; use a variable of the class");
      return true;
    }
    case Kind::ModuleRef: {
      const standin::ModuleInfo* module = host_.FindModule(type.name);
      if (module == nullptr) {  // a module of the snippet
        // Passing onSelf as false keeps the check for private members and lets node.module be set.
        return ResolveOnType(node, member, Type::Of(Kind::Object, type.name), args, assign, false);
      }
      return PluginCall(node, member, module->methods, module->name, args, assign,
                        Bind::ModuleMethod) ||
             ResolveConstant(node, member, module->constants, module->name, args, assign);
    }
    case Kind::String: {
      // The method form of a text function: s.Left(3) is Left(s, 3).
      static const char* const kTextMethods[] = {
          "Len",           "LenB",       "Left",      "Right",       "Mid",   "InStr",
          "Uppercase",     "Lowercase",  "Titlecase", "Trim",        "LTrim", "RTrim",
          "Replace",       "ReplaceAll", "NthField",  "CountFields", "Split", "Asc",
          "AscB",          "Val",        "LeftB",     "RightB",      "MidB",  "ConvertEncoding",
          "DefineEncoding"};
      const BuiltinInfo* info = nullptr;
      for (const char* name : kTextMethods) {
        if (Same(name, text)) {
          info = FindBuiltin(name);
        }
      }
      if (info == nullptr || assign) {
        return false;
      }
      std::vector<Type> types = TypesOf(args);
      if (Refused(types)) {
        return true;
      }
      // The text is the first argument, but s.InStr(start, find) is InStr(start, s, find).
      node.slot = Same(info->name, "InStr") && args.size() == 2 ? 1 : 0;
      // With the receiver put in, types lines up with the parameters of the plain function, and
      // the same BuiltinCall can check both forms. slot stays on the node as the place of the text
      // among the arguments.
      types.insert(types.begin() + node.slot, type);
      if (BuiltinCall(node, member.pos, *info, types, args,
                      "String." + std::string(info->name) + ": ", static_cast<size_t>(node.slot))) {
        node.bind = Bind::TextMethod;
        node.text = info->name;
      }
      return true;
    }
    case Kind::MemoryBlock:
    case Kind::Host:
    case Kind::Array: {
      const Bind bind = type.kind == Kind::MemoryBlock ? Bind::BlockMember
                        : type.kind == Kind::Array     ? Bind::ArrayMember
                                                       : Bind::HostMember;
      const std::string typeName = type.kind == Kind::MemoryBlock ? "MemoryBlock"
                                   : type.kind == Kind::Array     ? "Array"
                                                                  : type.name;
      const MemberInfo* info = FindMember(typeName, text);
      if (info == nullptr) {
        return false;
      }
      const std::vector<Type> types = TypesOf(args);
      if (Refused(types)) {
        return true;
      }
      std::string error;
      Type result;
      // Only arrays have an element type; other types pass an empty Type in its place.
      const Type element = type.kind == Kind::Array ? *type.element : Type{};
      if (!CheckMember(*info, types, element, assign, result, error)) {
        if (!error.empty()) {
          Error(member.pos, typeName + "." + info->name + ": " + error);
        }
        return true;
      }
      for (size_t i = 0; i < args.size(); ++i) {
        Unbox(*args[i], ParameterType(info->parameters, i, element));
      }
      node.bind = bind;
      node.member = info;
      node.text = info->name;
      node.type = result;
      return true;
    }
    // Types without members end here, and the caller reports the missing member.
    default:
      return false;
  }
}

bool Resolver::ResolveConstant(Expr& node, Expr& member,
                               const std::vector<standin::ConstantInfo>& constants,
                               const std::string& owner, const std::vector<Expr*>& args,
                               bool assign) {
  for (const standin::ConstantInfo& constant : constants) {
    // A constant that was not parsed counts as absent, so the search goes on as if the name were
    // unknown.
    if (constant.parsed && Same(constant.name, member.text)) {
      if (assign || !args.empty()) {
        Error(member.pos, owner + "." + constant.name + " is a constant" +
                              (assign ? " and cannot be assigned to" : ", not a method"));
        return true;
      }
      node.bind = Bind::PluginConstant;
      // Points into the caller's list, which therefore has to live as long as the node uses it.
      node.constant = &constant;
      node.owner = owner;
      node.type = Type::Of(constant.value.isString ? Kind::String : Kind::Integer);
      return true;
    }
  }
  return false;
}

}  // namespace hosttool::script::checking
