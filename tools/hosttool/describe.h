// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The API a loaded plugin registered, as a host programmer reads it: classes with their
// properties, methods, events and constants, modules, and global methods, in registration order.
#pragma once

#include <map>
#include <string>

#include "standin/host.h"

namespace hosttool {

enum class DescribeFormat { Text, Markdown, Json };

// What a program is meant to do with each property the host lets it assign: the records only
// say that the host allows it, not whether the plugin expects it. Read from a text file with one
// line `CLASS.PROPERTY set` or `CLASS.PROPERTY read` each; `#` starts a comment line.
struct PropertyRoles {
  std::map<std::string, bool> meantToBeSet;  // by "CLASS.PROPERTY"
};

// False with `error` naming the file and line that is wrong.
bool ReadPropertyRoles(const std::string& path, PropertyRoles& roles, std::string& error);

// `fileName` names the DLL in the text; nothing else of the machine goes into it, so that the
// Markdown form can be committed and compared. With `roles`, every assignable property must
// have one (else false with `error`), and the property lists say what the program is meant to do.
// `versionResource` is shown in the text and JSON forms (see version_resource.h). The JSON form
// is one object (the README's schema), without the file's name, which the caller adds.
bool Describe(const standin::Host& host, const std::string& fileName,
              const std::string& versionResource, DescribeFormat format, const PropertyRoles* roles,
              std::string& out, std::string& error);

}  // namespace hosttool
