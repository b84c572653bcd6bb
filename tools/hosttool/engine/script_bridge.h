// The bridge to the plugins: values handed to the host stand-in and taken back from it, calls
// of the method row the check chose (never by name again), properties, constants, instances of
// plugin classes, the host's faults after each call (which stop the run at the line), and the
// plugin's events handed to the snippet's handlers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "script.h"
#include "script_builtins.h"
#include "script_values.h"
#include "standin/host.h"

namespace hosttool::script {

// Where the plugin's events go: the instance the plugin names and the event's name.
class EventSink {
 public:
  virtual int32_t Raise(void* instance, const std::string& event) = 0;

 protected:
  ~EventSink() = default;
};

class PluginBridge {
 public:
  // Events go to `events` from here until the bridge goes, which also removes its handlers.
  PluginBridge(standin::Host& host, const RunHooks& hooks, Runtime& run, EventSink& events);
  PluginBridge(const PluginBridge&) = delete;
  PluginBridge& operator=(const PluginBridge&) = delete;
  ~PluginBridge();

  // The method row of `node` on `object` (Nil for a module's or a global method) with the
  // evaluated arguments, converted to the row's parameter types.
  Val Call(const Expr& node, const Val& object, const std::vector<Val>& values,
           const std::vector<const Expr*>& argExprs);
  Val Read(const Expr& node, const Val& object);
  void Write(const Expr& target, const Val& object, const Val& value);
  Val Constant(const Expr& node) const;
  // A new instance of the plugin class; nil after a runtime error.
  standin::Object NewInstance(Pos pos, const std::string& pluginClass);

  // The plugin raises `event` of its class: the host hands it the bridge's handler.
  void HandleEvent(const std::string& pluginClass, const std::string& event);
  // An instance whose events the snippet handles: the plugin may keep it to raise one later.
  void KeepForEvents(void* instance) { eventInstances_.push_back(instance); }
  // Whether the snippet handles an event of the plugin class: the host then answers a handler
  // for every instance of it, and the plugin may keep any of them to raise the event later.
  bool HandlesEventsOf(const std::string& pluginClass) const;
  const std::vector<const void*>& EventInstances() const { return eventInstances_; }
  const std::vector<MadeInstance>& MadeInstances() const { return madeInstances_; }

 private:
  std::optional<standin::Arg> ToArg(const Val& v, const Type& type, Pos pos);
  Val FromValue(standin::Value& value);
  // Before a call into a plugin the crash report names the line; after it what the host
  // recorded (a double release, a stray write) stops the run at the line.
  void Enter(Pos pos, const std::string& what);
  bool Leave(Pos pos, const std::string& what);

  standin::Host& host_;
  const RunHooks& hooks_;
  Runtime& run_;
  size_t violationsSeen_ = 0;
  std::vector<const void*> eventInstances_;
  std::vector<MadeInstance> madeInstances_;
};

// The line a crash is reported at: the statement the evaluator is in (set by it).
void SetCurrentPosition(Pos pos);

}  // namespace hosttool::script
