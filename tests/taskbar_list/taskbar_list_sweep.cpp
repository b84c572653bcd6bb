// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// WindowsTaskbarListZRK under every host fault and with hostile arguments, against the taskbar
// tests' recording fake of the shell's taskbar object, which counts the references the plugin
// holds on each interface.
#include <windows.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fake_taskbar.h"
#include "standin/sweep.h"
#include "taskbar_list_cases.h"

namespace {

using standin::Arg;
using standin::TypeKind;

using taskbar_list_cases::kClass;
using taskbar_list_cases::MethodCase;

std::string Printable(const std::wstring& text) {
  std::string narrow;
  for (const wchar_t unit : text) {
    narrow += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return standin::sweep::Printable(narrow);
}

class TaskbarListSweep : public standin::sweep::SweepTest {
 protected:
  TaskbarListSweep()
      : SweepTest("libZRKWindowsTaskbarList", {{kClass, taskbar_list_cases::kDeclaredDataSize}}) {}

  void SetUp() override {
    SweepTest::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_TRUE(shell.Register());
  }

  void TearDown() override {
    shell.Revoke();
    ExpectNoReferencesLeft("at the end");
    SweepTest::TearDown();
    CoUninitialize();
  }

  void ExpectNoReferencesLeft(const std::string& when) {
    EXPECT_EQ(shell.ReferencesLeft(), "") << when << ": references left on the taskbar objects";
  }

  // What a method did: Lasterror, and the text the shell got.
  standin::sweep::Outcome Called(const standin::Object& taskbar, const MethodCase& c) {
    shell.ClearCalls();
    const standin::Value result = host.Call(taskbar, c.method, c.sound);
    if (!result.ok) {
      return standin::sweep::Of(result);
    }
    std::string text =
        "Lasterror " + std::to_string(host.GetProperty(taskbar, "Lasterror").integer);
    text += ", " + std::to_string(shell.Calls().size()) + " calls";
    if (c.text && shell.Calls().size() == 1) {
      const fake::Call& call = shell.Calls()[0];
      text += call.textNull ? ", no text" : ", text " + Printable(call.text);
    }
    return {text, text};
  }

  fake::TaskbarClass shell;
};

TEST_F(TaskbarListSweep, EveryHostFault) {
  const std::vector<MethodCase> methods = taskbar_list_cases::MethodCases();
  Sweep([&](standin::sweep::FaultRun& run) {
    standin::Host& h = run.host();
    {
      const standin::Object taskbar = run.New(kClass);
      if (!taskbar) {
        return;
      }
      run.Step("construction", [&] {
        std::string text =
            "Lasterror " + std::to_string(h.GetProperty(taskbar, "Lasterror").integer);
        for (const char* handle : {"Handle1", "Handle2", "Handle3", "Handle4"}) {
          text += h.GetProperty(taskbar, handle).integer != 0 ? ", set" : ", zero";
        }
        return standin::sweep::Outcome{text, text};
      });
      for (size_t i = 0; i < methods.size(); ++i) {
        const MethodCase& c = methods[i];
        // Without a converted string the shell gets no text.
        const std::string fallback = "Lasterror 0, 1 calls, no text";
        run.Step(
            std::to_string(i) + " " + c.method, [&] { return Called(taskbar, c); },
            c.text ? std::vector<standin::sweep::Outcome>{{fallback, fallback}}
                   : std::vector<standin::sweep::Outcome>{});
      }
    }
    ExpectNoReferencesLeft(run.fault().Describe());
  });
}

TEST_F(TaskbarListSweep, EveryMethodRowHasACase) {
  standin::sweep::ExpectACasePerMethodRow(host, taskbar_list_cases::MethodCases());
}

// Every integer, 64-bit and Boolean argument of every method set to hostile values in turn
// reaches the shell as it stands; every text reaches it as its own zero-terminated copy.
TEST_F(TaskbarListSweep, HostileArguments) {
  const standin::Object taskbar = host.New(kClass);
  ASSERT_TRUE(taskbar);
  const std::vector<uint64_t> wide = {0, 1, 0xFFFFFFFFull, 0x100000000ull,
                                      std::numeric_limits<uint64_t>::max()};
  const std::vector<uint32_t> booleans = {0, 1, 0x100, 0xFFFFFF00u, 0xFFFFFFFFu};
  for (const MethodCase& c : taskbar_list_cases::MethodCases()) {
    for (size_t position = 0; position < c.sound.size(); ++position) {
      const TypeKind kind = c.sound[position].kind;
      std::vector<Arg> values;
      if (kind == TypeKind::Integer) {
        for (const int32_t value : standin::sweep::HostileIntegers()) {
          values.push_back(Arg::Int(value));
        }
      } else if (kind == TypeKind::UInt64) {
        for (const uint64_t value : wide) {
          values.push_back(Arg::U64(value));
        }
      } else if (kind == TypeKind::Boolean) {
        for (const uint32_t value : booleans) {
          values.push_back(Arg::BoolWord(value));
        }
      } else {
        for (const standin::sweep::HostileString& text : standin::sweep::HostileStrings()) {
          values.push_back(standin::sweep::ArgOf(text));
        }
        // UTF-16 of an odd number of bytes: the copy pads the last unit.
        values.push_back(Arg::Text("abc", standin::EncodingUTF16));
      }
      for (const Arg& value : values) {
        SCOPED_TRACE(std::string(c.method) + " argument " + std::to_string(position + 1) +
                     " word " + std::to_string(value.word) + " text " +
                     standin::sweep::Printable(value.text));
        std::vector<Arg> args = c.sound;
        args[position] = value;
        shell.ClearCalls();
        ASSERT_TRUE(host.Call(taskbar, c.method, args).ok) << host.LastError();
        EXPECT_EQ(host.GetProperty(taskbar, "Lasterror").integer, S_OK);
        ASSERT_EQ(shell.Calls().size(), 1u);
        const fake::Call& call = shell.Calls()[0];
        if (kind == TypeKind::String) {
          const bool nil = !value.buildText;
          EXPECT_EQ(call.textNull, nil);
          if (!nil && value.encoding != standin::EncodingUTF16) {
            // One unit per Windows Latin 1 byte, up to the first zero.
            EXPECT_EQ(call.text.size(), value.text.find('\0') == std::string::npos
                                            ? value.text.size()
                                            : value.text.find('\0'));
          }
        } else if (kind == TypeKind::Boolean) {
          EXPECT_EQ(call.args.at(position) != 0, (value.word & 0xFF) != 0);
        } else if (std::string(c.method) != "SetThumbnailClip" || position == 0) {
          const uint64_t expected =
              kind == TypeKind::Integer ? static_cast<uint32_t>(value.word) : value.word;
          EXPECT_EQ(call.args.at(position), expected);
        }
      }
    }
  }
}

// Hostile values in the handle fields and Lasterror: no call goes through a written handle, the
// others still work, and destruction releases what the instance obtained.
TEST_F(TaskbarListSweep, HostileHandleValues) {
  const std::vector<MethodCase> methods = taskbar_list_cases::MethodCases();
  for (const int32_t value : standin::sweep::HostileIntegers()) {
    for (const char* field : {"Handle1", "Handle2", "Handle3", "Handle4", "Lasterror"}) {
      SCOPED_TRACE(std::string(field) + " = " + std::to_string(value));
      const standin::Object taskbar = host.New(kClass);
      ASSERT_TRUE(taskbar);
      ASSERT_TRUE(host.SetProperty(taskbar, field, Arg::Int(value)));
      for (const MethodCase& c : methods) {
        shell.ClearCalls();
        ASSERT_TRUE(host.Call(taskbar, c.method, c.sound).ok);
        const int32_t lastError = host.GetProperty(taskbar, "Lasterror").integer;
        EXPECT_TRUE(lastError == -1 ? shell.Calls().empty() : lastError == S_OK)
            << c.method << ": Lasterror " << lastError;
      }
    }
  }
  ExpectNoReferencesLeft("after the instances went");
}

}  // namespace
