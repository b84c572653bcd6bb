// A plugin that faults must not bring up Wine's crash dialog or a stack dump. The tool installs
// a top-level exception filter of its own: an exception that nothing handled is reported on one
// line, naming the file and what the tool was doing with it, and the process ends with
// kExitBadInput. The tool needs nothing of the plugin after a fault, so it does not try to go
// on; a longjmp out of the fault would leave the plugin's state half-written anyway.
#pragma once

#include <string>

namespace hosttool {

// Installs the filter and turns off the system's error boxes for this process.
void InstallCrashReport();

// What is reported after "crashed", e.g. "inside REALPluginMain". `subject` names the file.
void SetCrashContext(const std::string& subject, const std::string& activity);

}  // namespace hosttool
