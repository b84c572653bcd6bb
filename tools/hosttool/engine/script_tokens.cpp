// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_tokens.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "zrk_common/text.h"

namespace hosttool::script {
namespace {

// Turns a snippet's text into a flat token list in one left-to-right pass. Tokenize builds a
// Lexer, whose main loop picks a branch by the current character; the branches share one cursor,
// at_, along with the line number and line start that token positions are worked out from.
// Problems are appended to the caller's error list and scanning goes on, so one pass can report
// several. Line breaks and ":" both come out as End tokens. SortByPosition stands apart and puts
// part of an error list into source order.
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool IsWordStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool IsWordPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The digit's value in bases up to 16; 99 for anything else.
int DigitValue(char c) {
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return IsDigit(lower) ? lower - '0' : (lower >= 'a' && lower <= 'f') ? lower - 'a' + 10 : 99;
}

// Keeps references to the text and the error list, so both must outlive it. Tokens() moves the
// list out, so a Lexer serves for one call.
class Lexer {
 public:
  Lexer(const std::string& text, std::vector<Diagnostic>& errors) : text_(text), errors_(errors) {}

  std::vector<Token> Tokens() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      const Pos pos = Here();
      const size_t start = at_;
      if (c == '\n') {
        Add(Token::Kind::End, pos, "");
        NextLine();
      } else if (IsBlank(c)) {
        ++at_;
      } else if (CommentAt(at_)) {
        SkipToLineEnd();
      } else if (c == '_' && OnlySpaceToLineEnd(at_ + 1) && at_ > lineStart_ &&
                 (text_[at_ - 1] == ' ' || text_[at_ - 1] == '\t')) {
        // " _" continues the statement on the next line.
        SkipToLineEnd();
        // Steps over the line break without adding an End, which is what joins the two lines into
        // one statement.
        if (at_ < text_.size()) {
          NextLine();
        }
      } else if (IsWordStart(c)) {
        while (IsWordPart(Peek(0))) {
          ++at_;
        }
        std::string word = text_.substr(start, at_ - start);
        // Compared only once the whole word is read, so "remark" stays a name.
        if (Same(word, "rem")) {
          SkipToLineEnd();
        } else {
          Add(Token::Kind::Name, pos, std::move(word));
        }
      } else if (IsDigit(c) || (c == '.' && IsDigit(Peek(1)))) {
        Number(pos);
      } else if (c == '&' && std::string_view("hHoObB").find(Peek(1)) != std::string_view::npos) {
        Radix(pos);
      } else if (c == '"') {
        String(pos);
      } else if (std::string_view("+-*/\\^=<>(),.&:").find(c) == std::string_view::npos) {
        errors_.push_back({pos, std::string("unexpected character '") + c + "'"});
        ++at_;
      } else {
        std::string symbol(1, c);
        for (const char* pair : {"<>", "<=", ">="}) {
          if (c == pair[0] && Peek(1) == pair[1]) {
            symbol = pair;
          }
        }
        at_ += symbol.size();
        // The kind is taken, and at_ advanced, before the move below empties `symbol`.
        const Token::Kind kind = symbol == ":" ? Token::Kind::End : Token::Kind::Symbol;
        Add(kind, pos, std::move(symbol));
      }
    }
    // Closes a last line that has no line break. Text that does end in one gets two End tokens in
    // a row, and blank lines give End tokens too.
    Add(Token::Kind::End, Here(), "");
    Add(Token::Kind::Eof, Here(), "");
    return std::move(tokens_);
  }

 private:
  // Columns count bytes from 1: with at_ 7 and lineStart_ 5 the column is 3.
  Pos Here() const { return {line_, static_cast<int>(at_ - lineStart_) + 1}; }
  // The '\0' past the end is no digit, word part or blank, so the scanning loops stop there
  // without a bounds check of their own.
  char Peek(size_t ahead) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
  bool CommentAt(size_t i) const {
    return text_[i] == '\'' || (text_[i] == '/' && i + 1 < text_.size() && text_[i + 1] == '/');
  }
  bool OnlySpaceToLineEnd(size_t from) const {
    for (size_t i = from; i < text_.size() && text_[i] != '\n'; ++i) {
      if (CommentAt(i)) {
        return true;
      }
      if (!IsBlank(text_[i])) {
        return false;
      }
    }
    return true;
  }
  void SkipToLineEnd() {
    while (at_ < text_.size() && text_[at_] != '\n') {
      ++at_;
    }
  }
  // Call it with at_ on the line break; at_ moves first because lineStart_ must be the first byte
  // of the new line.
  void NextLine() {
    ++at_;
    ++line_;
    lineStart_ = at_;
  }
  // The reference holds until the next Add, which may reallocate the list.
  Token& Add(Token::Kind kind, Pos pos, std::string text) {
    Token& token = tokens_.emplace_back();
    token.kind = kind;
    token.text = std::move(text);
    token.pos = pos;
    return token;
  }
  void Number(Pos pos) {
    const size_t start = at_;
    bool real = false;
    while (IsDigit(Peek(0)) || Peek(0) == '.') {
      real = real || Peek(0) == '.';
      ++at_;
    }
    // An exponent needs a digit after it: "2e-3" is one Double, while "1e" is the Integer 1
    // followed by the name "e".
    if ((Peek(0) == 'e' || Peek(0) == 'E') &&
        (IsDigit(Peek(1)) || ((Peek(1) == '-' || Peek(1) == '+') && IsDigit(Peek(2))))) {
      real = true;
      at_ += 2;
      while (IsDigit(Peek(0))) {
        ++at_;
      }
    }
    Token& token = Add(real ? Token::Kind::Double : Token::Kind::Integer, pos,
                       text_.substr(start, at_ - start));
    if (real) {
      token.number = std::strtod(token.text.c_str(), nullptr);
      return;
    }
    // strtoull sets errno on overflow but does not clear it on success. Values up to
    // 18446744073709551615 pass; those above the int64_t maximum are kept as the same 64 bits and
    // read as negative.
    errno = 0;
    token.integer = static_cast<int64_t>(std::strtoull(token.text.c_str(), nullptr, 10));
    if (errno != 0) {
      errors_.push_back({pos, "number " + token.text + " is too large"});
    }
  }
  void Radix(Pos pos) {
    const char prefix = static_cast<char>(std::tolower(static_cast<unsigned char>(Peek(1))));
    const int base = prefix == 'h' ? 16 : prefix == 'o' ? 8 : 2;
    const size_t start = at_;
    at_ += 2;
    uint64_t value = 0;
    int digits = 0;
    // Stops at the first character that is no digit of the base, DigitValue's 99 included. For
    // &hFF the value goes 15, then 15 * 16 + 15 = 255.
    for (int digit; (digit = DigitValue(Peek(0))) < base; ++at_, ++digits) {
      value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    if (digits == 0 || digits > (base == 16 ? 16 : base == 8 ? 22 : 64)) {
      errors_.push_back({pos, "bad number " + text_.substr(start, at_ - start)});
    }
    // Up to 32 bits the literal is an Integer, as the host reads &hFFFFFFFF as -1; "u64" marks
    // a UInt64 literal.
    const bool wide = value > 0xFFFFFFFFu;
    // Added even after an error, so the token stream has no gap. &hFFFFFFFF gives -1 with its
    // source text; &h100000000 gives 4294967296 with the text "u64".
    Add(Token::Kind::Integer, pos, wide ? "u64" : text_.substr(start, at_ - start)).integer =
        wide ? static_cast<int64_t>(value) : static_cast<int32_t>(static_cast<uint32_t>(value));
  }
  void String(Pos pos) {
    std::string value;
    for (++at_;;) {
      // The line break is left unread, so the main loop still adds its End and counts the line.
      if (at_ >= text_.size() || text_[at_] == '\n') {
        errors_.push_back({pos, "string without its closing quote"});
        break;
      }
      if (text_[at_] == '"' && Peek(1) != '"') {
        ++at_;
        break;
      }
      if (text_[at_] == '"') {
        ++at_;  // "" is one quote
      }
      value.push_back(text_[at_++]);
    }
    Add(Token::Kind::String, pos, std::move(value));
  }

  const std::string& text_;
  std::vector<Diagnostic>& errors_;
  std::vector<Token> tokens_;
  size_t at_ = 0;
  size_t lineStart_ = 0;
  int line_ = 1;
};

}  // namespace

// Errors before index `from` stay where they are; those at the same position keep the order they
// were reported in.
void SortByPosition(std::vector<Diagnostic>& errors, size_t from) {
  std::stable_sort(errors.begin() + static_cast<std::ptrdiff_t>(from), errors.end(),
                   [](const Diagnostic& a, const Diagnostic& b) {
                     return a.pos.line != b.pos.line ? a.pos.line < b.pos.line
                                                     : a.pos.column < b.pos.column;
                   });
}

std::vector<Token> Tokenize(const std::string& text, std::vector<Diagnostic>& errors) {
  return Lexer(text, errors).Tokens();
}

}  // namespace hosttool::script
