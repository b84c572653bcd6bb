// What a test reads and sets around the plugin's calls: host-function counts and faults, live
// handle counts, guard checks, violations and the last error.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal.h"

namespace standin {

using namespace detail;

// --- Host functions: counts and faults -----------------------------------------------------------

std::vector<std::string> Host::OfferedNames() { return OfferedNameList(); }

// Counts askings, kept in a map apart from the one Calls reads. A name with no entry gives 0, and
// the lookup adds none.
int Host::AskedFor(std::string_view name) const {
  Lock lock(GetState().mutex);
  const auto found = GetState().asked.find(name);
  return found == GetState().asked.end() ? 0 : found->second;
}

int Host::Calls(std::string_view name) const {
  Lock lock(GetState().mutex);
  const auto found = GetState().calls.find(name);
  return found == GetState().calls.end() ? 0 : found->second;
}

// Hands out a reference to the state's own list, so a later ResetCounts empties what the caller is
// looking at; copy the list to keep it.
const std::vector<std::string>& Host::UnofferedNamesAsked() const {
  return GetState().unofferedAsked;
}

void Host::ResetCounts() {
  Lock lock(GetState().mutex);
  State& state = GetState();
  // Fault thresholds count calls from when they were set; keep them relative.
  for (auto& [name, threshold] : state.failFromCall) {
    // FailFrom(name, 3) set after 5 calls stores 8. If 6 calls have been made by the reset, 8 - 6
    // leaves 2, the second call from now. A threshold already passed drops to zero or below.
    const auto calls = state.calls.find(name);
    threshold -= calls == state.calls.end() ? 0 : calls->second;
  }
  for (auto& [name, numbers] : state.failingCalls) {
    const auto calls = state.calls.find(name);
    const int made = calls == state.calls.end() ? 0 : calls->second;
    // Elements of a std::set cannot be changed in place, so the shifted numbers go into a new set
    // that then replaces the old one.
    std::set<int> relative;
    for (int number : numbers) {
      relative.insert(number - made);
    }
    numbers = std::move(relative);
  }
  // The counts may go only now: both loops above subtract them, and clearing first would leave the
  // thresholds unshifted.
  state.asked.clear();
  state.calls.clear();
  state.unofferedAsked.clear();
}

// The name stays absent until ClearFaults; ResetCounts does not touch this set.
void Host::MakeAbsent(std::string_view name) {
  Lock lock(GetState().mutex);
  GetState().absent.emplace(name);
}

void Host::FailFrom(std::string_view name, int nthCall) {
  Lock lock(GetState().mutex);
  // Stores an absolute call number: with 4 calls made, nthCall 1 gives 5, the very next call.
  // Calls takes the lock a second time, which works because the mutex is recursive. Setting the
  // fault again for the same name replaces the earlier threshold.
  GetState().failFromCall[std::string(name)] = Calls(name) + nthCall;
}

void Host::FailCall(std::string_view name, int nthCall) {
  Lock lock(GetState().mutex);
  // Unlike FailFrom, repeated settings add up: each number joins the set for that name.
  GetState().failingCalls[std::string(name)].insert(Calls(name) + nthCall);
}

// Drops the three kinds of fault but leaves the call counts, so faults set afterwards still start
// from the calls made so far.
void Host::ClearFaults() {
  Lock lock(GetState().mutex);
  GetState().absent.clear();
  GetState().failFromCall.clear();
  GetState().failingCalls.clear();
}

// --- Live handles, guards, violations ------------------------------------------------------------

int Host::LiveStrings() const {
  Lock lock(GetState().mutex);
  return GetState().liveStrings;
}

int Host::LiveObjects() const {
  Lock lock(GetState().mutex);
  return GetState().liveObjects;
}

int Host::LiveMemoryBlocks() const {
  Lock lock(GetState().mutex);
  return GetState().liveBlocks;
}

namespace {

// Bytes as a leak report shows them: quoted, printable ASCII as it is, other bytes as \xNN,
// and beyond the first 40 bytes only the length.
std::string Quoted(std::string_view bytes) {
  constexpr size_t kShown = 40;
  std::string text = "\"";
  for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    // Unsigned, because a byte of 0x80 or more could be negative as a char and would then index
    // kDigits out of range.
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The quote and the backslash are escaped too, so neither can be mistaken for the closing
    // quote or the start of an escape.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      text += static_cast<char>(c);
    } else {
      constexpr char kDigits[] = "0123456789ABCDEF";
      // One hex digit per half byte: 0xE9 splits into 14 and 9 and reads \xE9.
      text += {'\\', 'x', kDigits[c >> 4], kDigits[c & 0xF]};
    }
  }
  text += "\"";
  if (bytes.size() > kShown) {
    text += "... (" + std::to_string(bytes.size()) + " bytes)";
  }
  return text;
}

std::string References(int32_t refs) {
  return std::to_string(refs) + (refs == 1 ? " reference" : " references");
}

}  // namespace

std::vector<std::string> Host::LiveHandles(HandleKind kind) const {
  Lock lock(GetState().mutex);
  // The serial stands first in each pair so that the sort below orders by it, giving a report
  // independent of the map's own order.
  std::vector<std::pair<uint32_t, std::string>> live;
  for (const auto& [handle, handleKind] : GetState().live) {
    if (handleKind != kind) {
      continue;
    }
    if (kind == HandleKind::String) {
      const auto* s = static_cast<const StringRecord*>(handle);
      // The text begins right behind the one header that buffer points to. Its length comes from
      // the record, so zero bytes inside it are kept.
      const std::string_view text(reinterpret_cast<const char*>(s->buffer + 1), s->length);
      live.emplace_back(s->serial, "string " + Quoted(text) + " (tag " + Hex(s->encoding) + ", " +
                                       References(s->refs) + ")");
    } else if (kind == HandleKind::Object) {
      const auto* o = static_cast<const ObjectRecord*>(handle);
      live.emplace_back(
          o->serial, "object of class " + ClassOfRecord(o).name + " (" + References(o->refs) + ")");
    } else {
      const auto* b = static_cast<const BlockRecord*>(handle);
      live.emplace_back(b->serial, "memory block of " + std::to_string(b->size) + " bytes (" +
                                       References(b->refs) + ")");
    }
  }
  std::sort(live.begin(), live.end());
  std::vector<std::string> described;
  for (auto& [serial, text] : live) {
    described.push_back(std::move(text));
  }
  return described;
}

// Walks the live handles and checks objects and memory blocks; strings are passed over.
void Host::CheckGuards() {
  Lock lock(GetState().mutex);
  for (const auto& [handle, kind] : GetState().live) {
    if (kind == HandleKind::Object) {
      CheckObjectGuards(static_cast<ObjectRecord*>(const_cast<void*>(handle)), "on demand");
    } else if (kind == HandleKind::MemoryBlock) {
      CheckBlockGuards(static_cast<BlockRecord*>(const_cast<void*>(handle)), "on demand");
    }
  }
}

// Returns a copy, so violations recorded or cleared later do not alter a list the caller already
// has.
std::vector<std::string> Host::Violations() const {
  Lock lock(GetState().mutex);
  return GetState().violations;
}

void Host::ClearViolations() {
  Lock lock(GetState().mutex);
  GetState().violations.clear();
}

// Failure sets this text and Interpret does not reset it on success, so the error in a Value is
// the one to read for a single call.
std::string Host::LastError() const {
  Lock lock(GetState().mutex);
  return GetState().lastError;
}

}  // namespace standin
