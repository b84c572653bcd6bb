// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
#include "script_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "text_encodings.h"
#include "zrk_common/text.h"

namespace hosttool::script {

// Implements the script's values: what kind a Val holds, conversion between kinds, text cut by
// character or byte, and numbers to and from text. A Val wraps one variant, and kind() is read
// from its active alternative, so the free functions below choose their path by kind. Text carries
// its bytes with an encoding tag, and changing encoding goes through wide text. KeyText builds on
// DisplayText, NumberText and Identity to give a value a comparable string. Appending here works
// in place, and refuses to mix two non-empty texts of different encodings.
bool Val::AppendText(const Val& tail) {
  TextValue* text = std::get_if<TextValue>(&data_);
  if (text == nullptr || tail.kind() != Kind::String) {
    return false;
  }
  if (text->encoding != tail.encoding() && !text->bytes.empty() && !tail.s().empty()) {
    return false;
  }
  if (text->bytes.empty()) {
    text->encoding = tail.encoding();
  }
  text->bytes += tail.s();
  return true;
}

std::string TextTooLarge(size_t bytes) {
  return "OutOfMemoryException: text of " + std::to_string(bytes) + " bytes, past the " +
         std::to_string(kMaxTextBytes / (1024 * 1024)) + " MB a string may hold";
}

std::string ArrayTooLarge(size_t items) {
  return "OutOfMemoryException: an array of " + std::to_string(items) + " elements, past the " +
         std::to_string(kMaxArrayItems) + " an array may hold";
}

using standin::EncodingUTF8;
using zrk_common::LowerCase;

// Holds raw pointers and owns nothing, so an entry must not outlive its Instance; the destructor
// below removes it.
std::map<void*, Instance*>& ScriptInstances() {
  static std::map<void*, Instance*> instances;
  return instances;
}

// Runs before the members are destroyed, so object.Get() still gives the key. Erasing a key that
// is not in the map does nothing.
Instance::~Instance() {
  if (scriptClass != nullptr && object) {
    ScriptInstances().erase(object.Get());
  }
}

// `self` can be set only once make_shared has returned the owner, so an Instance created another
// way lacks this link.
std::shared_ptr<Instance> MakeInstance() {
  auto instance = std::make_shared<Instance>();
  instance->self = instance;
  return instance;
}

// An empty pointer of the right type keeps the kind: a nil Object still reports Object, not Nil.
// Kinds with no nil form give a default Val.
Val Val::NilOf(Kind kind) {
  return kind == Kind::Object        ? Of(std::shared_ptr<Instance>())
         : kind == Kind::MemoryBlock ? Of(std::shared_ptr<BlockValue>())
         : kind == Kind::Array       ? Of(std::shared_ptr<ArrayValue>())
         : kind == Kind::Host        ? Of(std::shared_ptr<HostValue>())
         : kind == Kind::Variant     ? Nil()
                                     : Val{};
}

// Indexed by the variant's alternative, so the table must follow the order of Data; two
// alternatives both count as Host. The assert catches a missing entry, but not two swapped ones.
Kind Val::kind() const {
  static constexpr Kind kKinds[] = {Kind::Void,    Kind::Integer,     Kind::UInt64,   Kind::Double,
                                    Kind::Boolean, Kind::String,      Kind::Encoding, Kind::Nil,
                                    Kind::Object,  Kind::MemoryBlock, Kind::Array,    Kind::Host,
                                    Kind::Host};
  static_assert(std::size(kKinds) == std::variant_size_v<Data>);
  return kKinds[data_.index()];
}

// A value that is not text gives a reference to a static empty string, so callers may read s()
// without checking the kind.
const std::string& Val::s() const {
  static const std::string kEmpty;
  const TextValue* text = std::get_if<TextValue>(&data_);
  return text != nullptr ? text->bytes : kEmpty;
}

uint32_t Val::encoding() const {
  if (const TextValue* text = std::get_if<TextValue>(&data_)) {
    return text->encoding;
  }
  if (const EncodingValue* tag = std::get_if<EncodingValue>(&data_)) {
    return tag->tag;
  }
  return EncodingUTF8;
}

// The wrapped object's address comes first, so two Instances around one object have the same
// identity. Otherwise it is the held pointer, and null for alternatives without get().
const void* Val::Identity() const {
  if (const Instance* instance = object(); instance != nullptr && instance->object) {
    return instance->object.Get();
  }
  return std::visit(
      [](const auto& value) -> const void* {
        if constexpr (requires { value.get(); }) {
          return value.get();
        } else {
          return nullptr;
        }
      },
      data_);
}

// The leading letter keeps kinds apart: the string "1" gives "s1", True gives "b1", and Integer 1
// and Double 1.0 both give "n1". Strings are lower-cased, so "Ab" and "AB" share a key.
std::string KeyText(const Val& v) {
  // Appended, not "s" + text: GCC 12 sees a false overlap in inserting at the front.
  const auto tagged = [](const char* tag, const std::string& text) {
    return std::string(tag).append(text);
  };
  char text[64];
  switch (v.kind()) {
    case Kind::String:
      return tagged("s", LowerCase(DisplayText(v)));
    case Kind::Integer:
    case Kind::UInt64:
      return tagged("n", NumberText(v));
    case Kind::Double:
      // The 9e18 limit lies below the int64_t maximum, so the cast cannot overflow. Fractions,
      // huge values, infinities and NaN take the 17-digit form, enough to tell any two finite
      // doubles apart.
      if (v.d() == std::floor(v.d()) && std::fabs(v.d()) < 9e18) {
        return tagged("n", std::to_string(static_cast<int64_t>(v.d())));
      }
      std::snprintf(text, sizeof text, "n%.17g", v.d());
      return text;
    case Kind::Boolean:
      return v.b() ? "b1" : "b0";
    case Kind::Encoding:
      return tagged("e", std::to_string(v.encoding()));
    default:
      std::snprintf(text, sizeof text, "o%p", v.Identity());
      return text;
  }
}

double AsDouble(const Val& v) {
  return v.kind() == Kind::Integer  ? v.i()
         : v.kind() == Kind::UInt64 ? static_cast<double>(v.u())
                                    : v.d();
}
// A UInt64 keeps its low 32 bits, so 4294967297 becomes 1. A Double drops its fraction toward
// zero, -3.9 giving -3, and NaN or an infinity gives 0.
int32_t AsInt(const Val& v) {
  const double d = v.d();
  return v.kind() == Kind::Integer   ? v.i()
         : v.kind() == Kind::UInt64  ? static_cast<int32_t>(static_cast<uint32_t>(v.u()))
         : v.kind() == Kind::Boolean ? (v.b() ? 1 : 0)
         : std::isfinite(d)          ? static_cast<int32_t>(static_cast<int64_t>(d))
                                     : 0;
}
// An Integer is sign-extended first, so -1 becomes 18446744073709551615. A Double that is
// negative, NaN or 2^64 and above gives 0.
uint64_t AsU64(const Val& v) {
  const double d = v.d();
  return v.kind() == Kind::Integer              ? static_cast<uint64_t>(static_cast<int64_t>(v.i()))
         : v.kind() == Kind::UInt64             ? v.u()
         : d >= 0 && d < 18446744073709551616.0 ? static_cast<uint64_t>(d)
                                                : 0;
}

// Numeric targets are tested first, so Nil turns into a typed nil only for the other kinds.
// Whatever is left is returned unchanged, without a check that it fits `to`.
Val Convert(const Val& v, const Type& to) {
  return to.kind == Kind::Integer  ? Val::Int(AsInt(v))
         : to.kind == Kind::UInt64 ? Val::U64(AsU64(v))
         : to.kind == Kind::Double ? Val::Dbl(AsDouble(v))
         : v.kind() == Kind::Nil   ? Val::NilOf(to.kind)
                                   : v;
}

// When the encodings match, or either is not a text encoding, the bytes stay and only the tag is
// set. Text that fails to decode becomes empty.
Val ConvertText(const Val& text, uint32_t encoding) {
  if (text.encoding() == encoding || !IsTextEncoding(text.encoding()) ||
      !IsTextEncoding(encoding)) {
    return Val::Str(text.s(), encoding);
  }
  const std::wstring wide = DecodeText(text.s(), text.encoding(), false).value_or(L"");
  return Val::Str(EncodeText(wide, encoding), encoding);
}
std::string DisplayText(const Val& text) {
  return IsTextEncoding(text.encoding()) ? ConvertText(text, EncodingUTF8).s() : text.s();
}

// Byte offsets where characters start. UTF-8 continuation bytes (10xxxxxx) are skipped, so "aéb",
// four bytes long, gives 0, 1, 3; in other encodings each byte counts as a character.
std::vector<size_t> Characters(const Val& text) {
  std::vector<size_t> starts;
  const bool utf8 = text.encoding() == EncodingUTF8;
  for (size_t i = 0; i < text.s().size(); ++i) {
    if (!utf8 || (static_cast<unsigned char>(text.s()[i]) & 0xC0) != 0x80) {
      starts.push_back(i);
    }
  }
  return starts;
}
// `first` counts from 0, and a negative one moves to 0 without shortening `count`. For "aéb" with
// first 1 and count 1, last is 2 and the offsets are 1 and 3, which cuts out the two bytes of "é".
Val SubText(const Val& text, int64_t first, int64_t count, bool bytes) {
  const std::vector<size_t> starts = bytes ? std::vector<size_t>() : Characters(text);
  const size_t size = text.s().size();
  const int64_t total = static_cast<int64_t>(bytes ? size : starts.size());
  first = std::max<int64_t>(0, first);
  if (first >= total || count <= 0) {
    return Val::Str("", text.encoding());
  }
  const int64_t last = std::min(total, first + count);
  const auto offset = [&](int64_t index) {
    const size_t at = static_cast<size_t>(index);
    // The index just past the last character has no entry in `starts`; it stands for the end of
    // the text.
    return index >= total ? size : bytes ? at : starts[at];
  };
  return Val::Str(text.s().substr(offset(first), offset(last) - offset(first)), text.encoding());
}

std::string Utf8Of(uint32_t code) {
  std::wstring wide;
  // For 0x1F600 the high half is 0xD800 + 0x3D = 0xD83D and the low half 0xDC00 + 0x200 = 0xDE00.
  if (code >= 0x10000 && code <= 0x10FFFF) {  // a surrogate pair
    wide = {static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10)),
            static_cast<wchar_t>(0xDC00 + (code & 0x3FF))};
  } else {
    wide.push_back(static_cast<wchar_t>(code));
  }
  return EncodeText(wide, EncodingUTF8);
}
// Decodes the first character alone, and joins a surrogate pair as the reverse of Utf8Of: 0xD83D,
// 0xDE00 gives 0x1F600. Empty text gives 0; if nothing decodes, the first byte's value is
// returned.
int32_t FirstCode(const Val& text) {
  if (text.s().empty()) {
    return 0;
  }
  const std::vector<size_t> starts = Characters(text);
  const size_t end = starts.size() > 1 ? starts[1] : text.s().size();
  const std::wstring wide =
      DecodeText(text.s().substr(0, end), text.encoding(), false).value_or(L"");
  if (wide.size() > 1 && wide[0] >= 0xD800 && wide[0] < 0xDC00) {
    return 0x10000 + ((wide[0] - 0xD800) << 10) + (wide[1] - 0xDC00);
  }
  return wide.empty() ? static_cast<unsigned char>(text.s()[0]) : wide[0];
}

std::string NumberText(const Val& v) {
  if (v.kind() == Kind::Integer) {
    return std::to_string(v.i());
  }
  if (v.kind() == Kind::UInt64) {
    return std::to_string(v.u());
  }
  if (v.kind() == Kind::Boolean) {
    return v.b() ? "True" : "False";
  }
  char text[64];
  // Seven significant digits: 1234567.89 gives "1234568" and 10000000.0 gives "1e+07".
  std::snprintf(text, sizeof text, "%.7g", v.d());
  return text;
}
// An Integer by its 32 bits, a UInt64 by its 64, in the `format`'s digits.
static std::string Digits(const Val& v, const char* format) {
  char text[32];
  // Going through uint32_t stops sign extension, so Integer -1 prints as FFFFFFFF in hex and not
  // as sixteen Fs. The longest result, 22 octal digits, fits the buffer.
  std::snprintf(text, sizeof text, format,
                static_cast<unsigned long long>(
                    v.kind() == Kind::UInt64 ? v.u() : static_cast<uint32_t>(AsInt(v))));
  return text;
}
std::string HexText(const Val& v) { return Digits(v, "%llX"); }
std::string OctText(const Val& v) { return Digits(v, "%llo"); }
double ValOf(const std::string& text) {
  size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) {
    return 0;
  }
  // Hex is read as a signed 32-bit value: "&hFF" gives 255 and "&hFFFFFFFF" gives -1.
  if (text.size() > at + 2 && text[at] == '&' && (text[at + 1] == 'h' || text[at + 1] == 'H')) {
    return static_cast<double>(
        static_cast<int32_t>(std::strtoul(text.c_str() + at + 2, nullptr, 16)));
  }
  // strtod takes the longest numeric prefix, so "12abc" gives 12 and text with no number at its
  // start gives 0.
  return std::strtod(text.c_str() + at, nullptr);
}

// An unknown name gives UTF-8 like a known one, so the caller cannot tell the two apart from the
// result.
uint32_t EncodingCode(const std::string& name) {
  static constexpr std::pair<const char*, uint32_t> kTags[] = {
      {"UTF16", standin::EncodingUTF16},
      {"UTF32", standin::EncodingUTF32},
      {"ASCII", standin::EncodingASCII},
      {"WindowsLatin1", standin::EncodingWindowsLatin1},
      {"WindowsANSI", standin::EncodingWindowsLatin1},
      {"MacRoman", standin::EncodingMacRoman}};
  for (const auto& [member, tag] : kTags) {
    if (Same(name, member)) {
      return tag;
    }
  }
  return EncodingUTF8;
}

}  // namespace hosttool::script
