// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_expressions.h"

#include <algorithm>

#include "script_operators.h"
#include "script_words.h"

namespace hosttool::script {
namespace {

// Evaluates a bound expression tree to values and stores values into assignable places. Eval
// switches on the node's kind and hands names, members and calls to Bound, which goes by the
// node's binding to local storage, script functions, library members or the plugin bridge; Assign
// does the same for writable bindings. Both use PlaceOf for locals, fields and array elements, and
// Receiver for the object of a member. Self and local slots come from the top of frames_, so a
// frame must be pushed first. Errors travel in failed_: a returned Val does not show failure, so
// callers test the flag.
bool HasEvents(const ClassDecl& declared) {
  for (const ClassDecl* c = &declared; c != nullptr; c = c->super) {
    if (std::any_of(c->methods.begin(), c->methods.end(),
                    [](const auto& method) { return method->isEvent; })) {
      return true;
    }
  }
  return false;
}

// A Call node or a bare name: the callee and its arguments.
const Expr& CalleeOf(const Expr& node) { return node.op == Expr::Op::Call ? *node.args[0] : node; }
// The callee is args[0] of a Call, so the arguments start at 1; a bare name yields an empty list,
// which lets a call written without parentheses take the same path.
std::vector<const Expr*> ArgsOf(const Expr& node) {
  std::vector<const Expr*> args;
  if (node.op == Expr::Op::Call) {
    for (size_t i = 1; i < node.args.size(); ++i) {
      args.push_back(node.args[i].get());
    }
  }
  return args;
}

}  // namespace

void ExpressionEvaluator::Emit(const std::string& line) {
  if (hooks_.print) {
    hooks_.print(line + "\n");
  }
}

// Returns an empty Val so that a caller can report and leave in one statement.
Val ExpressionEvaluator::Fail(Pos pos, std::string message) {
  if (!failed_) {
    failed_ = true;
    error_ = {pos, std::move(message)};
  }
  return Val{};
}

Val ExpressionEvaluator::DefaultValue(const Type& type) {
  switch (type.kind) {
    case Kind::Boolean:
      return Val::Bool(false);
    case Kind::String:
      return Val::Str("");
    case Kind::Array:
      // Each call makes a new ArrayValue, so two fields or locals of the same array type never
      // share their items.
      return Val::Of(std::make_shared<ArrayValue>(ArrayValue{{}, *type.element}));
    case Kind::Encoding:
      return Val::Encoding(standin::EncodingUTF8);
    default:  // a number's zero, or Nil of a reference type
      return IsNumber(type.kind) ? Convert(Val::Int(0), type) : Val::NilOf(type.kind);
  }
}

// The tests run from general to specific: no conversion wanted, then Nil, then numbers, text and
// Booleans, and last the kinds that must fit as they are. A Void target means that no conversion
// was asked for.
Val ExpressionEvaluator::Unboxed(Val v, const Type& to, Pos pos) {
  const Kind from = v.kind();
  if (failed_ || to.kind == Kind::Void || to.kind == Kind::Variant) {
    return v;
  }
  // Nil is settled before the class checks below, so a Nil Variant read as an object becomes a
  // typed Nil, not a type mismatch.
  if (IsReference(from) && v.Identity() == nullptr) {
    return IsReference(to.kind) ? Val::NilOf(to.kind) : DefaultValue(to);
  }
  const bool number = IsNumber(from);
  // Text goes through a Double first: "12" is read as 12.0 and then converted to the target kind.
  // A Boolean enters as the Integer 1 or 0.
  if (IsNumber(to.kind) && (number || from == Kind::Boolean || from == Kind::String)) {
    return Convert(from == Kind::Boolean  ? Val::Int(v.b() ? 1 : 0)
                   : from == Kind::String ? Val::Dbl(ValOf(DisplayText(v)))
                                          : v,
                   to);
  }
  if (to.kind == Kind::String && (number || from == Kind::Boolean)) {
    return Val::Str(NumberText(v));
  }
  // Text other than "True" gives False and no error, so "yes" is False; for a number, anything but
  // zero is True, -0.5 included.
  if (to.kind == Kind::Boolean && (number || from == Kind::String)) {
    return Val::Bool(number ? AsDouble(v) != 0 : Same(DisplayText(v), "True"));
  }
  // Text, a Boolean, a MemoryBlock and an encoding are themselves; objects and arrays by class.
  const auto fits = [&] {
    if (to.kind == Kind::Object) {
      return IsA(v.object(), to.name);
    }
    // Arrays are not converted element by element: the element type names must be equal, so an
    // Integer array does not fit a Double array.
    if (to.kind == Kind::Array) {
      return v.array() != nullptr && TypeName(v.array()->element) == TypeName(*to.element);
    }
    if (to.kind == Kind::Host) {
      return to.name == "Dictionary" ? v.dictionary() != nullptr
                                     : v.host() != nullptr && Same(v.host()->type, to.name);
    }
    return from == to.kind;
  };
  return fits() ? v
                : Fail(pos, "TypeMismatchException: the Variant holds " + HeldType(v) + ", not " +
                                WithArticle(TypeName(to)));
}

// The script class name goes before the plugin's, so an instance of a script subclass is reported
// by the name the script gave it. An instance without a script class must have a plugin object, as
// its class is asked of the host.
std::string ExpressionEvaluator::HeldType(const Val& v) const {
  const Instance* object = v.object();
  return WithArticle(object != nullptr
                         ? (object->scriptClass != nullptr ? object->scriptClass->name
                                                           : host_.ClassOf(object->object.Get()))
                     : v.array()      ? TypeName(v.array()->element) + "()"
                     : v.dictionary() ? "Dictionary"
                     : v.host()       ? v.host()->type
                                      : TypeName(Type::Of(v.kind())));
}

// Climbs from the instance's own script class to the root, matching the script name or the plugin
// class at each step. The host's class name is the last resort, which also serves instances
// without a script class. Nil is an instance of nothing.
bool ExpressionEvaluator::IsA(const Instance* instance, const std::string& className) const {
  if (instance == nullptr) {
    return false;
  }
  for (const ClassDecl* c = instance->scriptClass; c != nullptr; c = c->super) {
    if (Same(c->name, className) || Same(c->pluginClass, className)) {
      return true;
    }
  }
  return instance->object && Same(host_.ClassOf(instance->object.Get()), className);
}

// For a class, the order is: plugin object, registration, field values, constructors. A failure in
// any of them makes the result an empty Val. The size is read only for a MemoryBlock.
Val ExpressionEvaluator::NewObject(const Type& type, Pos pos, const Expr* size) {
  if (type.kind == Kind::Host) {
    return Val::Of(std::make_shared<DictionaryValue>());
  }
  if (type.kind == Kind::MemoryBlock) {
    const int32_t bytes = AsInt(Eval(*size));
    const std::string amount = std::to_string(bytes) + " bytes";
    if (failed_ || bytes < 0) {
      return Fail(pos, "OutOfBoundsException: a MemoryBlock of " + amount);
    }
    if (bytes > kMaxBlockBytes) {
      return Fail(pos, "OutOfMemoryException: a MemoryBlock of " + amount + ", past the " +
                           std::to_string(kMaxBlockBytes / (1024 * 1024)) + " MB the host gives");
    }
    auto made = std::make_shared<BlockValue>();
    // A size of 0 does not ask the host for memory: the result is a BlockValue whose block stays
    // empty, so an empty block here does not mean a failed allocation.
    if (bytes > 0) {
      made->block = host_.NewMemoryBlock(bytes);
      if (!made->block) {
        return Fail(pos, "OutOfMemoryException: no MemoryBlock of " + amount + " could be made");
      }
    }
    return Val::Of(made);
  }
  const ClassDecl* declared = nullptr;
  for (const auto& candidate : program_.classes) {
    if (Same(candidate->name, type.name)) {
      declared = candidate.get();
    }
  }
  auto box = MakeInstance();
  // A type with no declaration in the program is taken as a plugin class by its own name. A
  // declared class with an empty pluginClass gets no plugin object at all.
  const std::string pluginClass = declared != nullptr ? declared->pluginClass : type.name;
  if (!pluginClass.empty()) {
    box->object = bridge_.NewInstance(pos, pluginClass);
    if (!box->object) {
      return Val{};
    }
    // HasEvents searches the super classes too, so an event method declared only on a base class
    // is enough to keep the object for events.
    if (bridge_.HandlesEventsOf(pluginClass) || (declared != nullptr && HasEvents(*declared))) {
      bridge_.KeepForEvents(box->object.Get());
    }
  }
  if (declared != nullptr) {
    box->scriptClass = declared;
    if (box->object) {
      // Entered before the fields and constructors run, so the script code they call already finds
      // the entry. It is a raw pointer and does not keep the instance alive.
      ScriptInstances()[box->object.Get()] = box.get();
    }
    const Val self = Val::Of(box);
    // FillFields finishes the fields of the whole chain before the first constructor runs, and its
    // root-first result makes base constructors run before derived ones. Constructors with
    // parameters are not called here.
    for (const ClassDecl* c : FillFields(self)) {
      for (const auto& method : c->methods) {
        if (!method->isEvent && Same(method->name, "Constructor") && method->params.empty()) {
          CallFunction(*method, {}, self);
        }
      }
    }
  }
  return failed_ ? Val{} : Val::Of(box);
}

// Works in two passes. The first appends a default for every field of the chain, root first, and
// the second overwrites those that have an initial value. An initial value that reads a later
// field therefore sees that field's default, not an index past the end.
std::vector<const ClassDecl*> ExpressionEvaluator::FillFields(const Val& self) {
  std::vector<const ClassDecl*> chain;
  for (const ClassDecl* c = self.object()->scriptClass; c != nullptr; c = c->super) {
    chain.insert(chain.begin(), c);
  }
  std::vector<Val>& fields = self.object()->fields;
  for (const ClassDecl* c : chain) {
    for (const FieldDecl& field : c->fields) {
      fields.push_back(DefaultValue(field.type));
    }
  }
  // The initial values in a frame of their own, with the new object as Self.
  Frame frame;
  frame.self = self;
  // frames_ holds the address of this local variable, so it must be popped before the function
  // returns. The loop below ends on failed_ by its condition and not by a return, which keeps the
  // pop on every path.
  frames_.push_back(&frame);
  for (const ClassDecl* c : chain) {
    for (size_t i = 0; i < c->fields.size() && !failed_; ++i) {
      const FieldDecl& field = c->fields[i];
      // The class's fieldBase must equal the number of fields in its super classes, matching the
      // order of the first pass: with 2 fields in the root, the third field of its subclass is at
      // 2 + 2 = 4.
      Val& value = fields[static_cast<size_t>(c->fieldBase) + i];
      if (field.isNew) {
        value = NewObject(field.type, field.pos, nullptr);
      } else if (field.initial) {
        value = Convert(Eval(*field.initial), field.type);
      }
    }
  }
  frames_.pop_back();
  return chain;
}

Val ExpressionEvaluator::Receiver(const Expr& node, const Expr& callee, const std::string& name,
                                  const char* use, bool plugin) {
  // A module's member uses the module's single instance, a bare name or a member of the class
  // itself uses the current Self, and only the remaining case evaluates the expression before the
  // dot.
  const Val object = node.module != nullptr                                ? modules_[node.module]
                     : node.owner == "self" || callee.op == Expr::Op::Name ? Top().self
                                                                           : Eval(*callee.args[0]);
  // A script instance may exist without a plugin object, so for plugin members both the instance
  // and the object inside it are checked.
  if (!failed_ && (object.object() == nullptr || (plugin && !object.object()->object))) {
    return Fail(callee.pos, "NilObjectException: " + name + " " + use + " Nil");
  }
  return object;
}

// Gives one address for both reading and writing. A null address means the error is already
// recorded. The address points into a vector, so use it at once, before evaluating anything that
// could resize that vector.
ExpressionEvaluator::Place ExpressionEvaluator::PlaceOf(const Expr& node, const char* use) {
  const Expr& callee = CalleeOf(node);
  const size_t slot = static_cast<size_t>(node.slot);
  if (node.bind == Bind::Local) {
    return {Val{}, &Top().slots[slot]};
  }
  if (node.bind == Bind::Field) {
    const Val object = Receiver(node, callee, callee.text, use, false);
    // The object goes into the Place with the address, since it may be a temporary that nothing
    // else holds.
    return {object, failed_ ? nullptr : &object.object()->fields[slot]};
  }
  // The array is evaluated before its index. For a local array the slot is read directly, as the
  // node's slot then names the array and not the element.
  const Val array = node.owner == "local" ? Top().slots[slot] : Eval(callee);
  const int32_t at = AsInt(Eval(*node.args[1]));
  if (failed_ || array.array() == nullptr) {
    return {Fail(node.pos, "NilObjectException: an index into Nil"), nullptr};
  }
  std::vector<Val>& items = array.array()->items;
  // An array of 3 items takes indexes 0 to 2, so index 3 is reported with upper bound 2; an empty
  // array reports upper bound -1.
  if (at < 0 || static_cast<size_t>(at) >= items.size()) {
    return {Fail(node.pos, "OutOfBoundsException: index " + std::to_string(at) +
                               " of an array with upper bound " +
                               std::to_string(static_cast<int>(items.size()) - 1)),
            nullptr};
  }
  return {array, &items[static_cast<size_t>(at)]};
}

// Evaluates from left to right and returns one value for each expression even after a failure, the
// rest being empty, so check failed_ before using the list.
std::vector<Val> ExpressionEvaluator::EvalAll(const std::vector<const Expr*>& exprs) {
  std::vector<Val> values;
  for (const Expr* expr : exprs) {
    values.push_back(Eval(*expr));
  }
  return values;
}

Val ExpressionEvaluator::Eval(const Expr& node) {
  // Once an error is recorded, nothing more is evaluated, so the remaining operands and arguments
  // have no side effects.
  if (failed_) {
    return Val{};
  }
  switch (node.op) {
    case Expr::Op::Integer:
      // A UInt64 literal keeps all 64 bits of the stored integer; the other integer literals are
      // narrowed to 32 bits.
      return node.type.kind == Kind::UInt64 ? Val::U64(static_cast<uint64_t>(node.integer))
                                            : Val::Int(static_cast<int32_t>(node.integer));
    case Expr::Op::Double:
      return Val::Dbl(node.number);
    case Expr::Op::String:
      return Val::Str(node.text);
    case Expr::Op::Boolean:
      return Val::Bool(node.integer != 0);
    case Expr::Op::Nil:
      return Val::Nil();
    case Expr::Op::Unary:
      return Unboxed(Unary(node), node.unboxTo, node.pos);
    case Expr::Op::Binary:
      return Unboxed(Binary(node), node.unboxTo, node.pos);
    case Expr::Op::New:
      return NewObject(node.type, node.pos, node.args.empty() ? nullptr : node.args[0].get());
    case Expr::Op::AddressOf:
      return Val{};
    case Expr::Op::Word:
      return WordValue(host_, node.type, node.text);
    case Expr::Op::Name:
    case Expr::Op::Member:
    case Expr::Op::Call:
      return Unboxed(Bound(node), node.unboxTo, node.pos);
  }
  return Val{};
}

Val ExpressionEvaluator::Bound(const Expr& node) {
  const Expr& callee = CalleeOf(node);
  const std::vector<const Expr*> argExprs = ArgsOf(node);
  switch (node.bind) {
    case Bind::Local:
    case Bind::Field:
    case Bind::ArrayIndex: {
      const Place place = PlaceOf(node, "read from");
      return place.at != nullptr ? *place.at : Val{};
    }
    case Bind::Self:
      return Top().self;
    case Bind::PluginProperty: {
      const Val object = Receiver(node, callee, node.property->name, "read from", true);
      return failed_ ? Val{} : bridge_.Read(node, object);
    }
    case Bind::PluginMethod:
    case Bind::ModuleMethod:
    case Bind::GlobalMethod: {
      // Arguments are evaluated before the receiver, here and for script functions: in a.b(c), c
      // runs first. Changing the order would change the results of scripts whose arguments have
      // side effects.
      const std::vector<Val> values = EvalAll(argExprs);
      const Val object =
          node.bind != Bind::PluginMethod
              ? Val{}
              : Receiver(node, callee, node.method->declaration.name, "called on", true);
      return failed_ ? Val{} : bridge_.Call(node, object, values, argExprs);
    }
    case Bind::PluginConstant:
      return bridge_.Constant(node);
    case Bind::ScriptFunction: {
      std::vector<Val> args = EvalAll(argExprs);
      // A function without an owner belongs to no class and runs with an empty Self.
      const Val self = node.function->owner == nullptr
                           ? Val{}
                           : Receiver(node, callee, node.function->name, "called on", false);
      return failed_ ? Val{} : CallFunction(*node.function, std::move(args), self);
    }
    case Bind::TextMethod:
    case Bind::Builtin:
    case Bind::Literal:
    case Bind::HostMember:
    case Bind::BlockMember:
    case Bind::ArrayMember: {
      const Val text = node.bind == Bind::TextMethod ? Eval(*callee.args[0]) : Val{};
      std::vector<Val> args = EvalAll(argExprs);
      if (failed_) {
        return Val{};
      }
      if (node.bind == Bind::TextMethod) {  // the text is one of the arguments
        // The slot is the text's position among the arguments: with slot 1, the arguments (x, y)
        // become (x, text, y). It must not exceed the number of arguments.
        args.insert(args.begin() + node.slot, text);
      }
      // The order of the tests matters: a builtin needs no receiver, and a node with neither
      // builtin nor member is a host object, so only past both tests is there a receiver to
      // evaluate.
      if (node.builtin != nullptr) {
        return node.builtin->function({*this, node, Val{}, args});
      }
      if (node.member == nullptr) {  // System, SpecialFolder, Encodings or a control
        return HostObjectValue(callee.text);
      }
      const Val receiver = Eval(*callee.args[0]);
      // Only host members are stopped here for a Nil receiver; block and array members get theirs
      // as it is.
      if (failed_ || (node.bind == Bind::HostMember && receiver.Identity() == nullptr)) {
        return Fail(callee.pos, "NilObjectException: " + node.text + " used on Nil");
      }
      return node.member->get({*this, node, receiver, args});
    }
    case Bind::TypeRef:
    case Bind::None:
      break;
  }
  return Val{};
}

// The value arrives already evaluated, so the right side of an assignment runs before the target's
// receiver and index. For locals, fields and elements it is stored as it is, without conversion to
// the declared type. Bindings that cannot be written are ignored without an error.
void ExpressionEvaluator::Assign(const Expr& target, Val value) {
  const Expr& callee = CalleeOf(target);
  switch (target.bind) {
    case Bind::Local:
    case Bind::Field:
    case Bind::ArrayIndex: {
      const Place place = PlaceOf(target, "assigned on");
      if (place.at != nullptr) {
        *place.at = std::move(value);
      }
      return;
    }
    case Bind::PluginProperty: {
      const Val object = Receiver(target, callee, target.property->name, "assigned on", true);
      if (!failed_) {
        bridge_.Write(target, object, value);
      }
      return;
    }
    case Bind::HostMember:
    case Bind::BlockMember: {
      // The member's receiver, then its index arguments (MemoryBlock elements).
      const Val receiver = Eval(*callee.args[0]);
      const std::vector<Val> args = EvalAll(ArgsOf(target));
      if (failed_ || (target.bind == Bind::HostMember && receiver.Identity() == nullptr)) {
        Fail(callee.pos, "NilObjectException: " + target.text + " assigned on Nil");
        return;
      }
      target.member->set({*this, target, receiver, args}, value);
      return;
    }
    default:
      return;
  }
}

// The operand's kind is tested at run time only when HeldValue says the expression holds a
// Variant.
Val ExpressionEvaluator::Unary(const Expr& node) {
  const Val operand = Eval(*node.args[0]);
  if (failed_ || (HeldValue(*node.args[0]) && UnaryKind(node.text, operand.kind()) == Kind::Void)) {
    return Fail(node.pos,
                "TypeMismatchException: " + (node.text == "not" ? std::string("Not") : node.text) +
                    " does not apply to " + HeldType(operand));
  }
  return UnaryValue(node.text, operand);
}

// The order of the cases matters: isa and a deciding And or Or must finish before the right side
// is evaluated, and two Variants are separated from typed operands before OperatorValue, which
// relies on the node's own type.
Val ExpressionEvaluator::Binary(const Expr& node) {
  const std::string& op = node.text;
  const Val a = Eval(*node.args[0]);
  if (failed_) {
    return Val{};
  }
  // The right side is a type and is never evaluated, only its name is read. Nil gives False.
  if (op == "isa") {
    return Val::Bool(IsA(a.object(), node.args[1]->type.name));
  }
  const bool held =
      HeldValue(*node.args[0]) && HeldValue(*node.args[1]) && op != "=" && op != "<>" && op != "is";
  // And and Or do not evaluate their right side when the left decides.
  if (!held && a.kind() == Kind::Boolean && (op == "and" || op == "or")) {
    // The comparison is true when the left side decides: False for And (true != false) and True
    // for Or (false != true), and the left value is then the result. For True And x it is false,
    // so the result is x. Two Variants do not come here, so both of their sides are evaluated.
    return Val::Bool((op == "and") != a.b() ? a.b() : Eval(*node.args[1]).b());
  }
  const Val b = Eval(*node.args[1]);
  if (failed_) {
    return Val{};
  }
  if (held) {
    return HeldBinary(op, node.pos, a, b);
  }
  if (HeldValue(*node.args[0]) || HeldValue(*node.args[1])) {  // =, <> or Is
    // The values are compared by their key texts, and the outer != turns the answer round for <>:
    // with equal keys, = gives true != false, which is True, and <> gives true != true, which is
    // False.
    return Val::Bool((KeyText(a) == KeyText(b)) != (op == "<>"));
  }
  return OperatorValue(op, node.type.kind, node.pos, a, b, *this);
}

// The operator is first tried on the kinds as held, and the operands are converted only if it does
// not apply to them. If it refuses the text "12" with the Integer 3, the text becomes the Integer
// 12. With two numbers, the left one's kind is the target.
Val ExpressionEvaluator::HeldBinary(const std::string& op, Pos pos, const Val& a, const Val& b) {
  // Text, a Boolean or Nil meeting a number converts to it; else Nil or a Boolean meeting text.
  const Kind to = IsNumber(a.kind())                                     ? a.kind()
                  : IsNumber(b.kind())                                   ? b.kind()
                  : a.kind() == Kind::String || b.kind() == Kind::String ? Kind::String
                                                                         : Kind::Void;
  Val x = a;
  Val y = b;
  if (BinaryKind(op, a.kind(), b.kind()) == Kind::Void && to != Kind::Void) {
    x = Unboxed(a, Type::Of(to), pos);
    y = Unboxed(b, Type::Of(to), pos);
    if (failed_) {
      return Val{};
    }
  }
  // Asked again because the conversion may have changed both kinds; the result also tells
  // OperatorValue what kind to produce. The error names the original operands, not the converted
  // ones.
  const Kind kind = BinaryKind(op, x.kind(), y.kind());
  if (kind == Kind::Void) {
    return Fail(pos, "TypeMismatchException: operator " + op + " does not apply to " + HeldType(a) +
                         " and " + HeldType(b));
  }
  return OperatorValue(op, kind, pos, x, y, *this);
}

}  // namespace hosttool::script
