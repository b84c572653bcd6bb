// The checked tree run against the host stand-in. Values follow the host: Integer is 32 bits and
// wraps, UInt64 64 bits, strings are bytes with an encoding tag (the empty string goes to a
// plugin as nil), objects are counted references (a plugin instance lives while a variable, a
// field or an array holds it). A runtime error (Nil object, index out of bounds, division by
// zero, a fault the host records during a plugin call) stops the run at its statement.
#include <shlobj.h>
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "script.h"
#include "script_bridge.h"
#include "script_builtins.h"
#include "script_operators.h"
#include "script_values.h"
#include "zrk_common/text.h"

namespace hosttool::script {
namespace {

using standin::Arg;
using standin::EncodingUTF8;

using zrk_common::LowerCase;
bool Same(std::string_view a, std::string_view b) { return zrk_common::EqualsNoCase(a, b); }

// How a statement ended. RunBlock hands anything but Normal upward until something consumes it:
// RunFor takes ExitFor, RunLoop takes ExitWhile or ExitDo according to its own kind, and
// CallFunction ends on Return. Error passes through all of them.
enum class Flow { Normal, Return, ExitFor, ExitWhile, ExitDo, Error };

// One activation of a function or of the main body. Locals and parameters live in slots at the
// indexes stored in the tree, and function is kept so that Return can find the declared result
// type.
struct Frame {
  std::vector<Val> slots;
  Val self;
  Val result;
  const FuncDecl* function = nullptr;
};

// Walks the tree and serves the bridge in two roles: as Runtime it prints, records failures and
// hands out the stage, and as EventSink it turns plugin events back into script calls. Evaluation
// can therefore re-enter itself, from a plugin call through Raise into CallFunction.
class Evaluator final : public Runtime, public EventSink {
 public:
  Evaluator(standin::Host& host, const Program& program, const RunHooks& hooks)
      : host_(host), program_(program), hooks_(hooks), bridge_(host, hooks_, *this, *this) {}

  // Runs the program once. Event methods of plugin-backed classes are announced to the bridge
  // before the main body starts, so that they are known when the first instance is created.
  RunResult RunMain() {
    for (const auto& declared : program_.classes) {
      for (const auto& method : declared->methods) {
        if (method->isEvent && !declared->pluginClass.empty()) {
          bridge_.HandleEvent(declared->pluginClass, method->name);
        }
      }
    }
    Frame frame;
    frame.function = &program_.main;
    frame.slots.resize(static_cast<size_t>(program_.main.slotCount));
    frame.self = WindowValue();
    frames_.push_back(&frame);
    const Flow flow = RunBlock(program_.main.body);
    frames_.pop_back();
    RunResult result;
    // Taken while the main frame still holds its values, before the release below can destroy
    // instances.
    result.eventInstances = bridge_.EventInstances();
    result.completed = flow != Flow::Error;
    result.error = error_;
    if (result.completed) {
      // Let go of every value while the stand-in still counts them: what is left after this
      // is the plugins' leak.
      frame.slots.clear();
      frame.self = Val{};
      // Releasing values can itself record a failure. The result was filled in before the release,
      // so both the flag and the error have to be copied again.
      if (failed_) {
        result.completed = false;
        result.error = error_;
      }
    }
    return result;
  }

  // Finds the box registered for the plugin instance and runs its script code for the event. An
  // AddHandler target wins over an event method, and event methods are searched from the most
  // derived class upward. The result is 0 for an unknown instance, an unhandled event or a run
  // that has already failed.
  int32_t Raise(void* instance, const std::string& name) override {
    auto found = ScriptInstances().find(instance);
    if (found == ScriptInstances().end() || failed_) {
      return 0;
    }
    Box* box = found->second;
    // Handler keys are stored in lower case by AddHandler, so the name has to be folded the same
    // way before the lookup.
    const std::string event = LowerCase(name);
    // Holds the box for the length of the call. Without it, a handler that clears the last
    // variable holding the object would destroy it while its own event is still running.
    const std::shared_ptr<Box> keep = box->self.lock();
    Val self = Val::Ref(Kind::Object, keep);
    if (auto handler = box->handlers.find(event); handler != box->handlers.end()) {
      // An AddHandler target receives the sender as its argument and has no Self. An event method,
      // further down, gets the sender as Self and no arguments.
      const Val result = CallFunction(*handler->second, {self}, Val{});
      return ResultWord(result);
    }
    for (const ClassDecl* c = box->scriptClass; c != nullptr; c = c->super) {
      for (const auto& method : c->methods) {
        if (method->isEvent && LowerCase(method->name) == event) {
          const Val result = CallFunction(*method, {}, self);
          return ResultWord(result);
        }
      }
    }
    return 0;
  }

 private:
  static int32_t ResultWord(const Val& v) {
    return v.kind == Kind::Boolean ? (v.b ? 1 : 0) : AsInt(v);
  }

  // --- What the library asks of the run ---------------------------------------------------------

  void Emit(const std::string& line) override {
    if (hooks_.print) {
      hooks_.print(line + "\n");
    }
  }
  Val Fail(Pos pos, std::string message) override { return FailValue(pos, std::move(message)); }
  Stage& GetStage() override { return stage_; }

  // --- Errors ----------------------------------------------------------------------------------

  Flow Stop(Pos pos, std::string message) {
    // The first failure wins. Whatever goes wrong while the run unwinds does not replace the
    // position and message of the original cause.
    if (!failed_) {
      failed_ = true;
      error_ = {pos, std::move(message)};
    }
    return Flow::Error;
  }
  // For code that has to return a value. The empty Val is a placeholder and looks like an ordinary
  // one, so callers test failed_ before they use it.
  Val FailValue(Pos pos, std::string message) {
    Stop(pos, std::move(message));
    return Val{};
  }

  // --- Statements ------------------------------------------------------------------------------

  Frame& Top() { return *frames_.back(); }

  Flow RunBlock(const Block& block) {
    for (const auto& statement : block) {
      const Flow flow = RunStatement(*statement);
      if (flow != Flow::Normal) {
        return flow;
      }
      // A statement can report Normal although a failure was recorded on its way. Testing the flag
      // here keeps the next statement from running.
      if (failed_) {
        return Flow::Error;
      }
    }
    return Flow::Normal;
  }

  // Gives the value a variable, field or result has before it is assigned. Each call for an array
  // makes a new box, so two arrays declared together do not share their items.
  Val DefaultValue(const Type& type) {
    switch (type.kind) {
      case Kind::Integer:
        return Val::Int(0);
      case Kind::UInt64:
        return Val::U64(0);
      case Kind::Double:
        return Val::Dbl(0);
      case Kind::Boolean:
        return Val::Bool(false);
      case Kind::String:
        return Val::Str("");
      case Kind::Array: {
        auto box = std::make_shared<Box>();
        box->element = *type.element;
        return Val::Ref(Kind::Array, box);
      }
      default: {
        // Objects and the remaining kinds start with their kind set and no box. The missing box is
        // what the Nil checks elsewhere look for.
        Val v;
        v.kind = type.kind;
        return v;
      }
    }
  }

  Flow RunStatement(const Stmt& statement) {
    // Keeps the running statement known to code that has no tree node at hand, such as the stack
    // check in CallFunction.
    SetCurrentPosition(statement.pos);
    switch (statement.op) {
      case Stmt::Op::Dim: {
        // The initial value is evaluated again for each name, so two names declared with one New
        // get two separate objects.
        for (size_t i = 0; i < statement.slots.size(); ++i) {
          Val value = DefaultValue(statement.declared);
          if (statement.arrayDim && statement.exprs.size() > 1) {
            const Val bound = Eval(*statement.exprs[1]);
            if (failed_) {
              return Flow::Error;
            }
            const int32_t upper = AsInt(bound);
            // The bound is inclusive: 4 gives five items and -1 gives an empty array. The upper
            // limit keeps a wild bound from turning into a huge allocation.
            if (upper < -1 || upper > 10000000) {
              return Stop(statement.exprs[1]->pos,
                          "OutOfBoundsException: array bound " + std::to_string(upper));
            }
            value.box->items.assign(static_cast<size_t>(upper + 1),
                                    DefaultValue(*statement.declared.element));
          }
          // The first expression is the initial value and may be null when there is just an array
          // bound, which sits second. That is why both the count and the pointer are tested.
          if (!statement.exprs.empty() && statement.exprs[0]) {
            Val initial = Eval(*statement.exprs[0]);
            if (failed_) {
              return Flow::Error;
            }
            value = Convert(initial, statement.declared);
          }
          // The slot is overwritten each time the statement runs, so a Dim inside a loop body
          // starts from a fresh value on every turn.
          Top().slots[static_cast<size_t>(statement.slots[i])] = std::move(value);
        }
        return Flow::Normal;
      }
      case Stmt::Op::Const: {
        Val value = Eval(*statement.exprs[0]);
        Top().slots[static_cast<size_t>(statement.slots[0])] = Convert(value, statement.declared);
        return failed_ ? Flow::Error : Flow::Normal;
      }
      case Stmt::Op::Assign: {
        const Expr& target = *statement.exprs[0];
        // The right side is evaluated before the receiver and index of the target. If it fails,
        // nothing is assigned.
        Val value = Eval(*statement.exprs[1]);
        if (failed_) {
          return Flow::Error;
        }
        Assign(target, Convert(value, target.type));
        return failed_ ? Flow::Error : Flow::Normal;
      }
      case Stmt::Op::Call:
        Eval(*statement.exprs[0]);
        return failed_ ? Flow::Error : Flow::Normal;
      case Stmt::Op::If:
        for (size_t i = 0; i < statement.blocks.size(); ++i) {
          // Blocks and conditions run in parallel, and a block beyond the last condition is the
          // Else. With two conditions and three blocks, index 2 has no condition and runs if the
          // first two were false.
          if (i < statement.exprs.size()) {
            const Val condition = Eval(*statement.exprs[i]);
            if (failed_) {
              return Flow::Error;
            }
            if (!condition.b) {
              continue;
            }
          }
          return RunBlock(statement.blocks[i]);
        }
        return Flow::Normal;
      case Stmt::Op::For:
        return RunFor(statement);
      case Stmt::Op::While:
      case Stmt::Op::Do:
        return RunLoop(statement);
      case Stmt::Op::Select:
        return RunSelect(statement);
      case Stmt::Op::Return:
        // A Return without a value leaves the result as CallFunction set it up, which is the
        // default of the declared type.
        if (!statement.exprs.empty()) {
          Val value = Eval(*statement.exprs[0]);
          if (failed_) {
            return Flow::Error;
          }
          Top().result = Convert(value, Top().function->result);
        }
        return Flow::Return;
      case Stmt::Op::Exit:
        // An Exit that names none of the three loops leaves the whole function, exactly like a
        // Return without a value.
        return statement.text == "for"     ? Flow::ExitFor
               : statement.text == "while" ? Flow::ExitWhile
               : statement.text == "do"    ? Flow::ExitDo
                                           : Flow::Return;
      case Stmt::Op::AddHandler:
      case Stmt::Op::RemoveHandler: {
        const Expr& event = *statement.exprs[0];
        const Val object = Eval(*event.args[0]);
        if (failed_) {
          return Flow::Error;
        }
        if (!object.box) {
          return Stop(event.pos, "NilObjectException: AddHandler on Nil");
        }
        if (statement.op == Stmt::Op::RemoveHandler) {
          // Takes away the handler but leaves the instance registered, because event methods of
          // its class may still need the lookup in Raise. Removing a handler that was not set does
          // nothing.
          object.box->handlers.erase(LowerCase(event.text));
          return Flow::Normal;
        }
        // Raise starts from the plugin instance, so the way back to the box has to be registered
        // before the event can be delivered. An object with no plugin instance has nothing to
        // register.
        if (object.box->object) {
          ScriptInstances()[object.box->object.Get()] = object.box.get();
          bridge_.KeepForEvents(object.box->object.Get());
        }
        // There is one handler per event name and object, so a second AddHandler for the same
        // event replaces the first.
        object.box->handlers[LowerCase(event.text)] = statement.exprs[1]->function;
        bridge_.HandleEvent(event.owner, event.text);
        return Flow::Normal;
      }
    }
    return Flow::Normal;
  }

  Flow RunFor(const Stmt& statement) {
    const Expr& variable = *statement.exprs[0];
    // The loop declares its own variable here, and its slot is reset before the bounds are
    // evaluated.
    if (!statement.slots.empty()) {
      Top().slots[static_cast<size_t>(statement.slots[0])] = DefaultValue(statement.declared);
    }
    // Both bounds and the step are evaluated once, before the variable is assigned. Changes the
    // body makes to variables used in them do not move the end of the loop.
    const Val from = Eval(*statement.exprs[1]);
    const Val to = Eval(*statement.exprs[2]);
    Val step = statement.exprs.size() > 3 ? Eval(*statement.exprs[3]) : Val::Int(1);
    if (failed_) {
      return Flow::Error;
    }
    const bool down = statement.text == "downto";
    // DownTo turns the sign around: a Step of 2 counts by -2. From here on the sign of stepValue
    // alone decides the direction.
    const double stepValue = AsDouble(step) * (down ? -1 : 1);
    if (stepValue == 0) {
      return Stop(statement.pos, "For with a Step of 0 never ends");
    }
    Assign(variable, Convert(from, variable.type));
    for (;;) {
      const Val current = Eval(variable);
      if (failed_) {
        return Flow::Error;
      }
      const double now = AsDouble(current);
      // The end value is included and the test comes before the body. For 1 To 3 the body runs
      // three times and the variable is left at 4; for 5 To 1 without DownTo it does not run at
      // all.
      if (stepValue > 0 ? now > AsDouble(to) : now < AsDouble(to)) {
        return Flow::Normal;
      }
      const Flow flow = RunBlock(statement.blocks[0]);
      if (flow == Flow::ExitFor) {
        return Flow::Normal;
      }
      if (flow != Flow::Normal) {
        return flow;
      }
      // Read again after the body, since the body may have assigned the variable. The step is
      // added to that new value.
      Val next = Eval(variable);
      if (variable.type.kind == Kind::Double) {
        next = Val::Dbl(next.d + stepValue);
      } else if (variable.type.kind == Kind::UInt64) {
        // A negative step goes through int64_t so that the unsigned addition wraps into a
        // subtraction: -1 becomes 2^64 - 1, and 5 plus that is 4.
        next = Val::U64(next.u + static_cast<uint64_t>(static_cast<int64_t>(stepValue)));
        // Counting down from 0 by 1 wraps to the largest UInt64. The value has then grown instead
        // of shrunk, which ends the loop; without this test a loop down to 0 would start over from
        // the top.
        if (stepValue < 0 && AsDouble(next) > now) {
          return Flow::Normal;  // passed zero
        }
      } else {
        // The sum is made in 64 bits so that overflow can be seen. In a loop up to 2147483647 the
        // next value does not fit, so the loop ends with the variable still at 2147483647 instead
        // of wrapping and running on.
        const int64_t sum = static_cast<int64_t>(next.i) + static_cast<int64_t>(stepValue);
        if (sum > INT32_MAX || sum < INT32_MIN) {
          return Flow::Normal;
        }
        next = Val::Int(static_cast<int32_t>(sum));
      }
      Assign(variable, next);
    }
  }

  Flow RunLoop(const Stmt& statement) {
    const bool isWhile = statement.op == Stmt::Op::While;
    // Answers 1 to go on, 0 to stop and -1 for a failed condition. A loop without a condition
    // always goes on, so it takes an Exit, a Return or an error to leave it.
    const auto keepGoing = [&]() -> int {
      if (statement.exprs.empty()) {
        return 1;
      }
      const Val condition = Eval(*statement.exprs[0]);
      if (failed_) {
        return -1;
      }
      // Until reverses the meaning: a true condition keeps a While going and stops an Until.
      return condition.b != statement.untilLoop ? 1 : 0;
    };
    for (;;) {
      if (!statement.testAtEnd) {
        const int go = keepGoing();
        if (go <= 0) {
          return go < 0 ? Flow::Error : Flow::Normal;
        }
      }
      const Flow flow = RunBlock(statement.blocks[0]);
      // Just the Exit that matches this kind of loop is consumed. An Exit Do inside a While that
      // sits in a Do ends the While as well and is taken by the outer Do.
      if ((isWhile && flow == Flow::ExitWhile) || (!isWhile && flow == Flow::ExitDo)) {
        return Flow::Normal;
      }
      if (flow != Flow::Normal) {
        return flow;
      }
      // With the test at the end, the body has run once before the condition is first evaluated.
      if (statement.testAtEnd) {
        const int go = keepGoing();
        if (go <= 0) {
          return go < 0 ? Flow::Error : Flow::Normal;
        }
      }
    }
  }

  Flow RunSelect(const Stmt& statement) {
    // The subject is evaluated once. The clauses are then tried in order and the first match runs
    // its block, with no falling through to the next.
    const Val subject = Eval(*statement.exprs[0]);
    if (failed_) {
      return Flow::Error;
    }
    for (size_t i = 0; i < statement.cases.size(); ++i) {
      const Stmt::CaseClause& clause = statement.cases[i];
      // A clause without values is the Else and matches as soon as it is reached, so it has to
      // come after the others.
      bool match = clause.values.empty();
      for (size_t j = 0; j < clause.values.size() && !match; ++j) {
        const Val value = Eval(*clause.values[j]);
        // A value with an upper partner is a range with both ends included: 1 To 5 matches 1 and
        // 5. Otherwise the comparison text decides, an empty one meaning equality, and the last
        // arm stands for >=.
        if (clause.upper[j]) {
          const Val upper = Eval(*clause.upper[j]);
          match = Compare(subject, value) >= 0 && Compare(subject, upper) <= 0;
        } else {
          const int order = Compare(subject, value);
          const std::string& op = clause.comparisons[j];
          match = op.empty() || op == "=" ? order == 0
                  : op == "<>"            ? order != 0
                  : op == "<"             ? order < 0
                  : op == "<="            ? order <= 0
                  : op == ">"             ? order > 0
                                          : order >= 0;
        }
        // Tested after the comparison, because a failed Eval leaves an empty value whose match
        // means nothing.
        if (failed_) {
          return Flow::Error;
        }
      }
      if (match) {
        return RunBlock(statement.blocks[i]);
      }
    }
    return Flow::Normal;
  }

  // --- Functions of the snippet ----------------------------------------------------------------

  Val CallFunction(const FuncDecl& function, std::vector<Val> args, const Val& self) {
    // Checked before the frame is built, so deep recursion turns into an ordinary script error at
    // the current statement.
    if (StackIsLow()) {
      return FailValue(CurrentPosition(),
                       "StackOverflowException: the calls of " + function.name + " nest too deep");
    }
    Frame frame;
    frame.function = &function;
    frame.slots.resize(static_cast<size_t>(function.slotCount));
    // Stops at the shorter of the two lists. Raise relies on this when it calls an event method
    // without arguments: the parameter slots then stay empty values.
    for (size_t i = 0; i < function.params.size() && i < args.size(); ++i) {
      frame.slots[static_cast<size_t>(function.params[i].slot)] =
          Convert(args[i], function.params[i].type);
    }
    frame.self = self;
    frame.result = DefaultValue(function.result);
    // The body moves the current position along with its statements. Putting the caller's back
    // means that a later failure in the calling statement is not reported inside the function.
    const Pos caller = CurrentPosition();
    // The list holds a pointer to this local frame, so the push and the pop must stay paired
    // around RunBlock. The arguments were evaluated earlier, while the caller's frame was still on
    // top.
    frames_.push_back(&frame);
    const Flow flow = RunBlock(function.body);
    frames_.pop_back();
    SetCurrentPosition(caller);
    if (flow == Flow::Error) {
      return Val{};
    }
    return frame.result;
  }

  // Looks through the superclasses too, since Raise also finds inherited event methods.
  static bool HasEvents(const ClassDecl& declared) {
    for (const ClassDecl* c = &declared; c != nullptr; c = c->super) {
      for (const auto& method : c->methods) {
        if (method->isEvent) {
          return true;
        }
      }
    }
    return false;
  }

  // Less than 256 KB of this thread's stack left: a snippet's recursion stops with an error
  // before the process runs out of stack.
  static bool StackIsLow() {
    MEMORY_BASIC_INFORMATION region;
    const char marker = 0;
    // The stack grows down towards the allocation base, so the distance from a local variable to
    // that base is what is left. If the query fails, the stack counts as sufficient.
    if (VirtualQuery(&marker, &region, sizeof region) == 0) {
      return false;
    }
    return static_cast<size_t>(&marker - static_cast<const char*>(region.AllocationBase)) <
           256 * 1024;
  }

  // Creates a MemoryBlock, an instance of a script class, or a bare plugin object when no script
  // class has the name. A script class may also have a plugin instance underneath it, in which
  // case one box carries both.
  Val NewObject(const Expr& expr) {
    if (expr.type.kind == Kind::MemoryBlock) {
      const Val size = Eval(*expr.args[0]);
      if (failed_) {
        return Val{};
      }
      if (AsInt(size) < 0) {
        return FailValue(expr.pos, "OutOfBoundsException: a MemoryBlock of " +
                                       std::to_string(AsInt(size)) + " bytes");
      }
      auto box = NewBox();
      box->block = host_.NewMemoryBlock(AsInt(size));
      return Val::Ref(Kind::MemoryBlock, box);
    }
    const ClassDecl* declared = nullptr;
    for (const auto& candidate : program_.classes) {
      if (Same(candidate->name, expr.type.name)) {
        declared = candidate.get();
      }
    }
    auto box = NewBox();
    const std::string pluginClass = declared != nullptr ? declared->pluginClass : expr.type.name;
    if (!pluginClass.empty()) {
      box->object = bridge_.NewInstance(expr.pos, pluginClass);
      if (!box->object) {
        return Val{};
      }
    }
    if (declared != nullptr) {
      box->scriptClass = declared;
      if (box->object) {
        // Registered before the fields and constructors run, so an event raised during
        // construction already finds its box.
        ScriptInstances()[box->object.Get()] = box.get();
        if (HasEvents(*declared)) {
          bridge_.KeepForEvents(box->object.Get());
        }
      }
      // Collects the classes base first: for C under B under A the chain is A, B, C. Field slots
      // index one flat list filled in this order, so inherited fields keep the same index in a
      // derived object.
      std::vector<const ClassDecl*> chain;
      for (const ClassDecl* c = declared; c != nullptr; c = c->super) {
        chain.insert(chain.begin(), c);
      }
      Val self = Val::Ref(Kind::Object, box);
      for (const ClassDecl* c : chain) {
        for (const FieldDecl& field : c->fields) {
          Val value = DefaultValue(field.type);
          // A field declared with New is built through a small made-up New expression, so it takes
          // the same path as a New in the code.
          if (field.isNew && field.type.kind == Kind::Object) {
            Expr created;
            created.op = Expr::Op::New;
            created.pos = field.pos;
            created.type = field.type;
            value = NewObject(created);
          } else if (field.initial) {
            value = Convert(Eval(*field.initial), field.type);
          }
          // One value is pushed per field even after a failure, so position and slot stay in step.
          box->fields.push_back(std::move(value));
        }
      }
      for (const ClassDecl* c : chain) {
        for (const auto& method : c->methods) {
          // Constructors without parameters run base first, after all fields of the whole chain
          // exist. A derived constructor can therefore count on what its base has set up.
          if (!method->isEvent && Same(method->name, "Constructor") && method->params.empty()) {
            CallFunction(*method, {}, self);
          }
        }
      }
    }
    return failed_ ? Val{} : Val::Ref(Kind::Object, box);
  }

  // The object a member is used on: Self for members found on the class itself.
  Val Receiver(const Expr& node, const Expr& callee) {
    // A member used by its bare name belongs to Self. Otherwise the part before the dot is
    // evaluated, which can run script code and fail, so callers check failed_ afterwards.
    if (node.owner == "self" || callee.op == Expr::Op::Name) {
      return Top().self;
    }
    return Eval(*callee.args[0]);
  }

  Val CallPlugin(const Expr& node, const Expr& callee, const std::vector<const Expr*>& argExprs) {
    std::vector<Val> values;
    // Arguments are evaluated from left to right, and before the receiver of a method. The first
    // failure stops the rest, and the plugin is not called.
    for (const Expr* arg : argExprs) {
      values.push_back(Eval(*arg));
      if (failed_) {
        return Val{};
      }
    }
    Val object;
    if (node.bind == Bind::PluginMethod) {
      object = Receiver(node, callee);
      if (failed_) {
        return Val{};
      }
      // A box alone is not enough: a script object without a plugin instance is treated as Nil
      // here as well.
      if (!object.box || !object.box->object) {
        return FailValue(callee.pos,
                         "NilObjectException: " + node.method->declaration.name + " called on Nil");
      }
    }
    return bridge_.Call(node, object, values, argExprs);
  }

  Val ReadProperty(const Expr& node, const Expr& callee) {
    const Val object = Receiver(node, callee);
    if (failed_) {
      return Val{};
    }
    if (!object.box || !object.box->object) {
      return FailValue(callee.pos, "NilObjectException: " + node.property->name + " read from Nil");
    }
    return bridge_.Read(node, object);
  }

  // --- Arrays ----------------------------------------------------------------------------------

  Val* Element(const Expr& node, const Val& array, const Val& index) {
    // Returns a pointer into the array's own storage, or null after recording the error. The
    // pointer holds until the items change, so callers use it at once.
    if (!array.box) {
      Fail(node.pos, "NilObjectException: an index into Nil");
      return nullptr;
    }
    const int32_t at = AsInt(index);
    // With five items, index 5 fails and the message gives upper bound 4; for an empty array it
    // gives -1.
    if (at < 0 || static_cast<size_t>(at) >= array.box->items.size()) {
      Fail(node.pos, "OutOfBoundsException: index " + std::to_string(at) + " of an array with " +
                         "upper bound " +
                         std::to_string(static_cast<int>(array.box->items.size()) - 1));
      return nullptr;
    }
    return &array.box->items[static_cast<size_t>(at)];
  }
  // The returned Val shares its box with the variable, which is why Assign can write an element
  // through it and change the original array.
  Val ArrayOf(const Expr& node, const Expr& callee) {
    if (node.owner == "local") {
      return Top().slots[static_cast<size_t>(node.slot)];
    }
    return Eval(callee);
  }

  // --- Expressions -----------------------------------------------------------------------------

  // A Call node or a bare name: the callee and its arguments.
  static const Expr& CalleeOf(const Expr& node) {
    return node.op == Expr::Op::Call ? *node.args[0] : node;
  }
  static std::vector<const Expr*> ArgsOf(const Expr& node) {
    std::vector<const Expr*> args;
    if (node.op == Expr::Op::Call) {
      // The first child of a Call node is the callee, so the arguments start at 1.
      for (size_t i = 1; i < node.args.size(); ++i) {
        args.push_back(node.args[i].get());
      }
    }
    return args;
  }

  Val Eval(const Expr& node) {
    // After a failure all further evaluation collapses into empty values. Callers may therefore
    // evaluate several parts in a row and test failed_ once, as long as they do so before using
    // the results.
    if (failed_) {
      return Val{};
    }
    switch (node.op) {
      case Expr::Op::Integer:
        return node.type.kind == Kind::UInt64 ? Val::U64(static_cast<uint64_t>(node.integer))
                                              : Val::Int(static_cast<int32_t>(node.integer));
      case Expr::Op::Double:
        return Val::Dbl(node.number);
      case Expr::Op::String:
        return Val::Str(node.text);
      case Expr::Op::Boolean:
        return Val::Bool(node.integer != 0);
      case Expr::Op::Nil:
        return Val::Ref(Kind::Nil, nullptr);
      case Expr::Op::Unary:
        return Unary(node);
      case Expr::Op::Binary:
        return Binary(node);
      case Expr::Op::New:
        return NewObject(node);
      case Expr::Op::AddressOf:
        // Has no value of its own. AddHandler takes the function straight from the node instead of
        // evaluating it.
        return Val{};
      case Expr::Op::Name:
      case Expr::Op::Member:
      case Expr::Op::Call:
        return Bound(node);
    }
    return Val{};
  }

  // Carries out what the checker decided in node.bind. The binding and slot sit on the outer node,
  // while the receiver hangs under the callee; the two are the same node when there is no argument
  // list.
  Val Bound(const Expr& node) {
    const Expr& callee = CalleeOf(node);
    const std::vector<const Expr*> argExprs = ArgsOf(node);
    switch (node.bind) {
      case Bind::Local:
        return Top().slots[static_cast<size_t>(node.slot)];
      case Bind::Self:
        return Top().self;
      case Bind::Field: {
        const Val object = Receiver(node, callee);
        if (failed_) {
          return Val{};
        }
        if (!object.box) {
          return FailValue(callee.pos, "NilObjectException: " + callee.text + " read from Nil");
        }
        return object.box->fields[static_cast<size_t>(node.slot)];
      }
      case Bind::PluginProperty:
        return ReadProperty(node, callee);
      case Bind::PluginMethod:
      case Bind::ModuleMethod:
      case Bind::GlobalMethod:
        return CallPlugin(node, callee, argExprs);
      case Bind::PluginConstant:
        return bridge_.Constant(node);
      case Bind::ScriptFunction: {
        std::vector<Val> args;
        for (const Expr* arg : argExprs) {
          args.push_back(Eval(*arg));
        }
        Val self;
        // A function that belongs to a class needs an object as Self. One without an owner is
        // called with an empty Self.
        if (node.function->owner != nullptr) {
          self = Receiver(node, callee);
          if (!self.box && !failed_) {
            return FailValue(callee.pos,
                             "NilObjectException: " + node.function->name + " called on Nil");
          }
        }
        if (failed_) {
          return Val{};
        }
        return CallFunction(*node.function, std::move(args), self);
      }
      case Bind::Builtin:
      case Bind::Literal:
      case Bind::HostMember:
      case Bind::BlockMember:
      case Bind::ArrayMember: {
        std::vector<Val> args;
        for (const Expr* arg : argExprs) {
          args.push_back(Eval(*arg));
        }
        if (failed_) {
          return Val{};
        }
        // The order of these tests matters: a builtin function has no receiver, and a node with
        // neither builtin nor member names a host object. Past both, the callee has a receiver to
        // evaluate.
        if (node.builtin != nullptr) {
          return node.builtin->function({*this, node, Val{}, args});
        }
        if (node.member == nullptr) {  // System, SpecialFolder, Encodings or a control
          return HostObjectValue(callee.text);
        }
        const Val receiver = Eval(*callee.args[0]);
        if (failed_) {
          return Val{};
        }
        if (node.bind == Bind::HostMember && !receiver.box) {
          return FailValue(callee.pos, "NilObjectException: " + node.text + " used on Nil");
        }
        return node.member->get({*this, node, receiver, args});
      }
      case Bind::ArrayIndex: {
        const Val array = ArrayOf(node, callee);
        const Val index = Eval(*argExprs[0]);
        if (failed_) {
          return Val{};
        }
        const Val* element = Element(node, array, index);
        // Reading copies the element out, so the result stays valid if the array changes later.
        return element != nullptr ? *element : Val{};
      }
      case Bind::TypeRef:
      case Bind::None:
        break;
    }
    return Val{};
  }

  // Stores the value as it is given, so callers convert it to the target's type first. Errors are
  // recorded in failed_ and not returned.
  void Assign(const Expr& target, Val value) {
    const Expr& callee = CalleeOf(target);
    switch (target.bind) {
      case Bind::Local:
        Top().slots[static_cast<size_t>(target.slot)] = std::move(value);
        return;
      case Bind::Field: {
        const Val object = Receiver(target, callee);
        if (!failed_ && !object.box) {
          Fail(callee.pos, "NilObjectException: " + callee.text + " assigned on Nil");
        }
        if (!failed_) {
          object.box->fields[static_cast<size_t>(target.slot)] = std::move(value);
        }
        return;
      }
      case Bind::PluginProperty: {
        const auto* property = target.property;
        const Val object = Receiver(target, callee);
        if (failed_) {
          return;
        }
        if (!object.box || !object.box->object) {
          Fail(callee.pos, "NilObjectException: " + property->name + " assigned on Nil");
          return;
        }
        bridge_.Write(target, object, value);
        return;
      }
      case Bind::HostMember:
      case Bind::BlockMember: {
        // The member's receiver, then its index arguments (MemoryBlock elements).
        const Expr& member = target.op == Expr::Op::Call ? *target.args[0] : target;
        const Val receiver = Eval(*member.args[0]);
        std::vector<Val> args;
        for (const Expr* arg : ArgsOf(target)) {
          args.push_back(Eval(*arg));
        }
        if (failed_) {
          return;
        }
        if (target.bind == Bind::HostMember && !receiver.box) {
          return;
        }
        target.member->set({*this, target, receiver, args}, value);
        return;
      }
      case Bind::ArrayIndex: {
        const Val array = ArrayOf(target, callee);
        const Val index = Eval(*target.args[1]);
        if (failed_) {
          return;
        }
        // A null element means that Element has already recorded the error, so there is nothing
        // more to report.
        if (Val* element = Element(target, array, index)) {
          *element = std::move(value);
        }
        return;
      }
      default:
        return;
    }
  }

  Val Unary(const Expr& node) {
    const Val operand = Eval(*node.args[0]);
    if (failed_) {
      return Val{};
    }
    return UnaryValue(node.text, operand);
  }

  Val Binary(const Expr& node) {
    const std::string& op = node.text;
    const Val a = Eval(*node.args[0]);
    if (failed_) {
      return Val{};
    }
    if (op == "isa") {
      // Nil is not an instance of anything, so the answer is False and not an error.
      if (!a.box) {
        return Val::Bool(false);
      }
      const std::string& wanted = node.args[1]->type.name;
      // Each level is compared by its script name and by the plugin class beneath it. An object
      // without a script class skips this loop and is judged by the class the host reports.
      for (const ClassDecl* c = a.box->scriptClass; c != nullptr; c = c->super) {
        if (Same(c->name, wanted) || Same(c->pluginClass, wanted)) {
          return Val::Bool(true);
        }
      }
      return Val::Bool(a.box->object && Same(host_.ClassOf(a.box->object.Get()), wanted));
    }
    // And and Or do not evaluate their right side when the left decides.
    if (a.kind == Kind::Boolean && (op == "and" || op == "or")) {
      if ((op == "and" && !a.b) || (op == "or" && a.b)) {
        return Val::Bool(a.b);
      }
      const Val b = Eval(*node.args[1]);
      // The left side is True for And or False for Or at this point, so the right side alone is
      // the answer.
      return Val::Bool(b.b);
    }
    const Val b = Eval(*node.args[1]);
    if (failed_) {
      return Val{};
    }
    return BinaryValue(node, a, b, *this);
  }

  standin::Host& host_;
  const Program& program_;
  RunHooks hooks_;
  // Pointers to frames that live on the C++ stack of RunMain and CallFunction, the running one
  // last.
  std::vector<Frame*> frames_;
  // Set in Stop and not cleared again, so one evaluator serves one run. error_ has meaning once
  // this is true.
  bool failed_ = false;
  Diagnostic error_;
  Stage stage_;
  // Declared last because it is built from hooks_ and this object. Being last, it is also
  // destroyed first, while the other members still exist.
  PluginBridge bridge_;
};

}  // namespace

RunResult Run(standin::Host& host, const Program& program, const RunHooks& hooks) {
  RunResult result;
  {
    // The inner scope destroys the evaluator and its bridge before the instance table is emptied,
    // so the table is still there for whatever their destruction sets off.
    Evaluator evaluator(host, program, hooks);
    result = evaluator.RunMain();
  }
  // The table outlives the evaluator and holds plain pointers to boxes. Emptying it keeps a later
  // run from finding boxes of this one.
  ScriptInstances().clear();
  return result;
}

}  // namespace hosttool::script
