/*
 * Carries calls, property access, construction and events between a running snippet and the
 * plugins in the host. Values go out through ToArg and come back through FromValue; Enter and
 * Leave bracket each operation, so that a crash or a host violation is tied to a line and an
 * activity. Events travel the other way, from a fixed set of C functions through file-wide slots
 * to one EventSink. The slots and the sink belong to one bridge at a time.
 */
#include "script_bridge.h"

#include "zrk_common/text.h"

namespace hosttool::script {
namespace {

using standin::Arg;
using zrk_common::EqualsNoCase;

// Written at each Enter and by SetCurrentPosition, and kept after the operation ends, so a later
// report still finds the last position.
Pos g_position;
volatile long* g_lineMirror = nullptr;  // MirrorLineTo

// GetEventInstance hands out one handler per class and event; the handler finds the snippet's
// instance by the plugin's handle. A few trampolines, one per (class, event) pair in use.
constexpr int kTrampolines = 8;
struct TrampolineSlot {
  std::string pluginClass;
  std::string event;
};
// An empty pluginClass marks a free slot. The index ties a slot to the trampoline with the same
// number.
TrampolineSlot g_slots[kTrampolines];
EventSink* g_events = nullptr;

// The host passes a handler the instance but not the event, so each N is compiled into a function
// of its own that looks the event up in slot N. Without a sink it answers 0.
template <int N>
int32_t __cdecl Trampoline(void* instance) {
  return g_events != nullptr ? g_events->Raise(instance, g_slots[N].event) : 0;
}
// Must list as many entries as kTrampolines: a missing one would be a null handler.
constexpr standin::EventHandler kTrampolineTable[kTrampolines] = {
    Trampoline<0>, Trampoline<1>, Trampoline<2>, Trampoline<3>,
    Trampoline<4>, Trampoline<5>, Trampoline<6>, Trampoline<7>};

}  // namespace

void SetCurrentPosition(Pos pos) {
  g_position = pos;
  if (g_lineMirror != nullptr) {
    *g_lineMirror = pos.line;
  }
}
void MirrorLineTo(volatile long* line) { g_lineMirror = line; }
Pos CurrentPosition() { return g_position; }

// Starts with free slots and takes over the sink, so a second bridge alive at the same time would
// cut off the first one's events.
PluginBridge::PluginBridge(standin::Host& host, const RunHooks& hooks, Runtime& run,
                           EventSink& events)
    : host_(host), hooks_(hooks), run_(run) {
  for (TrampolineSlot& slot : g_slots) {
    slot = {};
  }
  g_events = &events;
}

// The sink goes first, so a trampoline called from here on answers 0 rather than reaching an
// evaluator that is ending. The handlers are then taken back from the host by the names in the
// slots, which is why each slot is cleared only afterwards.
PluginBridge::~PluginBridge() {
  g_events = nullptr;
  for (TrampolineSlot& slot : g_slots) {
    if (!slot.pluginClass.empty()) {
      host_.SetEventHandler(slot.pluginClass, slot.event, nullptr);
    }
    slot = {};
  }
}

// A pair already registered, compared without case, keeps its slot, so handling the same event
// twice uses one trampoline. Otherwise the first free slot is filled before the host gets the
// matching function, since the trampoline reads the event name from it.
void PluginBridge::HandleEvent(const std::string& pluginClass, const std::string& event) {
  for (const TrampolineSlot& slot : g_slots) {
    if (EqualsNoCase(slot.pluginClass, pluginClass) && EqualsNoCase(slot.event, event)) {
      return;
    }
  }
  for (int i = 0; i < kTrampolines; ++i) {
    if (g_slots[i].pluginClass.empty()) {
      g_slots[i] = {pluginClass, event};
      host_.SetEventHandler(pluginClass, event, kTrampolineTable[i]);
      return;
    }
  }
}

bool PluginBridge::HandlesEventsOf(const std::string& pluginClass) const {
  for (const TrampolineSlot& slot : g_slots) {
    if (EqualsNoCase(slot.pluginClass, pluginClass)) {
      return true;
    }
  }
  return false;
}

void PluginBridge::Enter(Pos pos, const std::string& what) {
  SetCurrentPosition(pos);
  if (hooks_.context) {
    hooks_.context("in " + what + " on line " + std::to_string(pos.line));
  }
}

// Called after every host operation, before its result is used; false means the run has already
// been failed and the caller must stop.
bool PluginBridge::Leave(Pos pos, const std::string& what) {
  if (hooks_.context) {
    hooks_.context("running the snippet");
  }
  host_.CheckGuards();
  const std::vector<std::string> violations = host_.Violations();
  // violationsSeen_ counts what earlier calls left behind, so only new entries are blamed on this
  // one. With 2 seen and 4 now, the message quotes the third and all 4 count as seen.
  if (violations.size() > violationsSeen_) {
    std::string text = violations[violationsSeen_];
    violationsSeen_ = violations.size();
    run_.Fail(pos, "fault in " + what + ": host: " + text);
    return false;
  }
  return true;
}

// An empty result means there is nothing to pass, and callers give up before entering the plugin.
// The declared type picks the conversion, not the kind the value happens to have.
std::optional<Arg> PluginBridge::ToArg(const Val& v, const Type& type, Pos pos) {
  switch (type.kind) {
    case Kind::Integer:
      return Arg::Int(AsInt(v));
    case Kind::UInt64:
      return Arg::U64(AsU64(v));
    case Kind::Boolean:
      return Arg::Bool(v.b());
    case Kind::String:
      // The host's empty string is the nil handle.
      return v.s().empty() ? Arg::NilString() : Arg::Text(v.s(), v.encoding());
    case Kind::MemoryBlock:
      return v.block() != nullptr ? Arg::Block(v.block()->block) : Arg::NilBlock();
    case Kind::Object:
      // Nil is a valid argument and passes as NilObject; an existing snippet object without a
      // plugin instance behind it is an error.
      if (v.object() != nullptr && !v.object()->object) {
        run_.Fail(pos, "this object has no plugin instance to hand to the plugin");
        return std::nullopt;
      }
      return v.object() != nullptr ? Arg::Obj(v.object()->object) : Arg::NilObject();
    default:
      return std::nullopt;
  }
}

// Takes a non-const reference because blocks and objects are moved out of the value, which should
// not be read for them again.
Val PluginBridge::FromValue(standin::Value& value) {
  switch (value.type.kind) {
    case standin::TypeKind::Integer:
      return Val::Int(value.integer);
    case standin::TypeKind::Boolean:
      return Val::Bool(value.boolean);
    case standin::TypeKind::UInt64:
      return Val::U64(value.uint64);
    case standin::TypeKind::String: {
      const uint32_t encoding = value.string.Encoding();
      // Untagged text from a plugin becomes text of unknown encoding in the snippet.
      return Val::Str(value.string.Bytes(),
                      encoding == standin::EncodingUntagged ? standin::EncodingUnknown : encoding);
    }
    case standin::TypeKind::MemoryBlock: {
      if (!value.block) {
        return Val::NilOf(Kind::MemoryBlock);
      }
      auto block = std::make_shared<BlockValue>();
      block->block = std::move(value.block);
      return Val::Of(block);
    }
    case standin::TypeKind::Object: {
      if (!value.object) {
        return Val::NilOf(Kind::Object);
      }
      // A plugin object the snippet already knows must come back as the same instance; a second
      // wrapper would have its own fields and identity.
      if (auto known = ScriptInstances().find(value.object.Get());
          known != ScriptInstances().end()) {
        return Val::Of(known->second->self.lock());
      }
      auto instance = MakeInstance();
      instance->object = std::move(value.object);
      return Val::Of(instance);
    }
    case standin::TypeKind::None:
      break;
  }
  return Val{};
}

// Converts all arguments before Enter, so a failed conversion never reaches the plugin.
// parameterTypes and argExprs are read at each value's index and must be at least as long as
// values.
Val PluginBridge::Call(const Expr& node, const Val& object, const std::vector<Val>& values,
                       const std::vector<const Expr*>& argExprs) {
  const standin::MethodInfo& method = *node.method;
  std::vector<Arg> args;
  for (size_t i = 0; i < values.size(); ++i) {
    std::optional<Arg> arg = ToArg(values[i], node.parameterTypes[i], argExprs[i]->pos);
    if (!arg) {
      return Val{};
    }
    args.push_back(*arg);
  }
  const bool onInstance = node.bind == Bind::PluginMethod;
  // Messages name the object's actual class, asked of the host, which may differ from the class
  // the check resolved against.
  const std::string owner = onInstance ? host_.ClassOf(object.object()->object.Get()) : node.owner;
  const std::string shown = (owner.empty() ? "" : owner + ".") + method.declaration.name;
  Enter(node.pos, shown);
  // The row the check chose, called as it is: no second choice by name.
  standin::Value result =
      onInstance ? host_.Invoke(object.object()->object, method, args) : host_.Invoke(method, args);
  if (hooks_.called) {
    hooks_.called(method, onInstance ? object.object()->object.Get() : nullptr, args, result);
  }
  // Comes before the test of result.ok, so a violation is reported in preference to a refused
  // call.
  if (!Leave(node.pos, shown)) {
    return Val{};
  }
  if (!result.ok) {
    return run_.Fail(node.pos, "the host did not call " + shown + ": " + result.error);
  }
  return FromValue(result);
}

// The object must hold a plugin instance: its handle is used without a test.
Val PluginBridge::Read(const Expr& node, const Val& object) {
  const standin::PropertyInfo& property = *node.property;
  const std::string shown = host_.ClassOf(object.object()->object.Get()) + "." + property.name;
  Enter(node.pos, "reading " + shown);
  standin::Value value = host_.GetProperty(object.object()->object, property.name);
  if (!Leave(node.pos, "reading " + shown)) {
    return Val{};
  }
  if (!value.ok) {
    return run_.Fail(node.pos, "the host could not read " + shown + ": " + value.error);
  }
  return FromValue(value);
}

void PluginBridge::Write(const Expr& target, const Val& object, const Val& value) {
  const standin::PropertyInfo& property = *target.property;
  std::optional<Arg> arg = ToArg(value, target.type, target.pos);
  if (!arg) {
    return;
  }
  const std::string shown = host_.ClassOf(object.object()->object.Get()) + "." + property.name;
  Enter(target.pos, "assigning " + shown);
  const bool set = host_.SetProperty(object.object()->object, property.name, *arg);
  // Leave stands first in the condition so that it runs even when the assignment failed; a
  // violation then replaces the host's own error.
  if (Leave(target.pos, "assigning " + shown) && !set) {
    run_.Fail(target.pos, "the host could not assign " + shown + ": " + host_.LastError());
  }
}

Val PluginBridge::Constant(const Expr& node) const {
  const standin::ConstantInfo& constant = *node.constant;
  if (constant.value.isString) {
    return Val::Str(constant.value.text);
  }
  // Keeps the low 32 bits as they stand, so a constant of 4294967295 reads as -1.
  return Val::Int(static_cast<int32_t>(static_cast<uint32_t>(constant.value.integer)));
}

// Gives an empty object on failure, with the run already failed.
standin::Object PluginBridge::NewInstance(Pos pos, const std::string& pluginClass) {
  Enter(pos, "the constructor of " + pluginClass);
  standin::Object object = host_.New(pluginClass);
  if (!Leave(pos, "the constructor of " + pluginClass)) {
    return {};
  }
  if (!object) {
    run_.Fail(pos, "the host could not create " + pluginClass + ": " + host_.LastError());
  } else {
    // Records the bare address, which does not keep the object alive, and only for instances that
    // passed both tests.
    madeInstances_.push_back({object.Get(), pluginClass, pos});
  }
  return object;
}

}  // namespace hosttool::script
