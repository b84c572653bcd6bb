// Numbers as the tool takes them from its command line, the way the host reads its literals:
// decimal within the type's range, or hexadecimal after "&h" or "0x", whose bits are taken as
// they stand (&hFFFFFFFF is the Integer -1). A decimal number outside the range is refused, never
// wrapped: 2147483648 is no Integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hosttool {

struct NumberWord {
  bool isNumber = false;    // the text reads as a number at all
  bool outOfRange = false;  // a number, but none of the type
};

// Integer: decimal -2,147,483,648 to 2,147,483,647; hexadecimal of at most 32 bits, a minus sign
// before it negating those 32 bits.
std::optional<int32_t> ParseIntegerWord(std::string_view text, NumberWord& read);

// UInt64: decimal 0 to 18,446,744,073,709,551,615; hexadecimal of at most 64 bits; no sign.
std::optional<uint64_t> ParseUInt64Word(std::string_view text, NumberWord& read);

// What the type takes, for a refusal: "-2147483648 to 2147483647, or &h with up to 8 digits".
std::string IntegerRangeText();
std::string UInt64RangeText();

}  // namespace hosttool
