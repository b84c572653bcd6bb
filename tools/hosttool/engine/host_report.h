// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// What the host saw go wrong: names it was asked for and does not offer, its own complaints
// (guard bytes, releases of dead handles, ...) and strings, objects and memory blocks still alive.
// The one report of it, for check, call, run and demo.
#pragma once

#include <string>
#include <vector>

#include "standin/host.h"

namespace hosttool {

// The problems so far, the leftovers counted `after` what was done ("after the call", ...).
// `keptObjects`: objects the plugins keep alive by design (not leftovers); `note`: said after the
// leftovers.
std::vector<std::string> HostProblems(standin::Host& host, const std::string& after,
                                      int keptObjects = 0, const std::string& note = "");

}  // namespace hosttool
