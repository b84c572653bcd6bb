// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "describe.h"

#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "output.h"

namespace hosttool {
namespace {

using standin::ClassInfo;
using standin::ConstantInfo;
using standin::MethodInfo;
using standin::ModuleInfo;
using standin::PropertyInfo;
using standin::Registration;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') {
    text.remove_prefix(1);
  }
  while (!text.empty() && text.back() == ' ') {
    text.remove_suffix(1);
  }
  return text;
}

// A constant's declaration split at its equals sign, the value as the plugin wrote it.
struct ConstantParts {
  std::string name;
  std::string value;
};

ConstantParts SplitConstant(const ConstantInfo& constant) {
  const std::string_view text = constant.declarationText;
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    return {std::string(Trim(text)), ""};
  }
  return {std::string(Trim(text.substr(0, equals))), std::string(Trim(text.substr(equals + 1)))};
}

bool Assignable(const PropertyInfo& property) { return property.setter != 0; }

// What the property lists say of a property beyond its type, or an error for a missing role.
class RoleLookup {
 public:
  explicit RoleLookup(const PropertyRoles* roles) : roles_(roles) {}

  bool Given() const { return roles_ != nullptr; }

  // "set" when the program is meant to assign it, "read" when it should only read it.
  std::string Of(const ClassInfo& owner, const PropertyInfo& property) {
    if (roles_ == nullptr || !Assignable(property)) {
      return "read";
    }
    const auto found = roles_->meantToBeSet.find(owner.name + "." + property.name);
    if (found == roles_->meantToBeSet.end()) {
      missing_.push_back(owner.name + "." + property.name);
      return "read";
    }
    return found->second ? "set" : "read";
  }

  const std::vector<std::string>& Missing() const { return missing_; }

 private:
  const PropertyRoles* roles_;
  std::vector<std::string> missing_;
};

std::string Join(const std::vector<std::string>& parts) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    text += i == 0 ? "" : (i + 1 == parts.size() ? " and " : ", ");
    text += parts[i];
  }
  return text;
}

std::string VersionText(const std::vector<int32_t>& versions) {
  if (versions.empty()) {
    return "no plugin interface version";
  }
  std::vector<std::string> numbers;
  for (int32_t version : versions) {
    numbers.push_back(std::to_string(version));
  }
  return "plugin interface version " + Join(numbers);
}

// Inline code in Markdown: a fence longer than any run of backticks inside, and cells kept whole.
std::string Code(std::string_view text) {
  size_t longestRun = 0;
  size_t run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longestRun = std::max(longestRun, run);
  }
  const std::string fence(longestRun + 1, '`');
  const bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
  std::string code = fence + (pad ? " " : "");
  for (char c : text) {
    code += c == '|' ? std::string("\\|") : std::string(1, c);
  }
  return code + (pad ? " " : "") + fence;
}

// The registrations in their order; the global methods are written together where the first
// of them stands.
template <typename Writer>
void WriteRegistrations(const standin::Host& host, Writer& writer) {
  bool globalsDone = false;
  for (const Registration& registration : host.Registrations()) {
    switch (registration.kind) {
      case Registration::Kind::Class:
        writer.WriteClass(host.Classes()[registration.index]);
        break;
      case Registration::Kind::Module:
        writer.WriteModule(host.Modules()[registration.index]);
        break;
      case Registration::Kind::GlobalMethod:
        if (!globalsDone) {
          globalsDone = true;
          writer.WriteGlobalMethods(host.GlobalMethods());
        }
        break;
    }
  }
}

class TextWriter {
 public:
  TextWriter(const standin::Host& host, RoleLookup& roles) : host_(host), roles_(roles) {}

  std::string Write(const std::string& fileName, const std::string& versionResource) {
    out_ += fileName + ": " + VersionText(host_.AnnouncedVersions()) + "\n";
    out_ += "version resource: " + versionResource + "\n";
    out_ += "registers: " + RegistrationList(host_, false) + "\n";
    WriteRegistrations(host_, *this);
    return out_;
  }

  static std::string RegistrationList(const standin::Host& host, bool markdown) {
    std::vector<std::string> items;
    for (const Registration& registration : host.Registrations()) {
      const std::string name = markdown ? Code(registration.name) : registration.name;
      switch (registration.kind) {
        case Registration::Kind::Class:
          items.push_back((markdown ? "the class " : "class ") + name);
          break;
        case Registration::Kind::Module:
          items.push_back((markdown ? "the module " : "module ") + name);
          break;
        case Registration::Kind::GlobalMethod:
          items.push_back((markdown ? "the global method " : "global method ") + name);
          break;
      }
    }
    return items.empty() ? "nothing" : Join(items);
  }

 private:
  template <typename Writer>
  friend void WriteRegistrations(const standin::Host& host, Writer& writer);

  void Section(const char* title) { out_ += std::string("  ") + title + "\n"; }
  void Item(const std::string& text) { out_ += "    " + text + "\n"; }

  void WriteMethods(const std::vector<MethodInfo>& methods) {
    if (!methods.empty()) {
      Section("methods");
      for (const MethodInfo& method : methods) {
        Item(method.declarationText);
      }
    }
  }

  void WriteConstants(const std::vector<ConstantInfo>& constants) {
    if (!constants.empty()) {
      Section("constants");
      for (const ConstantInfo& constant : constants) {
        const ConstantParts parts = SplitConstant(constant);
        Item(parts.name + " = " + parts.value);
      }
    }
  }

  void WriteClass(const ClassInfo& info) {
    out_ += "\nclass " + info.name + "\n";
    if (!info.properties.empty()) {
      Section("properties");
      for (const PropertyInfo& property : info.properties) {
        std::string note = Assignable(property) ? "" : " (read-only)";
        if (roles_.Given() && Assignable(property) && roles_.Of(info, property) == "read") {
          note = " (assignable, but meant to be read only)";
        }
        Item(property.name + " as " + property.typeName + note);
      }
    }
    WriteMethods(info.methods);
    if (!info.events.empty()) {
      Section("events");
      for (const standin::EventInfo& event : info.events) {
        Item(event.declarationText);
      }
    }
    WriteConstants(info.constants);
  }

  void WriteGlobalMethods(const std::vector<MethodInfo>& methods) {
    out_ += "\nglobal methods\n";
    for (const MethodInfo& method : methods) {
      out_ += "  " + method.declarationText + "\n";
    }
  }

  void WriteModule(const ModuleInfo& info) {
    out_ += "\nmodule " + info.name + "\n";
    WriteMethods(info.methods);
    WriteConstants(info.constants);
  }

  const standin::Host& host_;
  RoleLookup& roles_;
  std::string out_;
};

class MarkdownWriter {
 public:
  MarkdownWriter(const standin::Host& host, RoleLookup& roles) : host_(host), roles_(roles) {}

  std::string Write(const std::string& fileName) {
    std::string title = fileName;
    if (title.size() > 4 && title.compare(title.size() - 4, 4, ".dll") == 0) {
      title.resize(title.size() - 4);
    }
    out_ +=
        std::string("<!-- Generated from the plugin's records by `hosttool describe --markdown") +
        (roles_.Given() ? " --roles`, with what a program does with each property" : "`") +
        ". -->\n";
    out_ += "# " + title + "\n\n";
    out_ += Code(fileName) + " announces " + VersionText(host_.AnnouncedVersions()) +
            " and registers, in this order, " + TextWriter::RegistrationList(host_, true) + ".\n";
    WriteRegistrations(host_, *this);
    return out_;
  }

 private:
  template <typename Writer>
  friend void WriteRegistrations(const standin::Host& host, Writer& writer);

  void WriteMethods(const std::vector<MethodInfo>& methods) {
    if (methods.empty()) {
      return;
    }
    out_ += "\n### Methods\n\n";
    for (const MethodInfo& method : methods) {
      out_ += "- " + Code(method.declarationText) + "\n";
    }
  }

  void WriteConstants(const std::vector<ConstantInfo>& constants) {
    if (constants.empty()) {
      return;
    }
    out_ += "\n### Constants\n\n| Constant | Value |\n|---|---|\n";
    for (const ConstantInfo& constant : constants) {
      const ConstantParts parts = SplitConstant(constant);
      out_ += "| " + Code(parts.name) + " | " + Code(parts.value) + " |\n";
    }
  }

  void WriteClass(const ClassInfo& info) {
    out_ += "\n## Class " + Code(info.name) + "\n";
    if (info.properties.empty() && info.methods.empty() && info.events.empty() &&
        info.constants.empty()) {
      out_ += "\nNo properties, methods, events or constants.\n";
    }
    if (!info.properties.empty()) {
      if (!roles_.Given()) {
        out_ += "\n### Properties\n\n| Property | Type | Assignable |\n|---|---|---|\n";
        for (const PropertyInfo& property : info.properties) {
          out_ += "| " + Code(property.name) + " | " + Code(property.typeName) + " | " +
                  (Assignable(property) ? "yes" : "no (read-only)") + " |\n";
        }
      } else {
        // The host allows assigning every plain field; the last column says what the plugin
        // expects of the program.
        out_ +=
            "\n### Properties\n\n| Property | Type | The host allows assigning it | The program "
            "|\n|---|---|---|---|\n";
        for (const PropertyInfo& property : info.properties) {
          out_ += "| " + Code(property.name) + " | " + Code(property.typeName) + " | " +
                  (Assignable(property) ? "yes" : "no (read-only)") + " | " +
                  (roles_.Of(info, property) == "set" ? "sets it" : "only reads it") + " |\n";
        }
      }
    }
    WriteMethods(info.methods);
    if (!info.events.empty()) {
      out_ += "\n### Events\n\n";
      for (const standin::EventInfo& event : info.events) {
        out_ += "- " + Code(event.declarationText) + "\n";
      }
    }
    WriteConstants(info.constants);
  }

  void WriteGlobalMethods(const std::vector<MethodInfo>& methods) {
    out_ += "\n## Global methods\n\n";
    for (const MethodInfo& method : methods) {
      out_ += "- " + Code(method.declarationText) + "\n";
    }
  }

  void WriteModule(const ModuleInfo& info) {
    out_ += "\n## Module " + Code(info.name) + "\n";
    if (info.methods.empty() && info.constants.empty()) {
      out_ += "\nNo methods or constants.\n";
    }
    WriteMethods(info.methods);
    WriteConstants(info.constants);
  }

  const standin::Host& host_;
  RoleLookup& roles_;
  std::string out_;
};

// One object: the interface versions, the version resource, and the registrations in their order
// (the global methods together, as in the other forms).
class JsonWriter {
 public:
  JsonWriter(const standin::Host& host, RoleLookup& roles) : host_(host), roles_(roles) {}

  std::string Write(const std::string& versionResource) {
    std::string versions;
    for (int32_t version : host_.AnnouncedVersions()) {
      versions += (versions.empty() ? "" : ", ") + std::to_string(version);
    }
    out_ = "{\"interface_versions\": [" + versions +
           "], \"version_resource\": " + JsonString(versionResource) + ", \"registrations\": [";
    WriteRegistrations(host_, *this);
    return out_ + "]}";
  }

 private:
  template <typename Writer>
  friend void WriteRegistrations(const standin::Host& host, Writer& writer);

  void Begin(const char* kind, const std::string& name) {
    out_ += std::string(first_ ? "" : ", ") + "{\"kind\": \"" + kind +
            "\", \"name\": " + JsonString(name);
    first_ = false;
  }

  static std::string Declarations(const std::vector<MethodInfo>& methods) {
    std::string list;
    for (const MethodInfo& method : methods) {
      list += (list.empty() ? "" : ", ") + JsonString(method.declarationText);
    }
    return "[" + list + "]";
  }

  void WriteConstants(const std::vector<ConstantInfo>& constants) {
    out_ += ", \"constants\": [";
    for (size_t i = 0; i < constants.size(); ++i) {
      const ConstantParts parts = SplitConstant(constants[i]);
      out_ += std::string(i == 0 ? "" : ", ") + "{\"name\": " + JsonString(parts.name) +
              ", \"value\": " + JsonString(parts.value) + "}";
    }
    out_ += "]";
  }

  void WriteClass(const ClassInfo& info) {
    Begin("class", info.name);
    out_ += ", \"properties\": [";
    for (size_t i = 0; i < info.properties.size(); ++i) {
      const PropertyInfo& property = info.properties[i];
      out_ += std::string(i == 0 ? "" : ", ") + "{\"name\": " + JsonString(property.name) +
              ", \"type\": " + JsonString(property.typeName) +
              ", \"assignable\": " + (Assignable(property) ? "true" : "false");
      if (roles_.Given()) {
        out_ += ", \"role\": " + JsonString(roles_.Of(info, property));
      }
      out_ += "}";
    }
    out_ += "], \"methods\": " + Declarations(info.methods) + ", \"events\": [";
    for (size_t i = 0; i < info.events.size(); ++i) {
      out_ += (i == 0 ? "" : ", ") + JsonString(info.events[i].declarationText);
    }
    out_ += "]";
    WriteConstants(info.constants);
    out_ += "}";
  }

  void WriteGlobalMethods(const std::vector<MethodInfo>& methods) {
    out_ += std::string(first_ ? "" : ", ") +
            "{\"kind\": \"global methods\", \"methods\": " + Declarations(methods) + "}";
    first_ = false;
  }

  void WriteModule(const ModuleInfo& info) {
    Begin("module", info.name);
    out_ += ", \"methods\": " + Declarations(info.methods);
    WriteConstants(info.constants);
    out_ += "}";
  }

  const standin::Host& host_;
  RoleLookup& roles_;
  std::string out_;
  bool first_ = true;
};

}  // namespace

bool ReadPropertyRoles(const std::string& path, PropertyRoles& roles, std::string& error) {
  // A roles file is a few lines; anything near this is not one (and is not read into memory).
  constexpr std::streamoff kMaxSize = 1 << 20;
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) {
    error = "cannot read the property roles file " + path;
    return false;
  }
  if (file.tellg() > kMaxSize) {
    error =
        path + ": larger than any property roles file (" + std::to_string(kMaxSize >> 20) + " MB)";
    return false;
  }
  file.seekg(0);
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() == '#') {
      continue;
    }
    std::istringstream words{std::string(text)};
    std::string property;
    std::string role;
    std::string extra;
    words >> property >> role;
    if (property.find('.') == std::string::npos || (role != "set" && role != "read") ||
        (words >> extra)) {
      error = path + ":" + std::to_string(number) + ": expected \"CLASS.PROPERTY set\" or " +
              "\"CLASS.PROPERTY read\"";
      return false;
    }
    roles.meantToBeSet[property] = role == "set";
  }
  return true;
}

bool Describe(const standin::Host& host, const std::string& fileName,
              const std::string& versionResource, DescribeFormat format, const PropertyRoles* roles,
              std::string& out, std::string& error) {
  RoleLookup lookup(roles);
  switch (format) {
    case DescribeFormat::Markdown:
      out = MarkdownWriter(host, lookup).Write(fileName);
      break;
    case DescribeFormat::Json:
      out = JsonWriter(host, lookup).Write(versionResource);
      break;
    case DescribeFormat::Text:
      out = TextWriter(host, lookup).Write(fileName, versionResource);
      break;
  }
  if (!lookup.Missing().empty()) {
    error = "the property roles name no role for " + Join(lookup.Missing());
    return false;
  }
  return true;
}

}  // namespace hosttool
