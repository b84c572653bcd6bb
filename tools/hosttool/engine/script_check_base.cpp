// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_check_base.h"

namespace hosttool::script {

// Gives the checker its basic rules: how types are named in messages, how a written name becomes a
// type, which type fits which, and how variables and functions are found. Void serves as the type
// of something already refused, and callers test for it to avoid a second message. Lookups of
// classes rely on the maps and super links the checker fills beforehand. Declare and FindVariable
// work on one shared list of variables, where a closed scope leaves its entries marked as ended.
std::string TypeName(const Type& type) {
  static constexpr std::pair<Kind, const char*> kNames[] = {{Kind::Void, "nothing"},
                                                            {Kind::Integer, "Integer"},
                                                            {Kind::UInt64, "UInt64"},
                                                            {Kind::Double, "Double"},
                                                            {Kind::Boolean, "Boolean"},
                                                            {Kind::String, "String"},
                                                            {Kind::MemoryBlock, "MemoryBlock"},
                                                            {Kind::Nil, "Nil"},
                                                            {Kind::Encoding, "TextEncoding"},
                                                            {Kind::Variant, "Variant"}};
  for (const auto& [kind, name] : kNames) {
    if (kind == type.kind) {
      return name;
    }
  }
  switch (type.kind) {
    case Kind::Array:
      return TypeName(*type.element) + "()";
    case Kind::ClassRef:
      return "class " + type.name;
    case Kind::ModuleRef:
      return "module " + type.name;
    default:  // Object, Host
      return type.name;
  }
}

// Words that name no kind of value, such as Nil or "class Foo", stay without an article; Integer
// becomes "an Integer" and String "a String".
std::string WithArticle(const std::string& word) {
  if (word == "Nil" || word.rfind("class ", 0) == 0 || word.rfind("module ", 0) == 0 ||
      word == "nothing") {
    return word;
  }
  const bool vowel = !word.empty() && std::string("AEIOUaeiou").find(word[0]) != std::string::npos;
  return (vowel ? "an " : "a ") + word;
}

// Kinds without a row in the table become Void. Only an Object carries a class name along.
Type FromStandin(const standin::Type& type) {
  using standin::TypeKind;
  static constexpr std::pair<TypeKind, Kind> kKinds[] = {
      {TypeKind::Integer, Kind::Integer},         {TypeKind::Boolean, Kind::Boolean},
      {TypeKind::UInt64, Kind::UInt64},           {TypeKind::String, Kind::String},
      {TypeKind::MemoryBlock, Kind::MemoryBlock}, {TypeKind::Object, Kind::Object}};
  for (const auto& [from, to] : kKinds) {
    if (from == type.kind) {
      return Type::Of(to, to == Kind::Object ? type.className : "");
    }
  }
  return Type::Of(Kind::Void);
}

namespace checking {

// Types of the host's language this runner does not have: said as such, not as unknown.
constexpr std::string_view kHostTypesNotRun =
    " ptr color date datetime pair auto text cstring wstring pstring int8 int16 int64 uint8"
    " uint16 uint32 byte currency object timer thread semaphore criticalsection textinputstream"
    " textoutputstream binarystream shell regex jsonitem collection picture graphics window ";

// Reports a name that NamedType does not know and returns Void for it, also when an array was
// asked for, so callers can skip their further tests.
Type CheckBase::TypeFromName(const std::string& name, Pos pos, bool array) {
  Type type = NamedType(name);
  if (type.kind == Kind::Void) {
    // The spaces on both sides make the search match whole words: " int8 " is not found inside "
    // uint8 ". An empty name leaves only the two spaces and is not searched for.
    std::string word(1, ' ');
    word += Lower(name);
    word += ' ';
    const bool host = word.size() > 2 && kHostTypesNotRun.find(word) != std::string_view::npos;
    Error(pos, host ? name + " is not supported by this runner" : "unknown type " + name);
  }
  if (array && type.kind != Kind::Void) {
    type = Type{Kind::Array, "", std::make_shared<Type>(type)};
  }
  return type;
}

// The first match wins: built-in names, plugin classes, script classes, then the two host classes.
// Int32 becomes Integer and Single becomes Double. Classes are returned with the spelling of their
// declaration, and a module is not a type. Nothing is reported here; Void means unknown.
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
  if (const ClassDecl* declared = ScriptClass(name); declared != nullptr && !declared->isModule) {
    return Type::Of(Kind::Object, declared->name);
  }
  if (Same(name, "FolderItem") || Same(name, "Dictionary")) {
    return Type::Of(Kind::Host, Same(name, "Dictionary") ? "Dictionary" : "FolderItem");
  }
  return Type::Of(Kind::Void);
}

// For a script class this gives the plugin class at the top of its chain, as stored by
// ResolveSuper, or null when it has none.
const ClassInfo* CheckBase::PluginClassOf(const std::string& className) const {
  if (const ClassInfo* info = host_.FindClass(className)) {
    return info;
  }
  const ClassDecl* declared = ScriptClass(className);
  return declared == nullptr || declared->pluginClass.empty()
             ? nullptr
             : host_.FindClass(declared->pluginClass);
}

const ClassDecl* CheckBase::ScriptClass(const std::string& className) const {
  auto found = classes_.find(Lower(className));
  return found == classes_.end() ? nullptr : found->second;
}

// Accepts a null class and then finds nothing. Events whose declaration could not be parsed are
// passed over. The result points into the class's own list.
const standin::EventInfo* CheckBase::FindEvent(const ClassInfo* info, const std::string& name) {
  for (size_t i = 0; info != nullptr && i < info->events.size(); ++i) {
    if (info->events[i].parsed && Same(info->events[i].declaration.name, name)) {
      return &info->events[i];
    }
  }
  return nullptr;
}

bool CheckBase::DerivesFrom(const std::string& className, const std::string& ancestor) const {
  for (const ClassDecl* c = ScriptClass(className); c != nullptr; c = c->super) {
    // The super's name is compared as well because a plugin class has no ClassDecl to step to. If
    // B inherits A and A inherits plugin class P, the answer for B and P comes from A's superName.
    // A class counts as derived from itself.
    if (Same(c->name, ancestor) || Same(c->superName, ancestor)) {
      return true;
    }
  }
  return Same(className, ancestor);
}

// Returns 2 for the same type, 1 for one that is converted or a subclass, and 0 for no fit.
// Integer to Double gives 1, a super given where its subclass is wanted gives 0.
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
      // Elements must match exactly, as an array is not converted element by element: Integer()
      // does not fit Double(), though Integer fits Double.
      return Fit(*to.element, *from.element) == 2 ? 2 : 0;
    }
    return 2;
  }
  if (IsNumber(to.kind) && IsNumber(from.kind)) {
    return 1;
  }
  // Nil fits only types that can be without an object; a String or a number refuses it.
  if (from.kind == Kind::Nil && (to.kind == Kind::Object || to.kind == Kind::MemoryBlock ||
                                 to.kind == Kind::Array || to.kind == Kind::Host)) {
    return 1;
  }
  return 0;
}

// Records on the expression the type a Variant has to be turned into at run time. Other values
// stay unmarked.
void CheckBase::Unbox(Expr& value, const Type& to) {
  if (value.type.kind == Kind::Variant && to.kind != Kind::Variant && to.kind != Kind::Void) {
    value.unboxTo = to;
  }
}

// False covers both a misfit reported here and a Void value, for which nothing is added. On
// success a Variant is marked for conversion, so the call is needed even where its result is
// ignored.
bool CheckBase::ExpectFit(const Type& to, Expr& value, const std::string& what) {
  if (value.type.kind == Kind::Void) {
    return false;  // already reported, or a Sub used as a value (reported there)
  }
  if (Fit(to, value.type) == 0) {
    Needs(value.pos, what, WithArticle(TypeName(to)), value.type);
    return false;
  }
  Unbox(value, to);
  return true;
}

void CheckBase::Needs(Pos pos, const std::string& what, const std::string& wanted,
                      const Type& given) {
  Error(pos, what + " needs " + wanted + ", not " + WithArticle(TypeName(given)));
}

int CheckBase::Declare(const std::string& name, const Type& type, Pos pos, bool constant) {
  // A name of an enclosing open scope cannot be declared again. The existing slot is returned
  // after the error, so the caller still has a valid one to store.
  if (const Variable* variable = FindVariable(name)) {
    Error(pos, name + " is already declared");
    return variable->slot;
  }
  // The slot is the count so far: the third variable of a function gets 2, whether or not earlier
  // scopes have closed.
  variables_.push_back({name, type, slots_, constant, pos.line, ""});
  return slots_++;
}

const Variable* CheckBase::FindVariable(const std::string& name) const {
  for (auto variable = variables_.rbegin(); variable != variables_.rend(); ++variable) {
    if (variable->endedIn.empty() && Same(variable->name, name)) {
      return &*variable;
    }
  }
  return nullptr;
}

// Rebuilds the written name for messages and drops arguments: a.b(1).c is shown as "a.b.c".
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

// Methods of the current class and its script supers come before plain functions, so a method
// hides a function of the same name. Outside a class only the functions are searched. Event
// implementations cannot be found by name, and among overloads the first one declared is returned.
const FuncDecl* CheckBase::FindFunction(const std::string& name) const {
  for (const ClassDecl* c = class_; c != nullptr; c = c->super) {
    for (const auto& method : c->methods) {
      if (!method->isEvent && Same(method->name, name)) {
        return method.get();
      }
    }
  }
  auto found = functions_.find(Lower(name));
  return found == functions_.end() ? nullptr : found->second;
}

}  // namespace checking
}  // namespace hosttool::script
