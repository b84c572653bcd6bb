// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Conditional compilation: #If / #ElseIf / #Else / #EndIf (or #Endif, #End If) chosen with the
// host's target constants for a 32-bit Windows desktop program, before the text is tokenized.
#pragma once

#include <string>
#include <vector>

#include "script.h"

namespace hosttool::script {

// The target constants as the host defines them for the build the runner stands for.
struct TargetConstant {
  const char* name;
  bool value;
};
const std::vector<TargetConstant>& TargetConstants();

// The text with the lines of the branches not taken (and the # lines themselves) left empty, so
// that every line keeps its number; an unbalanced or unreadable # line is an error.
std::string KeepTargetLines(const std::string& text, std::vector<Diagnostic>& errors);

}  // namespace hosttool::script
