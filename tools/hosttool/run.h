// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// `hosttool run FILE [DLL-OR-FOLDER]...`: a snippet of the host's BASIC dialect run against the
// plugins (a folder stands for its libZRK*.dll; none given: those beside the tool or in ..\dist).
// The snippet is checked first, as the host's compiler checks it; errors are printed as
// FILE:LINE:COLUMN and nothing runs. Exit status: 0 when it ran to its end and the host saw
// nothing wrong, 1 for errors in the snippet or faults the host saw, 2 for an unusable file or
// usage (a crash inside a plugin ends the tool with 2 and a report naming the line).
#pragma once

#include <string>
#include <vector>

namespace hosttool {

int RunSnippet(const std::vector<std::string>& words);

}  // namespace hosttool
