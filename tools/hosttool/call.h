// `hosttool call`: one method of a loaded plugin with arguments from the command line, the way a
// program would call it: an instance is made (for a class method), properties are assigned, the
// overload that fits the arguments is called, and the result and the instance's properties after
// the call are printed. Ends with the host's own report, as check does. The request is a program
// of the engine (the instance, the assignments, the call), its arguments the command line's
// words (engine/script_words.h), so the engine's checker chooses the overload.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "plugin_file.h"
#include "standin/host.h"

namespace hosttool {

struct CallRequest {
  std::string target;  // CLASS.METHOD, MODULE.METHOD, METHOD
  std::vector<std::pair<std::string, std::string>> assignments;  // --set PROPERTY=VALUE, in order
  std::vector<std::string> arguments;
};

// The tool's exit status: 0 when the call was made and the host saw nothing wrong, 1 when it
// saw something, 2 when the request does not fit what the plugin registered.
int RunCall(standin::Host& host, const PluginFile& file, const CallRequest& request);

}  // namespace hosttool
