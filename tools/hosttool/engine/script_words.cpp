// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_words.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>

#include "zrk_common/text.h"

namespace hosttool::script {
namespace {

using zrk_common::EqualsNoCase;

// Gives an untyped word a score for a type, and then a value of that type. Read first sorts the
// word into quoted text, nil or a plain word, and both WordFit and WordValue start from that, so
// they agree on what was typed. Both also send numbers through ReadNumber, so a number scored 2
// yields the bits that were checked. WordValue reports no failure: a word that does not fit turns
// into 0, False or Nil, so WordFit has to be asked first.
struct Reading {
  std::string text;
  bool quoted = false;
  bool nil = false;
};

// Empty quotes come out both quoted and nil. The length test keeps a lone quote character from
// serving as its own closing quote.
Reading Read(const std::string& word) {
  Reading read;
  read.quoted = word.size() >= 2 && word.front() == '"' && word.back() == '"';
  read.text = read.quoted ? word.substr(1, word.size() - 2) : word;
  read.nil = read.text.empty() || (!read.quoted && EqualsNoCase(read.text, "nil"));
  return read;
}

struct Number {
  std::optional<uint64_t> bits;  // none: not a number of the type
  bool outOfRange = false;       // a number, but none of the type
};

// An Integer or a UInt64 as the host reads its literals: decimal within the type's range (never
// wrapped: 2147483648 is no Integer), or hexadecimal after "&h" or "0x" whose bits are taken as
// they stand (&hFFFFFFFF is the Integer -1), a minus sign negating those bits.
Number ReadNumber(std::string_view text, Kind kind) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) {
    text.remove_prefix(1);
  }
  // At least one character must follow the prefix, so "&h" alone is parsed as decimal and fails,
  // and a plain "0" stays decimal.
  const bool hex =
      text.size() > 2 && (text[0] == '&' || text[0] == '0') &&
      std::tolower(static_cast<unsigned char>(text[1])) == (text[0] == '&' ? 'h' : 'x');
  if (hex) {
    text.remove_prefix(2);
  }
  uint64_t value = 0;
  const char* const last = text.data() + text.size();
  // from_chars takes no sign for an unsigned type, so a second minus or a plus fails here. Too
  // many digits still move end past them all, which leaves that case to the range test.
  const auto [end, error] = std::from_chars(text.data(), last, value, hex ? 16 : 10);
  if (end != last || error == std::errc::invalid_argument) {
    return {};
  }
  // The limit is on the magnitude, before the sign: a decimal Integer may reach 2147483648 after a
  // minus, and a UInt64 takes no negative but -0.
  const uint64_t limit = kind == Kind::UInt64 ? (negative ? 0 : UINT64_MAX)
                         : hex                ? UINT32_MAX
                         : negative           ? uint64_t{1} << 31
                                              : INT32_MAX;
  if (error == std::errc::result_out_of_range || value > limit) {
    return {std::nullopt, true};
  }
  // The negation wraps in 64 bits: 5 becomes FFFFFFFFFFFFFFFB, whose low 32 bits are the Integer
  // -5.
  return {negative ? 0 - value : value, false};
}

}  // namespace

int WordFit(const Type& type, const std::string& word, std::string* why) {
  const Reading read = Read(word);
  std::string reason = "is not " + WithArticle(TypeName(type));
  int fit = 0;
  if (read.quoted && type.kind != Kind::String && type.kind != Kind::MemoryBlock) {
    reason = "is text in quotes, not " + WithArticle(TypeName(type));
  } else {
    switch (type.kind) {
      case Kind::Integer:
      case Kind::UInt64: {
        const Number number = ReadNumber(read.text, type.kind);
        fit = number.bits ? 2 : 0;
        if (number.outOfRange) {
          reason = type.kind == Kind::Integer
                       ? "is outside the Integer range (-2147483648 to 2147483647, or up to 32 "
                         "bits in hexadecimal (&h or 0x))"
                       : "is outside the UInt64 range (0 to 18446744073709551615, or up to 64 "
                         "bits in hexadecimal (&h or 0x))";
        }
        break;
      }
      case Kind::Boolean:
        fit = EqualsNoCase(read.text, "true") || EqualsNoCase(read.text, "false") ? 2 : 0;
        break;
      case Kind::String:
      case Kind::MemoryBlock:
        // The 1 for plain text lets a number win: 42 scores 2 for an Integer and 1 for a String.
        fit = read.nil || read.quoted ? 2 : 1;
        break;
      case Kind::Object:
        fit = read.nil ? 2 : 0;
        reason = "is not nil, the one " + TypeName(type) + " call can pass";
        break;
      default:
        break;
    }
  }
  if (fit == 0 && why != nullptr) {
    *why = reason;
  }
  return fit;
}

Val WordValue(standin::Host& host, const Type& type, const std::string& word) {
  const Reading read = Read(word);
  switch (type.kind) {
    case Kind::Integer:
      // The cast keeps the low 32 bits, so &hFFFFFFFF gives -1.
      return Val::Int(static_cast<int32_t>(ReadNumber(read.text, type.kind).bits.value_or(0)));
    case Kind::UInt64:
      return Val::U64(ReadNumber(read.text, type.kind).bits.value_or(0));
    case Kind::Boolean:
      return Val::Bool(EqualsNoCase(read.text, "true"));
    case Kind::String:
      return Val::Str(read.nil ? std::string() : read.text);  // empty text goes as nil
    case Kind::MemoryBlock: {
      if (read.nil) {
        return Val::NilOf(Kind::MemoryBlock);
      }
      auto block = std::make_shared<BlockValue>();
      block->block = host.NewMemoryBlock(std::string_view(read.text));
      return Val::Of(block);
    }
    default:
      return Val::NilOf(type.kind);
  }
}

}  // namespace hosttool::script
