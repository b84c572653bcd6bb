// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// WindowsTaskbarListZRK against a fake taskbar object registered for CLSID_TaskbarList in the
// test process: which handle each method calls through, with which arguments, what reaches
// Lasterror, what happens without interfaces, and that handles written by the program are never
// called through. Every reference the plugin takes on the fake must be released once. COM is
// bound at the first construction: the plugin's own look-ups are intercepted in its import table.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_taskbar.h"
#include "import_hook.h"
#include "standin/gtest.h"
#include "standin/host.h"

namespace {

using standin::Arg;

// Host calls that create the plugin's object or check its data size take the class name from here.
constexpr std::string_view kClassName = "WindowsTaskbarListZRK";
// Lasterror's value when no interface method was called: creation failed, the interface is
// missing, or the handle was written by the program. It differs from kStale and from each answer
// the tests give the fake, so the three outcomes can't be confused.
constexpr int32_t kNoCall = -1;
// Lasterror is set to this before each call, so a method that leaves it alone shows.
constexpr int32_t kStale = 0x5A5A5A5A;

// Handles the fake takes as they come; the last is negative, so it must not be sign-cut.
constexpr int32_t kWindow = 0x00010ABC;
// Different from kWindow, so a method that swaps its two window arguments or passes one twice
// fails the comparison.
constexpr int32_t kOther = 0x00020DEF;
constexpr int32_t kNegative = -3;
constexpr uint64_t kWindowWord = 0x00010ABC;
constexpr uint64_t kOtherWord = 0x00020DEF;
// -3 as an unsigned 32-bit word. The fake records arguments as 64-bit values, so the upper half
// must be zero here; a sign-extended 0xFFFFFFFFFFFFFFFD would not match.
constexpr uint64_t kNegativeWord = 0xFFFFFFFD;

// One row pairs a call made on the plugin's object (method, args) with the single call expected to
// arrive at the fake (face, called, passed, clip). ExpectOnlyCall does the comparing.
struct MethodCase {
  std::string what;
  std::string method;
  std::vector<Arg> args;
  int face;  // the handle (1 to 4) it must call through
  std::string called;
  // Compared whole with fake::Call::args, so the number and order of values count as well. A clip
  // rectangle is not among them; it has a field of its own.
  std::vector<uint64_t> passed;
  // Rows that leave this out expect that no rectangle was passed, which is different from an empty
  // rectangle.
  std::optional<RECT> clip = std::nullopt;
};

// Builds the table afresh for each caller. The binding test picks row 8 by index and expects
// SetProgressValue there, so a row inserted before it moves that index. SetTabProperties is the
// only row for face 4, and the tests of that handle depend on it.
std::vector<MethodCase> MethodCases() {
  // In the clip rows the plugin takes left, top, width and height, while the shell takes edges: 10
  // + 100 = 110 and 20 + 50 = 70. Negative sizes are added as they are, 100 - 140 = -40, with no
  // swapping of edges. In the wrapping row 0x7FFFFFF0 + 0x20 becomes 0x80000010, and -5 +
  // INT32_MIN becomes 0x7FFFFFFB. For the Boolean words only the lowest byte counts: 0xFFFFFF01
  // ends in 01 and is true, 0x00000100 ends in 00 and is false.
  return {
      {"SetActiveAlt", "SetActiveAlt", {Arg::Int(kWindow)}, 1, "SetActiveAlt", {kWindowWord}},
      {"ActivateTab", "ActivateTab", {Arg::Int(kNegative)}, 1, "ActivateTab", {kNegativeWord}},
      {"DeleteTab", "DeleteTab", {Arg::Int(kWindow)}, 1, "DeleteTab", {kWindowWord}},
      {"AddTab", "AddTab", {Arg::Int(kWindow)}, 1, "AddTab", {kWindowWord}},
      {"MarkFullscreenWindow true",
       "MarkFullscreenWindow",
       {Arg::Int(kWindow), Arg::Bool(true)},
       2,
       "MarkFullscreenWindow",
       {kWindowWord, 1}},
      {"MarkFullscreenWindow false",
       "MarkFullscreenWindow",
       {Arg::Int(kWindow), Arg::Bool(false)},
       2,
       "MarkFullscreenWindow",
       {kWindowWord, 0}},
      {"MarkFullscreenWindow reads the low byte only (true)",
       "MarkFullscreenWindow",
       {Arg::Int(kWindow), Arg::BoolWord(0xFFFFFF01)},
       2,
       "MarkFullscreenWindow",
       {kWindowWord, 1}},
      {"MarkFullscreenWindow reads the low byte only (false)",
       "MarkFullscreenWindow",
       {Arg::Int(kWindow), Arg::BoolWord(0x00000100)},
       2,
       "MarkFullscreenWindow",
       {kWindowWord, 0}},
      {"SetProgressValue",
       "SetProgressValue",
       {Arg::Int(kWindow), Arg::U64(5), Arg::U64(10)},
       3,
       "SetProgressValue",
       {kWindowWord, 5, 10}},
      {"SetProgressValue beyond 32 bits",
       "SetProgressValue",
       {Arg::Int(kWindow), Arg::U64(0x123456789AULL), Arg::U64(0xFFFFFFFFFFFFFFFFULL)},
       3,
       "SetProgressValue",
       {kWindowWord, 0x123456789AULL, 0xFFFFFFFFFFFFFFFFULL}},
      {"SetProgressState",
       "SetProgressState",
       {Arg::Int(kWindow), Arg::Int(8)},
       3,
       "SetProgressState",
       {kWindowWord, 8}},
      {"SetProgressState passes any flags",
       "SetProgressState",
       {Arg::Int(kWindow), Arg::Int(-1)},
       3,
       "SetProgressState",
       {kWindowWord, 0xFFFFFFFF}},
      {"RegisterTab",
       "RegisterTab",
       {Arg::Int(kWindow), Arg::Int(kOther)},
       3,
       "RegisterTab",
       {kWindowWord, kOtherWord}},
      {"UnregisterTab", "UnregisterTab", {Arg::Int(kWindow)}, 3, "UnregisterTab", {kWindowWord}},
      {"SetTabOrder",
       "SetTabOrder",
       {Arg::Int(kWindow), Arg::Int(kOther)},
       3,
       "SetTabOrder",
       {kWindowWord, kOtherWord}},
      {"SetTabActive passes 0 reserved",
       "SetTabActive",
       {Arg::Int(kWindow), Arg::Int(kOther)},
       3,
       "SetTabActive",
       {kWindowWord, kOtherWord, 0}},
      {"SetTabProperties",
       "SetTabProperties",
       {Arg::Int(kWindow), Arg::Int(4)},
       4,
       "SetTabProperties",
       {kWindowWord, 4}},
      {"SetThumbnailClip without a rectangle",
       "SetThumbnailClip",
       {Arg::Int(kWindow)},
       3,
       "SetThumbnailClip",
       {kWindowWord}},
      {"SetThumbnailClip 10, 20, 100, 50",
       "SetThumbnailClip",
       {Arg::Int(kWindow), Arg::Int(10), Arg::Int(20), Arg::Int(100), Arg::Int(50)},
       3,
       "SetThumbnailClip",
       {kWindowWord},
       RECT{10, 20, 110, 70}},
      {"SetThumbnailClip with negative width and height",
       "SetThumbnailClip",
       {Arg::Int(kWindow), Arg::Int(100), Arg::Int(100), Arg::Int(-30), Arg::Int(-140)},
       3,
       "SetThumbnailClip",
       {kWindowWord},
       RECT{100, 100, 70, -40}},
      {"SetThumbnailClip sums wrap at 32 bits",
       "SetThumbnailClip",
       {Arg::Int(kWindow), Arg::Int(0x7FFFFFF0), Arg::Int(-5), Arg::Int(0x20), Arg::Int(INT32_MIN)},
       3,
       "SetThumbnailClip",
       {kWindowWord},
       RECT{0x7FFFFFF0, -5, static_cast<LONG>(0x80000010u), static_cast<LONG>(0x7FFFFFFBu)}},
      {"SetThumbnailTooltip",
       "SetThumbnailTooltip",
       {Arg::Int(kWindow), Arg::Text("tip")},
       3,
       "SetThumbnailTooltip",
       {kWindowWord}},
      {"SetOverlayIcon",
       "SetOverlayIcon",
       {Arg::Int(kWindow), Arg::Int(0x0003004D), Arg::Text("busy")},
       3,
       "SetOverlayIcon",
       {kWindowWord, 0x0003004D}},
  };
}

// Registers the fake before each test body and, after it, checks that each reference was given
// back. Tests construct plugin objects through the host, then compare what the host reads from
// them with what the fake recorded.
class FakeShellTest : public standin::PluginTest {
 protected:
  FakeShellTest() : PluginTest("libZRKWindowsTaskbarList") {}

  void SetUp() override {
    PluginTest::SetUp();
    host.ExpectDataSize(kClassName, 20);
    // COM has to be initialised on this thread before Register can be called. S_FALSE, meaning it
    // already was, passes too and needs its CoUninitialize just the same.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_TRUE(shell.Register());
  }

  // Runs after the test body's locals are gone, so a plugin object that was never Reset has been
  // destroyed by the time the references are counted. The class object is revoked while COM is
  // still initialised, and CoUninitialize comes last.
  void TearDown() override {
    shell.Revoke();
    EXPECT_EQ(shell.ReferencesLeft(), "") << "references left on the taskbar objects";
    PluginTest::TearDown();
    CoUninitialize();
  }

  int32_t Lasterror(const standin::Object& o) { return host.GetProperty(o, "Lasterror").integer; }

  // Properties are read as signed integers; the cast to unsigned lets a pointer at or above
  // 0x80000000 compare equal to FaceValue.
  uint32_t Handle(const standin::Object& o, int number) {
    return static_cast<uint32_t>(host.GetProperty(o, "Handle" + std::to_string(number)).integer);
  }

  // Lasterror after the call, with a stale value put there first.
  int32_t CallWithStaleLasterror(const standin::Object& o, const MethodCase& c) {
    // If the method forgot to write Lasterror, the caller would read kStale back, which matches
    // none of the expected results.
    EXPECT_TRUE(host.SetProperty(o, "Lasterror", Arg::Int(kStale)));
    // The ok flag only tells that the host could make the call. The result of the taskbar method
    // itself is read from Lasterror below.
    const standin::Value called = host.Call(o, c.method, c.args);
    EXPECT_TRUE(called.ok) << host.LastError();
    return Lasterror(o);
  }

  // Expects ClearCalls before the plugin call, since earlier calls would spoil the count. It does
  // not look at the text fields, so tests that care about text check those themselves. A failed
  // ASSERT leaves this helper only, not the test that called it.
  void ExpectOnlyCall(int object, const MethodCase& c) {
    ASSERT_EQ(shell.Calls().size(), 1u);
    const fake::Call& call = shell.Calls()[0];
    EXPECT_EQ(call.object, object);
    EXPECT_EQ(call.face, c.face);
    EXPECT_EQ(call.method, c.called);
    EXPECT_EQ(call.args, c.passed);
    // Both sides must agree on whether there is a rectangle before either optional is read.
    ASSERT_EQ(call.clip.has_value(), c.clip.has_value());
    if (c.clip) {
      // RECT has no equality operator, so the edges are compared one at a time.
      EXPECT_EQ(call.clip->left, c.clip->left);
      EXPECT_EQ(call.clip->top, c.clip->top);
      EXPECT_EQ(call.clip->right, c.clip->right);
      EXPECT_EQ(call.clip->bottom, c.clip->bottom);
    }
  }

  // The order matters: it is compared with Releases(), so the plugin must release handle 1 first
  // and handle 4 last, once each.
  std::vector<std::pair<int, int>> AllFacesOf(int object) {
    return {{object, 1}, {object, 2}, {object, 3}, {object, 4}};
  }

  // The test framework makes a new fixture for each test, so the fake's object numbers start again
  // at 0. The tests count on that when they name object 0 or 1.
  fake::TaskbarClass shell;
};

TEST_F(FakeShellTest, ConstructorKeepsHrInitAndOneReferencePerInterface) {
  const HRESULT hrInitResults[] = {S_OK, S_FALSE, E_FAIL, E_OUTOFMEMORY};
  // The loop counter doubles as the fake's object number, because each pass constructs exactly one
  // object. Failing HrInit results are among the four, and the same handles and references are
  // expected after them.
  for (int object = 0; object < 4; ++object) {
    const HRESULT hrInit = hrInitResults[object];
    SCOPED_TRACE(testing::Message() << "HrInit gives " << std::hex << hrInit);
    // Must be set before New, because the constructor is what calls HrInit.
    shell.settings.hrInit = hrInit;
    shell.ClearCalls();
    standin::Object taskbar = host.New(kClassName);
    ASSERT_TRUE(taskbar);

    EXPECT_EQ(Lasterror(taskbar), hrInit);
    for (int face = 1; face <= 4; ++face) {
      EXPECT_EQ(Handle(taskbar, face), shell.FaceValue(object, face)) << "Handle" << face;
      EXPECT_EQ(shell.References(object, face), 1) << "face " << face;
    }
    // HrInit, then the three interfaces asked for in order, all on the object as created.
    ASSERT_EQ(shell.Calls().size(), 4u);
    EXPECT_EQ(shell.Calls()[0].method, "HrInit");
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(shell.Calls()[i].face, 1);
      if (i > 0) {
        EXPECT_EQ(shell.Calls()[i].method, "QueryInterface");
        // The recorded IID number is that of the interface asked for: i = 1 expects {2}, i = 3
        // expects {4}. The braces make a vector of one element; parentheses would make one of i +
        // 1 zeros.
        EXPECT_EQ(shell.Calls()[i].args, std::vector<uint64_t>{i + 1});
      }
    }

    // Forgets the construction, so that what is recorded next comes from the destruction alone.
    shell.ClearCalls();
    taskbar.Reset();
    // Releases are recorded apart from calls, so this says that destruction calls no taskbar
    // method, while the next line checks the releases themselves.
    EXPECT_TRUE(shell.Calls().empty());
    EXPECT_EQ(shell.Releases(), AllFacesOf(object));
  }
}

TEST_F(FakeShellTest, EveryMethodMakesOneCallThroughItsHandleAndKeepsItsResult) {
  standin::Object taskbar = host.New(kClassName);
  ASSERT_TRUE(taskbar);
  const std::vector<MethodCase> cases = MethodCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const MethodCase& c = cases[i];
    SCOPED_TRACE(c.what);
    shell.ClearCalls();
    // A different answer each time, failures and successes alike.
    shell.settings.answer = i % 3 == 0   ? S_OK
                            : i % 3 == 1 ? MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x200 + i)
                                         : MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_ITF, 0x200 + i);
    // Row 1 must leave 0x80040201 and row 2 0x00040202. A plugin that kept only success or
    // failure, or the answer of the row before, would not match.
    EXPECT_EQ(CallWithStaleLasterror(taskbar, c), shell.settings.answer);
    ExpectOnlyCall(0, c);
  }
}

TEST_F(FakeShellTest, MissingInterfacesLeaveMinusOneAndNothingIsCalled) {
  // 0: the object could not be created; 1 to 4: ITaskbarList up to ITaskbarList<n>.
  for (int available = 0; available <= 4; ++available) {
    SCOPED_TRACE(testing::Message() << available << " interfaces");
    // Starts each pass from the defaults, so nothing set for the previous number of interfaces
    // carries over.
    shell.settings = fake::Settings{};
    shell.settings.failCreation = available == 0;
    shell.settings.interfaces = available;
    // Unlike S_OK, this answer can't be mistaken for the HrInit result still standing in
    // Lasterror.
    shell.settings.answer = S_FALSE;
    // Objects are numbered in creation order, so the count before construction is the number the
    // next one gets. With creation failing no such object exists, and the number is then used only
    // to build a list that is cut to nothing.
    const int object = shell.ObjectCount();
    const int asked = shell.CreationsAsked();
    shell.ClearCalls();
    // Taken before construction, so the conversion count checked further down covers the whole
    // pass.
    host.ResetCounts();

    standin::Object taskbar = host.New(kClassName);
    ASSERT_TRUE(taskbar);
    EXPECT_EQ(shell.CreationsAsked(), asked + 1);
    // A missing later interface is no failure of construction: as soon as ITaskbarList exists,
    // Lasterror keeps HrInit's S_OK. Only the failed creation gives -1.
    EXPECT_EQ(Lasterror(taskbar), available == 0 ? kNoCall : S_OK);
    for (int face = 1; face <= 4; ++face) {
      // FaceValue is read only for faces the object gave out; the other handles must be 0.
      EXPECT_EQ(Handle(taskbar, face), face <= available ? shell.FaceValue(object, face) : 0u)
          << "Handle" << face;
    }

    for (const MethodCase& c : MethodCases()) {
      SCOPED_TRACE(c.what);
      shell.ClearCalls();
      // A method depends on its own interface alone. With 2 available, the rows for faces 1 and 2
      // still reach the fake, and those for faces 3 and 4 give -1 and call nothing.
      if (c.face <= available) {
        EXPECT_EQ(CallWithStaleLasterror(taskbar, c), S_FALSE);
        ExpectOnlyCall(object, c);
      } else {
        EXPECT_EQ(CallWithStaleLasterror(taskbar, c), kNoCall);
        EXPECT_TRUE(shell.Calls().empty());
      }
    }
    // Without ITaskbarList3 the text methods convert nothing.
    if (available < 3) {
      EXPECT_EQ(host.Calls("REALConvertString"), 0);
    }

    shell.ClearCalls();
    taskbar.Reset();
    EXPECT_TRUE(shell.Calls().empty());
    std::vector<std::pair<int, int>> released = AllFacesOf(object);
    // Cuts the list to the interfaces obtained: with 2 available, faces 1 and 2 must be released
    // and nothing else; with 0, nothing at all.
    released.resize(static_cast<size_t>(available));
    EXPECT_EQ(shell.Releases(), released);
  }
}

// One text argument, with what the shell should receive for it and how often the host should be
// asked to convert it.
struct TextCase {
  std::string what;
  Arg text;
  bool failConversion;
  int conversions;  // REALConvertString calls, each to be released once
  // Whether the shell gets a null pointer instead of text. When true, wide is not compared.
  bool nullText;
  std::wstring wide;
};

TEST_F(FakeShellTest, TextReachesTheShellAsAlignedUtf16AndTheConversionIsReleased) {
  // Nil and empty text are kept apart: nil reaches the shell as a null pointer without any
  // conversion, while empty text is converted and arrives as a non-null, zero-length string. The
  // emoji needs two UTF-16 units, so counting one unit per character would cut the first text
  // short.
  const std::vector<TextCase> texts = {
      {"UTF-8 text", Arg::Text("Fortschritt: 50 % \xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"), false, 1,
       false, L"Fortschritt: 50 % \u00E4\u20AC\U0001F600"},
      {"Windows Latin 1 text", Arg::Text("Caf\xE9", standin::EncodingWindowsLatin1), false, 1,
       false, L"Caf\u00E9"},
      {"one character", Arg::Text("x"), false, 1, false, L"x"},
      {"empty text", Arg::Text(""), false, 1, false, L""},
      {"nil", Arg::NilString(), false, 0, true, L""},
      {"the conversion gives none", Arg::Text("lost"), true, 1, true, L""},
      // Either side of the longest text copied without an allocation, and one far longer.
      {"255 characters", Arg::Text(std::string(255, 'a')), false, 1, false,
       std::wstring(255, L'a')},
      {"256 characters", Arg::Text(std::string(256, 'b')), false, 1, false,
       std::wstring(256, L'b')},
      {"5,000 characters ending in a non-ASCII one", Arg::Text(std::string(4999, 'c') + "\xC3\xA4"),
       false, 1, false, std::wstring(4999, L'c') + L"\u00E4"},
  };
  standin::Object taskbar = host.New(kClassName);
  ASSERT_TRUE(taskbar);
  // A failure code, so the test also shows that the text is released and the result kept when the
  // shell refuses the call.
  shell.settings.answer = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x321);

  for (const char* method : {"SetThumbnailTooltip", "SetOverlayIcon"}) {
    for (const TextCase& t : texts) {
      SCOPED_TRACE(testing::Message() << method << ", " << t.what);
      // Wrapped in std::string so that the characters are compared, not the pointers.
      // SetOverlayIcon takes an icon between the window and the text.
      const std::vector<Arg> args = std::string(method) == "SetOverlayIcon"
                                        ? std::vector<Arg>{Arg::Int(kWindow), Arg::Int(7), t.text}
                                        : std::vector<Arg>{Arg::Int(kWindow), t.text};
      shell.ClearCalls();
      host.ResetCounts();
      // Armed just before the call and cleared right after it, so the cases that follow convert
      // normally again.
      if (t.failConversion) {
        host.FailFrom("REALConvertString", 1);
      }
      EXPECT_TRUE(host.SetProperty(taskbar, "Lasterror", Arg::Int(kStale)));
      EXPECT_TRUE(host.Call(taskbar, method, args).ok) << host.LastError();
      host.ClearFaults();

      EXPECT_EQ(Lasterror(taskbar), shell.settings.answer);
      EXPECT_EQ(host.Calls("REALConvertString"), t.conversions);
      // A failed conversion was asked for once but gave no string, so there is nothing to unlock:
      // one conversion, no unlock. In the other cases the two counts are equal.
      EXPECT_EQ(host.Calls("REALUnlockString"), t.failConversion ? 0 : t.conversions);
      // Catches a string left alive even where the numbers of conversions and unlocks agree.
      EXPECT_EQ(host.LiveStrings(), 0);
      // The shell is called even when the conversion fails; it then gets a null text instead of
      // being skipped.
      ASSERT_EQ(shell.Calls().size(), 1u);
      const fake::Call& call = shell.Calls()[0];
      EXPECT_EQ(call.method, method);
      EXPECT_EQ(call.textNull, t.nullText);
      if (!t.nullText) {
        EXPECT_TRUE(call.textAligned);
        EXPECT_EQ(call.text, t.wide);
      }
    }
  }
}

TEST_F(FakeShellTest, WithoutREALConvertStringTheShellGetsNoText) {
  // The function is taken away from the host as part of the reload, so the plugin finds it absent
  // when it starts.
  Reload([](standin::Host& h) { h.MakeAbsent("REALConvertString"); });
  host.ExpectDataSize(kClassName, 20);
  standin::Object taskbar = host.New(kClassName);
  ASSERT_TRUE(taskbar);
  for (const MethodCase& c : MethodCases()) {
    // Only the two methods with a text argument matter here; the other rows convert nothing.
    if (c.called != "SetThumbnailTooltip" && c.called != "SetOverlayIcon") {
      continue;
    }
    SCOPED_TRACE(c.what);
    shell.ClearCalls();
    host.ResetCounts();
    EXPECT_EQ(CallWithStaleLasterror(taskbar, c), S_OK);
    ExpectOnlyCall(0, c);
    // ExpectOnlyCall leaves the text out, so the null pointer is checked here.
    EXPECT_TRUE(shell.Calls()[0].textNull);
    EXPECT_EQ(host.Calls("REALUnlockString"), 0);
    EXPECT_EQ(host.LiveStrings(), 0);
  }
}

// The program can assign any integer to a handle; the plugin must not call through it, nor
// release it, and must keep releasing what it obtained.
TEST_F(FakeShellTest, AWrittenHandleIsNeverCalledThroughNorReleased) {
  standin::Object taskbar = host.New(kClassName);  // object 0
  standin::Object other = host.New(kClassName);    // object 1
  ASSERT_TRUE(taskbar && other);
  // Its faces are real, live pointers. A call through one would succeed and be recorded, so a
  // plugin that merely tested whether a handle looked usable would be caught.
  const int decoy = shell.MakeObjectForTest();  // object 2, unknown to the plugin

  // The value is worked out by a function because it depends on the face under test and on
  // pointers known only once the objects exist.
  struct Written {
    std::string what;
    uint32_t (*value)(const fake::TaskbarClass& shell, int face, int decoy);
  };
  // In the last entry face % 4 + 1 picks the next face and wraps round: 1 gives 2, and 4 gives 1.
  // It is therefore never the handle's own value, though it is one this instance does hold
  // elsewhere.
  const std::vector<Written> values = {
      {"an arbitrary address", [](const fake::TaskbarClass&, int, int) { return 0x1234u; }},
      {"zero", [](const fake::TaskbarClass&, int, int) { return 0u; }},
      {"an object the plugin never made",
       [](const fake::TaskbarClass& s, int face, int d) { return s.FaceValue(d, face); }},
      {"the same handle of another instance",
       [](const fake::TaskbarClass& s, int face, int) { return s.FaceValue(1, face); }},
      {"another handle of the same instance",
       [](const fake::TaskbarClass& s, int face, int) { return s.FaceValue(0, face % 4 + 1); }},
  };

  const std::vector<MethodCase> cases = MethodCases();
  for (int face = 1; face <= 4; ++face) {
    const std::string property = "Handle" + std::to_string(face);
    // Read before anything is written, as it is the value put back after all the foreign ones.
    const uint32_t original = Handle(taskbar, face);
    for (const Written& written : values) {
      SCOPED_TRACE(property + " = " + written.what);
      const uint32_t value = written.value(shell, face, decoy);
      ASSERT_TRUE(host.SetProperty(taskbar, property, Arg::Int(static_cast<int32_t>(value))));
      EXPECT_EQ(Handle(taskbar, face), value) << "the host sees what was written";
      for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.what);
        shell.ClearCalls();
        // Only rows that use the overwritten handle are refused. The others must still reach
        // object 0, so one foreign value does not disable the whole instance.
        if (c.face == face) {
          EXPECT_EQ(CallWithStaleLasterror(taskbar, c), kNoCall);
          EXPECT_TRUE(shell.Calls().empty());
        } else {
          EXPECT_EQ(CallWithStaleLasterror(taskbar, c), S_OK);
          ExpectOnlyCall(0, c);
        }
      }
    }
    // Given its own value back, the handle works again.
    ASSERT_TRUE(host.SetProperty(taskbar, property, Arg::Int(static_cast<int32_t>(original))));
    for (const MethodCase& c : cases) {
      if (c.face == face) {
        SCOPED_TRACE(property + " restored, " + c.what);
        shell.ClearCalls();
        EXPECT_EQ(CallWithStaleLasterror(taskbar, c), S_OK);
        ExpectOnlyCall(0, c);
      }
    }
  }

  // Destroyed while its handles hold other objects' pointers: it releases its own four.
  for (int face = 1; face <= 4; ++face) {
    // Handles 2 and 4 get the other instance's pointers, handles 1 and 3 the decoy's face 1. If
    // the destructor released what the handles show, the counts of those two objects would drop
    // below 1.
    const uint32_t foreign = face % 2 == 0 ? shell.FaceValue(1, face) : shell.FaceValue(decoy, 1);
    ASSERT_TRUE(host.SetProperty(taskbar, "Handle" + std::to_string(face),
                                 Arg::Int(static_cast<int32_t>(foreign))));
  }
  shell.ClearCalls();
  taskbar.Reset();
  EXPECT_TRUE(shell.Calls().empty());
  EXPECT_EQ(shell.Releases(), AllFacesOf(0));
  for (int face = 1; face <= 4; ++face) {
    EXPECT_EQ(shell.References(1, face), 1) << "the other instance's face " << face;
  }
  EXPECT_EQ(shell.References(decoy, 1), 1);

  // The other instance still works through its own handles.
  for (const MethodCase& c : cases) {
    SCOPED_TRACE("the other instance, " + c.what);
    shell.ClearCalls();
    EXPECT_EQ(CallWithStaleLasterror(other, c), S_OK);
    ExpectOnlyCall(1, c);
  }

  shell.ClearCalls();
  other.Reset();
  EXPECT_EQ(shell.Releases(), AllFacesOf(1));
  // The test owns this reference itself; kept, it would be reported as left over in TearDown. It
  // is dropped after the last comparison of releases, so it can't get into that list.
  shell.ReleaseForTest(decoy);
}

// What the plugin's LoadLibraryA, GetProcAddress and FreeLibrary see, and the faults they give.
struct Ole32Interception {
  bool libraryMissing = false;
  // Null means that no function is held back.
  const char* functionMissing = nullptr;
  int loads = 0;             // requests for ole32, granted or not
  int fromSystemFolder = 0;  // of those, by the full path in the system folder
  // Counts requests passed on to the real loader. A refused request raises loads but not this, so
  // freed can be compared with it.
  int granted = 0;
  int freed = 0;
  // Names asked for in ole32, in order, including one that was then refused.
  std::vector<std::string> lookedUp;
};
// Global because the intercepting functions must have the exact signatures of the ones they
// replace and so can't be handed any state. Assigning a new value resets the counts and the faults
// together.
Ole32Interception gOle32;
// Both GetProcAddress and FreeLibrary interceptions compare against this, so the test fills it in
// before it installs them.
HMODULE gRealOle32 = nullptr;

// By its name alone or by a path.
bool IsOle32(const char* name) {
  // Cuts at the last backslash, so a full path ending in "\ole32.dll" is compared as "ole32.dll".
  // The bare "ole32" counts as well, since the loader adds the extension itself.
  const char* slash = std::strrchr(name, '\\');
  const char* file = slash != nullptr ? slash + 1 : name;
  return _stricmp(file, "ole32") == 0 || _stricmp(file, "ole32.dll") == 0;
}

bool IsInTheSystemFolder(const char* path) {
  char system[MAX_PATH];
  // On success this is the length without the terminator; if the buffer is too small it is the
  // size needed, and on failure 0. The range check accepts only the first of these before the
  // buffer is read.
  const UINT length = GetSystemDirectoryA(system, MAX_PATH);
  return length > 0 && length < MAX_PATH &&
         _stricmp(path, (std::string(system, length) + "\\ole32.dll").c_str()) == 0;
}

HMODULE WINAPI InterceptLoadLibraryA(LPCSTR name) {
  // A null name is passed on before IsOle32 could search it. The calls to LoadLibraryA in here use
  // the test program's own import, not the plugin's replaced one, so they don't come back to this
  // function.
  if (name == nullptr || !IsOle32(name)) {
    return LoadLibraryA(name);
  }
  ++gOle32.loads;
  if (IsInTheSystemFolder(name)) {
    ++gOle32.fromSystemFolder;
  }
  if (gOle32.libraryMissing) {
    // The plugin sees what the real loader would give for a missing library: a null handle and the
    // matching error code.
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++gOle32.granted;
  return LoadLibraryA(name);
}

FARPROC WINAPI InterceptGetProcAddress(HMODULE module, LPCSTR name) {
  // GetProcAddress also accepts an ordinal, a number up to 0xFFFF in place of the pointer. Such a
  // value must not be read as a string.
  const bool byName = reinterpret_cast<uintptr_t>(name) > 0xFFFF;
  if (module == gRealOle32 && byName) {
    // Recorded before the fault is applied, so a refused name is listed too.
    gOle32.lookedUp.emplace_back(name);
    if (gOle32.functionMissing != nullptr && std::strcmp(name, gOle32.functionMissing) == 0) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
  }
  return GetProcAddress(module, name);
}

BOOL WINAPI InterceptFreeLibrary(HMODULE module) {
  // Loading a library that is already in the process gives the same module handle again, so
  // comparing with the test's own handle recognises the plugin's.
  if (module == gRealOle32) {
    ++gOle32.freed;
  }
  return FreeLibrary(module);
}

// Reads the import table of a module mapped in this process: DOS header, then NT headers, then the
// import directory. Offsets in the table are relative to the module's base, so each one is added
// to base before use.
std::vector<std::string> ImportedLibraries(HMODULE module) {
  auto* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  std::vector<std::string> names;
  // A module without imports has no table to walk.
  if (imports.VirtualAddress == 0) {
    return names;
  }
  // The table carries no count; it ends with a zeroed descriptor, recognised here by its Name.
  for (auto* entry =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    names.emplace_back(reinterpret_cast<const char*>(base + entry->Name));
  }
  return names;
}

// One way for the binding to fail; the test copies both settings into gOle32 before it constructs
// an object.
struct BindingFault {
  std::string what;
  bool libraryMissing;
  const char* functionMissing;
};

// No ole32, or one without a function the constructor needs: the instance is one whose object
// could not be created, a library that was loaded is let go again, and the next construction
// tries again. Once bound, COM stays bound: later constructions look nothing up.
TEST_F(FakeShellTest, ComIsBoundAtTheFirstConstructionAndAFailedBindingIsTriedAgain) {
  // Takes no reference on the library, so there is nothing to free afterwards.
  gRealOle32 = GetModuleHandleA("ole32.dll");
  ASSERT_NE(gRealOle32, nullptr) << "the test itself links ole32";
  const HMODULE plugin = GetModuleHandleA("libZRKWindowsTaskbarList.dll");
  ASSERT_NE(plugin, nullptr);
  // The plugin does not import COM: it reaches it only through these three.
  for (const std::string& library : ImportedLibraries(plugin)) {
    EXPECT_FALSE(IsOle32(library.c_str())) << "ole32 is imported";
  }
  gOle32 = Ole32Interception{};
  // The null checks matter: if an import were not found, the plugin would go on calling the real
  // function and the counts below would mean nothing.
  ASSERT_NE(fixture::ReplaceImport(plugin, "kernel32.dll", "LoadLibraryA",
                                   reinterpret_cast<void*>(&InterceptLoadLibraryA)),
            nullptr);
  ASSERT_NE(fixture::ReplaceImport(plugin, "kernel32.dll", "GetProcAddress",
                                   reinterpret_cast<void*>(&InterceptGetProcAddress)),
            nullptr);
  ASSERT_NE(fixture::ReplaceImport(plugin, "kernel32.dll", "FreeLibrary",
                                   reinterpret_cast<void*>(&InterceptFreeLibrary)),
            nullptr);
  EXPECT_EQ(gOle32.loads, 0) << "ole32 asked for before any construction";

  const std::vector<BindingFault> faults = {
      {"ole32 cannot be loaded", true, nullptr},
      {"ole32 without CoInitialize", false, "CoInitialize"},
      {"ole32 without CoCreateInstance", false, "CoCreateInstance"},
  };
  for (const BindingFault& fault : faults) {
    // The second attempt shows that a failure is not remembered: it must ask for ole32 once more.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE(testing::Message() << fault.what << ", attempt " << attempt);
      // Resets the counts for each attempt, so one load is expected every time and not a running
      // total.
      gOle32 = Ole32Interception{};
      gOle32.libraryMissing = fault.libraryMissing;
      gOle32.functionMissing = fault.functionMissing;
      const int asked = shell.CreationsAsked();
      shell.ClearCalls();

      standin::Object taskbar = host.New(kClassName);
      ASSERT_TRUE(taskbar);
      EXPECT_EQ(gOle32.loads, 1);
      EXPECT_EQ(gOle32.fromSystemFolder, 1) << "ole32 not asked for in the system folder";
      // With the library missing, both are 0. With a function missing, one load was granted and
      // one must be freed.
      EXPECT_EQ(gOle32.freed, gOle32.granted) << "a library without the functions is let go";
      // CoCreateInstance never reached the fake, as the binding failed before it.
      EXPECT_EQ(shell.CreationsAsked(), asked);
      EXPECT_EQ(Lasterror(taskbar), kNoCall);
      for (int face = 1; face <= 4; ++face) {
        EXPECT_EQ(Handle(taskbar, face), 0u) << "Handle" << face;
      }
      // Chosen by position in the table; the assertion below stops the test if the rows have
      // moved.
      const MethodCase progress = MethodCases()[8];
      ASSERT_EQ(progress.method, "SetProgressValue");
      EXPECT_EQ(CallWithStaleLasterror(taskbar, progress), kNoCall);
      taskbar.Reset();
      EXPECT_TRUE(shell.Calls().empty());
      EXPECT_TRUE(shell.Releases().empty());
    }
  }

  // No faults from here on. After the failed attempts this construction has to load and bind from
  // the beginning.
  gOle32 = Ole32Interception{};
  const standin::Object first = host.New(kClassName);
  ASSERT_TRUE(first);
  EXPECT_EQ(gOle32.loads, 1);
  EXPECT_EQ(gOle32.fromSystemFolder, 1) << "ole32 not asked for in the system folder";
  EXPECT_EQ(gOle32.freed, 0) << "the bound library stays loaded";
  // Compares the whole list, so a further look-up or a different order fails too.
  EXPECT_EQ(gOle32.lookedUp, (std::vector<std::string>{"CoInitialize", "CoCreateInstance"}));
  // The newest object has the highest number, whatever was made before it.
  EXPECT_EQ(Handle(first, 1), shell.FaceValue(shell.ObjectCount() - 1, 1));

  // Clears the record of the first binding, so any load or look-up seen now belongs to the second
  // construction.
  gOle32 = Ole32Interception{};
  const standin::Object second = host.New(kClassName);
  ASSERT_TRUE(second);
  EXPECT_EQ(gOle32.loads, 0);
  EXPECT_TRUE(gOle32.lookedUp.empty());
  // Handle 3 comes from a QueryInterface, so this shows that the second instance was set up past
  // its creation, without any new look-up.
  EXPECT_EQ(Handle(second, 3), shell.FaceValue(shell.ObjectCount() - 1, 3));
  EXPECT_EQ(Lasterror(second), S_OK);
}

}  // namespace
