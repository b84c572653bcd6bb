// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// `hosttool demo --snippet FILE PLUGIN.dll...`: a plugin's demonstration, a snippet of host code
// run on the engine as `run` runs it, each output line shown indented, then what the host saw.
// The tool knows no plugin: each plugin's snippet lies beside its tests
// (tests/<plugin>/<plugin>_demo.bas). Its first comment line is the demo's title.
//
// The expected output beside the snippet (the same name ending in .out), when there is one, is
// compared line by line: "*" in a line stands for any text (what differs from machine to
// machine), a line "..." for any number of lines. A line that ends in "[Wine: WHY]" is a result
// of Wine's own limits rather than of the plugin: under Wine it must match the text before the
// mark and is shown with WHY, elsewhere it stands for any one line.
#pragma once

#include <string>

#include "plugin_file.h"
#include "standin/host.h"

namespace hosttool {

// Runs the snippet (none given: PLUGIN.demo.bas beside the plugin, where there is one) against the
// loaded plugin; returns the tool's exit status (1 when the snippet
// fails, its output differs from the expected output or the host saw a fault or a leftover).
int RunDemo(standin::Host& host, const PluginFile& file, const std::string& snippet);

}  // namespace hosttool
