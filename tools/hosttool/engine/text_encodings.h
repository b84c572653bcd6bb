// The host's text encodings as the tool reads and writes them: one table of the tags the host
// uses (MacRoman, Windows Latin 1, ASCII, UTF-8, UTF-16, UTF-32), their names and their Windows
// code pages, and the conversions through UTF-16. The tool's own, kept apart from the
// framework's and from the stand-in's on purpose: each side reads the host's tags by itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hosttool {

// "UTF-8", "Windows Latin 1", ..., "untagged", "EncodingUnknown"; "encoding 0x..." otherwise.
std::string EncodingName(uint32_t tag);
// Whether the tag is a text encoding the tool converts (raw bytes and untagged text are not).
bool IsTextEncoding(uint32_t tag);
// The text as UTF-16. `strict`: nothing when the bytes do not fit the encoding (an invalid UTF-8
// sequence, a byte above 0x7F in ASCII, an odd length in UTF-16); otherwise what Windows makes
// of them. Bytes of a tag without a text encoding come back one character a byte.
std::optional<std::wstring> DecodeText(std::string_view bytes, uint32_t tag, bool strict);
// UTF-16 text as bytes of the encoding (one byte a character for a tag without one).
std::string EncodeText(std::wstring_view wide, uint32_t tag);

// Text for people: bytes with control characters escaped, in double quotes.
std::string Quoted(std::string_view bytes);

}  // namespace hosttool
