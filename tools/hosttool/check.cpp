// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "child_process.h"
#include "commands.h"
#include "host_report.h"
#include "output.h"
#include "plugin_file.h"
#include "zrk_common/text.h"

namespace hosttool {
namespace {

using standin::ClassInfo;
using standin::MethodInfo;
using standin::PropertyInfo;
using standin::TypeKind;

using standin::kStandardAccessor;
constexpr int32_t kInterfaceVersion = standin::kRecordVersion;
constexpr uint32_t kDataSizeStep = 16;

using zrk_common::LowerCase;

// Bytes the host reads or writes for a field of the type; 0 when the type is unknown.
uint32_t FieldWidth(TypeKind kind) {
  switch (kind) {
    case TypeKind::None:
      return 0;
    case TypeKind::Boolean:
      return 1;
    case TypeKind::UInt64:
      return 8;
    case TypeKind::Integer:
    case TypeKind::String:
    case TypeKind::MemoryBlock:
    case TypeKind::Object:
      return 4;
  }
  return 0;
}

bool HostAccessesField(const PropertyInfo& property) {
  return property.getter == kStandardAccessor || property.setter == kStandardAccessor;
}

std::string Bytes(uint32_t offset, uint32_t width) {
  return width == 1 ? "byte " + std::to_string(offset)
                    : "bytes " + std::to_string(offset) + "-" + std::to_string(offset + width - 1);
}

void CheckFieldOverlaps(const ClassInfo& info, std::vector<std::string>& problems) {
  for (size_t i = 0; i < info.properties.size(); ++i) {
    const PropertyInfo& a = info.properties[i];
    const uint32_t widthA = FieldWidth(a.type.kind);
    if (!HostAccessesField(a) || widthA == 0) {
      continue;
    }
    for (size_t j = i + 1; j < info.properties.size(); ++j) {
      const PropertyInfo& b = info.properties[j];
      const uint32_t widthB = FieldWidth(b.type.kind);
      if (!HostAccessesField(b) || widthB == 0) {
        continue;
      }
      const uint64_t endA = uint64_t{a.dataOffset} + widthA;
      const uint64_t endB = uint64_t{b.dataOffset} + widthB;
      if (a.dataOffset < endB && b.dataOffset < endA) {
        problems.push_back("class " + info.name + ": the fields of properties \"" + a.name +
                           "\" (" + Bytes(a.dataOffset, widthA) + ") and \"" + b.name + "\" (" +
                           Bytes(b.dataOffset, widthB) + ") overlap");
      }
    }
  }
}

// Name and parameter types: what the host tells overloads apart by.
std::string Signature(const MethodInfo& method) {
  std::string signature = LowerCase(method.declaration.name) + "(";
  for (const standin::Parameter& parameter : method.declaration.parameters) {
    signature += std::to_string(static_cast<int>(parameter.type.kind)) + ":" +
                 LowerCase(parameter.type.className) + ",";
  }
  return signature + ")";
}

void CheckOverloads(const std::string& owner, const std::vector<MethodInfo>& methods,
                    std::vector<std::string>& problems) {
  for (size_t i = 0; i < methods.size(); ++i) {
    if (!methods[i].parsed) {
      continue;
    }
    for (size_t j = i + 1; j < methods.size(); ++j) {
      if (methods[j].parsed && Signature(methods[i]) == Signature(methods[j])) {
        problems.push_back(owner + ": \"" + methods[i].declarationText + "\" and \"" +
                           methods[j].declarationText +
                           "\" have the same parameter list, so the host cannot tell them apart");
      }
    }
  }
}

void CheckRecords(const standin::Host& host, std::vector<std::string>& problems) {
  const std::vector<int32_t>& versions = host.AnnouncedVersions();
  if (versions.empty()) {
    problems.push_back("announces no plugin interface version (RegisterPluginVersion)");
  } else if (versions.size() > 1) {
    problems.push_back("announces its plugin interface version " + std::to_string(versions.size()) +
                       " times");
  } else if (versions.front() != kInterfaceVersion) {
    problems.push_back("announces plugin interface version " + std::to_string(versions.front()) +
                       "; the host speaks version " + std::to_string(kInterfaceVersion));
  }
  if (host.Registrations().empty()) {
    problems.push_back("registers nothing");
  }
  // What the host could not accept: unreadable records, declarations that do not parse, types
  // that name no class registered before them, fields outside ClassData, ...
  for (const std::string& error : host.RegistrationErrors()) {
    problems.push_back(error);
  }
  for (const ClassInfo& info : host.Classes()) {
    if (info.dataSize % kDataSizeStep != 0) {
      problems.push_back("class " + info.name + ": data size " + std::to_string(info.dataSize) +
                         " is not rounded up to a multiple of " + std::to_string(kDataSizeStep));
    }
    CheckFieldOverlaps(info, problems);
    CheckOverloads("class " + info.name, info.methods, problems);
  }
  for (const standin::ModuleInfo& info : host.Modules()) {
    CheckOverloads("module " + info.name, info.methods, problems);
  }
  CheckOverloads("global methods", host.GlobalMethods(), problems);
}

// One instance of each class, as a program would make it: constructor, every property read,
// destructor. Host functions a plugin asks for only then show up this way.
void ExerciseClasses(const PluginFile& file, standin::Host& host,
                     std::vector<std::string>& problems) {
  std::vector<std::pair<std::string, std::vector<std::string>>> classes;
  for (const ClassInfo& info : host.Classes()) {
    classes.emplace_back(info.name, ReadableProperties(info));
  }
  for (const auto& [className, properties] : classes) {
    SetCrashContext(file.argument, "in the constructor of " + className);
    standin::Object instance = host.New(className);
    if (!instance) {
      problems.push_back("class " + className + ": the host could not create an instance (" +
                         host.LastError() + ")");
      continue;
    }
    for (const std::string& property : properties) {
      SetCrashContext(file.argument, "reading " + className + "." + property);
      standin::Value value = host.GetProperty(instance, property);
      if (!value.ok) {
        problems.push_back("class " + className + ": property " + property + " cannot be read (" +
                           value.error + ")");
      }
    }
    SetCrashContext(file.argument, "in the destructor of " + className);
    instance.Reset();
  }
  SetCrashContext(file.argument, "in a call into the plugin");
}

// Problems of the file itself; no code of it runs.
std::vector<std::string> CheckFile(const PluginFile& file) {
  std::vector<std::string> problems;
  for (const PeExport& exported : file.image.exports) {
    if (exported.name != "REALPluginMain") {
      problems.push_back("exports " +
                         (exported.name.empty()
                              ? "ordinal " + std::to_string(exported.ordinal) + " (no name)"
                              : "\"" + exported.name + "\"") +
                         " besides REALPluginMain");
    }
  }
  for (const auto& [dlls, verb] : {std::pair{&file.image.imports, "imports "},
                                   std::pair{&file.image.delayedImports, "delay-loads "}}) {
    for (const std::string& dll : *dlls) {
      if (!IsSystemDll(dll)) {
        problems.push_back(verb + dll +
                           ", which is not a Windows system DLL and would have to ship with it");
      }
    }
  }
  return problems;
}

}  // namespace

int RunCheck(const PluginFile& file, standin::Host& host) {
  std::vector<std::string> problems = CheckFile(file);
  std::string error;
  if (!LoadPlugin(file, host, error)) {
    // Windows refuses it: the problems of the file may say why, the refusal itself ends the check.
    for (const std::string& problem : problems) {
      PrintLine(file.fileName + ": " + problem);
    }
    PrintError(file.argument + ": " + error);
    return kExitBadInput;
  }
  CheckRecords(host, problems);
  ExerciseClasses(file, host, problems);
  for (std::string& problem :
       HostProblems(host, "after one instance of each class was made, read and destroyed")) {
    problems.push_back(std::move(problem));
  }
  AddJsonField("problems", JsonStrings(problems));
  return PrintVerdict("check " + file.fileName, file.fileName, problems);
}

int PrintVerdict(const std::string& title, const std::string& fileName,
                 const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) {
    PrintLine(fileName + ": " + problem);
  }
  if (problems.empty()) {
    PrintLine(title + ": ok");
    return kExitOk;
  }
  PrintLine(title + ": " + std::to_string(problems.size()) +
            (problems.size() == 1 ? " problem" : " problems"));
  return kExitProblems;
}

std::vector<std::string> ReadableProperties(const ClassInfo& info) {
  std::vector<std::string> properties;
  for (const PropertyInfo& property : info.properties) {
    // A field the host could not place was reported with the records already.
    const uint64_t end = uint64_t{property.dataOffset} + FieldWidth(property.type.kind);
    const bool fieldFits = !HostAccessesField(property) || end <= info.dataSize;
    if (property.type.kind != TypeKind::None && fieldFits) {
      properties.push_back(property.name);
    }
  }
  return properties;
}

}  // namespace hosttool
