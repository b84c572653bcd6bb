// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Tokens of a snippet: a line-oriented lexer (comments // ' Rem, line continuation with " _",
// &h &o &b numbers, "" inside strings). Each token keeps its position for the errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script.h"

namespace hosttool::script {

struct Token {
  enum class Kind { Name, Integer, Double, String, Symbol, End, Eof };
  Kind kind = Kind::Eof;
  std::string text;
  int64_t integer = 0;
  double number = 0;
  Pos pos;
};

// The tokens of the text, each line ending in an End token and the text in an Eof token;
// malformed numbers and strings are errors.
std::vector<Token> Tokenize(const std::string& text, std::vector<Diagnostic>& errors);

}  // namespace hosttool::script
