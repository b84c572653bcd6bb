// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_tokens.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "zrk_common/text.h"

namespace hosttool::script {
namespace {

class Lexer {
 public:
  Lexer(const std::string& text, std::vector<Diagnostic>& errors) : text_(text), errors_(errors) {}

  std::vector<Token> Tokens() {
    std::vector<Token> tokens;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      const Pos pos{line_, static_cast<int>(at_ - lineStart_) + 1};
      if (c == '\n') {
        Push(tokens, Token::Kind::End, "", pos);
        ++at_;
        ++line_;
        lineStart_ = at_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++at_;
      } else if (c == '\'' || (c == '/' && Peek(1) == '/')) {
        SkipToLineEnd();
      } else if (c == '_' && OnlySpaceToLineEnd(at_ + 1) && at_ > lineStart_ &&
                 (text_[at_ - 1] == ' ' || text_[at_ - 1] == '\t')) {
        // " _" continues the statement on the next line.
        SkipToLineEnd();
        if (at_ < text_.size()) {
          ++at_;
          ++line_;
          lineStart_ = at_;
        }
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        const size_t start = at_;
        while (at_ < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) {
          ++at_;
        }
        std::string word = text_.substr(start, at_ - start);
        if (Same(word, "rem")) {
          SkipToLineEnd();
          continue;
        }
        Push(tokens, Token::Kind::Name, word, pos);
      } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                 (c == '.' && std::isdigit(static_cast<unsigned char>(Peek(1))))) {
        Number(tokens, pos);
      } else if (c == '&' && std::string("hHoObB").find(Peek(1)) != std::string::npos &&
                 Peek(1) != '\0') {
        Radix(tokens, pos);
      } else if (c == '"') {
        String(tokens, pos);
      } else {
        static const char* const kPairs[] = {"<>", "<=", ">="};
        std::string symbol(1, c);
        for (const char* pair : kPairs) {
          if (c == pair[0] && Peek(1) == pair[1]) {
            symbol = pair;
          }
        }
        if (std::string("+-*/\\^=<>(),.&:").find(c) == std::string::npos) {
          errors_.push_back({pos, std::string("unexpected character '") + c + "'"});
          ++at_;
          continue;
        }
        at_ += symbol.size();
        Push(tokens, symbol == ":" ? Token::Kind::End : Token::Kind::Symbol, symbol, pos);
      }
    }
    Push(tokens, Token::Kind::End, "", {line_, static_cast<int>(at_ - lineStart_) + 1});
    Push(tokens, Token::Kind::Eof, "", {line_, static_cast<int>(at_ - lineStart_) + 1});
    return tokens;
  }

 private:
  char Peek(size_t ahead) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
  bool OnlySpaceToLineEnd(size_t from) const {
    for (size_t i = from; i < text_.size() && text_[i] != '\n'; ++i) {
      if (text_[i] == '\'' || (text_[i] == '/' && i + 1 < text_.size() && text_[i + 1] == '/')) {
        return true;
      }
      if (text_[i] != ' ' && text_[i] != '\t' && text_[i] != '\r') {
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
  static void Push(std::vector<Token>& tokens, Token::Kind kind, std::string text, Pos pos) {
    Token token;
    token.kind = kind;
    token.text = std::move(text);
    token.pos = pos;
    tokens.push_back(std::move(token));
  }
  void Number(std::vector<Token>& tokens, Pos pos) {
    const size_t start = at_;
    bool real = false;
    while (at_ < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[at_])) || text_[at_] == '.')) {
      real = real || text_[at_] == '.';
      ++at_;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E') &&
        (std::isdigit(static_cast<unsigned char>(Peek(1))) ||
         ((Peek(1) == '-' || Peek(1) == '+') &&
          std::isdigit(static_cast<unsigned char>(Peek(2)))))) {
      real = true;
      at_ += 2;
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
        ++at_;
      }
    }
    Token token;
    token.pos = pos;
    token.text = text_.substr(start, at_ - start);
    if (real) {
      token.kind = Token::Kind::Double;
      token.number = std::strtod(token.text.c_str(), nullptr);
    } else {
      token.kind = Token::Kind::Integer;
      errno = 0;
      const unsigned long long value = std::strtoull(token.text.c_str(), nullptr, 10);
      if (errno != 0) {
        errors_.push_back({pos, "number " + token.text + " is too large"});
      }
      token.integer = static_cast<int64_t>(value);
    }
    tokens.push_back(std::move(token));
  }
  void Radix(std::vector<Token>& tokens, Pos pos) {
    const char prefix = static_cast<char>(std::tolower(static_cast<unsigned char>(Peek(1))));
    const int base = prefix == 'h' ? 16 : prefix == 'o' ? 8 : 2;
    const size_t start = at_;
    at_ += 2;
    uint64_t value = 0;
    int digits = 0;
    while (at_ < text_.size()) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[at_])));
      const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                                    : 99;
      if (digit >= base) {
        break;
      }
      value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
      ++digits;
      ++at_;
    }
    if (digits == 0 || digits > (base == 16 ? 16 : base == 8 ? 22 : 64)) {
      errors_.push_back({pos, "bad number " + text_.substr(start, at_ - start)});
    }
    Token token;
    token.kind = Token::Kind::Integer;
    token.pos = pos;
    token.text = text_.substr(start, at_ - start);
    // Up to 32 bits the literal is an Integer, as the host reads &hFFFFFFFF as -1.
    token.integer = value <= 0xFFFFFFFFu ? static_cast<int32_t>(static_cast<uint32_t>(value))
                                         : static_cast<int64_t>(value);
    if (value > 0xFFFFFFFFu) {
      token.text = "u64";  // marks a UInt64 literal
    }
    tokens.push_back(std::move(token));
  }
  void String(std::vector<Token>& tokens, Pos pos) {
    ++at_;
    std::string value;
    for (;;) {
      if (at_ >= text_.size() || text_[at_] == '\n') {
        errors_.push_back({pos, "string without its closing quote"});
        break;
      }
      if (text_[at_] == '"') {
        if (Peek(1) == '"') {
          value.push_back('"');
          at_ += 2;
          continue;
        }
        ++at_;
        break;
      }
      value.push_back(text_[at_++]);
    }
    Token token;
    token.kind = Token::Kind::String;
    token.text = std::move(value);
    token.pos = pos;
    tokens.push_back(std::move(token));
  }

  const std::string& text_;
  std::vector<Diagnostic>& errors_;
  size_t at_ = 0;
  size_t lineStart_ = 0;
  int line_ = 1;
};

}  // namespace

void SortByPosition(std::vector<Diagnostic>& errors, size_t from) {
  std::stable_sort(errors.begin() + static_cast<std::ptrdiff_t>(from), errors.end(),
                   [](const Diagnostic& a, const Diagnostic& b) {
                     return a.pos.line != b.pos.line ? a.pos.line < b.pos.line
                                                     : a.pos.column < b.pos.column;
                   });
}

std::vector<Token> Tokenize(const std::string& text, std::vector<Diagnostic>& errors) {
  Lexer lexer(text, errors);
  return lexer.Tokens();
}

}  // namespace hosttool::script
