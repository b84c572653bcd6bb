// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_declare.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <list>
#include <utility>

namespace hosttool::script {
namespace {

using Word = uint32_t;
// The most stack words one call can pass. The table of callers is built from it, so a higher limit
// needs only this number changed. A 64-bit integer takes two words: eight of them fill all 16.
constexpr size_t kMostWords = 16;

// A caller per count of words, 0 to kMostWords: every argument is one stack word and the callee
// pops them (stdcall); a 64-bit result comes back in EDX:EAX, a 32-bit one in EAX.
template <size_t N>
uint64_t CallWords(FARPROC entry, const Word* words) {
  // The lambda exists to turn N into the indexes 0 to N-1. They spell a function type with N Word
  // parameters and read words[0] to words[N-1] as its arguments in order; with N of 0 nothing is
  // read from `words`.
  return [&]<size_t... I>(std::index_sequence<I...>) {
    using Function = uint64_t(__stdcall*)(decltype((void)I, Word{})...);
    return reinterpret_cast<Function>(reinterpret_cast<void*>(entry))(words[I]...);
  }
  (std::make_index_sequence<N>{});
}
using Caller = uint64_t (*)(FARPROC entry, const Word* words);
template <size_t... N>
constexpr std::array<Caller, sizeof...(N)> Callers(std::index_sequence<N...>) {
  return {&CallWords<N>...};
}
// The index is the count of words: kCallers[3] passes three. The + 1 makes room for the call
// without arguments.
constexpr auto kCallers = Callers(std::make_index_sequence<kMostWords + 1>{});

// A pointer fits a Word only in a 32-bit process; a wider one would lose its upper half here.
Word Address(const void* pointer) {
  return static_cast<Word>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace

// An empty Val is both the result of a Sub and what a failure returns, so the caller has to look
// at `error` to tell them apart.
Val CallDeclared(const FuncDecl& function, const std::vector<Val>& args, std::string& error) {
  HMODULE module = GetModuleHandleA(function.library.c_str());
  if (module == nullptr) {
    // Kept loaded for the rest of the process, as the host keeps a declared library.
    module = LoadLibraryA(function.library.c_str());
  }
  const FARPROC entry =
      module != nullptr ? GetProcAddress(module, function.entry.c_str()) : nullptr;
  if (entry == nullptr) {
    error = "FunctionNotFoundException: " +
            (module == nullptr ? function.library + " cannot be loaded"
                               : function.entry + " is not in " + function.library);
    return Val{};
  }
  std::vector<Word> words;
  // A list, because adding to it never moves the strings already there. A vector that grows would
  // move them, and the addresses already in `words` could point at freed memory.
  std::list<std::string> texts;  // terminated copies, alive until the call returns
  for (size_t i = 0; i < args.size() && i < function.nativeTypes.size(); ++i) {
    const std::string& type = function.nativeTypes[i];
    const Val& arg = args[i];
    if (type == "int64" || type == "uint64") {
      const uint64_t value = AsU64(arg);
      // Low word first, as a 64-bit value lies on the stack: 0x100000002 is passed as 2, then 1.
      words.push_back(static_cast<Word>(value));
      words.push_back(static_cast<Word>(value >> 32));
    } else if (type == "boolean") {
      words.push_back(arg.b() ? 1 : 0);
    } else if (type == "ptr" || type == "memoryblock") {
      words.push_back(arg.block() != nullptr ? Address(arg.block()->block.Ptr()) : 0);
    } else if (type == "cstring") {
      texts.push_back(arg.s() + '\0');
      words.push_back(Address(texts.back().data()));
    } else if (type == "wstring") {
      // The terminator of UTF-16 text is one 16-bit unit, hence two zero bytes.
      texts.push_back(ConvertText(arg, standin::EncodingUTF16).s() + std::string(2, '\0'));
      words.push_back(Address(texts.back().data()));
    } else {
      words.push_back(static_cast<Word>(AsInt(arg)));
    }
  }
  // Must come before the table is indexed, which has no entry past kMostWords.
  if (words.size() > kMostWords) {
    error = function.name + " takes more than " + std::to_string(kMostWords) +
            " words of arguments, more than this runner passes";
    return Val{};
  }
  const uint64_t result = kCallers[words.size()](entry, words.data());
  const std::string& type = function.nativeResult;
  if (type.empty()) {
    return Val{};
  }
  if (type == "int64" || type == "uint64") {
    return Val::U64(result);
  }
  // A one-byte Boolean comes back in the lowest byte of EAX and the bits above it may hold
  // anything, so they are masked off.
  if (type == "boolean") {
    return Val::Bool((result & 0xFF) != 0);
  }
  const Word low = static_cast<Word>(result);
  // The narrow types are cut to their width first, then widened with or without sign: a low half
  // of 0xFFFF is -1 as int16 and 65535 as uint16.
  if (type == "int16") {
    return Val::Int(static_cast<int16_t>(low));
  }
  if (type == "uint16") {
    return Val::Int(static_cast<uint16_t>(low));
  }
  if (type == "int8") {
    return Val::Int(static_cast<int8_t>(low));
  }
  if (type == "uint8" || type == "byte") {
    return Val::Int(static_cast<uint8_t>(low));
  }
  return Val::Int(static_cast<int32_t>(low));
}

}  // namespace hosttool::script
