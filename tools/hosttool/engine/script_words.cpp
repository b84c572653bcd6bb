// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_words.h"

#include <optional>

#include "number_words.h"
#include "zrk_common/text.h"

namespace hosttool::script {
namespace {

using zrk_common::EqualsNoCase;

struct Reading {
  std::string text;
  bool quoted = false;
  bool nil = false;
};

Reading Read(const std::string& word) {
  Reading read;
  read.quoted = word.size() >= 2 && word.front() == '"' && word.back() == '"';
  read.text = read.quoted ? word.substr(1, word.size() - 2) : word;
  read.nil = read.text.empty() || (!read.quoted && EqualsNoCase(read.text, "nil"));
  return read;
}

bool IsBoolean(const std::string& text) {
  return EqualsNoCase(text, "true") || EqualsNoCase(text, "false");
}

}  // namespace

int WordFit(const Type& type, const std::string& word, std::string* why) {
  const Reading read = Read(word);
  std::string reason = "is not " + WithArticle(TypeName(type));
  int fit = 0;
  if (read.quoted && type.kind != Kind::String && type.kind != Kind::MemoryBlock) {
    reason = "is text in quotes, not " + WithArticle(TypeName(type));
  } else {
    NumberWord number;
    switch (type.kind) {
      case Kind::Integer:
        fit = ParseIntegerWord(read.text, number) ? 2 : 0;
        if (number.outOfRange) {
          reason = "is outside the Integer range (" + IntegerRangeText() + ")";
        }
        break;
      case Kind::UInt64:
        fit = ParseUInt64Word(read.text, number) ? 2 : 0;
        if (number.outOfRange) {
          reason = "is outside the UInt64 range (" + UInt64RangeText() + ")";
        }
        break;
      case Kind::Boolean:
        fit = IsBoolean(read.text) ? 2 : 0;
        break;
      case Kind::String:
      case Kind::MemoryBlock:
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
  NumberWord number;
  switch (type.kind) {
    case Kind::Integer:
      return Val::Int(ParseIntegerWord(read.text, number).value_or(0));
    case Kind::UInt64:
      return Val::U64(ParseUInt64Word(read.text, number).value_or(0));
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
