// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The work with a plugin (loading it, calling into it) runs in a child process: the tool itself
// re-run with a hidden option. The parent holds no plugin code, so whatever the plugin does, the
// parent is left to say what happened: a hang is ended after a time limit, a child that dies
// without its own report (an abort, a crash in the loader) is named with its status, and the
// exit status stays 0, 1 or 2.
#pragma once

#include <string>

namespace hosttool {

// The hidden option that makes a run the child: "--child NAME", NAME the shared crash context.
constexpr char kChildOption[] = "--child";

// Runs `self` with `command`, the child option and `arguments` (the rest of a quoted command
// line), sharing this process's output, for at most `timeLimitSeconds`. `subject` names the
// file in messages. Returns the exit status for that file: 0, 1 or 2.
int RunPluginChild(const std::string& self, const std::string& command,
                   const std::string& arguments, const std::string& subject,
                   unsigned timeLimitSeconds);

}  // namespace hosttool
