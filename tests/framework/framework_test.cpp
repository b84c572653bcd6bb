// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The framework as every plugin has it: entry and registration, the lazy binding of host
// functions, MakeString and MakeMemoryBlock. Seen from the host, through the fixture plugin.
#include <gtest/gtest.h>
#include <windows.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "import_hook.h"
#include "standin/gtest.h"

namespace {

using standin::Arg;
using standin::Registration;

// The environment variable takes precedence. The bare file name is used when it is unset. The text
// is copied into the returned string at once, so the pointer from getenv does not outlive this
// function.
std::string FixturePath() {
  const char* path = std::getenv("ZRK_FIXTURE_PLUGIN");
  return path != nullptr ? path : "framework_fixture.dll";
}

// The base class gets the path and provides `host`, through which the tests reach the loaded
// plugin. A test that needs a host function missing from the start passes a callback to Reload,
// and the counts it then reads from the host are those of the new load.
class FrameworkTest : public standin::PluginTest {
 protected:
  FrameworkTest() : PluginTest(FixturePath()) {}

  // The fixture's MakeString over `bytes` (given to it in a memory block).
  standin::Value MakeString(const std::string& bytes, int32_t length, uint32_t encoding) {
    // An empty text goes into a block of one filler byte, so the fixture still gets a real block
    // and `length` alone says how much of it is text. `input` holds the block until the call has
    // returned.
    standin::MemoryBlock input = host.NewMemoryBlock(bytes.empty() ? std::string(1, 'x') : bytes);
    return host.CallModule("Fixture", "MakeString",
                           {Arg::Block(input), Arg::Int(length), Arg::Int(int32_t(encoding))});
  }
  // The length is in bytes, not in characters: two UTF-16 units are passed as 4.
  standin::Value MakeString(const std::string& bytes, uint32_t encoding) {
    return MakeString(bytes, static_cast<int32_t>(bytes.size()), encoding);
  }
};

// Little-endian units of a text, as the plugins receive 16- and 32-bit text.
std::string Units16(const std::vector<uint16_t>& units) {
  // Copies the units' memory as it lies, so the byte order is the machine's, little-endian on
  // Windows: {'h', 'i'} becomes 68 00 69 00.
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}
// As Units16 with four bytes a unit: {'A'} becomes 41 00 00 00. The result is a plain byte string,
// so a test can append bytes that do not fill a unit.
std::string Units32(const std::vector<uint32_t>& units) {
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 4);
}

// UTF-8 of one 16-bit unit that is not a surrogate.
std::string Utf8(uint16_t unit) {
  // Builds the expected text independently of the host's own conversion. A surrogate would fall
  // into the last branch and give three bytes that are not valid UTF-8, hence the precondition.
  std::string bytes;
  if (unit < 0x80) {
    bytes += static_cast<char>(unit);
  } else if (unit < 0x800) {
    // For 0x00E9 the top bits are 3 and the low six are 0x29, which gives C3 A9.
    bytes += static_cast<char>(0xC0 | (unit >> 6));
    bytes += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    // For 0x20AC the three groups are 2, 0x02 and 0x2C, which gives E2 82 AC.
    bytes += static_cast<char>(0xE0 | (unit >> 12));
    bytes += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    bytes += static_cast<char>(0x80 | (unit & 0x3F));
  }
  return bytes;
}

// --- Entry and registration --------------------------------------------------------------------

TEST_F(FrameworkTest, DataSizesAreRoundedToSixteenAndOnlyDeclaredBytesAreUsed) {
  struct Case {
    const char* className;
    uint32_t declared;
    uint32_t registered;
  };
  // Each registered size is the declared one taken up to the next multiple of 16: 20 becomes 32
  // and 68 becomes 80, while 16 is already a multiple and stays.
  const Case cases[] = {
      {"Raw8ZRK", 8, 16},   {"Raw16ZRK", 16, 16}, {"Raw20ZRK", 20, 32},
      {"Raw40ZRK", 40, 48}, {"Raw68ZRK", 68, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.className);
    const standin::ClassInfo* info = host.FindClass(c.className);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->dataSize, c.registered);
    EXPECT_EQ(standin::RecordWord(info->words, standin::ClassWords::kDataSize), c.registered)
        << "the record itself carries the rounded size";

    // Tells the host how many bytes the class really declared, so that a write into the padding
    // behind them counts as a violation although it lies inside the registered size.
    host.ExpectDataSize(c.className, c.declared);
    standin::Object instance = host.New(c.className);
    ASSERT_TRUE(instance);
    ASSERT_TRUE(host.Call(instance, "Fill", {Arg::Int(0xFF)}).ok);
    // A sum over 20 bytes of 0xFF is 5100. Fewer bytes filled or summed would give less.
    EXPECT_EQ(host.Call(instance, "Sum").integer, int32_t(255 * c.declared));
    const uint8_t* data = instance.Data();
    // Runs to the registered size, not the declared one, to look at the padding too: for Raw20ZRK
    // bytes 0 to 19 must be 0xFF and bytes 20 to 31 still zero.
    for (uint32_t i = 0; i < c.registered; ++i) {
      ASSERT_EQ(data[i], i < c.declared ? 0xFF : 0x00) << "byte " << i;
    }
  }
}

TEST_F(FrameworkTest, RegistersItsRecordsInTheListedOrder) {
  const std::vector<std::pair<Registration::Kind, std::string>> expected = {
      {Registration::Kind::Class, "Raw8ZRK"},
      {Registration::Kind::Class, "Raw16ZRK"},
      {Registration::Kind::Class, "Raw20ZRK"},
      {Registration::Kind::Class, "Raw40ZRK"},
      {Registration::Kind::Class, "Raw68ZRK"},
      {Registration::Kind::Class, "FeatureZRK"},
      {Registration::Kind::GlobalMethod, "FixtureAnswer"},
      {Registration::Kind::Module, "Fixture"},
  };
  // Kind and name go into one sequence for a single comparison, so a missing, extra or misplaced
  // registration fails the test as much as a wrong name does.
  std::vector<std::pair<Registration::Kind, std::string>> seen;
  for (const Registration& r : host.Registrations()) {
    seen.emplace_back(r.kind, r.name);
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(FrameworkTest, AnnouncesVersionNineWhenTheHostAsks) {
  // Comparing the whole list also rules out a second announcement.
  EXPECT_EQ(host.AnnouncedVersions(), std::vector<int32_t>{9});
  EXPECT_EQ(host.AskedFor("RegisterPluginVersion"), 1);
}

TEST_F(FrameworkTest, RegistersEverythingWithoutRegisterPluginVersion) {
  // Taken from the normal load before Reload replaces it, as the count the load without the
  // function has to reach.
  const size_t registrations = host.Registrations().size();
  Reload([](standin::Host& h) { h.MakeAbsent("RegisterPluginVersion"); });
  EXPECT_TRUE(host.AnnouncedVersions().empty());
  EXPECT_EQ(host.AskedFor("RegisterPluginVersion"), 1);
  EXPECT_EQ(host.Registrations().size(), registrations);
  // Calling the method shows that the registered entry also works, not just that it was counted.
  EXPECT_EQ(host.CallGlobal("FixtureAnswer").integer, 42);
}

TEST_F(FrameworkTest, HostWithoutClassRegistrationGetsNoClassesButTheRest) {
  Reload([](standin::Host& h) { h.MakeAbsent("PluginRegisterClass"); });
  EXPECT_TRUE(host.Classes().empty());
  EXPECT_EQ(host.GlobalMethods().size(), 1u);
  EXPECT_EQ(host.Modules().size(), 1u);
  // There are six class records. Each one looks the function up anew because the previous answer
  // was zero and so was not kept. Compare the single lookup when the function exists.
  EXPECT_EQ(host.AskedFor("PluginRegisterClass"), 6) << "a zero answer is asked for again";
}

// --- Lazy binding of host functions -------------------------------------------------------------

TEST_F(FrameworkTest, ResolverIsAskedOncePerFoundNameHoweverOftenItIsUsed) {
  // Loading has already registered the six classes by the time the test body starts: one lookup
  // served six calls.
  EXPECT_EQ(host.AskedFor("PluginRegisterClass"), 1);
  EXPECT_EQ(host.Calls("PluginRegisterClass"), 6);
  for (int i = 0; i < 3; ++i) {
    standin::Value s = MakeString("abc", standin::EncodingASCII);
    ASSERT_TRUE(s.string);
  }
  // Three strings were built and tagged, so both functions were called three times, but each was
  // looked up on its first use alone.
  EXPECT_EQ(host.AskedFor("REALBuildString"), 1);
  EXPECT_EQ(host.Calls("REALBuildString"), 3);
  EXPECT_EQ(host.AskedFor("REALSetStringEncoding"), 1);
  EXPECT_EQ(host.Calls("REALSetStringEncoding"), 3);
}

TEST_F(FrameworkTest, ResolverIsAskedAgainAfterAZeroAnswer) {
  const std::string text = Units16({'h', 'i'});
  // Taking the function away after the load still works because nothing has used it yet. The
  // plugin looks a name up at its first use, not when it is loaded.
  host.MakeAbsent("REALConvertString");
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(MakeString(text, standin::EncodingUTF16).string.IsNil());
  }
  // Both attempts asked and got zero, and neither went on to call the function.
  EXPECT_EQ(host.AskedFor("REALConvertString"), 2);
  EXPECT_EQ(host.Calls("REALConvertString"), 0);

  host.ClearFaults();
  // The first pass makes the third lookup and finds the function. The second pass uses the kept
  // address, so there are two calls but still three lookups.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(MakeString(text, standin::EncodingUTF16).string.Bytes(), "hi");
  }
  EXPECT_EQ(host.AskedFor("REALConvertString"), 3) << "kept once found";
  EXPECT_EQ(host.Calls("REALConvertString"), 2);
}

TEST_F(FrameworkTest, AFreshLoadBindsAgain) {
  ASSERT_TRUE(MakeString("abc", standin::EncodingASCII).string);
  Reload();
  ASSERT_TRUE(MakeString("abc", standin::EncodingASCII).string);
  // Both loads used the function, yet the count is 1: it covers the new load, where the address
  // kept by the old one was gone and had to be looked up again.
  EXPECT_EQ(host.AskedFor("REALBuildString"), 1);
}

// --- MakeString ----------------------------------------------------------------------------------

TEST_F(FrameworkTest, MakeStringOfNoBytesIsNilInEveryEncoding) {
  const uint32_t encodings[] = {
      standin::EncodingMacRoman, standin::EncodingUTF16,   standin::EncodingWindowsLatin1,
      standin::EncodingASCII,    standin::EncodingUnknown, standin::EncodingUTF8,
      standin::EncodingUTF32,
  };
  for (uint32_t encoding : encodings) {
    SCOPED_TRACE(encoding);
    // The block holds four readable bytes, so the zero length is what makes the result nil.
    standin::Value empty = MakeString("abcd", 0, encoding);
    ASSERT_TRUE(empty.ok) << empty.error;
    EXPECT_TRUE(empty.string.IsNil());
    // The opposite case has a usable length but no bytes. Four bytes would be one UTF-32 unit or
    // two UTF-16 units, so the result cannot be nil merely for want of a whole unit.
    standin::Value noBytes = host.CallModule(
        "Fixture", "MakeString", {Arg::NilBlock(), Arg::Int(4), Arg::Int(int32_t(encoding))});
    EXPECT_TRUE(noBytes.string.IsNil());
  }
  // Nil was decided before the host was asked to build anything, in both cases and for all the
  // encodings.
  EXPECT_EQ(host.Calls("REALBuildString"), 0);
}

TEST_F(FrameworkTest, MakeStringTagsByteTextsAsGiven) {
  const uint32_t encodings[] = {standin::EncodingMacRoman, standin::EncodingWindowsLatin1,
                                standin::EncodingASCII, standin::EncodingUnknown,
                                standin::EncodingUTF8};
  // The explicit length keeps the zero byte and what follows it. 0xE9 and 0xFF are not ASCII, and
  // 0xFF cannot occur in UTF-8, so a check or conversion on the way would change or refuse the
  // text.
  const std::string bytes("a\0\xE9\xFF", 4);  // not checked against the encoding
  for (uint32_t encoding : encodings) {
    SCOPED_TRACE(encoding);
    standin::Value s = MakeString(bytes, encoding);
    EXPECT_EQ(s.string.Bytes(), bytes);
    EXPECT_EQ(s.string.Encoding(), encoding);
    // One reference, the caller's: the plugin kept none for itself.
    EXPECT_EQ(s.string.RefCount(), 1);
  }
}

TEST_F(FrameworkTest, Utf16TextBecomesUtf8AndTheBuiltStringIsReleased) {
  // The three units need one, two and three bytes in UTF-8, which covers the three lengths a
  // single 16-bit unit can take.
  standin::Value s = MakeString(Units16({'A', 0x00E9, 0x20AC}), standin::EncodingUTF16);
  EXPECT_EQ(s.string.Bytes(), "A\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(s.string.Encoding(), standin::EncodingUTF8);
  EXPECT_EQ(s.string.RefCount(), 1);
  EXPECT_EQ(host.LiveStrings(), 1) << "only the result is left";
  // The host built one string from the UTF-16 bytes and converted it into a second. The one
  // release is that of the first, and without it two strings would be live here.
  EXPECT_EQ(host.Calls("REALUnlockString"), 1);
}

// Counts the fixture's GlobalAlloc calls (the UTF-32 path's heap block), and can fail them.
struct HeapWatch {
  // The members are static because the replacements are plain functions called by the plugin with
  // no room for a context pointer. They therefore outlast a test, and Install resets the lists and
  // the switch.
  static inline std::vector<SIZE_T> allocations;
  static inline std::vector<HGLOBAL> freed;
  static inline bool failAllocations = false;
  static inline decltype(&GlobalAlloc) realAlloc = nullptr;
  static inline decltype(&GlobalFree) realFree = nullptr;

  static HGLOBAL WINAPI Alloc(UINT flags, SIZE_T bytes) {
    // Recorded before the outcome is decided, so a request made to fail is listed as well.
    allocations.push_back(bytes);
    return failAllocations ? nullptr : realAlloc(flags, bytes);
  }
  static HGLOBAL WINAPI Free(HGLOBAL memory) {
    freed.push_back(memory);
    return realFree(memory);
  }
  // Works on the module loaded at this moment, so it has to come after the load that is to be
  // watched. It finds the module by its file name. For a path without a separator find_last_of
  // gives npos, npos + 1 wraps to 0 and the whole path is used.
  static void Install(const std::string& dllPath) {
    allocations.clear();
    freed.clear();
    failAllocations = false;
    const HMODULE module =
        GetModuleHandleA(dllPath.substr(dllPath.find_last_of("/\\") + 1).c_str());
    ASSERT_NE(module, nullptr);
    // ReplaceImport hands back the function that was imported before, which Alloc and Free need to
    // pass the requests on.
    realAlloc = reinterpret_cast<decltype(&GlobalAlloc)>(fixture::ReplaceImport(
        module, "KERNEL32.dll", "GlobalAlloc", reinterpret_cast<void*>(&Alloc)));
    realFree = reinterpret_cast<decltype(&GlobalFree)>(fixture::ReplaceImport(
        module, "KERNEL32.dll", "GlobalFree", reinterpret_cast<void*>(&Free)));
    ASSERT_NE(realAlloc, nullptr);
    ASSERT_NE(realFree, nullptr);
  }
};

TEST_F(FrameworkTest, Utf32TextKeepsTheLow16BitsOfEachUnit) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string utf8;
  };
  // In the first case 7 bytes hold one whole unit and the rest is dropped. In the second 0x1F600
  // loses its upper bits and becomes 0xF600, EF 98 80 in UTF-8. Its literal is split because the
  // "b" would otherwise be read as another hex digit of \x80.
  const Case cases[] = {
      {"one unit and three stray bytes", Units32({'A'}) + "xyz", "A"},
      {"a code point above 0xFFFF", Units32({'a', 0x1F600, 'b'}),
       "a\xEF\x98\x80"
       "b"},
      {"bits above 16 ignored", Units32({0x12340041}), "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standin::Value s = MakeString(c.bytes, standin::EncodingUTF32);
    EXPECT_EQ(s.string.Bytes(), c.utf8);
    EXPECT_EQ(s.string.Encoding(), standin::EncodingUTF8);
  }
}

TEST_F(FrameworkTest, Utf32TextBelow800BytesUsesNoHeapBlockAndFromThereOneOf2nPlus4Bytes) {
  HeapWatch::Install(Path());
  struct Case {
    uint32_t units;
    std::vector<SIZE_T> heapBlocks;
  };
  // 199 units are 796 bytes, just under the limit. 200 units are 800 bytes and take a block of 2 *
  // 200 + 4 = 404 bytes, and 300 units take 604.
  const Case cases[] = {{199, {}}, {200, {404}}, {300, {604}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    // The replacements stay installed for the whole loop, so each case has to start with empty
    // lists.
    HeapWatch::allocations.clear();
    HeapWatch::freed.clear();
    std::vector<uint32_t> units;
    std::string utf8;
    for (uint32_t i = 0; i < c.units; ++i) {
      // Every third unit takes two bytes in UTF-8 and the letters between them vary with the
      // position, so a lost, repeated or shifted unit changes the expected text.
      const uint16_t unit = i % 3 == 0 ? 0x00E9 : static_cast<uint16_t>('a' + i % 26);
      units.push_back(unit);
      utf8 += Utf8(unit);
    }
    standin::Value s = MakeString(Units32(units), standin::EncodingUTF32);
    EXPECT_EQ(s.string.Bytes(), utf8);
    EXPECT_EQ(HeapWatch::allocations, c.heapBlocks);
    EXPECT_EQ(HeapWatch::freed.size(), c.heapBlocks.size()) << "the heap block is freed";
  }
}

TEST_F(FrameworkTest, Utf32TextGivesNilWhenItsHeapBlockCannotBeHad) {
  HeapWatch::Install(Path());
  // Set after Install, which turns the switch off.
  HeapWatch::failAllocations = true;
  // 200 is the smallest count that needs the heap block. With 199 units the failing allocation
  // would not be reached.
  standin::Value s = MakeString(Units32(std::vector<uint32_t>(200, 'a')), standin::EncodingUTF32);
  EXPECT_TRUE(s.string.IsNil());
  EXPECT_EQ(host.Calls("REALBuildString"), 0);
  HeapWatch::failAllocations = false;
}

TEST_F(FrameworkTest, MakeStringWithHostFunctionsMissingOrFailing) {
  struct Case {
    const char* name;
    bool absent;  // else failing
    uint32_t encoding;
    bool nil;
    uint32_t tag;  // of a non-nil result
  };
  // Without a built or converted string there is nothing to return, so those rows expect nil. A
  // missing REALSetStringEncoding costs just the tag: the text is still returned, untagged. The
  // tag in the nil rows is a filler that is not compared.
  const Case cases[] = {
      {"REALBuildString", true, standin::EncodingASCII, true, 0},
      {"REALBuildString", true, standin::EncodingUTF16, true, 0},
      {"REALBuildString", false, standin::EncodingUTF32, true, 0},
      {"REALSetStringEncoding", true, standin::EncodingWindowsLatin1, false,
       standin::EncodingUntagged},
      {"REALConvertString", true, standin::EncodingUTF16, true, 0},
      {"REALConvertString", false, standin::EncodingUTF32, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.absent ? " absent, " : " failing, ") +
                 std::to_string(c.encoding));
    // The fault is set up as part of a new load, so no address kept from an earlier case can hide
    // it. FailFrom with 1 makes the function fail from its first call on.
    Reload([&](standin::Host& h) {
      if (c.absent) {
        h.MakeAbsent(c.name);
      } else {
        h.FailFrom(c.name, 1);
      }
    });
    // The same two letters in the unit size the encoding calls for, so one expected text serves
    // the rows that give a string.
    const std::string bytes = c.encoding == standin::EncodingUTF16   ? Units16({'o', 'k'})
                              : c.encoding == standin::EncodingUTF32 ? Units32({'o', 'k'})
                                                                     : "ok";
    {
      // The inner block ends the life of `s` before ExpectClean looks for live strings. What is
      // still live then was left by the plugin, such as a built string not released after its
      // conversion failed.
      standin::Value s = MakeString(bytes, c.encoding);
      ASSERT_TRUE(s.ok) << s.error;
      EXPECT_EQ(s.string.IsNil(), c.nil);
      if (!c.nil) {
        EXPECT_EQ(s.string.Bytes(), "ok");
        EXPECT_EQ(s.string.Encoding(), c.tag);
      }
    }
    standin::ExpectClean(host);
  }
}

// --- MakeMemoryBlock
// ------------------------------------------------------------------------------

TEST_F(FrameworkTest, MakeMemoryBlockCopiesExactlyLengthBytes) {
  // Five bytes are on offer and three are asked for, so copying the whole input would show in both
  // the size and the bytes.
  standin::MemoryBlock input = host.NewMemoryBlock(std::string("\x01\x02\x03\x04\x05", 5));
  standin::Value block =
      host.CallModule("Fixture", "MakeMemoryBlock", {Arg::Block(input), Arg::Int(3)});
  EXPECT_EQ(block.block.Size(), 3);
  EXPECT_EQ(block.block.Bytes(), "\x01\x02\x03");
  EXPECT_EQ(block.block.RefCount(), 1);
}

TEST_F(FrameworkTest, MakeMemoryBlockOfNoBytesCreatesNoBlock) {
  standin::MemoryBlock input = host.NewMemoryBlock(std::string("abcd"));
  // Negative lengths count as no bytes. INT_MIN is included because it has no positive counterpart
  // in 32 bits.
  const int32_t lengths[] = {0, -1, INT_MIN};
  for (int32_t length : lengths) {
    SCOPED_TRACE(length);
    EXPECT_TRUE(host.CallModule("Fixture", "MakeMemoryBlock", {Arg::Block(input), Arg::Int(length)})
                    .block.IsNil());
  }
  EXPECT_TRUE(
      host.CallModule("Fixture", "MakeMemoryBlock", {Arg::NilBlock(), Arg::Int(4)}).block.IsNil());
  EXPECT_EQ(host.Calls("newMemoryBlock"), 0);
  // The one live block is `input`. Blocks the test makes through `host` do not count as calls of
  // newMemoryBlock, which is why that count can be zero.
  EXPECT_EQ(host.LiveMemoryBlocks(), 1);
}

TEST_F(FrameworkTest, MakeMemoryBlockReleasesABlockWithoutAddress) {
  standin::MemoryBlock input = host.NewMemoryBlock(std::string("abcd"));
  // The fixture's first memoryBlockGetPtr is for its input; the second is the new block's.
  host.FailFrom("memoryBlockGetPtr", 2);
  // The new block exists but cannot be filled. The plugin has to give it back and return nil
  // rather than hand out a block without its content.
  EXPECT_TRUE(host.CallModule("Fixture", "MakeMemoryBlock", {Arg::Block(input), Arg::Int(4)})
                  .block.IsNil());
  EXPECT_EQ(host.Calls("newMemoryBlock"), 1);
  EXPECT_EQ(host.LiveMemoryBlocks(), 1) << "the new block was released";

  host.ClearFaults();
  // Numbered from here, not from the start of the test: the next call is the first, although
  // newMemoryBlock has been called before.
  host.FailFrom("newMemoryBlock", 1);
  EXPECT_TRUE(host.CallModule("Fixture", "MakeMemoryBlock", {Arg::Block(input), Arg::Int(4)})
                  .block.IsNil());
}

}  // namespace
