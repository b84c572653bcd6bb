// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include <map>
#include <span>
#include <sstream>
#include <string_view>
#include <vector>

#include "commands.h"
#include "input_files.h"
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

// Strips spaces only; tabs and other white space stay. The result is a view into the caller's
// text, so it must not outlive that text. "  a b " has its first non-space at 2 and its last at 4,
// which gives the 3 characters "a b".
std::string_view Trim(std::string_view text) {
  const size_t start = text.find_first_not_of(' ');
  // Text that is empty or all spaces must be caught here: substr would throw on a start of npos.
  return start == std::string_view::npos
             ? std::string_view()
             : text.substr(start, text.find_last_not_of(' ') - start + 1);
}

// A constant's declaration split at its equals sign, the value as the plugin wrote it.
struct ConstantParts {
  std::string name;
  // Empty when the declaration has no equals sign.
  std::string value;
};

// Splits at the first equals sign, so later ones stay in the value: kText = "a=b" gives the name
// kText and the value "a=b". All that stands before the sign is kept as the name, and both parts
// are copies that no longer depend on the declaration.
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
  // Keeps the pointer and copies nothing, so the map must outlive the lookup. Null means that no
  // roles file was given. An empty map is something else: with it, each assignable property asked
  // about counts as missing.
  explicit RoleLookup(const PropertyRoles* roles) : roles_(roles) {}

  bool Given() const { return roles_ != nullptr; }

  // "set" when the program is meant to assign it, "read" when it should only read it.
  std::string Of(const std::string& className, const PropertyInfo& property) {
    // A property without a setter is answered before the map is searched, so it needs no line in
    // the roles file and is never reported as missing.
    if (roles_ == nullptr || !Assignable(property)) {
      return "read";
    }
    const auto found = roles_->find(className + "." + property.name);
    if (found == roles_->end()) {
      // Nothing here filters repeats: asking twice about the same property would list it twice in
      // the final error. Each output form therefore asks at most once per property.
      missing_.push_back(className + "." + property.name);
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
    // The test for the first item comes before the test for the last, so a single item gets no
    // separator. Two items give "a and b", three give "a, b and c".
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
    // Any other character resets the count, so only adjacent backticks add up. Text whose longest
    // run is 2 gets a fence of 3; text with none gets a fence of 1.
    run = c == '`' ? run + 1 : 0;
    longestRun = std::max(longestRun, run);
  }
  const std::string fence(longestRun + 1, '`');
  // A backtick at either edge would merge with the fence and change its length. Markdown drops one
  // space at each end again when it shows the code.
  const bool pad = !text.empty() && (text.front() == '`' || text.back() == '`');
  std::string code = fence + (pad ? " " : "");
  for (char c : text) {
    // In a Markdown table a bare pipe ends the cell even inside inline code, so it is escaped.
    code += c == '|' ? std::string("\\|") : std::string(1, c);
  }
  return code + (pad ? " " : "") + fence;
}

// The declarations of methods or events, as the plugin wrote them.
template <typename Members>
std::vector<std::string> Declarations(const Members& members) {
  // Works for any range whose elements have a declarationText; here that is the methods and the
  // events of an Entry. The texts are copied in the order of the range.
  std::vector<std::string> texts;
  for (const auto& member : members) {
    texts.push_back(member.declarationText);
  }
  return texts;
}

// "class A, module B and global method C" (Markdown: "the class `A`, ...").
std::string RegistrationList(const standin::Host& host, bool markdown) {
  std::vector<std::string> items;
  // Follows the order of registration and names each global method on its own, where Entries
  // gathers them into a single unit.
  for (const Registration& registration : host.Registrations()) {
    const char* kind = registration.kind == Registration::Kind::Class    ? "class "
                       : registration.kind == Registration::Kind::Module ? "module "
                                                                         : "global method ";
    items.push_back((markdown ? "the " : "") + std::string(kind) +
                    (markdown ? Code(registration.name) : registration.name));
  }
  return items.empty() ? "nothing" : Join(items);
}

// What each form shows as a unit: a class, a module (no properties or events), or the global
// methods together where the first of them was registered (no name or constants).
struct Entry {
  Registration::Kind kind;
  std::string name;
  // The spans here and below own nothing: they look into the host's records, so an Entry is good
  // only while the host lives and those lists do not change.
  std::span<const PropertyInfo> properties;
  std::span<const MethodInfo> methods;
  std::span<const standin::EventInfo> events;
  std::span<const ConstantInfo> constants;
};

// Builds the units that all three output forms walk, so they agree on content and order.
// Registrations of class A, method f, module B and method g give three entries: A, the global
// methods, then B.
std::vector<Entry> Entries(const standin::Host& host) {
  std::vector<Entry> entries;
  bool globalsDone = false;
  for (const Registration& registration : host.Registrations()) {
    if (registration.kind == Registration::Kind::Class) {
      // The index counts within the list of the registration's own kind, so the kind has to be
      // tested before the index is used.
      const ClassInfo& info = host.Classes()[registration.index];
      entries.push_back({registration.kind, info.name, info.properties, info.methods, info.events,
                         info.constants});
    } else if (registration.kind == Registration::Kind::Module) {
      const ModuleInfo& info = host.Modules()[registration.index];
      entries.push_back({registration.kind, info.name, {}, info.methods, {}, info.constants});
    } else if (!globalsDone) {
      // The first global method brings in the host's whole list; without this flag each further
      // one would add the same list again.
      globalsDone = true;
      entries.push_back({registration.kind, "", {}, host.GlobalMethods(), {}, {}});
    }
  }
  return entries;
}

std::string TextEntry(const Entry& entry, RoleLookup& roles) {
  // Each entry starts with its own newline, because Describe joins the entries with nothing
  // between them.
  if (entry.kind == Registration::Kind::GlobalMethod) {
    std::string out = "\nglobal methods\n";
    for (const MethodInfo& method : entry.methods) {
      out += "  " + method.declarationText + "\n";
    }
    return out;
  }
  std::string out =
      (entry.kind == Registration::Kind::Class ? "\nclass " : "\nmodule ") + entry.name + "\n";
  // A section: its title, then an item a line (none: no section).
  const auto section = [&](const char* title, const std::vector<std::string>& items) {
    if (!items.empty()) {
      out += std::string("  ") + title + "\n";
      for (const std::string& item : items) {
        out += "    " + item + "\n";
      }
    }
  };
  std::vector<std::string> properties;
  for (const PropertyInfo& property : entry.properties) {
    std::string note = Assignable(property) ? "" : " (read-only)";
    // Without the test for given roles, every assignable property would get this note, since the
    // lookup answers "read" when it has no map. The test for a setter keeps the plain
    // "(read-only)" on the others.
    if (roles.Given() && Assignable(property) && roles.Of(entry.name, property) == "read") {
      note = " (assignable, but meant to be read only)";
    }
    properties.push_back(property.name + " as " + property.typeName + note);
  }
  std::vector<std::string> constants;
  for (const ConstantInfo& constant : entry.constants) {
    const ConstantParts parts = SplitConstant(constant);
    constants.push_back(parts.name + " = " + parts.value);
  }
  // The sections are appended to the output as these calls run, so their order here is the order
  // shown.
  section("properties", properties);
  section("methods", Declarations(entry.methods));
  section("events", Declarations(entry.events));
  section("constants", constants);
  return out;
}

std::string MarkdownEntry(const Entry& entry, RoleLookup& roles) {
  std::string out;
  // A list of declarations under a heading (none: no heading).
  const auto list = [&](const char* heading, const std::vector<std::string>& items) {
    if (!items.empty()) {
      out += std::string("\n") + heading + "\n\n";
      for (const std::string& item : items) {
        out += "- " + Code(item) + "\n";
      }
    }
  };
  if (entry.kind == Registration::Kind::GlobalMethod) {
    // The global methods have no unit name to stand under, so their heading is on the level of a
    // class or module heading rather than one below it.
    list("## Global methods", Declarations(entry.methods));
    return out;
  }
  const bool isClass = entry.kind == Registration::Kind::Class;
  out += (isClass ? "\n## Class " : "\n## Module ") + Code(entry.name) + "\n";
  // Entries leaves a module's properties and events empty, so one test serves both kinds and only
  // the sentence differs.
  if (entry.properties.empty() && entry.methods.empty() && entry.events.empty() &&
      entry.constants.empty()) {
    out += isClass ? "\nNo properties, methods, events or constants.\n"
                   : "\nNo methods or constants.\n";
  }
  if (!entry.properties.empty()) {
    // With roles the host's column says what it allows (every plain field may be assigned),
    // the last one what the plugin expects of the program.
    out += roles.Given() ? "\n### Properties\n\n| Property | Type | The host allows assigning it "
                           "| The program |\n|---|---|---|---|\n"
                         : "\n### Properties\n\n| Property | Type | Assignable |\n|---|---|---|\n";
    for (const PropertyInfo& property : entry.properties) {
      out += "| " + Code(property.name) + " | " + Code(property.typeName) + " | " +
             (Assignable(property) ? "yes" : "no (read-only)") + " |";
      if (roles.Given()) {
        // Asked for read-only properties too, so that each row fills its fourth cell; the lookup
        // answers "read" for them.
        out += roles.Of(entry.name, property) == "set" ? " sets it |" : " only reads it |";
      }
      out += "\n";
    }
  }
  list("### Methods", Declarations(entry.methods));
  list("### Events", Declarations(entry.events));
  if (!entry.constants.empty()) {
    out += "\n### Constants\n\n| Constant | Value |\n|---|---|\n";
    for (const ConstantInfo& constant : entry.constants) {
      const ConstantParts parts = SplitConstant(constant);
      out += "| " + Code(parts.name) + " | " + Code(parts.value) + " |\n";
    }
  }
  return out;
}

std::string JsonEntry(const Entry& entry, RoleLookup& roles) {
  // This object has no name, properties, events or constants key, so a reader of the JSON must
  // look at "kind" first.
  if (entry.kind == Registration::Kind::GlobalMethod) {
    return "{\"kind\": \"global methods\", \"methods\": " +
           JsonStrings(Declarations(entry.methods)) + "}";
  }
  const bool isClass = entry.kind == Registration::Kind::Class;
  std::string out = std::string("{\"kind\": ") + (isClass ? "\"class\"" : "\"module\"") +
                    ", \"name\": " + JsonString(entry.name);
  // The keys for properties and events are left out for a module, while a class always has them,
  // as empty arrays if need be.
  if (isClass) {
    out += ", \"properties\": [" +
           JoinEach(entry.properties,
                    [&](const PropertyInfo& property) {
                      return "{\"name\": " + JsonString(property.name) +
                             ", \"type\": " + JsonString(property.typeName) +
                             ", \"assignable\": " + (Assignable(property) ? "true" : "false") +
                             (roles.Given()
                                  ? ", \"role\": " + JsonString(roles.Of(entry.name, property))
                                  : "") +
                             "}";
                    }) +
           "]";
  }
  out += ", \"methods\": " + JsonStrings(Declarations(entry.methods));
  if (isClass) {
    out += ", \"events\": " + JsonStrings(Declarations(entry.events));
  }
  return out + ", \"constants\": [" +
         JoinEach(entry.constants,
                  [](const ConstantInfo& constant) {
                    const ConstantParts parts = SplitConstant(constant);
                    return "{\"name\": " + JsonString(parts.name) +
                           ", \"value\": " + JsonString(parts.value) + "}";
                  }) +
         "]}";
}

std::string Describe(const standin::Host& host, const std::string& fileName,
                     const std::string& versionResource, DescribeFormat format, RoleLookup& roles) {
  // The entries and the version text are made once for all forms. Rendering also fills the list of
  // missing roles in the lookup, so that list is complete only after this function returns.
  const std::string versions = VersionText(host.AnnouncedVersions());
  const std::vector<Entry> entries = Entries(host);
  switch (format) {
    case DescribeFormat::Text:
      return fileName + ": " + versions + "\nversion resource: " + versionResource +
             "\nregisters: " + RegistrationList(host, false) + "\n" +
             JoinEach(
                 entries, [&](const Entry& entry) { return TextEntry(entry, roles); }, "");
    case DescribeFormat::Markdown: {
      std::string title = fileName;
      // Only a lower-case ending is cut: "libX.dll" has 8 characters and keeps its first 4,
      // "libX". A file named just ".dll" keeps its name, so the title is never empty for it.
      if (title.size() > 4 && title.compare(title.size() - 4, 4, ".dll") == 0) {
        title.resize(title.size() - 4);
      }
      return std::string(
                 "<!-- Generated from the plugin's records by `hosttool describe --markdown") +
             (roles.Given() ? " --roles`, with what a program does with each property" : "`") +
             ". -->\n# " + title + "\n\n" + Code(fileName) + " announces " + versions +
             " and registers, in this order, " + RegistrationList(host, true) + ".\n" +
             JoinEach(
                 entries, [&](const Entry& entry) { return MarkdownEntry(entry, roles); }, "");
    }
    case DescribeFormat::Json:
      break;
  }
  // The versions go into the JSON as bare numbers, unlike the sentence made by VersionText.
  const std::string numbers =
      JoinEach(host.AnnouncedVersions(), [](int32_t version) { return std::to_string(version); });
  return "{\"interface_versions\": [" + numbers +
         "], \"version_resource\": " + JsonString(versionResource) + ", \"registrations\": [" +
         JoinEach(entries, [&](const Entry& entry) { return JsonEntry(entry, roles); }) + "]}";
}

// False with `error` naming the file and line that is wrong.
bool ReadPropertyRoles(const std::string& path, PropertyRoles& roles, std::string& error) {
  // A roles file is a few lines; anything near this is not one (and is not read into memory).
  constexpr std::streamoff kMaxSize = 1 << 20;
  std::string text;
  const ReadResult read = ReadWholeFile(path, kMaxSize, text);
  if (read != ReadResult::Ok) {
    // Any result other than Ok and Unreadable is told as a file over the limit; 1 << 20 bytes
    // shifted back by 20 reads as "1 MB".
    error = read == ReadResult::Unreadable ? "cannot read the property roles file " + path
                                           : path + ": larger than any property roles file (" +
                                                 std::to_string(kMaxSize >> 20) + " MB)";
    return false;
  }
  int number = 0;
  for (const std::string& line : SplitLines(text)) {
    // Counted before blank lines and comments are skipped, so the number in an error is the line's
    // place in the file.
    ++number;
    const std::string_view trimmed = Trim(line);
    // The empty test must come first: front() on an empty view is undefined.
    if (trimmed.empty() || trimmed.front() == '#') {
      continue;
    }
    std::istringstream words{std::string(trimmed)};
    std::string property;
    std::string role;
    std::string extra;
    words >> property >> role;
    // A line with one word leaves the role empty and fails the role test. A third word is looked
    // for only when the first two are right, so "A.B set now" is refused as well.
    if (property.find('.') == std::string::npos || (role != "set" && role != "read") ||
        (words >> extra)) {
      error = path + ":" + std::to_string(number) + ": expected \"CLASS.PROPERTY set\" or " +
              "\"CLASS.PROPERTY read\"";
      return false;
    }
    // A property named twice takes the role of its later line.
    roles[property] = role == "set";
  }
  return true;
}

}  // namespace

// Reads the roles, renders, prints, and only then judges the roles. A bad roles file ends it with
// kExitBadInput before anything is described; missing roles still leave the full description in
// the output but give kExitProblems.
int RunDescribe(const standin::Host& host, const PluginFile& file, DescribeFormat format,
                const std::string& rolesFile) {
  PropertyRoles roles;
  std::string error;
  if (!rolesFile.empty() && !ReadPropertyRoles(rolesFile, roles, error)) {
    PrintError(error);
    return kExitBadInput;
  }
  // The null pointer, not an empty map, is what tells the lookup that no roles were asked for. The
  // map is declared before the lookup and so outlives it.
  RoleLookup lookup(rolesFile.empty() ? nullptr : &roles);
  const std::string description = Describe(
      host, file.fileName, VersionResourceText(file.image.versionResource), format, lookup);
  if (format == DescribeFormat::Json) {
    // The description is already JSON text here, and it is handed over as a field instead of being
    // printed.
    AddJsonField("description", description);
  } else {
    Print(description);
  }
  // Stays empty without a roles file, and can be read only now that Describe has asked for the
  // roles.
  if (!lookup.Missing().empty()) {
    PrintError(file.argument + ": the property roles name no role for " + Join(lookup.Missing()));
    return kExitProblems;
  }
  return kExitOk;
}

}  // namespace hosttool
