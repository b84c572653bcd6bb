// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "describe.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <vector>

#include "output.h"
#include "version_resource.h"

namespace hosttool {
namespace {

using standin::ClassInfo;
using standin::ConstantInfo;
using standin::MethodInfo;
using standin::ModuleInfo;
using standin::PropertyInfo;
using standin::Registration;

// Whether a program is meant to assign each property, by "CLASS.PROPERTY".
using PropertyRoles = std::map<std::string, bool>;

std::string_view Trim(std::string_view text) {
  const size_t start = text.find_first_not_of(' ');
  return start == std::string_view::npos
             ? std::string_view()
             : text.substr(start, text.find_last_not_of(' ') - start + 1);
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
    const auto found = roles_->find(owner.name + "." + property.name);
    if (found == roles_->end()) {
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

// The declarations of methods or events, as the plugin wrote them.
template <typename Member>
std::vector<std::string> Declarations(const std::vector<Member>& members) {
  std::vector<std::string> texts;
  for (const Member& member : members) {
    texts.push_back(member.declarationText);
  }
  return texts;
}

// "class A, module B and global method C" (Markdown: "the class `A`, ...").
std::string RegistrationList(const standin::Host& host, bool markdown) {
  std::vector<std::string> items;
  for (const Registration& registration : host.Registrations()) {
    const char* kind = registration.kind == Registration::Kind::Class    ? "class "
                       : registration.kind == Registration::Kind::Module ? "module "
                                                                         : "global method ";
    items.push_back((markdown ? "the " : "") + std::string(kind) +
                    (markdown ? Code(registration.name) : registration.name));
  }
  return items.empty() ? "nothing" : Join(items);
}

// Each writer has WriteClass, WriteModule and WriteGlobalMethods; they are called for the
// registrations in their order, the global methods together where the first of them stands.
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

struct TextWriter {
  RoleLookup& roles;
  std::string out;

  // A section of a class or module: its title, then an item a line (none: no section).
  void Section(const char* title, const std::vector<std::string>& items) {
    if (!items.empty()) {
      out += std::string("  ") + title + "\n";
      for (const std::string& item : items) {
        out += "    " + item + "\n";
      }
    }
  }

  void WriteConstants(const std::vector<ConstantInfo>& constants) {
    std::vector<std::string> items;
    for (const ConstantInfo& constant : constants) {
      const ConstantParts parts = SplitConstant(constant);
      items.push_back(parts.name + " = " + parts.value);
    }
    Section("constants", items);
  }

  void WriteClass(const ClassInfo& info) {
    out += "\nclass " + info.name + "\n";
    std::vector<std::string> properties;
    for (const PropertyInfo& property : info.properties) {
      std::string note = Assignable(property) ? "" : " (read-only)";
      if (roles.Given() && Assignable(property) && roles.Of(info, property) == "read") {
        note = " (assignable, but meant to be read only)";
      }
      properties.push_back(property.name + " as " + property.typeName + note);
    }
    Section("properties", properties);
    Section("methods", Declarations(info.methods));
    Section("events", Declarations(info.events));
    WriteConstants(info.constants);
  }

  void WriteGlobalMethods(const std::vector<MethodInfo>& methods) {
    out += "\nglobal methods\n";
    for (const MethodInfo& method : methods) {
      out += "  " + method.declarationText + "\n";
    }
  }

  void WriteModule(const ModuleInfo& info) {
    out += "\nmodule " + info.name + "\n";
    Section("methods", Declarations(info.methods));
    WriteConstants(info.constants);
  }
};

struct MarkdownWriter {
  RoleLookup& roles;
  std::string out;

  // A list of declarations under a heading (none: no heading).
  void List(const char* heading, const std::vector<std::string>& items) {
    if (!items.empty()) {
      out += std::string("\n") + heading + "\n\n";
      for (const std::string& item : items) {
        out += "- " + Code(item) + "\n";
      }
    }
  }

  void WriteConstants(const std::vector<ConstantInfo>& constants) {
    if (constants.empty()) {
      return;
    }
    out += "\n### Constants\n\n| Constant | Value |\n|---|---|\n";
    for (const ConstantInfo& constant : constants) {
      const ConstantParts parts = SplitConstant(constant);
      out += "| " + Code(parts.name) + " | " + Code(parts.value) + " |\n";
    }
  }

  void WriteClass(const ClassInfo& info) {
    out += "\n## Class " + Code(info.name) + "\n";
    if (info.properties.empty() && info.methods.empty() && info.events.empty() &&
        info.constants.empty()) {
      out += "\nNo properties, methods, events or constants.\n";
    }
    if (!info.properties.empty()) {
      // With roles the host's column says what it allows (every plain field may be assigned),
      // the last one what the plugin expects of the program.
      out += roles.Given()
                 ? "\n### Properties\n\n| Property | Type | The host allows assigning it "
                   "| The program |\n|---|---|---|---|\n"
                 : "\n### Properties\n\n| Property | Type | Assignable |\n|---|---|---|\n";
      for (const PropertyInfo& property : info.properties) {
        out += "| " + Code(property.name) + " | " + Code(property.typeName) + " | " +
               (Assignable(property) ? "yes" : "no (read-only)") + " |";
        if (roles.Given()) {
          out += roles.Of(info, property) == "set" ? " sets it |" : " only reads it |";
        }
        out += "\n";
      }
    }
    List("### Methods", Declarations(info.methods));
    List("### Events", Declarations(info.events));
    WriteConstants(info.constants);
  }

  void WriteGlobalMethods(const std::vector<MethodInfo>& methods) {
    List("## Global methods", Declarations(methods));
  }

  void WriteModule(const ModuleInfo& info) {
    out += "\n## Module " + Code(info.name) + "\n";
    if (info.methods.empty() && info.constants.empty()) {
      out += "\nNo methods or constants.\n";
    }
    List("### Methods", Declarations(info.methods));
    WriteConstants(info.constants);
  }
};

// The registrations as JSON objects, ", " between them.
struct JsonWriter {
  RoleLookup& roles;
  std::string out;

  void Begin(const std::string& kindAndName) {
    out += std::string(out.empty() ? "" : ", ") + "{\"kind\": " + kindAndName;
  }

  static std::string Constants(const std::vector<ConstantInfo>& constants) {
    return ", \"constants\": [" +
           JoinEach(constants,
                    [](const ConstantInfo& constant) {
                      const ConstantParts parts = SplitConstant(constant);
                      return "{\"name\": " + JsonString(parts.name) +
                             ", \"value\": " + JsonString(parts.value) + "}";
                    }) +
           "]";
  }

  void WriteClass(const ClassInfo& info) {
    Begin("\"class\", \"name\": " + JsonString(info.name));
    out += ", \"properties\": [" +
           JoinEach(info.properties,
                    [&](const PropertyInfo& property) {
                      return "{\"name\": " + JsonString(property.name) +
                             ", \"type\": " + JsonString(property.typeName) +
                             ", \"assignable\": " + (Assignable(property) ? "true" : "false") +
                             (roles.Given() ? ", \"role\": " + JsonString(roles.Of(info, property))
                                            : "") +
                             "}";
                    }) +
           "]";
    out += ", \"methods\": " + JsonStrings(Declarations(info.methods)) +
           ", \"events\": " + JsonStrings(Declarations(info.events)) + Constants(info.constants) +
           "}";
  }

  void WriteGlobalMethods(const std::vector<MethodInfo>& methods) {
    Begin("\"global methods\", \"methods\": " + JsonStrings(Declarations(methods)) + "}");
  }

  void WriteModule(const ModuleInfo& info) {
    Begin("\"module\", \"name\": " + JsonString(info.name) + ", \"methods\": " +
          JsonStrings(Declarations(info.methods)) + Constants(info.constants) + "}");
  }
};

std::string Describe(const standin::Host& host, const std::string& fileName,
                     const std::string& versionResource, DescribeFormat format, RoleLookup& roles) {
  const std::string versions = VersionText(host.AnnouncedVersions());
  switch (format) {
    case DescribeFormat::Text: {
      TextWriter writer{roles, fileName + ": " + versions +
                                   "\nversion resource: " + versionResource +
                                   "\nregisters: " + RegistrationList(host, false) + "\n"};
      WriteRegistrations(host, writer);
      return writer.out;
    }
    case DescribeFormat::Markdown: {
      std::string title = fileName;
      if (title.size() > 4 && title.compare(title.size() - 4, 4, ".dll") == 0) {
        title.resize(title.size() - 4);
      }
      MarkdownWriter writer{
          roles,
          std::string("<!-- Generated from the plugin's records by `hosttool describe --markdown") +
              (roles.Given() ? " --roles`, with what a program does with each property" : "`") +
              ". -->\n# " + title + "\n\n" + Code(fileName) + " announces " + versions +
              " and registers, in this order, " + RegistrationList(host, true) + ".\n"};
      WriteRegistrations(host, writer);
      return writer.out;
    }
    case DescribeFormat::Json:
      break;
  }
  JsonWriter writer{roles, ""};
  WriteRegistrations(host, writer);
  const std::string numbers =
      JoinEach(host.AnnouncedVersions(), [](int32_t version) { return std::to_string(version); });
  return "{\"interface_versions\": [" + numbers +
         "], \"version_resource\": " + JsonString(versionResource) + ", \"registrations\": [" +
         writer.out + "]}";
}

// False with `error` naming the file and line that is wrong.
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
    roles[property] = role == "set";
  }
  return true;
}

}  // namespace

int RunDescribe(const standin::Host& host, const PluginFile& file, DescribeFormat format,
                const std::string& rolesFile) {
  PropertyRoles roles;
  std::string error;
  if (!rolesFile.empty() && !ReadPropertyRoles(rolesFile, roles, error)) {
    PrintError(error);
    return kExitBadInput;
  }
  RoleLookup lookup(rolesFile.empty() ? nullptr : &roles);
  const std::string description = Describe(
      host, file.fileName, VersionResourceText(file.image.versionResource), format, lookup);
  if (format == DescribeFormat::Json) {
    AddJsonField("description", description);
  } else {
    Print(description);
  }
  if (!lookup.Missing().empty()) {
    PrintError(file.argument + ": the property roles name no role for " + Join(lookup.Missing()));
    return kExitProblems;
  }
  return kExitOk;
}

}  // namespace hosttool
