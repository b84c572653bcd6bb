// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The work with a plugin runs in a child process, the tool re-run with a hidden option, so the
// parent, which holds no plugin code, can always say what happened: a hang is ended after the
// time limit, a child that dies without its own report is named with its status.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace hosttool {

// "--child NAME": the run is the child; NAME is the memory it shares with its parent.
constexpr char kChildOption[] = "--child";

// "--time-limit SECONDS": false with `error` unless a whole number from 1 to 3600.
bool ReadTimeLimit(const std::string& seconds, unsigned& limit, std::string& error);

// The tool's own program file; empty when Windows does not say.
std::string OwnProgramFile();

// Runs the tool's own program with `command`, its output to `out` and `err` (nullptr: this
// process's), for at most `timeLimitSeconds`; `words` (the rest of its command) go whole through
// shared memory, as Windows and Wine limit a command line. `subject` names the file in messages.
// Returns the exit status for that file.
int RunPluginChild(const std::string& command, const std::vector<std::string>& words,
                   const std::string& subject, unsigned timeLimitSeconds, HANDLE out = nullptr,
                   HANDLE err = nullptr);

// In the child: the words its parent passed, appended to `words`; false with `error` when there
// are none.
bool ReadChildWords(const std::string& contextName, std::vector<std::string>& words,
                    std::string& error);

}  // namespace hosttool
