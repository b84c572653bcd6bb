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
#include <vector>

namespace hosttool {

// The hidden option that makes a run the child: "--child NAME", NAME the shared crash context.
constexpr char kChildOption[] = "--child";

// "--time-limit SECONDS", the longest the work with one file may take: false with `error` unless
// `seconds` is a whole number from 1 to 3600.
bool ReadTimeLimit(const std::string& seconds, unsigned& limit, std::string& error);

// The tool's own program file; empty when Windows does not say.
std::string OwnProgramFile();

// Runs the tool's own program with `command` and the child option, sharing this process's output,
// for at most `timeLimitSeconds`; the child gets `words` (the rest of its command) whole through
// shared memory, not on its command line, which Windows and Wine limit and Wine cuts. `subject`
// names the file in messages. Returns the exit status for that file: 0, 1 or 2.
int RunPluginChild(const std::string& command, const std::vector<std::string>& words,
                   const std::string& subject, unsigned timeLimitSeconds);

// In the child: the words its parent passed, appended to `words`. False with `error` when there
// are none to read (the child was not started by RunPluginChild).
bool ReadChildWords(const std::string& contextName, std::vector<std::string>& words,
                    std::string& error);

}  // namespace hosttool
