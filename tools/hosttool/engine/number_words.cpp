/*
 * Turns command-line words into 32-bit or unsigned 64-bit integers. One reader splits off sign and
 * base and gathers the magnitude in 64 bits; each parser then applies its own type's range. An
 * empty result alone does not say why: the NumberWord tells text that is no number from a number
 * out of range.
 */
#include "number_words.h"

#include <cctype>

namespace hosttool {
namespace {

struct Digits {
  bool negative = false;
  bool hex = false;
  bool fits = true;  // within 64 bits
  uint64_t value = 0;
};

// A sign, "&h" or "0x", and digits of that base; nothing for other text.
std::optional<Digits> ReadDigits(std::string_view text) {
  Digits digits;
  digits.negative = !text.empty() && text.front() == '-';
  if (digits.negative) {
    text.remove_prefix(1);
  }
  // More than two characters are needed, so a bare "&h" or "0x" is read as decimal and refused at
  // its letter.
  if (text.size() > 2 && (text[0] == '&' || text[0] == '0') &&
      std::tolower(static_cast<unsigned char>(text[1])) == (text[0] == '&' ? 'h' : 'x')) {
    digits.hex = true;
    text.remove_prefix(2);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  const unsigned base = digits.hex ? 16 : 10;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const int digit = std::isdigit(byte)                       ? c - '0'
                      : digits.hex && std::isxdigit(byte) != 0 ? std::tolower(byte) - 'a' + 10
                                                               : -1;
    if (digit < 0) {
      return std::nullopt;
    }
    // Tests before multiplying, since the product itself would wrap. For 18446744073709551616 the
    // last step has value 1844674407370955161 against a bound of 1844674407370955160. The loop
    // goes on, so a bad character further along still makes the text no number.
    if (digits.value > (UINT64_MAX - static_cast<unsigned>(digit)) / base) {
      digits.fits = false;
    }
    digits.value = digits.value * base + static_cast<unsigned>(digit);
  }
  return digits;
}

}  // namespace

std::optional<int32_t> ParseIntegerWord(std::string_view text, NumberWord& read) {
  const std::optional<Digits> digits = ReadDigits(text);
  read = {digits.has_value(), false};
  if (!digits) {
    return std::nullopt;
  }
  if (digits->hex) {
    if (!digits->fits || digits->value > UINT32_MAX) {
      read.outOfRange = true;
      return std::nullopt;
    }
    const uint32_t bits = static_cast<uint32_t>(digits->value);
    // Unsigned negation wraps by definition: -&h1 becomes FFFFFFFF, which is -1.
    return static_cast<int32_t>(digits->negative ? 0u - bits : bits);
  }
  // The negative side reaches one further, to 2147483648.
  const uint64_t limit = digits->negative ? uint64_t{1} << 31 : INT32_MAX;
  if (!digits->fits || digits->value > limit) {
    read.outOfRange = true;
    return std::nullopt;
  }
  // Negated in 64 bits because 2147483648 has no int32_t form.
  return digits->negative ? static_cast<int32_t>(-static_cast<int64_t>(digits->value))
                          : static_cast<int32_t>(digits->value);
}

std::optional<uint64_t> ParseUInt64Word(std::string_view text, NumberWord& read) {
  const std::optional<Digits> digits = ReadDigits(text);
  read = {digits.has_value(), false};
  if (!digits) {
    return std::nullopt;
  }
  // A minus sign is accepted before zero only: -0 gives 0, -1 is out of range.
  if (!digits->fits || (digits->negative && digits->value != 0)) {
    read.outOfRange = true;
    return std::nullopt;
  }
  return digits->value;
}

std::string IntegerRangeText() {
  return "-2147483648 to 2147483647, or up to 32 bits in hexadecimal (&h or 0x)";
}

std::string UInt64RangeText() {
  return "0 to 18446744073709551615, or up to 64 bits in hexadecimal (&h or 0x)";
}

}  // namespace hosttool
