// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The deliverables' DLL names, as the build lists them from the plugin folders
// (ZRK_PROJECT_PLUGINS, comma-separated), for the tests that go over every plugin.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

inline std::vector<std::string> ProjectPlugins() {
  std::vector<std::string> names;
  const char* value = std::getenv("ZRK_PROJECT_PLUGINS");
  std::string rest = value != nullptr ? value : "";
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    names.push_back(rest.substr(0, comma));
    rest.erase(0, comma == std::string::npos ? comma : comma + 1);
  }
  return names;
}
