// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The functions a snippet declares with Declare ... Lib: the DLL loaded, the entry found, the
// arguments laid out as the host passes them (32-bit words, 64-bit integers as two, Booleans as
// 0 or 1, a MemoryBlock or Ptr as its data's address, CString and WString as the address of a
// terminated copy) and the function called with stdcall.
#pragma once

#include <string>
#include <vector>

#include "script.h"
#include "script_values.h"

namespace hosttool::script {

// The call's result; `error` says why no call was made ("FunctionNotFoundException: ...").
Val CallDeclared(const FuncDecl& function, const std::vector<Val>& args, std::string& error);

}  // namespace hosttool::script
