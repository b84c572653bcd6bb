// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// `hosttool run FILE [DLL-OR-FOLDER]...`: a snippet of the host's BASIC dialect run against the
// plugins (a folder stands for every DLL in it; none given: the project's libZRK*.dll beside the
// tool or in ..\dist). The snippet is checked first, as the host's compiler checks it; errors are
// printed as FILE:LINE:COLUMN: error: and nothing runs; a runtime error the same way. Exit status:
// 0 when it ran to its end and the host saw nothing wrong, 1 for errors in the snippet or faults
// the host saw, 2 for an unusable file or usage (a crash inside a plugin ends the tool with 2 and a
// report naming the line).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "standin/host.h"

namespace hosttool {

int RunSnippet(const std::vector<std::string>& words);

// The text of a snippet file ("-": standard input), without a UTF-8 byte order mark.
bool ReadSnippet(const std::string& name, std::string& text);

// One program of the engine against the plugins loaded into `host`: parsed, checked and run,
// its output through `print`. Errors of the snippet and a runtime error go to stderr as
// FILE:LINE:COLUMN; what the host saw after the end comes back. `status`: the exit status.
std::vector<std::string> RunProgram(standin::Host& host, const std::string& text,
                                    const std::string& shownFile, int& status,
                                    const std::function<void(const std::string&)>& print);

}  // namespace hosttool
