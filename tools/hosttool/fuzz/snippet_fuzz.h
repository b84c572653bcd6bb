// The runner's fuzz run: snippets made from the dialect's grammar, given to `hosttool run` one
// by one, every outcome put into a class. Three sorts, in turn:
//   arithmetic  Integer expressions (literals, variables, a Function, a For loop summing) whose
//               values the fuzzer computes itself: the output must be them, exit 0;
//   programs    nested blocks, strings, arrays, memory blocks, recursion, input at and past the
//               runner's limits: exit 0, or 1 with a message naming a line;
//   malformed   one of the above with tokens cut, doubled or thrown in: 0, 1 or a refusal.
// A run whose outcome is not one the tool promises (another status, no end, a crash, a message
// without its line, a wrong value) is a failure: the program lists the snippets and ends with 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hosttool_fuzz {

// `count` snippets from `seed` alone, against `tool` with the plugins given; prints the table of
// outcomes. 0 when every outcome was one the tool promises, else 1.
int FuzzSnippets(const std::string& tool, const std::vector<std::string>& plugins, size_t count,
                 uint64_t seed, bool verbose);

}  // namespace hosttool_fuzz
