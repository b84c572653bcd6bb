// The host stand-in itself: what it writes into the records, how it serves properties, methods,
// events and constants, its host functions as a plugin calls them, and the faults it must catch.
// Other tests trust it, so a check that stays silent here would hide faults everywhere.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "standin/gtest.h"

namespace {

using standin::Arg;

// Each fixture class names its own variable and fallback. The result is a copy, so it does not
// depend on the environment later on.
std::string EnvPath(const char* variable, const char* fallback) {
  const char* path = std::getenv(variable);
  return path != nullptr ? path : fallback;
}

// Loads the same plugin as the framework tests, but here it serves as a known counterpart whose
// behaviour shows whether the host itself does its work.
class HostTest : public standin::PluginTest {
 protected:
  HostTest() : PluginTest(EnvPath("ZRK_FIXTURE_PLUGIN", "framework_fixture.dll")) {}

  // Expects exactly one violation containing `part`, then forgets it.
  void ExpectOneViolation(const std::string& part) {
    // The count is asserted first because the next line reads the first entry. Clearing at the end
    // lets a test provoke several faults in turn and still expect exactly one each time.
    const std::vector<std::string> violations = host.Violations();
    ASSERT_EQ(violations.size(), 1u) << (violations.empty() ? "none" : violations[0]);
    EXPECT_NE(violations[0].find(part), std::string::npos) << violations[0];
    host.ClearViolations();
  }
};

// The host functions as a plugin reaches them.
template <typename Function>
Function HostFunction(const char* name) {
  // Resolve is the host's lookup, so faults set on the host apply here as well and an absent name
  // gives null. The cast checks nothing: the caller has to pick the alias that matches the
  // function.
  return reinterpret_cast<Function>(standin::Resolve(name));
}
using BuildString = void*(__cdecl*)(const void*, int32_t);
using SetEncoding = void(__cdecl*)(void*, uint32_t);
using ConvertString = void*(__cdecl*)(void*, uint32_t);
using Release = void(__cdecl*)(void*);
using NewBlock = void*(__cdecl*)(int32_t);
using BlockPointer = void*(__cdecl*)(void*);
using BlockSize = int32_t(__cdecl*)(void*);

// --- Records
// ---------------------------------------------------------------------------------------

TEST_F(HostTest, DataOffsetsAreNonZeroDifferPerClassAndAreWrittenIntoTheRecord) {
  // A set drops repeated offsets, so comparing its size with the number of classes at the end
  // shows whether two classes share one.
  std::set<uint32_t> offsets;
  for (const standin::ClassInfo& info : host.Classes()) {
    SCOPED_TRACE(info.name);
    EXPECT_NE(info.dataOffset, 0u);
    offsets.insert(info.dataOffset);
    uint32_t written;
    // The offset is a 32-bit word 16 bytes into the record. Copying it out avoids reading it
    // through a cast pointer.
    std::memcpy(&written, static_cast<const char*>(info.record) + 16, 4);
    EXPECT_EQ(written, info.dataOffset);
    standin::Object instance = host.New(info.name);
    // The instance's data must start exactly at the offset the plugin can read from its record.
    EXPECT_EQ(instance.Data(), static_cast<uint8_t*>(instance.Get()) + info.dataOffset);
  }
  EXPECT_EQ(offsets.size(), host.Classes().size());
}

TEST_F(HostTest, EventRowsCarryTheHostsOwnTokens) {
  const standin::ClassInfo* info = host.FindClass("FeatureZRK");
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->events.size(), 2u);
  for (const standin::EventInfo& event : info->events) {
    uint32_t written;
    // The token is the second 32-bit word of the event row. The plugin has no other token to use
    // when it asks for a handler, so this word and the host's own note must agree.
    std::memcpy(&written, static_cast<const char*>(event.row) + 4, 4);
    EXPECT_EQ(written, event.token);
    EXPECT_NE(event.token, 0u);
  }
  EXPECT_NE(info->events[0].token, info->events[1].token);
  // Lookup by name must give the token of the same row, with Poke in the first and Other in the
  // second.
  EXPECT_EQ(host.EventToken("FeatureZRK", "Poke"), info->events[0].token);
  EXPECT_EQ(host.EventToken("FeatureZRK", "Other"), info->events[1].token);
}

TEST_F(HostTest, NewInstancesStartZeroAndRunTheirConstructor) {
  standin::Object raw = host.New("Raw68ZRK");
  ASSERT_TRUE(raw);
  for (uint32_t i = 0; i < raw.DataSize(); ++i) {
    ASSERT_EQ(raw.Data()[i], 0) << i;
  }
  standin::Object feature = host.New("FeatureZRK");
  // The host clears the data before the constructor runs, so the 7 can only come from the
  // constructor. In the opposite order it would have been wiped.
  EXPECT_EQ(feature.Read<int32_t>(0), 7);
  EXPECT_EQ(feature.RefCount(), 1);
  // An unknown class gives a nil object, not a failure of the test.
  EXPECT_FALSE(host.New("NoSuchZRK"));
}

// --- Properties
// -----------------------------------------------------------------------------------

TEST_F(HostTest, StandardAccessorsReadAndWriteTheFieldsByType) {
  // The raw reads and writes below rely on the layout of FeatureZRK's data: Count is the 32-bit
  // word at 0, Label the handle at 4 and Enabled the byte at 8.
  standin::Object feature = host.New("FeatureZRK");
  ASSERT_TRUE(host.SetProperty(feature, "Count", Arg::Int(-12)));
  EXPECT_EQ(feature.Read<int32_t>(0), -12);
  EXPECT_EQ(host.GetProperty(feature, "count").integer, -12) << "names ignore case";

  ASSERT_TRUE(host.SetProperty(feature, "Enabled", Arg::Bool(true)));
  EXPECT_EQ(feature.Read<uint8_t>(8), 1);
  EXPECT_TRUE(host.GetProperty(feature, "Enabled").boolean);
  // In memory this is 00 01 00 00, so the field's byte is zero while the word as a whole is not.
  feature.Write<uint32_t>(8, 0x00000100);  // only the field's one byte counts
  EXPECT_FALSE(host.GetProperty(feature, "Enabled").boolean);
  ASSERT_TRUE(host.SetProperty(feature, "Enabled", Arg::BoolWord(0x102)));
  EXPECT_EQ(feature.Read<uint32_t>(8), 0x00000102u) << "one byte written, the rest kept";
  feature.Write<uint32_t>(8, 0);

  // A text is not converted into a number, and an unknown name is refused in the same way. Both
  // come back as false.
  EXPECT_FALSE(host.SetProperty(feature, "Count", Arg::Text("12")));
  EXPECT_FALSE(host.SetProperty(feature, "Missing", Arg::Int(1)));
}

TEST_F(HostTest, StringAndObjectFieldsOwnOneReference) {
  standin::Object feature = host.New("FeatureZRK");
  standin::String mine = host.MakeString("mine", standin::EncodingASCII);
  // The count goes from 1 to 2: one reference for `mine` and one for the field.
  ASSERT_TRUE(host.SetProperty(feature, "Label", Arg::Str(mine)));
  EXPECT_EQ(mine.RefCount(), 2);
  EXPECT_EQ(feature.Read<void*>(4), mine.Get());
  {
    standin::Value read = host.GetProperty(feature, "Label");
    EXPECT_EQ(read.string.Get(), mine.Get());
    EXPECT_EQ(mine.RefCount(), 3) << "a read hands the caller a reference of its own";
  }
  // The setter takes a reference to the new string and drops the one to the old, which leaves
  // `mine` with the test's own. Two strings are then live, `mine` and the one held by the field.
  ASSERT_TRUE(host.SetProperty(feature, "Label", Arg::Text("other")));
  EXPECT_EQ(mine.RefCount(), 1) << "the old value was dropped";
  EXPECT_EQ(host.GetProperty(feature, "Label").string.Bytes(), "other");
  EXPECT_EQ(host.LiveStrings(), 2);

  standin::Object partner = host.New("Raw8ZRK");
  ASSERT_TRUE(host.SetProperty(feature, "Partner", Arg::Obj(partner)));
  EXPECT_EQ(partner.RefCount(), 2);
  // Partner accepts a Raw8ZRK. An object of another class is refused, and the field keeps what it
  // had.
  standin::Object wrongClass = host.New("Raw16ZRK");
  EXPECT_FALSE(host.SetProperty(feature, "Partner", Arg::Obj(wrongClass)));
  feature.Reset();  // the destructor releases both fields
  EXPECT_EQ(partner.RefCount(), 1);
  EXPECT_EQ(host.LiveStrings(), 1);
}

TEST_F(HostTest, GetterFunctionsAreCalledAndRowsWithoutSetterAreReadOnly) {
  standin::Object feature = host.New("FeatureZRK");
  // Twice the 7 that the constructor put into Count. No field holds this value, so it has to come
  // from the getter.
  EXPECT_EQ(host.GetProperty(feature, "Doubled").integer, 14);
  {
    // The block makes `name` give up its reference before the live strings are counted. A getter
    // that kept one as well would leave a string behind.
    standin::Value name = host.GetProperty(feature, "Name");
    EXPECT_EQ(name.string.Bytes(), "feature");
    EXPECT_EQ(name.string.Encoding(), standin::EncodingASCII);
    EXPECT_EQ(name.string.RefCount(), 1) << "the getter's reference passed to the caller";
  }
  EXPECT_EQ(host.LiveStrings(), 0);
  EXPECT_FALSE(host.SetProperty(feature, "Doubled", Arg::Int(3)));
  // The reason is checked too, since a false result would look the same for a misspelt name or a
  // wrong type.
  EXPECT_NE(host.LastError().find("read-only"), std::string::npos) << host.LastError();
}

// --- Methods, constants, events
// ---------------------------------------------------------------------

TEST_F(HostTest, CallsTheOverloadWhoseParametersFit) {
  standin::Object feature = host.New("FeatureZRK");
  standin::Object raw8 = host.New("Raw8ZRK");
  standin::Object raw16 = host.New("Raw16ZRK");
  struct Case {
    const char* what;
    std::vector<Arg> args;
    bool fits;
    int32_t result;
  };
  // The rows that fit give a different result for each overload, which shows the one that ran. A
  // nil still has a kind, so a nil string and a nil object choose different overloads. A boolean
  // does not pass for an integer.
  const Case cases[] = {
      {"integer", {Arg::Int(5)}, true, 1},
      {"string", {Arg::Text("x")}, true, 2},
      {"nil string", {Arg::NilString()}, true, 2},
      {"two integers", {Arg::Int(9), Arg::Int(4)}, true, 5},
      {"object of the class", {Arg::Obj(raw8)}, true, 4},
      {"nil object", {Arg::NilObject()}, true, 4},
      {"object of another class", {Arg::Obj(raw16)}, false, 0},
      {"boolean", {Arg::Bool(true)}, false, 0},
      {"none", {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The result is compared just for rows that fit, because a refused call has none.
    standin::Value v = host.Call(feature, "Pick", c.args);
    EXPECT_EQ(v.ok, c.fits) << v.error;
    if (c.fits) {
      EXPECT_EQ(v.integer, c.result);
    }
  }
  EXPECT_FALSE(host.Call(feature, "Missing").ok);
}

// A row the program chose is called as it is, and only on what it belongs to and with the kinds
// it declares.
TEST_F(HostTest, InvokesTheChosenRowAndRefusesARowOfSomethingElse) {
  standin::Object feature = host.New("FeatureZRK");
  standin::Object raw8 = host.New("Raw8ZRK");
  const standin::ClassInfo* info = host.FindClass("FeatureZRK");
  ASSERT_NE(info, nullptr);
  // The overloads share the name Pick, so the row is found by its full declaration text. When
  // nothing matches, the test is marked as failed, and the first row is returned so that the
  // reference still refers to something.
  const auto row = [&](const char* declaration) -> const standin::MethodInfo& {
    for (const standin::MethodInfo& method : info->methods) {
      if (method.declarationText == declaration) {
        return method;
      }
    }
    ADD_FAILURE() << declaration;
    return info->methods.front();
  };
  const standin::MethodInfo& pickString = row("Pick(a as string) as integer");
  const standin::MethodInfo& pickTwo = row("Pick(a as integer, b as integer) as integer");
  EXPECT_EQ(host.Invoke(feature, pickString, {Arg::Text("x")}).integer, 2);
  EXPECT_EQ(host.Invoke(feature, pickTwo, {Arg::Int(9), Arg::Int(4)}).integer, 5);
  // A global method belongs to no class and is invoked without an instance.
  EXPECT_EQ(host.Invoke(host.GlobalMethods().front()).integer, 42);

  struct Refusal {
    const char* what;
    standin::Value value;
  };
  // The four calls are made while the array is being built. The loop afterwards looks at the
  // outcomes.
  Refusal refusals[] = {
      {"arguments of other kinds", host.Invoke(feature, pickString, {Arg::Int(5)})},
      {"a row of another class", host.Invoke(raw8, pickString, {Arg::Text("x")})},
      {"a class's row without an instance", host.Invoke(pickString, {Arg::Text("x")})},
      {"a global row on an instance", host.Invoke(feature, host.GlobalMethods().front())},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.what);
    EXPECT_FALSE(refusal.value.ok);
    EXPECT_FALSE(refusal.value.error.empty());
  }
  // A refusal is a mistake of the calling program and is told through the returned value. It must
  // not be entered as a fault of the plugin.
  EXPECT_TRUE(host.Violations().empty());
}

TEST_F(HostTest, PassesAndReturnsWordsOfEveryWidth) {
  standin::Object feature = host.New("FeatureZRK");
  struct Case {
    uint64_t value;
    int32_t add;
    uint64_t result;
  };
  // The first value has different halves, so a swapped pair of 32-bit words shows. The second
  // carries from the lower half into the upper. The third needs -1 extended to 64 bits with its
  // sign, which turns zero into all ones.
  const Case cases[] = {
      {0x1234567890ABCDEFull, 1, 0x1234567890ABCDF0ull},
      {0xFFFFFFFFull, 1, 0x100000000ull},
      {0, -1, 0xFFFFFFFFFFFFFFFFull},
  };
  for (const Case& c : cases) {
    standin::Value v = host.Call(feature, "Echo", {Arg::U64(c.value), Arg::Int(c.add)});
    EXPECT_EQ(v.uint64, c.result);
  }
  EXPECT_EQ(host.Call(feature, "FlagWord", {Arg::Bool(true)}).integer, 1);
  // The argument travels as a full 32-bit word: 0x1FF arrives whole, neither cut to one byte nor
  // turned into 1.
  EXPECT_EQ(host.Call(feature, "FlagWord", {Arg::BoolWord(0x1FF)}).integer, 0x1FF);
  EXPECT_TRUE(host.Call(feature, "IsPositive", {Arg::Int(5)}).boolean);
  EXPECT_FALSE(host.Call(feature, "IsPositive", {Arg::Int(-5)}).boolean);
  EXPECT_EQ(host.CallGlobal("FixtureAnswer").integer, 42);
}

TEST_F(HostTest, PluginNewInstanceGivesOneReferenceOrNil) {
  standin::Object feature = host.New("FeatureZRK");
  {
    standin::Value partner = host.Call(feature, "NewPartner");
    EXPECT_EQ(partner.object.ClassName(), "Raw8ZRK");
    // The single reference is the caller's. A second one would keep the object alive after
    // `partner` is gone.
    EXPECT_EQ(partner.object.RefCount(), 1);
  }
  // Counted from this point: one instance has already been made, yet it is the second of the next
  // three calls that fails, and the third works again.
  host.FailCall("PluginNewInstance", 2);
  const bool expectedNil[] = {false, true, false};
  for (bool nil : expectedNil) {
    EXPECT_EQ(host.Call(feature, "NewPartner").object.IsNil(), nil);
  }
  // Unlike FailCall, this fails the call named and those after it.
  host.FailFrom("PluginNewInstance", 1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(host.Call(feature, "NewPartner").object.IsNil());
  }
  // One call before the faults, three around the single failure and two that failed make 6.
  EXPECT_EQ(host.Calls("PluginNewInstance"), 6) << "failing calls count too";
}

TEST_F(HostTest, ConstantsAreParsedFromTheirDeclarations) {
  EXPECT_EQ(host.Constant("FeatureZRK", "kAnswer")->integer, 42);
  EXPECT_EQ(host.Constant("FeatureZRK", "kNegative")->integer, -5);
  // Above the largest signed 32-bit number, so it must be held in a wider type to stay 3221225477
  // and not turn negative.
  EXPECT_EQ(host.Constant("FeatureZRK", "kCode")->integer, 0xC0000005ll);
  EXPECT_TRUE(host.Constant("FeatureZRK", "kGreeting")->isString);
  EXPECT_EQ(host.Constant("FeatureZRK", "kGreeting")->text, "hello");
  // A module's constants are looked up by the module's name, just like those of a class.
  EXPECT_EQ(host.Constant("Fixture", "kModuleConstant")->integer, 3);
  // An unknown name gives an empty optional, which is what the arrows above rely on not happening.
  EXPECT_FALSE(host.Constant("FeatureZRK", "kMissing").has_value());
}

// A handler is a bare function pointer and cannot capture anything, so it leaves what it saw in a
// global.
void* g_handlerInstance = nullptr;
int32_t __cdecl PokeHandler(void* instance) {
  g_handlerInstance = instance;
  return 99;
}

TEST_F(HostTest, GetEventInstanceAnswersTheTestsHandlerForTheToken) {
  standin::Object feature = host.New("FeatureZRK");
  // The -1 is the fixture's own answer when the host gives it no handler to call.
  EXPECT_EQ(host.Call(feature, "RaisePoke").integer, -1) << "no handler yet";
  host.SetEventHandler("FeatureZRK", "Poke", PokeHandler);
  EXPECT_EQ(host.Call(feature, "RaisePoke").integer, 99);
  EXPECT_EQ(g_handlerInstance, feature.Get());
  // Other has a valid token but no handler. The answer is zero, and asking is not a fault.
  const int32_t otherToken = static_cast<int32_t>(host.EventToken("FeatureZRK", "Other"));
  EXPECT_EQ(host.Call(feature, "AskWithToken", {Arg::Int(otherToken)}).integer, 0);
  EXPECT_TRUE(host.Violations().empty());

  // Zero is not the token of any row, so asking with it is a violation even though the plugin gets
  // the same zero as for an event without a handler.
  EXPECT_EQ(host.Call(feature, "AskWithToken", {Arg::Int(0)}).integer, 0);
  ExpectOneViolation("never wrote");
}

// The two kinds of host: while the program's event code runs inside a plugin call, another
// thread's host call waits in a host that locks and goes through in the other kind; a wait that
// lets go of the host's lock lets it through in both.
struct HostLockCase {
  // Becomes part of the test's name, where Google Test allows letters and digits.
  const char* name;
  standin::HostLock kind;
  // Whether the other thread's call is still stuck when the handler first looks.
  bool otherThreadWaits;
};

// Any host call that needs the lock would do. The count is thrown away, and what matters is
// whether the thread gets to its end.
DWORD WINAPI CallTheHost(void*) {
  standin::Host().LiveStrings();
  return 0;
}

bool g_otherThreadWaited = false;
bool g_otherThreadEnded = false;
// Runs as event code inside RaisePoke, so in a host that locks, this thread holds the host's lock
// on entry. It notes what it saw in the two globals, which the test reads after the call.
int32_t __cdecl HandlerWithAnotherThread(void*) {
  HANDLE thread = CreateThread(nullptr, 0, CallTheHost, nullptr, 0, nullptr);
  // A timeout means the other thread is blocked. In a host that does not lock, the thread ends
  // well within the 200 ms and the wait returns early.
  g_otherThreadWaited = WaitForSingleObject(thread, 200) == WAIT_TIMEOUT;
  {
    // Gives up the host's lock until the end of the block. Without it the second wait could not
    // succeed in a host that locks, since the other thread needs what this one holds. The 5
    // seconds turn a deadlock into a failed expectation. If the thread has already ended, its
    // handle stays signalled and the wait returns at once.
    const standin::WaitingWithoutHostLock waiting;
    g_otherThreadEnded = WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0;
  }
  CloseHandle(thread);
  return 7;
}

class HostLockTest : public HostTest, public testing::WithParamInterface<HostLockCase> {
 protected:
  void TearDown() override {
    // Put back here so that the kind of host chosen by one case does not carry over into the tests
    // that follow.
    host.SetHostLock(standin::HostLock::ReleasedInPluginCalls);
    HostTest::TearDown();
  }
};

TEST_P(HostLockTest, EventCodeRunsUnderTheHostsLockOnlyInAHostThatLocks) {
  host.SetHostLock(GetParam().kind);
  host.SetEventHandler("FeatureZRK", "Poke", HandlerWithAnotherThread);
  standin::Object feature = host.New("FeatureZRK");
  // The 7 shows that the handler really ran, without which the two globals would say nothing about
  // this case.
  EXPECT_EQ(host.Call(feature, "RaisePoke").integer, 7);
  EXPECT_EQ(g_otherThreadWaited, GetParam().otherThreadWaits);
  EXPECT_TRUE(g_otherThreadEnded);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HostLockTest,
    testing::Values(HostLockCase{"Released", standin::HostLock::ReleasedInPluginCalls, false},
                    HostLockCase{"Held", standin::HostLock::HeldAcrossPluginCalls, true}),
    [](const testing::TestParamInfo<HostLockCase>& info) { return std::string(info.param.name); });

// --- Host functions called directly, as a plugin would
// ----------------------------------------------

TEST_F(HostTest, StringsAreLaidOutAsPluginsReadThem) {
  auto build = HostFunction<BuildString>("REALBuildString");
  auto unlock = HostFunction<Release>("REALUnlockString");
  void* s = build("abc", 3);
  ASSERT_NE(s, nullptr);
  // The string is read as 32-bit words: word 1 holds the address of the buffer and word 3 the
  // length in bytes. The text starts at the second byte of the buffer, hence the + 1 below.
  const auto* words = static_cast<const uint32_t*>(s);
  const auto* buffer = reinterpret_cast<const char*>(words[1]);
  EXPECT_EQ(words[3], 3u);
  // Seven bytes are compared, the three of the text and the four zeros. Four make an end mark even
  // for a reader of 32-bit units.
  EXPECT_EQ(std::memcmp(buffer + 1, "abc\0\0\0\0", 7), 0) << "text, then four zero bytes";
  EXPECT_EQ(host.StringEncoding(s), standin::EncodingUntagged);
  unlock(s);
  // A length without bytes and a negative length both give null instead of a string.
  EXPECT_EQ(build(nullptr, 2), nullptr);
  EXPECT_EQ(build("abc", -1), nullptr);
}

TEST_F(HostTest, ConvertStringReallyConverts) {
  auto setEncoding = HostFunction<SetEncoding>("REALSetStringEncoding");
  auto convert = HostFunction<ConvertString>("REALConvertString");
  struct Case {
    std::string bytes;
    uint32_t from;
    uint32_t to;
    bool converts;
    std::string result;
  };
  // The same characters are written in several encodings so that a mere change of tag would fail:
  // the euro sign is E2 82 AC in UTF-8 and 80 in Windows Latin 1, and 0x1F600 is four different
  // bytes in UTF-8 and UTF-32. The last two rows start from a text whose encoding is not known, so
  // there is nothing to convert from and the result is null.
  const Case cases[] = {
      {"\xE9", standin::EncodingWindowsLatin1, standin::EncodingUTF8, true, "\xC3\xA9"},
      {"\x8E", standin::EncodingMacRoman, standin::EncodingUTF8, true, "\xC3\xA9"},
      {"abc", standin::EncodingASCII, standin::EncodingUTF8, true, "abc"},
      {"\xE2\x82\xAC", standin::EncodingUTF8, standin::EncodingWindowsLatin1, true, "\x80"},
      {"\xC3\xA9", standin::EncodingUTF8, standin::EncodingUTF16, true, std::string("\xE9\0", 2)},
      {"\xF0\x9F\x98\x80", standin::EncodingUTF8, standin::EncodingUTF32, true,
       std::string("\x00\xF6\x01\x00", 4)},
      {std::string("\x00\xF6\x01\x00", 4), standin::EncodingUTF32, standin::EncodingUTF8, true,
       "\xF0\x9F\x98\x80"},
      {"abc", standin::EncodingUntagged, standin::EncodingUTF8, false, ""},
      {"abc", standin::EncodingUnknown, standin::EncodingUTF8, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    standin::String source = host.MakeString(c.bytes, c.from);
    setEncoding(source.Get(), c.from);
    // The converted string arrives with a reference for the caller. Adopt takes that one over
    // without adding another, and a null becomes a nil string.
    standin::String converted = standin::String::Adopt(convert(source.Get(), c.to));
    EXPECT_EQ(converted.IsNil(), !c.converts);
    if (c.converts) {
      EXPECT_EQ(converted.Bytes(), c.result);
      EXPECT_EQ(converted.Encoding(), c.to);
    }
  }
}

TEST_F(HostTest, MemoryBlocksAreZeroFilledAndSizesChecked) {
  auto create = HostFunction<NewBlock>("newMemoryBlock");
  auto pointer = HostFunction<BlockPointer>("memoryBlockGetPtr");
  auto size = HostFunction<BlockSize>("REALGetMemoryBlockSize");
  auto unlock = HostFunction<Release>("REALUnlockObject");
  // Zero and negative sizes are refused, and so is the largest 32-bit size, which would leave no
  // room for anything the host puts around the bytes.
  for (int32_t bad : {0, -1, 0x7FFFFFFF}) {
    EXPECT_EQ(create(bad), nullptr) << bad;
  }
  void* block = create(10);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(host.BlockBytes(block), std::string(10, '\0'));
  EXPECT_EQ(size(block), 10);
  EXPECT_NE(pointer(block), nullptr);
  // The block was made through the plugin's function and has no wrapper to release it, so this
  // must be done by hand.
  unlock(block);
  EXPECT_EQ(host.LiveMemoryBlocks(), 0);

  host.MakeAbsent("REALGetMemoryBlockSize");
  EXPECT_EQ(standin::Resolve("REALGetMemoryBlockSize"), nullptr);
}

TEST_F(HostTest, ResolverListsNamesItDoesNotOffer) {
  EXPECT_EQ(standin::Resolve("REALNoSuchFunction"), nullptr);
  EXPECT_EQ(standin::Resolve("REALNoSuchFunction"), nullptr);
  // Asked twice, listed once: the list says which names are missing, while AskedFor counts the
  // requests.
  EXPECT_EQ(host.UnofferedNamesAsked(), std::vector<std::string>{"REALNoSuchFunction"});
  EXPECT_EQ(host.AskedFor("REALNoSuchFunction"), 2);
  for (const std::string& name : standin::Host::OfferedNames()) {
    EXPECT_NE(standin::Resolve(name.c_str()), nullptr) << name;
  }
}

// --- Faults the host must catch -----------------------------------------------------------------

TEST_F(HostTest, ReleasesOfDeadOrUnknownHandlesAreViolationsNotCrashes) {
  standin::Object feature = host.New("FeatureZRK");
  {
    // The plugin's call uses up the one reference, and `borrowed` releases the string once more at
    // the end of the block. That second release is the fault, so the check has to stand after the
    // block.
    standin::String borrowed = host.MakeString("x");
    host.Call(feature, "UnlockString", {Arg::Str(borrowed)});  // drops the test's reference
  }
  ExpectOneViolation("already gone");

  auto unlockObject = HostFunction<Release>("REALUnlockObject");
  // The host never gave out this address. It must look the handle up before touching it, since
  // reading from there would crash the test.
  unlockObject(reinterpret_cast<void*>(0x1234));
  ExpectOneViolation("unknown handle");

  standin::String s = host.MakeString("y");
  // A known handle of the wrong kind is a fault of its own, and the message names what it really
  // was. The string stays live, and `s` releases it later in the proper way.
  unlockObject(s.Get());
  ExpectOneViolation("a live string");
}

TEST_F(HostTest, AHandleReturnedWithoutItsReferenceIsCaught) {
  standin::Object feature = host.New("FeatureZRK");
  ASSERT_TRUE(host.SetProperty(feature, "Label", Arg::Text("kept")));
  host.Call(feature, "LabelUnretained");  // the caller's release takes the field's reference
  feature.Reset();                        // so the destructor releases a dead string
  ExpectOneViolation("REALUnlockString of a released string");
}

TEST_F(HostTest, WritesOutsideTheDeclaredBytesAreCaught) {
  struct Case {
    int32_t offset;
    const char* violation;  // nullptr: none
  };
  // Raw20ZRK declares 20 bytes and is registered with 32. Byte 19 is the last one it may use, 25
  // and 31 lie in the padding, 32 is the first behind the data and -1 the last in front of it.
  const Case cases[] = {
      {19, nullptr},
      {25, "past the 20 declared bytes"},
      {31, "past the 20 declared bytes"},
      {32, "after ClassData"},
      {-1, "before ClassData"},
  };
  host.ExpectDataSize("Raw20ZRK", 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    {
      // The block releases the instance before the violations are read, so that the checks made at
      // release have taken place.
      standin::Object raw = host.New("Raw20ZRK");
      host.Call(raw, "Poke", {Arg::Int(c.offset), Arg::Int(1)});
    }
    if (c.violation == nullptr) {
      EXPECT_TRUE(host.Violations().empty());
    } else {
      ExpectOneViolation(c.violation);
    }
  }
}

// A leak report names what leaked: each live string with its text, each object with its class,
// each block with its size, oldest first, with the references each still holds.
TEST_F(HostTest, ALeakReportNamesWhatLeaked) {
  // Characters that would spoil the quoted report are shown as hex: the control byte as \x01 and
  // the quotes as \x22.
  standin::String text = host.MakeString("left\x01 \"behind\"", standin::EncodingASCII);
  // Long texts are cut to 40 characters, and the full size is added so that the cut is visible.
  standin::String longText = host.MakeString(std::string(100, 'a'));
  standin::Object raw = host.New("Raw8ZRK");
  // A second reference to the same object, not a second object: the report has one entry with 2
  // references.
  standin::Object again = host.RetainObject(raw.Get());
  standin::MemoryBlock block = host.NewMemoryBlock(12);
  EXPECT_EQ(
      host.LiveHandles(standin::HandleKind::String),
      (std::vector<std::string>{
          R"(string "left\x01 \x22behind\x22" (tag 0x00000600, 1 reference))",
          "string \"" + std::string(40, 'a') + "\"... (100 bytes) (tag 0x08000100, 1 reference)"}));
  EXPECT_EQ(host.LiveHandles(standin::HandleKind::Object),
            std::vector<std::string>{"object of class Raw8ZRK (2 references)"});
  EXPECT_EQ(host.LiveHandles(standin::HandleKind::MemoryBlock),
            std::vector<std::string>{"memory block of 12 bytes (1 reference)"});

  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    // The handles above are still held, so this has to fail. The reporter collects the failures in
    // `failures` and keeps them from counting against this test.
    standin::ExpectClean(host);
  }
  // One failure for each kind of handle, however many handles of that kind are live: the two
  // strings share one.
  ASSERT_EQ(failures.size(), 3);
  for (const char* expected :
       {"strings still live: string \"left", "objects still live: object of class Raw8ZRK",
        "memory blocks still live: memory block of 12 bytes"}) {
    bool found = false;
    // Looks through all the collected failures, so the test does not depend on the order in which
    // the kinds are reported.
    for (int i = 0; i < failures.size(); ++i) {
      found = found || std::string(failures.GetTestPartResult(i).message()).find(expected) !=
                           std::string::npos;
    }
    EXPECT_TRUE(found) << expected;
  }
}

TEST_F(HostTest, GuardsAreCheckedOnDemandAndReportedOnce) {
  standin::Object raw = host.New("Raw16ZRK");
  // Offset 16 is the first byte behind the 16 that Raw16ZRK has.
  host.Call(raw, "Poke", {Arg::Int(16), Arg::Int(1)});
  host.CheckGuards();
  ExpectOneViolation("after ClassData changed (on demand)");
  // Releasing the object would be another occasion to report the same changed byte. The fault must
  // not turn up twice.
  raw.Reset();
  EXPECT_TRUE(host.Violations().empty());

  standin::MemoryBlock block = host.NewMemoryBlock(4);
  // The same for a memory block: offset 4 is the first byte behind its four. This time nobody asks
  // for a check, so the release has to find the change.
  host.CallModule("Fixture", "PokeBlock", {Arg::Block(block), Arg::Int(4), Arg::Int(1)});
  block.Reset();
  ExpectOneViolation("guard bytes after its bytes changed (at release)");
}

// --- Registration errors
// --------------------------------------------------------------------------

class BrokenPluginTest : public standin::PluginTest {
 protected:
  BrokenPluginTest() : PluginTest(EnvPath("ZRK_BROKEN_PLUGIN", "framework_broken.dll")) {}
  // The errors are the point here; the base class would report them as failures.
  void SetUp() override {
    std::string error;
    // Starts from a host with nothing loaded. Load itself has to succeed: malformed records are
    // noted as errors and do not stop the plugin from loading.
    host.Unload();
    ASSERT_TRUE(host.Load(Path(), &error)) << error;
  }
};

TEST_F(BrokenPluginTest, EveryMalformedRecordIsReportedAndNothingElse) {
  // Each entry is a part of one message, long enough to match no other. The field at 16 is refused
  // because 16 bytes end at offset 15.
  const std::vector<std::string> expected = {
      "\"Ratio\": unknown type \"Double\"",
      "\"Far\": field at 16 lies outside the 16 bytes",
      "\"Bad(a integer)\"",
      "\"Trailing as integer junk\"",
      "\"Separator(a as integer,b as integer)\"",
      "\"Unclosed(a as integer\"",
      "\"Uses(x as LaterZRK)\": unknown type \"LaterZRK\"",
      "method row 7 \"\"",
      "\"kDoubled==1\"",
      "\"kWord = abc\"",
      "\"kOpen = \"x\"",
      "\"kBlanks= 1\"",
      "class OldVersionZRK: record version 8",
  };
  // A copy that the loop uses up: a message is taken out once it has matched, so it cannot serve
  // for two entries.
  std::vector<std::string> errors = host.RegistrationErrors();
  for (const std::string& part : expected) {
    bool found = false;
    for (auto it = errors.begin(); it != errors.end() && !found; ++it) {
      if (it->find(part) != std::string::npos) {
        errors.erase(it);
        found = true;
      }
    }
    EXPECT_TRUE(found) << "no error about " << part;
  }
  // What is left matched nothing expected. This catches a sound record that was wrongly complained
  // about, or a fault that was reported twice.
  for (const std::string& unexpected : errors) {
    ADD_FAILURE() << "unexpected error: " << unexpected;
  }

  const standin::ClassInfo* broken = host.FindClass("BrokenZRK");
  ASSERT_NE(broken, nullptr);
  // Malformed rows must not spoil their neighbours: this method, the ones read below and the
  // constant kFine come from the same class and are parsed in full.
  const standin::MethodInfo& good = broken->methods[0];
  ASSERT_TRUE(good.parsed);
  EXPECT_EQ(good.declaration.name, "Good");
  ASSERT_EQ(good.declaration.parameters.size(), 2u);
  EXPECT_EQ(good.declaration.parameters[1].type.kind, standin::TypeKind::String);
  EXPECT_EQ(good.declaration.result.kind, standin::TypeKind::Boolean);
  EXPECT_EQ(broken->methods[1].declaration.result.kind, standin::TypeKind::UInt64);
  EXPECT_EQ(broken->properties[0].type.kind, standin::TypeKind::Integer);
  // The constant is written in hex or decimal in its declaration, and either way its value has to
  // be 31.
  EXPECT_EQ(host.Constant("BrokenZRK", "kFine")->integer, 0x1F);
}

}  // namespace
