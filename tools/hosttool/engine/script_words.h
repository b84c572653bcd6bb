// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// Words of `hosttool call`'s command line as values: a word has no type of its own; it is read
// as the type of the parameter or property it goes to, so that the checker's choice of the
// overload takes it as the host's compiler takes a literal. The host passes nil for empty text,
// never an empty string, so an empty word and the word nil are nil for a string, a memory block
// or an object. A word in double quotes is text as it stands between them: "nil" is those three
// letters, and "42" is text, not a number (so it picks a string overload). Numbers are read as
// the host reads its literals (decimal within the type's range, or &h or 0x hexadecimal).
#pragma once

#include <string>

#include "script.h"
#include "script_values.h"
#include "standin/host.h"

namespace hosttool::script {

// How well the word fits the type, as the checker scores a fit: 2 when it reads as that type
// itself (a number for a number, quoted text or nil for text), 1 when it is text that a String
// or a MemoryBlock takes as it stands, 0 when it is none, with `why` ("is not an Integer").
int WordFit(const Type& type, const std::string& word, std::string* why);

// The word as a value of the type it fits (a memory block holds the text's bytes).
Val WordValue(standin::Host& host, const Type& type, const std::string& word);

}  // namespace hosttool::script
