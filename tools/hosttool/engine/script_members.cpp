// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The members of the host's objects as the runner stands them in: the window the code runs in
// (Self outside a class), its controls (what is assigned or added is printed), System,
// SpecialFolder and FolderItem (real folders and files), Encodings, and the members of
// MemoryBlock, arrays and Dictionary.
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "script_builtins.h"
#include "script_operators.h"
#include "zrk_common/text.h"

namespace hosttool::script {

Stage::~Stage() {
  if (window != nullptr) {
    DestroyWindow(static_cast<HWND>(window));
  }
}

namespace {

using zrk_common::LowerCase;

Val MakeHost(const char* type, std::string path) {
  auto host = std::make_shared<HostValue>();
  host->type = type;
  host->path = std::move(path);
  return Val::Of(host);
}

std::string QuotedText(const Val& v) {
  std::string text = "\"";
  for (char c : DisplayText(v)) {
    text += c == '"' ? std::string("\"\"") : std::string(1, c);
  }
  return text + "\"";
}

// The receiver's path: a control's name, a FolderItem's path.
const std::string& PathOf(const BuiltinCall& call) { return call.receiver.host()->path; }

// False with the OutOfBoundsException when [at, end) is not within [0, limit).
bool InBounds(const BuiltinCall& call, int64_t at, int64_t end, int64_t limit,
              const std::string& of) {
  if (at >= 0 && end <= limit) {
    return true;
  }
  call.run.Fail(call.node.pos, "OutOfBoundsException: " + call.node.text + "(" +
                                   std::to_string(at) + ") of " + of);
  return false;
}

// --- The window and its controls ---------------------------------------------------------------

Val WindowHandle(const BuiltinCall& call) {
  Stage& stage = call.run.GetStage();
  if (stage.window == nullptr) {
    // A real, hidden top-level window, so that handle-taking plugins get a live one.
    stage.window =
        CreateWindowExA(0, "STATIC", stage.title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, stage.width,
                        stage.height, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  }
  return Val::Int(static_cast<int32_t>(reinterpret_cast<uintptr_t>(stage.window)));
}
void ShowWindowAssignment(const BuiltinCall& call, const Val& value) {
  call.run.Emit("Self." + call.node.text + " = " +
                (value.kind() == Kind::String ? QuotedText(value) : NumberText(value)));
}
template <int32_t Stage::*kSize>
void SetWindowSize(const BuiltinCall& call, const Val& value) {
  call.run.GetStage().*kSize = AsInt(value);
  ShowWindowAssignment(call, value);
}
void SetWindowTitle(const BuiltinCall& call, const Val& value) {
  call.run.GetStage().title = DisplayText(value);
  ShowWindowAssignment(call, value);
}

Val ControlText(const BuiltinCall& call) {
  return Val::Str(call.run.GetStage().controlText[LowerCase(PathOf(call))]);
}
void SetControlText(const BuiltinCall& call, const Val& value) {
  call.run.GetStage().controlText[LowerCase(PathOf(call))] = DisplayText(value);
  call.run.Emit(PathOf(call) + "." + call.node.text + " = " + QuotedText(value));
}
Val AddRow(const BuiltinCall& call) {
  std::string line = PathOf(call) + ".AddRow ";
  for (size_t i = 0; i < call.args.size(); ++i) {
    line += (i == 0 ? "" : ", ") + QuotedText(call.args[i]);
  }
  ++call.run.GetStage().listCount[LowerCase(PathOf(call))];
  call.run.Emit(line);
  return Val{};
}
Val DeleteAllRows(const BuiltinCall& call) {
  call.run.GetStage().listCount[LowerCase(PathOf(call))] = 0;
  call.run.Emit(PathOf(call) + ".DeleteAllRows");
  return Val{};
}
Val DebugLog(const BuiltinCall& call) {
  call.run.Emit(DisplayText(call.args[0]));
  return Val{};
}

// --- Folders and files -------------------------------------------------------------------------

Val TemporaryFolder(const BuiltinCall&) {
  char path[MAX_PATH] = {};
  const DWORD length = GetTempPathA(sizeof path, path);
  std::string text(path, length);
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) {
    text.pop_back();
  }
  return MakeHost("FolderItem", text);
}
template <int kFolder>
Val KnownFolder(const BuiltinCall&) {
  char path[MAX_PATH] = {};
  const bool found = SHGetFolderPathA(nullptr, kFolder, nullptr, 0, path) == S_OK;
  return MakeHost("FolderItem", found ? path : "");
}
Val Parent(const BuiltinCall& call) {
  const size_t slash = PathOf(call).find_last_of("\\/");
  return slash == std::string::npos ? Val::NilOf(Kind::Host)
                                    : MakeHost("FolderItem", PathOf(call).substr(0, slash));
}
Val Name(const BuiltinCall& call) {
  const size_t slash = PathOf(call).find_last_of("\\/");
  return Val::Str(slash == std::string::npos ? PathOf(call) : PathOf(call).substr(slash + 1));
}
Val Delete(const BuiltinCall& call) {
  DeleteFileA(PathOf(call).c_str());
  return Val{};
}

Val EncodingMember(const BuiltinCall& call) { return Val::Encoding(EncodingCode(call.node.text)); }

// --- MemoryBlock -------------------------------------------------------------------------------

// The bytes an element access touches; nullptr after a NilObjectException or an
// OutOfBoundsException.
uint8_t* BlockBytes(const BuiltinCall& call, int32_t offset, size_t width) {
  const BlockValue* block = call.receiver.block();
  if (block == nullptr) {
    call.run.Fail(call.node.pos, "NilObjectException: " + call.node.text + " of a Nil MemoryBlock");
    return nullptr;
  }
  const int32_t size = block->Size();
  if (!InBounds(call, offset, static_cast<int64_t>(offset) + static_cast<int64_t>(width), size,
                "a MemoryBlock of " + std::to_string(size) + " bytes")) {
    return nullptr;
  }
  if (!block->block) {
    static uint8_t none;  // what an access of 0 bytes of the empty block touches
    return &none;
  }
  return block->block.Ptr() + offset;
}

// An element of `kWidth` bytes at the offset, read as the member's type.
template <size_t kWidth, typename Element>
Val ReadElement(const BuiltinCall& call) {
  const uint8_t* bytes = BlockBytes(call, AsInt(call.args[0]), kWidth);
  if (bytes == nullptr) {
    return Val{};
  }
  Element element;
  std::memcpy(&element, bytes, kWidth);
  if constexpr (std::is_same_v<Element, uint64_t> || std::is_same_v<Element, uint32_t>) {
    return Val::U64(element);
  } else {
    return Val::Int(static_cast<int32_t>(element));
  }
}
template <size_t kWidth>
void WriteElement(const BuiltinCall& call, const Val& value) {
  uint8_t* bytes = BlockBytes(call, AsInt(call.args[0]), kWidth);
  if (bytes != nullptr) {
    const uint64_t raw =
        value.kind() == Kind::UInt64 ? value.u() : static_cast<uint64_t>(AsInt(value));
    std::memcpy(bytes, &raw, kWidth);
  }
}
Val StringValue(const BuiltinCall& call) {
  const size_t length = static_cast<size_t>(std::max(0, AsInt(call.args[1])));
  const uint8_t* bytes = BlockBytes(call, AsInt(call.args[0]), length);
  if (bytes == nullptr) {
    return Val{};
  }
  return Val::Str(std::string(reinterpret_cast<const char*>(bytes), length),
                  standin::EncodingUnknown);
}
void SetStringValue(const BuiltinCall& call, const Val& value) {
  const size_t length = static_cast<size_t>(std::max(0, AsInt(call.args[1])));
  if (uint8_t* bytes = BlockBytes(call, AsInt(call.args[0]), length)) {
    std::memcpy(bytes, value.s().data(), std::min(length, value.s().size()));
  }
}

// --- Arrays ------------------------------------------------------------------------------------

std::vector<Val>* Items(const BuiltinCall& call) {
  if (call.receiver.array() == nullptr) {
    call.run.Fail(call.node.pos, "NilObjectException: " + call.node.text + " of Nil");
    return nullptr;
  }
  return &call.receiver.array()->items;
}
// The array when the index argument is within [0, size + extra), else nullptr after the error.
std::vector<Val>* ItemsAt(const BuiltinCall& call, size_t extra) {
  std::vector<Val>* items = Items(call);
  if (items == nullptr) {
    return nullptr;
  }
  const int64_t at = AsInt(call.args[0]);
  const int64_t size = static_cast<int64_t>(items->size());
  const bool fits = InBounds(call, at, at + 1, size + static_cast<int64_t>(extra),
                             "an array of " + std::to_string(size));
  return fits ? items : nullptr;
}
// False with the OutOfMemoryException when the array cannot take one more element.
bool RoomForOne(const BuiltinCall& call, const std::vector<Val>& items) {
  if (items.size() >= kMaxArrayItems) {
    call.run.Fail(call.node.pos, ArrayTooLarge(items.size() + 1));
    return false;
  }
  return true;
}
Val Append(const BuiltinCall& call) {
  std::vector<Val>* items = Items(call);
  if (items != nullptr && RoomForOne(call, *items)) {
    items->push_back(Convert(call.args[0], call.receiver.array()->element));
  }
  return Val{};
}
// The index of the first item equal to the value (objects: the same object), or -1.
Val IndexOf(const BuiltinCall& call) {
  const std::vector<Val>* items = Items(call);
  if (items == nullptr) {
    return Val{};
  }
  const Val wanted = Convert(call.args[0], call.receiver.array()->element);
  for (size_t i = 0; i < items->size(); ++i) {
    const Val& item = (*items)[i];
    const bool reference = item.Identity() != nullptr || wanted.Identity() != nullptr;
    if (reference ? item.Identity() == wanted.Identity() : Compare(item, wanted) == 0) {
      return Val::Int(static_cast<int32_t>(i));
    }
  }
  return Val::Int(-1);
}
Val Remove(const BuiltinCall& call) {
  if (std::vector<Val>* items = ItemsAt(call, 0)) {
    items->erase(items->begin() + AsInt(call.args[0]));
  }
  return Val{};
}
Val Insert(const BuiltinCall& call) {
  std::vector<Val>* items = ItemsAt(call, 1);
  if (items != nullptr && RoomForOne(call, *items)) {
    items->insert(items->begin() + AsInt(call.args[0]),
                  Convert(call.args[1], call.receiver.array()->element));
  }
  return Val{};
}

// --- Dictionary --------------------------------------------------------------------------------

DictionaryValue& Entries(const BuiltinCall& call) { return *call.receiver.dictionary(); }
using IndexEntry = decltype(DictionaryValue::index)::value_type;
// The key argument's entry of the index, or nullptr (after the KeyNotFoundException when
// `needed`).
IndexEntry* Find(const BuiltinCall& call, bool needed) {
  auto found = Entries(call).index.find(KeyText(call.args[0]));
  if (found != Entries(call).index.end()) {
    return &*found;
  }
  if (needed) {
    const Val& key = call.args[0];
    call.run.Fail(call.node.pos, "KeyNotFoundException: the Dictionary has no key " +
                                     (key.kind() == Kind::String  ? QuotedText(key)
                                      : key.kind() == Kind::Nil   ? std::string("Nil")
                                      : key.Identity() != nullptr ? std::string("of that object")
                                                                  : NumberText(key)));
  }
  return nullptr;
}
Val Value(const BuiltinCall& call) {
  const IndexEntry* entry = Find(call, true);
  return entry != nullptr ? entry->second->value : Val{};
}
void SetValue(const BuiltinCall& call, const Val& value) {
  DictionaryValue& dictionary = Entries(call);
  if (IndexEntry* entry = Find(call, false)) {
    entry->second->value = value;
  } else if (dictionary.entries.size() >= kMaxArrayItems) {
    call.run.Fail(call.node.pos, "OutOfMemoryException: a Dictionary of more than " +
                                     std::to_string(kMaxArrayItems) + " entries");
  } else {
    dictionary.entries.push_back({call.args[0], value});
    dictionary.index[KeyText(call.args[0])] = std::prev(dictionary.entries.end());
  }
}
Val Lookup(const BuiltinCall& call) {
  const IndexEntry* entry = Find(call, false);
  return entry != nullptr ? entry->second->value : call.args[1];
}
Val RemoveKey(const BuiltinCall& call) {
  if (const IndexEntry* entry = Find(call, true)) {
    Entries(call).entries.erase(entry->second);
    Entries(call).index.erase(KeyText(call.args[0]));
  }
  return Val{};
}
Val Clear(const BuiltinCall& call) {
  Entries(call).entries.clear();
  Entries(call).index.clear();
  return Val{};
}
// Key(i): the key set i-th, counting from 0 in the order the keys were first set.
Val KeyAt(const BuiltinCall& call) {
  const auto& entries = Entries(call).entries;
  const int64_t at = AsInt(call.args[0]);
  const int64_t count = static_cast<int64_t>(entries.size());
  if (!InBounds(call, at, at + 1, count, "a Dictionary of " + std::to_string(count) + " entries")) {
    return Val{};
  }
  return std::next(entries.begin(), at)->key;
}
template <bool kKeys>
Val KeysOrValues(const BuiltinCall& call) {
  auto array = std::make_shared<ArrayValue>();
  array->element = Type::Of(Kind::Variant);
  for (const DictionaryValue::Entry& entry : Entries(call).entries) {
    array->items.push_back(kKeys ? entry.key : entry.value);
  }
  return Val::Of(array);
}

constexpr MemberInfo kMembers[] = {
    {"Window", "Handle", "", 'i', WindowHandle},
    {"Window", "Width", "", 'i', [](auto& call) { return Val::Int(call.run.GetStage().width); },
     SetWindowSize<&Stage::width>},
    {"Window", "Height", "", 'i', [](auto& call) { return Val::Int(call.run.GetStage().height); },
     SetWindowSize<&Stage::height>},
    {"Window", "Title", "", 's', [](auto& call) { return Val::Str(call.run.GetStage().title); },
     SetWindowTitle},
    {"Label", "Text", "", 's', ControlText, SetControlText},
    {"TextField", "Text", "", 's', ControlText, SetControlText},
    {"ListBox", "AddRow", "s+", 'v', AddRow},
    {"ListBox", "DeleteAllRows", "", 'v', DeleteAllRows},
    {"ListBox", "ListCount", "", 'i',
     [](auto& call) { return Val::Int(call.run.GetStage().listCount[LowerCase(PathOf(call))]); }},
    {"System", "DebugLog", "s", 'v', DebugLog},
    {"SpecialFolder", "ApplicationData", "", 'f', KnownFolder<CSIDL_APPDATA>},
    {"SpecialFolder", "Preferences", "", 'f', KnownFolder<CSIDL_APPDATA>},
    {"SpecialFolder", "Temporary", "", 'f', TemporaryFolder},
    {"SpecialFolder", "Documents", "", 'f', KnownFolder<CSIDL_PERSONAL>},
    {"SpecialFolder", "Desktop", "", 'f', KnownFolder<CSIDL_DESKTOPDIRECTORY>},
    {"FolderItem", "Child", "s", 'f',
     [](auto& call) {
       return MakeHost("FolderItem", PathOf(call) + "\\" + DisplayText(call.args[0]));
     }},
    {"FolderItem", "Parent", "", 'f', Parent},
    {"FolderItem", "AbsolutePath", "", 's', [](auto& call) { return Val::Str(PathOf(call)); }},
    {"FolderItem", "Name", "", 's', Name},
    {"FolderItem", "Exists", "", 'b',
     [](auto& call) {
       return Val::Bool(GetFileAttributesA(PathOf(call).c_str()) != INVALID_FILE_ATTRIBUTES);
     }},
    {"FolderItem", "Delete", "", 'v', Delete},
    {"Encodings", "UTF8", "", 'e', EncodingMember},
    {"Encodings", "UTF16", "", 'e', EncodingMember},
    {"Encodings", "UTF32", "", 'e', EncodingMember},
    {"Encodings", "ASCII", "", 'e', EncodingMember},
    {"Encodings", "WindowsLatin1", "", 'e', EncodingMember},
    {"Encodings", "WindowsANSI", "", 'e', EncodingMember},
    {"Encodings", "MacRoman", "", 'e', EncodingMember},
    {"MemoryBlock", "Size", "", 'i',
     [](auto& call) {
       return BlockBytes(call, 0, 0) == nullptr ? Val{} : Val::Int(call.receiver.block()->Size());
     }},
    {"MemoryBlock", "Byte", "i", 'i', ReadElement<1, uint8_t>, WriteElement<1>},
    {"MemoryBlock", "UInt8Value", "i", 'i', ReadElement<1, uint8_t>, WriteElement<1>},
    {"MemoryBlock", "Short", "i", 'i', ReadElement<2, int16_t>, WriteElement<2>},
    {"MemoryBlock", "Int16Value", "i", 'i', ReadElement<2, int16_t>, WriteElement<2>},
    {"MemoryBlock", "UInt16Value", "i", 'i', ReadElement<2, uint16_t>, WriteElement<2>},
    {"MemoryBlock", "Long", "i", 'i', ReadElement<4, int32_t>, WriteElement<4>},
    {"MemoryBlock", "Int32Value", "i", 'i', ReadElement<4, int32_t>, WriteElement<4>},
    {"MemoryBlock", "UInt32Value", "i", 'u', ReadElement<4, uint32_t>, WriteElement<4>},
    {"MemoryBlock", "UInt64Value", "i", 'u', ReadElement<8, uint64_t>, WriteElement<8>},
    {"MemoryBlock", "StringValue", "ii", 's', StringValue, SetStringValue},
    {"Array", "Ubound", "", 'i',
     [](auto& call) {
       const std::vector<Val>* items = Items(call);
       return items == nullptr ? Val{} : Val::Int(static_cast<int32_t>(items->size()) - 1);
     }},
    {"Array", "Append", "t", 'v', Append},
    {"Array", "Remove", "i", 'v', Remove},
    {"Array", "IndexOf", "t", 'i', IndexOf},
    {"Array", "Insert", "it", 'v', Insert},
    {"Dictionary", "Value", "x", 'x', Value, SetValue},
    {"Dictionary", "Lookup", "xx", 'x', Lookup},
    {"Dictionary", "HasKey", "x", 'b',
     [](auto& call) { return Val::Bool(Find(call, false) != nullptr); }},
    {"Dictionary", "Remove", "x", 'v', RemoveKey},
    {"Dictionary", "Count", "", 'i',
     [](auto& call) { return Val::Int(static_cast<int32_t>(Entries(call).entries.size())); }},
    {"Dictionary", "Clear", "", 'v', Clear},
    {"Dictionary", "Key", "i", 'x', KeyAt},
    {"Dictionary", "Keys", "", 'X', KeysOrValues<true>},
    {"Dictionary", "Values", "", 'X', KeysOrValues<false>},
};

}  // namespace

const HostObjectInfo* FindHostObject(const std::string& name) {
  // The controls are numbered: Label1, ListBox2, TextField1, ...
  static constexpr HostObjectInfo kObjects[] = {{"system", "System"},
                                                {"specialfolder", "SpecialFolder"},
                                                {"encodings", "Encodings"},
                                                {"label", "Label", true},
                                                {"textfield", "TextField", true},
                                                {"textarea", "TextField", true},
                                                {"listbox", "ListBox", true}};
  const std::string lower = LowerCase(name);
  for (const HostObjectInfo& info : kObjects) {
    const std::string prefix = info.name;
    const bool numbered = lower.size() > prefix.size() &&
                          lower.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
    if (lower.compare(0, prefix.size(), prefix) == 0 &&
        (info.numbered ? numbered : lower.size() == prefix.size())) {
      return &info;
    }
  }
  return nullptr;
}

const MemberInfo* FindMember(const std::string& type, const std::string& name) {
  for (const MemberInfo& info : kMembers) {
    if (info.type == type && zrk_common::EqualsNoCase(info.name, name)) {
      return &info;
    }
  }
  return nullptr;
}

Val HostObjectValue(const std::string& name) {
  const HostObjectInfo* info = FindHostObject(name);
  return MakeHost(info != nullptr ? info->typeName : "", name);
}

Val WindowValue() { return MakeHost("Window", ""); }

}  // namespace hosttool::script
