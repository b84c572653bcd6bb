// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_resolve.h"

#include <algorithm>

#include "script_builtins.h"
#include "script_words.h"
#include "text_encodings.h"

namespace hosttool::script::checking {

void Resolver::Resolve(Expr& node, Expr& callee, const std::vector<Expr*>& args, bool parens,
                       bool assign) {
  for (Expr* arg : args) {
    CheckExpr(*arg);
  }
  if (callee.op == Expr::Op::Member) {
    Expr& object = *callee.args[0];
    CheckExpr(object);
    if (object.type.kind == Kind::Void) {
      return;
    }
    ResolveMember(node, callee, object.type, args, assign);
    return;
  }
  ResolveName(node, callee, args, parens, assign);
}

void Resolver::ResolveName(Expr& node, Expr& name, const std::vector<Expr*>& args, bool parens,
                           bool assign) {
  const std::string& text = name.text;
  if (const Variable* variable = FindVariable(text)) {
    node.slot = variable->slot;
    if (!args.empty() || parens) {
      if (variable->type.kind == Kind::Array) {
        return ArrayIndex(node, variable->type, args, Bind::Local, variable->slot);
      }
      Error(name.pos,
            text + " is " + WithArticle(TypeName(variable->type)) + ", not a method or an array");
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
    if (ResolveOnType(node, name, Type::Of(Kind::Object, class_->name), args, assign, true)) {
      return;
    }
  }
  if (auto found = functions_.find(Lower(text)); found != functions_.end()) {
    return ScriptCall(node, name, *found->second, args, assign);
  }
  for (const auto& module : program_.classes) {  // Global members of modules
    if (module->isModule && module.get() != class_ && ScopeOf(*module, text) == Scope::Global) {
      ResolveOnType(node, name, Type::Of(Kind::Object, module->name), args, assign, false);
      return;
    }
  }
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
    return TypeRef(node, name,
                   Type::Of(declared->isModule ? Kind::ModuleRef : Kind::ClassRef, declared->name),
                   args, assign);
  }
  if (const HostObjectInfo* object = FindHostObject(text)) {
    if (assign || !args.empty()) {
      Error(name.pos, text + " cannot be " + (assign ? "assigned to" : "called"));
      return;
    }
    node.bind = Bind::HostMember;
    node.text = text;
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
    node.builtin = CheckBuiltin(*builtin, types, result, error);
    if (node.builtin == nullptr) {
      if (!error.empty()) {  // empty: an argument's error was reported already
        Error(name.pos, error);
      }
      return;
    }
    for (size_t i = 0; i < args.size(); ++i) {
      Unbox(*args[i], ParameterType(node.builtin->parameters, i, Type{}));
    }
    node.bind = builtin->isLiteral ? Bind::Literal : Bind::Builtin;
    node.type = result;
    return;
  }
  for (const Ended& ended : ended_) {
    if (Same(ended.name, text)) {
      Error(name.pos, text + " is declared on line " + std::to_string(ended.declaredAt) +
                          " inside " + WithArticle(ended.block) + +" and is not visible after it");
      return;
    }
  }
  Error(name.pos, "unknown name " + text);
}

void Resolver::TypeRef(Expr& node, Expr& name, const Type& type, const std::vector<Expr*>& args,
                       bool assign) {
  if (assign || !args.empty()) {
    Error(name.pos, TypeName(type) + " cannot be " + (assign ? "assigned to" : "called"));
    return;
  }
  node.bind = Bind::TypeRef;
  node.type = type;
}

void Resolver::ArrayIndex(Expr& node, const Type& arrayType, const std::vector<Expr*>& args,
                          Bind base, int slot) {
  if (args.size() != 1) {
    Error(node.pos, "an array takes one index");
    return;
  }
  ExpectFit(Type::Of(Kind::Integer), *args[0], "an array index");
  node.bind = Bind::ArrayIndex;
  node.slot = slot;
  node.owner = base == Bind::Local ? "local" : "value";
  node.type = *arrayType.element;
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

void Resolver::PluginCall(Expr& node, Expr& name, const std::vector<MethodInfo>& methods,
                          const std::string& owner, const std::vector<Expr*>& args, bool assign,
                          Bind bind) {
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
  for (Expr* arg : args) {
    if (arg->type.kind == Kind::Void) {
      return;
    }
  }
  const MethodInfo* best = nullptr;
  int bestScore = -1;
  bool tie = false;
  bool countFits = false;
  for (const MethodInfo* method : named) {
    const auto& parameters = method->declaration.parameters;
    if (parameters.size() != args.size()) {
      continue;
    }
    countFits = true;
    int score = 0;
    for (size_t i = 0; i < args.size() && score >= 0; ++i) {
      const Type parameter = FromStandin(parameters[i].type);
      const int fit = args[i]->op == Expr::Op::Word ? WordFit(parameter, args[i]->text, nullptr)
                                                    : Fit(parameter, args[i]->type);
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
  // Words of the command line: which word does not fit, and how to pass text that reads as a
  // number.
  const bool words = !args.empty() && std::all_of(args.begin(), args.end(), [](const Expr* arg) {
    return arg->op == Expr::Op::Word;
  });
  if (best == nullptr && words && countFits) {
    std::string misfits;  // per overload of the right count, the first word that does not fit
    for (const MethodInfo* method : named) {
      const auto& parameters = method->declaration.parameters;
      for (size_t i = 0; i < args.size() && parameters.size() == args.size(); ++i) {
        std::string why;
        if (WordFit(FromStandin(parameters[i].type), args[i]->text, &why) == 0) {
          misfits += (misfits.empty() ? "" : "; ") + std::string("argument ") +
                     std::to_string(i + 1) + " (" + parameters[i].name + ") " +
                     Quoted(args[i]->text) + " " + why + " (" + method->declarationText + ")";
          break;
        }
      }
    }
    Error(name.pos, (named.size() == 1 ? "" : "no overload of " + shown + " fits: ") + misfits);
    return;
  }
  if (best == nullptr) {
    std::string given;
    for (Expr* arg : args) {
      given += (given.empty() ? "" : ", ") + TypeName(arg->type);
    }
    Error(name.pos, countFits
                        ? "no overload of " + shown + " takes (" + given + "): " + declarations
                        : shown + " takes " + CountText(named) + ", not " +
                              std::to_string(args.size()) + ": " + declarations);
    return;
  }
  if (tie) {
    Error(name.pos, "the arguments fit more than one overload of " + shown + ": " + declarations +
                        (words ? " (quote text to pass it as a string: '\"1\"')" : ""));
    return;
  }
  node.bind = bind;
  node.method = best;
  node.owner = owner;
  node.type = FromStandin(best->declaration.result);
  node.parameterTypes.clear();
  for (const standin::Parameter& parameter : best->declaration.parameters) {
    node.parameterTypes.push_back(FromStandin(parameter.type));
    if (Expr* arg = args[node.parameterTypes.size() - 1]; arg->op == Expr::Op::Word) {
      arg->type = node.parameterTypes.back();
    } else {
      Unbox(*arg, node.parameterTypes.back());
    }
  }
}

std::string Resolver::CountText(const std::vector<const MethodInfo*>& named) {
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

void Resolver::ResolveMember(Expr& node, Expr& member, const Type& objectType,
                             const std::vector<Expr*>& args, bool assign) {
  if (ResolveOnType(node, member, objectType, args, assign, false)) {
    return;
  }
  Error(member.pos, TypeName(objectType) + " has no member " + member.text);
}

bool Resolver::ResolveOnType(Expr& node, Expr& member, const Type& type,
                             const std::vector<Expr*>& args, bool assign, bool onSelf) {
  const std::string& text = member.text;
  node.owner = onSelf ? "self" : "";
  switch (type.kind) {
    case Kind::Object: {
      for (const ClassDecl* c = ScriptClass(type.name); c != nullptr; c = c->super) {
        node.module = c->isModule && !onSelf ? c : nullptr;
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
            if (field.constant && field.type.kind == Kind::Void) {
              Error(member.pos, "constant " + text + " is used before it is declared");
              return true;
            }
            node.bind = Bind::Field;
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
      if (FindEvent(info, text) != nullptr) {
        Error(member.pos, info->name + "." + text +
                              " is an event: implement it in a subclass or use AddHandler");
        return true;
      }
      return false;
    }
    case Kind::ClassRef: {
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
      const standin::ModuleInfo* module = host_.FindModule(type.name);
      if (module == nullptr) {  // a module of the snippet
        return ResolveOnType(node, member, Type::Of(Kind::Object, type.name), args, assign, false);
      }
      for (const MethodInfo& method : module->methods) {
        if (method.parsed && Same(method.declaration.name, text)) {
          PluginCall(node, member, module->methods, module->name, args, assign, Bind::ModuleMethod);
          return true;
        }
      }
      return ResolveConstant(node, member, module->constants, module->name, args, assign);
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
      std::vector<Type> types;
      for (Expr* arg : args) {
        if (arg->type.kind == Kind::Void) {
          return true;
        }
        types.push_back(arg->type);
      }
      // The text is the first argument, but s.InStr(start, find) is InStr(start, s, find).
      node.slot = Same(info->name, "InStr") && args.size() == 2 ? 1 : 0;
      types.insert(types.begin() + node.slot, type);
      std::string error;
      Type result;
      node.builtin = CheckBuiltin(*info, types, result, error);
      if (node.builtin == nullptr) {
        if (!error.empty()) {
          Error(member.pos, "String." + std::string(info->name) + ": " + error);
        }
        return true;
      }
      for (size_t i = 0; i < args.size(); ++i) {
        const size_t place = i + (static_cast<int>(i) >= node.slot ? 1 : 0);
        Unbox(*args[i], ParameterType(node.builtin->parameters, place, Type{}));
      }
      node.bind = Bind::TextMethod;
      node.text = info->name;
      node.type = result;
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
      std::vector<Type> types;
      for (Expr* arg : args) {
        if (arg->type.kind == Kind::Void) {
          return true;
        }
        types.push_back(arg->type);
      }
      std::string error;
      Type result;
      Type element = type.kind == Kind::Array ? *type.element : Type{};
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
    default:
      return false;
  }
}

std::optional<Scope> Resolver::ScopeOf(const ClassDecl& module, const std::string& name) {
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

bool Resolver::ResolveConstant(Expr& node, Expr& member,
                               const std::vector<standin::ConstantInfo>& constants,
                               const std::string& owner, const std::vector<Expr*>& args,
                               bool assign) {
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

}  // namespace hosttool::script::checking
