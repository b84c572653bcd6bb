// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// HelloZRK, the plugin kit's example: a class with a Name the host keeps in ClassData, a count
// of greetings served by a getter, two overloads of Greet that answer a UTF-8 string, and a
// Greeted event; and a module Hello with the default greeting as a constant.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zrk/owners.h"
#include "zrk/plugin.h"
#include "zrk/strings.h"

namespace {

using zrk::HostObject;
using zrk::HostString;

// ClassData: the host zero-fills it before the constructor would run, and reads and writes
// `name` itself through the Name row (a string field owns one reference).
struct HelloData {
  HostString name;
  int32_t greetings;
};
static_assert(offsetof(HelloData, name) == 0);
static_assert(sizeof(HelloData) == 8);

constexpr char kDefaultGreeting[] = "Hello";
constexpr char kNobody[] = "world";
// Longer greetings are not built (the result would be nil anyway on a host short of memory).
constexpr uint64_t kLongestGreeting = 1u << 20;

// The class record, defined with the tables below; the functions read ClassData through it.
extern zrk::ClassRecord<HelloData> gHelloClass;
extern zrk::EventDefinition gEvents[1];

void ZRK_HOSTCALL Destruct(HostObject instance) {
  zrk::ReleaseField(gHelloClass.Data(instance)->name);
}

int32_t ZRK_HOSTCALL Greetings(HostObject instance) {
  return gHelloClass.Data(instance)->greetings;
}

// The program's handler of Greeted, if it has one (the host's word in the row is read afresh).
void RaiseGreeted(HostObject instance) {
  if (const zrk::EventHandler handler = zrk::HandlerFor(instance, gEvents[0])) {
    handler(instance);
  }
}

// "<greeting>, <Name>!" as a new UTF-8 string (the bytes of both are taken as UTF-8), or nil.
HostString Greeting(HostObject instance, const char* greeting, uint32_t greetingLength) {
  HelloData* data = gHelloClass.Data(instance);
  ++data->greetings;
  const bool named = zrk::StringLength(data->name) > 0;
  const char* name = named ? zrk::StringText(data->name) : kNobody;
  const uint32_t nameLength = named ? zrk::StringLength(data->name) : sizeof kNobody - 1;
  const uint64_t length = uint64_t{greetingLength} + 2 + nameLength + 1;
  HostString result = nullptr;
  if (length <= kLongestGreeting) {
    const zrk::GlobalBuffer text = zrk::AllocateGlobal(static_cast<SIZE_T>(length));
    if (text) {
      char* end = text.As();
      end = static_cast<char*>(std::memcpy(end, greeting, greetingLength)) + greetingLength;
      end = static_cast<char*>(std::memcpy(end, ", ", 2)) + 2;
      end = static_cast<char*>(std::memcpy(end, name, nameLength)) + nameLength;
      *end = '!';
      result = zrk::MakeString(text.As(), static_cast<uint32_t>(length), zrk::EncodingUTF8);
    }
  }
  // The handler runs last: it may set Name, which releases the string read above.
  RaiseGreeted(instance);
  return result;
}

HostString ZRK_HOSTCALL Greet(HostObject instance) {
  return Greeting(instance, kDefaultGreeting, sizeof kDefaultGreeting - 1);
}

// A nil or empty greeting is the default one.
HostString ZRK_HOSTCALL GreetWith(HostObject instance, HostString greeting) {
  if (zrk::StringLength(greeting) == 0) {
    return Greet(instance);
  }
  return Greeting(instance, zrk::StringText(greeting), zrk::StringLength(greeting));
}

// --- The tables the host reads ------------------------------------------------------------

constexpr auto kProperties = zrk::Rows(zrk::Field("Name", "String", offsetof(HelloData, name)),
                                       zrk::ReadOnly("Greetings", "Integer", Greetings));

constexpr auto kMethods = zrk::Rows(zrk::Method(Greet, "Greet() as string"),
                                    zrk::Method(GreetWith, "Greet(greeting as string) as string"));

// Writable: the host writes its own word into each event row at registration.
constinit zrk::EventDefinition gEvents[1] = {zrk::Event("Greeted()")};

// Writable too: the host writes the data offset, and registration rounds the data size.
constinit zrk::ClassRecord<HelloData> gHelloClass{{.name = "HelloZRK",
                                                   .dataSize = sizeof(HelloData),
                                                   .destructor = Destruct,
                                                   .properties = kProperties,
                                                   .methods = kMethods,
                                                   .events = gEvents}};

constexpr zrk::ConstantDefinition kModuleConstants[] = {
    zrk::Constant("DefaultGreeting = \"Hello\"")};

constexpr zrk::ModuleDefinition kHelloModule = {.name = "Hello", .constants = kModuleConstants};

constexpr zrk::Registration kRegistrations[] = {zrk::Class(gHelloClass), zrk::Module(kHelloModule)};

}  // namespace

zrk::Registrations zrk::PluginRegistrations() { return kRegistrations; }
