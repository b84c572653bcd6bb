// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_check_base.h"

namespace hosttool::script {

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
    case Kind::Variant:
      return "Variant";
  }
  return "?";
}

std::string WithArticle(const std::string& word) {
  if (word == "Nil" || word.rfind("class ", 0) == 0 || word.rfind("module ", 0) == 0 ||
      word == "nothing") {
    return word;
  }
  const bool vowel = !word.empty() && std::string("AEIOUaeiou").find(word[0]) != std::string::npos;
  return (vowel ? "an " : "a ") + word;
}

Type FromStandin(const standin::Type& type) {
  switch (type.kind) {
    case standin::TypeKind::Integer:
      return Type::Of(Kind::Integer);
    case standin::TypeKind::Boolean:
      return Type::Of(Kind::Boolean);
    case standin::TypeKind::UInt64:
      return Type::Of(Kind::UInt64);
    case standin::TypeKind::String:
      return Type::Of(Kind::String);
    case standin::TypeKind::MemoryBlock:
      return Type::Of(Kind::MemoryBlock);
    case standin::TypeKind::Object:
      return Type::Of(Kind::Object, type.className);
    case standin::TypeKind::None:
      break;
  }
  return Type::Of(Kind::Void);
}

namespace checking {

using standin::ClassInfo;
using standin::MethodInfo;
using standin::PropertyInfo;
using standin::TypeKind;

// Types of the host's language this runner does not have: said as such, not as unknown.
constexpr std::string_view kHostTypesNotRun =
    " ptr color date datetime pair auto text cstring wstring pstring int8 int16 int64 uint8"
    " uint16 uint32 byte currency object timer thread semaphore criticalsection textinputstream"
    " textoutputstream binarystream shell regex jsonitem collection picture graphics window ";

Type CheckBase::TypeFromName(const std::string& name, Pos pos, bool array) {
  Type type = NamedType(name);
  if (type.kind == Kind::Void) {
    std::string word(1, ' ');
    word += Lower(name);
    word += ' ';
    const bool host = word.size() > 2 && kHostTypesNotRun.find(word) != std::string_view::npos;
    Error(pos, host ? name + " is not supported by this runner" : "unknown type " + name);
  }
  if (array && type.kind != Kind::Void) {
    Type element = type;
    type = Type::Of(Kind::Array);
    type.element = std::make_shared<Type>(element);
  }
  return type;
}

Type CheckBase::NamedType(const std::string& name) {
  static const std::pair<const char*, Kind> kBuiltin[] = {
      {"integer", Kind::Integer},       {"int32", Kind::Integer},
      {"uint64", Kind::UInt64},         {"double", Kind::Double},
      {"single", Kind::Double},         {"boolean", Kind::Boolean},
      {"string", Kind::String},         {"memoryblock", Kind::MemoryBlock},
      {"textencoding", Kind::Encoding}, {"variant", Kind::Variant},
  };
  for (const auto& [text, kind] : kBuiltin) {
    if (Lower(name) == text) {
      return Type::Of(kind);
    }
  }
  if (const ClassInfo* info = host_.FindClass(name)) {
    return Type::Of(Kind::Object, info->name);
  }
  if (auto found = classes_.find(Lower(name));
      found != classes_.end() && !found->second->isModule) {
    return Type::Of(Kind::Object, found->second->name);
  }
  if (Same(name, "FolderItem") || Same(name, "Dictionary")) {
    return Type::Of(Kind::Host, Same(name, "Dictionary") ? "Dictionary" : "FolderItem");
  }
  return Type::Of(Kind::Void);
}

const ClassInfo* CheckBase::PluginClassOf(const std::string& className) const {
  if (const ClassInfo* info = host_.FindClass(className)) {
    return info;
  }
  auto found = classes_.find(Lower(className));
  if (found == classes_.end() || found->second->pluginClass.empty()) {
    return nullptr;
  }
  return host_.FindClass(found->second->pluginClass);
}

const ClassDecl* CheckBase::ScriptClass(const std::string& className) const {
  auto found = classes_.find(Lower(className));
  return found == classes_.end() ? nullptr : found->second;
}

const standin::EventInfo* CheckBase::FindEvent(const ClassInfo* info, const std::string& name) {
  for (size_t i = 0; info != nullptr && i < info->events.size(); ++i) {
    if (info->events[i].parsed && Same(info->events[i].declaration.name, name)) {
      return &info->events[i];
    }
  }
  return nullptr;
}

bool CheckBase::DerivesFrom(const std::string& className, const std::string& ancestor) const {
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

int CheckBase::Fit(const Type& to, const Type& from) const {
  if (to.kind == Kind::Variant || from.kind == Kind::Variant) {  // converted as it runs
    const auto value = [](Kind kind) {
      return kind != Kind::Void && kind != Kind::ClassRef && kind != Kind::ModuleRef;
    };
    return !value(to.kind) || !value(from.kind) ? 0 : to.kind == from.kind ? 2 : 1;
  }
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

void CheckBase::Unbox(Expr& value, const Type& to) {
  if (value.type.kind == Kind::Variant && to.kind != Kind::Variant && to.kind != Kind::Void) {
    value.unboxTo = to;
  }
}

bool CheckBase::ExpectFit(const Type& to, Expr& value, const std::string& what) {
  if (value.type.kind == Kind::Void) {
    return false;  // already reported, or a Sub used as a value (reported there)
  }
  if (Fit(to, value.type) == 0) {
    Error(value.pos, what + " needs " + WithArticle(TypeName(to)) + ", not " +
                         WithArticle(TypeName(value.type)));
    return false;
  }
  Unbox(value, to);
  return true;
}

int CheckBase::Declare(const std::string& name, const Type& type, Pos pos, bool constant) {
  for (const auto& scope : scopes_) {
    for (const Variable& variable : scope) {
      if (Same(variable.name, name)) {
        Error(pos, name + " is already declared");
        return variable.slot;
      }
    }
  }
  scopes_.back().push_back({name, type, slots_, constant});
  return slots_++;
}

const Variable* CheckBase::FindVariable(const std::string& name) const {
  for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
    for (const Variable& variable : *scope) {
      if (Same(variable.name, name)) {
        return &variable;
      }
    }
  }
  return nullptr;
}

int CheckBase::DeclareHere(const std::string& name, const Type& type, Pos pos, bool constant) {
  const int slot = Declare(name, type, pos, constant);
  if (!declaredAt_.empty() && declaredAt_.back().size() < scopes_.back().size()) {
    declaredAt_.back().push_back(pos.line);
  }
  return slot;
}

std::string CheckBase::Shown(const Expr& expr) const {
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

const FuncDecl* CheckBase::FindFunction(const std::string& name) const {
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

bool CheckBase::Comparable(const Type& a, const Type& b) const {
  if (IsNumber(a.kind) && IsNumber(b.kind)) {
    return true;
  }
  return a.kind == b.kind && a.kind != Kind::Void;
}

}  // namespace checking
}  // namespace hosttool::script
