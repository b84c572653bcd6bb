// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The least a plugin can be: the framework and one class without members, built with the
// plugins' own flags. Its load and registration are what the plugins' are set against.
#include "zrk/plugin.h"

namespace {

zrk::ClassDefinition gTrivialClass = {.name = "TrivialZRK", .dataSize = 4};

const zrk::Registration kRegistrations[] = {zrk::Class(gTrivialClass)};

}  // namespace

zrk::Registrations zrk::PluginRegistrations() { return kRegistrations; }
