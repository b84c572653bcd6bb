// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The evaluator's statements, the snippet's own functions and the events the plugins raise into
// them (expressions: script_expressions.cpp). A runtime error (Nil object, index out of bounds,
// division by zero, a fault the host records in a plugin call) stops the run at its statement.
#include <windows.h>

#include <utility>

#include "script.h"
#include "script_declare.h"
#include "script_expressions.h"
#include "script_operators.h"
#include "script_values.h"
#include "zrk_common/text.h"

namespace hosttool::script {
namespace {

using zrk_common::LowerCase;

// How a statement or block ended. Anything but Normal ends the blocks around it one by one until
// something takes it: a loop takes the Exit and Continue of its own kind, CallFunction takes
// Return, and a Try may take Error. Error goes together with failed_, which also carries a failure
// out of expressions, where no Flow is returned.
enum class Flow {
  Normal,
  Return,
  ExitFor,
  ExitWhile,
  ExitDo,
  ContinueFor,
  ContinueWhile,
  ContinueDo,
  Error
};

// Runs the checked program statement by statement; the base class evaluates the expressions and
// calls back into CallFunction for the snippet's functions. Control also enters from outside, when
// a plugin raises an event and Raise runs its handler in the middle of another statement. Both
// ways share frames_, failed_, error_ and the current position, so whatever changes these for a
// nested run has to put them back.
class Evaluator final : public ExpressionEvaluator {
 public:
  using ExpressionEvaluator::ExpressionEvaluator;

  RunResult RunMain() {
    for (const auto& declared : program_.classes) {
      for (const auto& method : declared->methods) {
        // The plugin classes' events are announced to the bridge before any snippet code runs, so
        // that none is missed once the first object is made.
        if (method->isEvent && !declared->pluginClass.empty()) {
          bridge_.HandleEvent(declared->pluginClass, method->name);
        }
      }
      if (declared->isModule) {
        modules_[declared.get()] = Val::Of(MakeInstance());
        modules_[declared.get()].object()->scriptClass = declared.get();
      }
    }
    Frame frame{.slots = std::vector<Val>(static_cast<size_t>(program_.main.slotCount)),
                .self = WindowValue(),
                .result = Val{},
                .function = &program_.main};
    frames_.push_back(&frame);
    // The fields are filled in a second pass, when every module has its instance and the main
    // frame is in place for the expressions evaluated here. The first failure skips the remaining
    // modules and the main body.
    for (const auto& declared : program_.classes) {
      if (declared->isModule && !failed_) {
        FillFields(modules_[declared.get()]);
      }
    }
    if (!failed_) {
      RunBlock(program_.main.body);
    }
    frames_.pop_back();
    raised_ = Val{};
    if (!failed_) {
      // Let go of every value while the stand-in still counts them: what is left after this
      // is the plugins' leak.
      frame.slots.clear();
      frame.self = Val{};
      modules_.clear();
    }
    return {.completed = !failed_,
            .error = error_,
            .eventInstances = bridge_.EventInstances(),
            .madeInstances = bridge_.MadeInstances()};
  }

  // An instance the snippet does not know gives 0, and so does every event after a failure: no
  // snippet code runs once the run has stopped.
  int32_t Raise(void* instance, const std::string& name) override {
    auto found = ScriptInstances().find(instance);
    if (found == ScriptInstances().end() || failed_) {
      return 0;
    }
    Instance* box = found->second;
    const std::string event = LowerCase(name);
    // Taking a shared reference from the weak one keeps the instance alive while its handler runs,
    // even if the handler drops the last variable that held it.
    const Val self = Val::Of(box->self.lock());
    // A handler set with AddHandler goes before the class's own event method. It gets the sender
    // as its first argument and no self, while an event method gets the sender as self and no
    // arguments.
    if (auto handler = box->handlers.find(event); handler != box->handlers.end()) {
      return AsInt(CallFunction(*handler->second, {self}, Val{}));
    }
    // From the object's own class upwards, so a subclass's event method hides the one of its
    // super.
    for (const ClassDecl* c = box->scriptClass; c != nullptr; c = c->super) {
      for (const auto& method : c->methods) {
        if (method->isEvent && LowerCase(method->name) == event) {
          return AsInt(CallFunction(*method, {}, self));
        }
      }
    }
    return 0;
  }

 private:
  // Fail for places that return a Flow. Several callers come here with failed_ already set and a
  // message that does not describe the earlier error, so they depend on Fail not replacing it.
  Flow Stop(Pos pos, std::string message) {
    Fail(pos, std::move(message));
    return Flow::Error;
  }

  // --- Statements ------------------------------------------------------------------------------

  Flow RunBlock(const Block& block) {
    for (const auto& statement : block) {
      const Flow flow = RunStatement(*statement);
      if (flow != Flow::Normal) {
        return flow;
      }
      // Some statements return Normal without looking at failed_ (AddHandler, for one), so it is
      // tested after each of them.
      if (failed_) {
        return Flow::Error;
      }
    }
    return Flow::Normal;
  }

  Flow RunStatement(const Stmt& statement) {
    // Errors raised further down take their line from this position, including those of
    // CallFunction and CallLibrary.
    SetCurrentPosition(statement.pos);
    switch (statement.op) {
      case Stmt::Op::Dim:
      case Stmt::Op::Const: {
        // Everything is done anew for each name: two arrays declared together do not share their
        // items, and an initializer with a call in it runs once per name. A Dim inside a loop
        // starts from the default again on every pass. exprs[0] is the initializer and may be
        // null; exprs[1] is an array's upper bound.
        for (size_t i = 0; i < statement.slots.size(); ++i) {
          Val value = DefaultValue(statement.declared);
          if (statement.arrayDim && statement.exprs.size() > 1) {
            Resize(value, *statement.exprs[1]);
          }
          if (!statement.exprs.empty() && statement.exprs[0]) {
            value = Convert(Eval(*statement.exprs[0]), statement.declared);
          }
          if (failed_) {
            return Flow::Error;
          }
          Top().slots[static_cast<size_t>(statement.slots[i])] = std::move(value);
        }
        return Flow::Normal;
      }
      case Stmt::Op::Assign: {
        const Expr& target = *statement.exprs[0];
        // True means the statement has been dealt with, even if it failed on the way. Otherwise
        // the value is evaluated before Assign looks at the target.
        if (!AppendInPlace(target, *statement.exprs[1])) {
          const Val value = Eval(*statement.exprs[1]);
          if (!failed_) {
            Assign(target, Convert(value, target.type));
          }
        }
        return failed_ ? Flow::Error : Flow::Normal;
      }
      case Stmt::Op::Call:
        Eval(*statement.exprs[0]);
        return failed_ ? Flow::Error : Flow::Normal;
      case Stmt::Op::If:
        for (size_t i = 0; i < statement.blocks.size(); ++i) {
          // A block without a condition of its own is the Else: If, ElseIf and Else give two
          // conditions and three blocks, so the block at i = 2 is taken untested. Conditions after
          // the one taken are never evaluated.
          const bool taken = i >= statement.exprs.size() || Eval(*statement.exprs[i]).b();
          if (failed_) {
            return Flow::Error;
          }
          if (taken) {
            return RunBlock(statement.blocks[i]);
          }
        }
        return Flow::Normal;
      case Stmt::Op::For:
      case Stmt::Op::ForEach:
        if (!statement.slots.empty()) {  // the loop declares its variable
          Top().slots[static_cast<size_t>(statement.slots[0])] = DefaultValue(statement.declared);
        }
        return statement.op == Stmt::Op::For ? RunFor(statement) : RunForEach(statement);
      case Stmt::Op::While:
      case Stmt::Op::Do:
        return RunLoop(statement);
      case Stmt::Op::Select:
        return RunSelect(statement);
      case Stmt::Op::Return:
        if (!statement.exprs.empty()) {  // (a failed function's result is never read)
          // The value is stored in the frame, already in the function's declared type, and
          // CallFunction reads it there once the blocks have ended.
          Top().result = Convert(Eval(*statement.exprs[0]), Top().function->result);
        }
        return failed_ ? Flow::Error : Flow::Return;
      case Stmt::Op::Exit:
        // An Exit that names no loop leaves the function like a Return without a value, so the
        // result stays as the frame holds it.
        return statement.text == "for"     ? Flow::ExitFor
               : statement.text == "while" ? Flow::ExitWhile
               : statement.text == "do"    ? Flow::ExitDo
                                           : Flow::Return;
      case Stmt::Op::Continue:
        return statement.text == "for"     ? Flow::ContinueFor
               : statement.text == "while" ? Flow::ContinueWhile
                                           : Flow::ContinueDo;
      case Stmt::Op::Try:
        return RunTry(statement);
      case Stmt::Op::Raise: {
        Val raised = Eval(*statement.exprs[0]);
        Instance* exception = raised.object();
        if (failed_ || exception == nullptr) {
          return Stop(statement.exprs[0]->pos, "NilObjectException: Raise of Nil");
        }
        // The first field of an exception is its Message; PendingException fills the same one.
        const std::string message = exception->fields.empty() ? "" : exception->fields[0].s();
        // Set before the run is stopped, so that PendingException gives a Catch this very object
        // with all its fields and not a new one made from the message.
        raised_ = raised;
        return Stop(statement.pos,
                    exception->scriptClass->name + (message.empty() ? "" : ": " + message));
      }
      case Stmt::Op::ReDim: {
        const Val array = Eval(*statement.exprs[0]);
        if (failed_ || array.array() == nullptr) {
          return Stop(statement.pos, "NilObjectException: ReDim of Nil");
        }
        // The copy in `array` shares its items with the variable it was read from, so the variable
        // sees the new size.
        return Resize(array, *statement.exprs[1]);
      }
      case Stmt::Op::AddHandler:
      case Stmt::Op::RemoveHandler: {
        const Expr& event = *statement.exprs[0];
        const Val object = Eval(*event.args[0]);
        Instance* instance = object.object();
        if (failed_ || instance == nullptr) {
          return Stop(event.pos, "NilObjectException: AddHandler on Nil");
        }
        // Afterwards Raise finds no handler and falls back to the class's own event method, if
        // there is one.
        if (statement.op == Stmt::Op::RemoveHandler) {
          instance->handlers.erase(LowerCase(event.text));
          return Flow::Normal;
        }
        // Raise is given the plugin object's pointer and finds the snippet's instance through this
        // map. An instance without a plugin object has nothing to enter.
        if (instance->object) {
          ScriptInstances()[instance->object.Get()] = instance;
          bridge_.KeepForEvents(instance->object.Get());
        }
        // An instance has one handler per event, so a second AddHandler for the same event
        // replaces the first. The key is in lower case, as Raise looks it up.
        instance->handlers[LowerCase(event.text)] = statement.exprs[1]->function;
        bridge_.HandleEvent(event.owner, event.text);
        return Flow::Normal;
      }
    }
    return Flow::Normal;
  }

  // The array resized to the upper bound `bound` gives (its items kept, new ones the element
  // type's default); a bound below -1 or past the most an array holds stops the run.
  Flow Resize(const Val& array, const Expr& bound) {
    const int32_t upper = AsInt(Eval(bound));
    if (failed_ || upper < -1) {
      return Stop(bound.pos, "OutOfBoundsException: array bound " + std::to_string(upper));
    }
    // The bound is the last index, so 4 gives five items and -1 gives none: as a size_t, -1 is the
    // highest value and adding 1 wraps it to 0. Adding in size_t also keeps the highest int32_t
    // from overflowing.
    if (static_cast<size_t>(upper) + 1 > kMaxArrayItems) {
      return Stop(bound.pos, ArrayTooLarge(static_cast<size_t>(upper) + 1));
    }
    array.array()->items.resize(static_cast<size_t>(upper) + 1,
                                DefaultValue(array.array()->element));
    return Flow::Normal;
  }

  // `s = s + a + b` on a local string appends to s where it is, so that text built piece by piece
  // costs its length, not its length squared; the pieces cannot change s (a local is its frame's
  // alone). False when the statement is not of that form.
  bool AppendInPlace(const Expr& target, const Expr& value) {
    if (target.op != Expr::Op::Name || target.bind != Bind::Local ||
        target.type.kind != Kind::String) {
      return false;
    }
    std::vector<const Expr*> joins;  // outermost first
    const Expr* left = &value;
    // `s + a + b` is a tree with the join of b on top and s at the bottom left. Going down the
    // left side collects the join of b, then that of a, which is why the loop below runs in
    // reverse.
    while (left->op == Expr::Op::Binary && (left->text == "+" || left->text == "&") &&
           left->type.kind == Kind::String) {
      joins.push_back(left);
      left = left->args[0].get();
    }
    if (joins.empty() || left->op != Expr::Op::Name || left->bind != Bind::Local ||
        left->slot != target.slot ||
        Top().slots[static_cast<size_t>(target.slot)].kind() != Kind::String) {
      return false;
    }
    for (auto join = joins.rbegin(); join != joins.rend(); ++join) {
      const Expr& node = **join;
      const Val tail = Eval(*node.args[1]);
      if (failed_) {
        return true;
      }
      Val& text = Top().slots[static_cast<size_t>(target.slot)];  // after the calls in Eval
      // The joined size is tested before anything is appended, so the text never grows past the
      // limit.
      if (text.s().size() + tail.s().size() > kMaxTextBytes) {
        Fail(node.pos, TextTooLarge(text.s().size() + tail.s().size()));
        return true;
      }
      // When AppendText cannot extend the text where it is, the operator builds the joined text as
      // a new value.
      if (!text.AppendText(tail)) {
        text = OperatorValue(node.text, Kind::String, node.pos, text, tail, *this);
      }
    }
    return true;
  }

  // The start, end and step are evaluated once, before the first pass, so changing their variables
  // in the body does not change the loop. DownTo turns the sign of the step: DownTo with Step 3
  // counts by -3.
  Flow RunFor(const Stmt& statement) {
    const Expr& variable = *statement.exprs[0];
    const Val from = Eval(*statement.exprs[1]);
    const Val to = Eval(*statement.exprs[2]);
    const Val step = statement.exprs.size() > 3 ? Eval(*statement.exprs[3]) : Val::Int(1);
    const double stepValue = AsDouble(step) * (statement.text == "downto" ? -1 : 1);
    if (failed_ || stepValue == 0) {
      return Stop(statement.pos, "For with a Step of 0 never ends");
    }
    Assign(variable, Convert(from, variable.type));
    for (;;) {
      // The variable is read back on each pass, so a value the body assigns to it counts. The test
      // comes before the body: `For i = 5 To 3` runs nothing, and `For i = 1 To 3` leaves i at 4.
      const double now = AsDouble(Eval(variable));
      if (failed_) {
        return Flow::Error;
      }
      if (stepValue > 0 ? now > AsDouble(to) : now < AsDouble(to)) {
        return Flow::Normal;
      }
      if (Flow flow; !RunBody(statement, flow)) {
        return flow;
      }
      Val next = Eval(variable);
      if (variable.type.kind == Kind::Double) {
        next = Val::Dbl(next.d() + stepValue);
      } else if (variable.type.kind == Kind::UInt64) {
        // A negative step works by wrapping: -1 becomes the highest 64-bit value, and adding that
        // subtracts 1. From 0 this lands on the highest value instead, which the next line sees as
        // a rise and takes for the end of the loop.
        next = Val::U64(next.u() + static_cast<uint64_t>(static_cast<int64_t>(stepValue)));
        if (stepValue < 0 && AsDouble(next) > now) {
          return Flow::Normal;  // passed zero
        }
      } else {
        // Added in 64 bits, so that a loop up to 2147483647 can end: the next value does not fit
        // an Integer, and the loop stops with the variable still at its last value.
        const int64_t sum = static_cast<int64_t>(next.i()) + static_cast<int64_t>(stepValue);
        if (sum > INT32_MAX || sum < INT32_MIN) {
          return Flow::Normal;
        }
        next = Val::Int(static_cast<int32_t>(sum));
      }
      Assign(variable, next);
    }
  }

  // A loop's body once: false when the loop ends there, with `flow` what it ends with (Normal
  // after an Exit of this loop).
  bool RunBody(const Stmt& loop, Flow& flow) {
    const bool isFor = loop.op == Stmt::Op::For || loop.op == Stmt::Op::ForEach;
    const bool isWhile = loop.op == Stmt::Op::While;
    flow = RunBlock(loop.blocks[0]);
    if (flow == (isFor ? Flow::ExitFor : isWhile ? Flow::ExitWhile : Flow::ExitDo)) {
      flow = Flow::Normal;
      return false;
    }
    return flow == Flow::Normal || flow == (isFor     ? Flow::ContinueFor
                                            : isWhile ? Flow::ContinueWhile
                                                      : Flow::ContinueDo);
  }

  // While and Do: a Do that tests at its end runs its body once before the first test.
  Flow RunLoop(const Stmt& statement) {
    // A test at the end is made at the top of the next pass, so skipping it on the first pass is
    // all the difference. Without a condition only the body can end the loop.
    for (bool first = true;; first = false) {
      if (!statement.exprs.empty() && !(first && statement.testAtEnd)) {
        const Val condition = Eval(*statement.exprs[0]);
        if (failed_) {
          return Flow::Error;
        }
        // One comparison serves both forms: While ends when the condition is False, Until when it
        // is True.
        if (condition.b() == statement.untilLoop) {
          return Flow::Normal;
        }
      }
      if (Flow flow; !RunBody(statement, flow)) {
        return flow;
      }
    }
  }

  // `subject op value` for a Case; a Variant subject by the type of the value it holds.
  bool Matches(const Val& subject, bool held, const std::string& op, const Expr& valueExpr) {
    const Val value = Eval(valueExpr);
    if (failed_) {
      return false;
    }
    const Val match = held ? HeldBinary(op, valueExpr.pos, subject, value)
                           : OperatorValue(op, Kind::Boolean, valueExpr.pos, subject, value, *this);
    return !failed_ && match.b();
  }

  Flow RunSelect(const Stmt& statement) {
    // The subject is evaluated once for all the cases; the values of a Case are evaluated only
    // until one matches.
    const Val subject = Eval(*statement.exprs[0]);
    const bool held = statement.exprs[0]->type.kind == Kind::Variant;
    if (failed_) {
      return Flow::Error;
    }
    for (size_t i = 0; i < statement.cases.size(); ++i) {
      const Stmt::CaseClause& clause = statement.cases[i];
      // A clause without values is Case Else and matches at once, so clauses after it are never
      // reached.
      bool match = clause.values.empty();
      for (size_t j = 0; j < clause.values.size() && !match; ++j) {
        const Expr& value = *clause.values[j];
        const std::string& op = clause.comparisons[j].empty() ? "=" : clause.comparisons[j];
        // A range includes both ends: `Case 1 To 5` takes 1 and 5. The upper end is not evaluated
        // when the subject is below the lower one.
        match = clause.upper[j] ? Matches(subject, held, ">=", value) &&
                                      Matches(subject, held, "<=", *clause.upper[j])
                                : Matches(subject, held, op, value);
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

  // The loop sees the array as it is at each step: items appended in the loop are visited.
  Flow RunForEach(const Stmt& statement) {
    const Expr& variable = *statement.exprs[0];
    // This value keeps the array alive for the whole loop, even if the body gives the array's
    // variable another one.
    const Val array = Eval(*statement.exprs[1]);
    if (failed_ || array.array() == nullptr) {
      return Stop(statement.exprs[1]->pos, "NilObjectException: For Each over Nil");
    }
    const bool variants = array.array()->element.kind == Kind::Variant;
    for (size_t i = 0; i < array.array()->items.size(); ++i) {
      // The reference is used only before the body runs; the body may resize the array and move
      // its items.
      const Val& item = array.array()->items[i];
      Assign(variable,
             Convert(variants ? Unboxed(item, variable.type, statement.exprs[1]->pos) : item,
                     variable.type));
      if (failed_) {
        return Flow::Error;
      }
      if (Flow flow; !RunBody(statement, flow)) {
        return flow;
      }
    }
    return Flow::Normal;
  }

  // --- Exceptions ------------------------------------------------------------------------------

  // The exception the run stopped with: the one Raise raised, or one of the class a runtime
  // error of the runner names ("OutOfBoundsException: ...") with the error's text as its
  // Message; Nil for what no Catch can catch (a fault the host recorded in a plugin call, a
  // division by zero).
  Val PendingException() {
    if (raised_.object() != nullptr) {
      return raised_;
    }
    const std::string& message = error_.message;
    for (const auto& candidate : program_.classes) {
      if (Same(candidate->name, message.substr(0, message.find(':'))) && candidate->pos.line == 0) {
        const Val exception = Val::Of(MakeInstance());
        exception.object()->scriptClass = candidate.get();
        // failed_ is lifted while the fields are filled, because evaluation gives up when it is
        // set, and is then put back: the run has still failed until a Catch takes the exception.
        const bool failed = std::exchange(failed_, false);
        FillFields(exception);
        failed_ = failed;
        // "OutOfBoundsException: array bound -5" gives the Message "array bound -5".
        const size_t colon = message.find(": ");
        exception.object()->fields[0] =
            Val::Str(colon == std::string::npos ? "" : message.substr(colon + 2));
        return exception;
      }
    }
    return Val{};
  }

  Flow RunTry(const Stmt& statement) {
    Flow flow = RunBlock(statement.blocks[0]);
    const Val thrown = flow == Flow::Error ? PendingException() : Val{};
    // The clauses are tried in order and the first whose class is the exception's own or one of
    // its supers takes it, so a general Catch placed first hides the narrower ones after it.
    for (size_t i = 0; thrown.object() != nullptr && i < statement.catches.size(); ++i) {
      const Stmt::CatchClause& clause = statement.catches[i];
      const ClassDecl* c = thrown.object()->scriptClass;
      while (c != nullptr && c != clause.caught) {
        c = c->super;
      }
      if (c == nullptr) {
        continue;
      }
      // The failure has to be cleared before the Catch block runs, or RunBlock would stop after
      // its first statement.
      failed_ = false;
      error_ = {};
      raised_ = Val{};
      if (clause.slot >= 0) {
        Top().slots[static_cast<size_t>(clause.slot)] = thrown;
      }
      // Block 0 is the Try itself, so clause i has block i + 1 and Finally comes last. An error
      // raised in this block is not offered to the other clauses; it leaves through `flow`.
      flow = RunBlock(statement.blocks[i + 1]);
      break;
    }
    if (!statement.hasFinally) {
      return flow;
    }
    // The Finally block runs however the block before it ended; what it raises replaces that.
    const bool wasFailed = std::exchange(failed_, false);
    const Diagnostic error = error_;
    const Val raised = std::exchange(raised_, Val{});
    const Flow after = RunBlock(statement.blocks.back());
    // A Return, Exit or Continue in the Finally block also replaces what was pending, so the
    // earlier error goes no further.
    if (after != Flow::Normal || failed_) {
      return failed_ ? Flow::Error : after;
    }
    // The Finally block ended normally, so the failure set aside above, if any, is in force again
    // and goes on outwards.
    failed_ = wasFailed;
    error_ = error;
    raised_ = raised;
    return flow;
  }

  Val raised_;  // the exception Raise raised, until a Catch takes it

  // --- Functions of the snippet ----------------------------------------------------------------

  Val CallFunction(const FuncDecl& function, std::vector<Val> args, const Val& self) override {
    // The arguments are converted in this function's own copy, for library functions and the
    // snippet's alike.
    for (size_t i = 0; i < function.params.size() && i < args.size(); ++i) {
      args[i] = Convert(args[i], function.params[i].type);
    }
    if (!function.library.empty()) {
      return CallLibrary(function, args);
    }
    // frames_ holds the top level's frame too.
    const bool deep = frames_.size() > static_cast<size_t>(kMaxCallDepth);
    // The depth limit alone is not enough: deeply nested blocks and expressions use much more
    // stack per call, and events raised by plugins add frames of their own.
    if (deep || StackIsLow()) {
      return Fail(CurrentPosition(),
                  "StackOverflowException: the calls of " + function.name +
                      (deep ? " nest too deep (limit " + std::to_string(kMaxCallDepth) + ")"
                            : " leave too little of the stack"));
    }
    // The frame is new for every call, so recursion does not share variables. The result starts as
    // the type's default, which is what a function that ends without a Return gives.
    Frame frame{.slots = std::vector<Val>(static_cast<size_t>(function.slotCount)),
                .self = self,
                .result = DefaultValue(function.result),
                .function = &function};
    for (size_t i = 0; i < function.params.size() && i < args.size(); ++i) {
      frame.slots[static_cast<size_t>(function.params[i].slot)] = std::move(args[i]);
    }
    const Pos caller = CurrentPosition();
    frames_.push_back(&frame);
    const Flow flow = RunBlock(function.body);
    frames_.pop_back();
    // Back to the caller's position, so an error later in the calling statement is reported there
    // and not at the last line of this function.
    SetCurrentPosition(caller);
    return flow == Flow::Error ? Val{} : frame.result;
  }

  Val CallLibrary(const FuncDecl& function, const std::vector<Val>& args) {
    const Pos pos = CurrentPosition();
    // The context is set before control goes to the DLL and set back afterwards, so that while the
    // call runs it names the function, its library and the line.
    if (hooks_.context) {
      hooks_.context("in " + function.name + " (" + function.library + ") on line " +
                     std::to_string(pos.line));
    }
    std::string error;
    Val result = CallDeclared(function, args, error);
    if (hooks_.context) {
      hooks_.context("running the snippet");
    }
    SetCurrentPosition(pos);
    if (!error.empty()) {
      return Fail(pos, error);
    }
    // An empty nativeResult marks a Sub; otherwise the native value is converted to the type the
    // snippet declared.
    return function.nativeResult.empty() ? Val{} : Convert(result, function.result);
  }

  // A Windows stack grows down towards the base of its reservation, so the distance from a local
  // variable to that base is the room left. A thread that reserves 1 MB or less would count as low
  // from its first call. If the query fails, only the depth limit applies.
  static bool StackIsLow() {
    MEMORY_BASIC_INFORMATION region;
    const char marker = 0;
    if (VirtualQuery(&marker, &region, sizeof region) == 0) {
      return false;
    }
    // What one more call may take at most: its blocks and an expression at their limits.
    return static_cast<size_t>(&marker - static_cast<const char*>(region.AllocationBase)) <
           1024 * 1024;
  }
};

}  // namespace

RunResult Run(standin::Host& host, const Program& program, const RunHooks& hooks) {
  RunResult result = Evaluator(host, program, hooks).RunMain();  // the evaluator gone with it
  // The map outlives a run and holds plain pointers to instances, so entries left in it would let
  // Raise find instances of a finished run.
  ScriptInstances().clear();
  return result;
}

}  // namespace hosttool::script
