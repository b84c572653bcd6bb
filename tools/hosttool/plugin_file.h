// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Getting a plugin into the host stand-in: the file is looked at first (so that a missing file,
// a foreign file, a 64-bit DLL or a DLL without the entry point gets a plain reason before any
// of its code runs), then loaded, then REALPluginMain is called under the crash reporter.
#pragma once

#include <string>

#include "pe_image.h"
#include "standin/host.h"

namespace hosttool {

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitProblems = 1;  // check found problems, a demo step failed
constexpr int kExitBadInput = 2;  // usage, or a file that cannot be used as a plugin

struct PluginFile {
  std::string argument;  // as the user gave it: used in messages
  std::string fullPath;  // the Windows path that is loaded
  std::string fileName;  // the name without its folder: used in generated text
  PeImage image;
};

// Reads and judges the file. False with `error` (one line, without the file name) when the file
// cannot be a plugin of this host.
bool InspectPluginFile(const std::string& argument, PluginFile& file, std::string& error);

// Loads the DLL and runs REALPluginMain with the host's resolver, a crash in either reported as
// child_process.h says. False with `error` when Windows refuses the DLL.
bool LoadPlugin(const PluginFile& file, standin::Host& host, std::string& error);

}  // namespace hosttool
