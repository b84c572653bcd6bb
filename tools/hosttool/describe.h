// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The API a loaded plugin registered, as a host programmer reads it: classes with their
// properties, methods, events and constants, modules, and global methods, in registration order.
#pragma once

#include <string>

#include "plugin_file.h"
#include "standin/host.h"

namespace hosttool {

enum class DescribeFormat { Text, Markdown, Json };

// Prints what the loaded plugin registered (with --json: its "description" field); returns the
// tool's exit status. `file.fileName` names the DLL in the text; nothing else of the machine goes
// into it, so that the Markdown form can be committed and compared. The JSON form is one object
// (the README's schema), without the file's name, which the caller adds.
//
// `rolesFile`, when given, says what a program is meant to do with each property the host lets
// it assign (the records only say that the host allows it, not whether the plugin expects it):
// one line `CLASS.PROPERTY set` or `CLASS.PROPERTY read` each; `#` starts a comment line. Every
// assignable property must have one, else the status is 1.
int RunDescribe(const standin::Host& host, const PluginFile& file, DescribeFormat format,
                const std::string& rolesFile);

}  // namespace hosttool
