// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// A plugin that registers nothing and holds no data: the constructors it runs at load are the
// ones the linked runtimes bring, which every plugin DLL has too. Built only for the tests.
#include "zrk/plugin.h"

zrk::Registrations zrk::PluginRegistrations() { return {}; }
