// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Checks a plugin against what a host relies on: its file (exports, imports), what
// REALPluginMain registered (declarations, types, property fields, overloads, data sizes), and
// what it asks of the host while it loads and while one instance of each class is created, read
// and destroyed (names the host does not offer, the host's own complaints, leftovers).
#pragma once

#include <string>
#include <vector>

#include "plugin_file.h"
#include "standin/host.h"

namespace hosttool {

// The check of one file, in the process that works with it: the problems of the file, then of
// the plugin loaded (one instance of every class is created, read and destroyed), each on a line,
// then the verdict; with --json the "problems" field. Returns the tool's exit status.
int RunCheck(const PluginFile& file, standin::Host& host);

// Each problem on a line after the file's name, then "`title`: ok" or "`title`: N problems";
// the exit status, kExitOk or kExitProblems.
int PrintVerdict(const std::string& title, const std::string& fileName,
                 const std::vector<std::string>& problems);

// The properties of the class the host can read: a type it knows, a field inside ClassData.
std::vector<std::string> ReadableProperties(const standin::ClassInfo& info);

}  // namespace hosttool
