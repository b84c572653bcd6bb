// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// The members of the host's objects as the runner stands them in: the window the code runs in
// (Self outside a class), its controls (what is assigned or added is printed), System,
// SpecialFolder and FolderItem (real folders and files), Encodings, and the members of
// MemoryBlock and of arrays.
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

using zrk_common::EqualsNoCase;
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
Val WindowWidth(const BuiltinCall& call) { return Val::Int(call.run.GetStage().width); }
Val WindowHeight(const BuiltinCall& call) { return Val::Int(call.run.GetStage().height); }
Val WindowTitle(const BuiltinCall& call) { return Val::Str(call.run.GetStage().title); }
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
  return Val::Str(call.run.GetStage().controlText[LowerCase(call.receiver.host()->path)]);
}
void SetControlText(const BuiltinCall& call, const Val& value) {
  const std::string& control = call.receiver.host()->path;
  call.run.GetStage().controlText[LowerCase(control)] = DisplayText(value);
  call.run.Emit(control + "." + call.node.text + " = " + QuotedText(value));
}
Val AddRow(const BuiltinCall& call) {
  const std::string& control = call.receiver.host()->path;
  std::string line = control + ".AddRow ";
  for (size_t i = 0; i < call.args.size(); ++i) {
    line += (i == 0 ? "" : ", ") + QuotedText(call.args[i]);
  }
  ++call.run.GetStage().listCount[LowerCase(control)];
  call.run.Emit(line);
  return Val{};
}
Val DeleteAllRows(const BuiltinCall& call) {
  const std::string& control = call.receiver.host()->path;
  call.run.GetStage().listCount[LowerCase(control)] = 0;
  call.run.Emit(control + ".DeleteAllRows");
  return Val{};
}
Val ListCount(const BuiltinCall& call) {
  return Val::Int(call.run.GetStage().listCount[LowerCase(call.receiver.host()->path)]);
}
Val DebugLog(const BuiltinCall& call) {
  call.run.Emit(DisplayText(call.args[0]));
  return Val{};
}

// --- Folders and files -------------------------------------------------------------------------

Val KnownFolder(const BuiltinCall& call) {
  char path[MAX_PATH] = {};
  const std::string lower = LowerCase(call.node.text);
  if (lower == "temporary") {
    const DWORD length = GetTempPathA(sizeof path, path);
    std::string text(path, length);
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) {
      text.pop_back();
    }
    return MakeHost("FolderItem", text);
  }
  const int id = lower == "documents" ? CSIDL_PERSONAL
                 : lower == "desktop" ? CSIDL_DESKTOPDIRECTORY
                                      : CSIDL_APPDATA;
  if (SHGetFolderPathA(nullptr, id, nullptr, 0, path) != S_OK) {
    return MakeHost("FolderItem", "");
  }
  return MakeHost("FolderItem", path);
}
const std::string& PathOf(const BuiltinCall& call) { return call.receiver.host()->path; }
size_t LastSlash(const std::string& path) { return path.find_last_of("\\/"); }
Val Child(const BuiltinCall& call) {
  return MakeHost("FolderItem", PathOf(call) + "\\" + DisplayText(call.args[0]));
}
Val Parent(const BuiltinCall& call) {
  const size_t slash = LastSlash(PathOf(call));
  return slash == std::string::npos ? Val::NilOf(Kind::Host)
                                    : MakeHost("FolderItem", PathOf(call).substr(0, slash));
}
Val AbsolutePath(const BuiltinCall& call) { return Val::Str(PathOf(call)); }
Val Name(const BuiltinCall& call) {
  const size_t slash = LastSlash(PathOf(call));
  return Val::Str(slash == std::string::npos ? PathOf(call) : PathOf(call).substr(slash + 1));
}
Val Exists(const BuiltinCall& call) {
  return Val::Bool(GetFileAttributesA(PathOf(call).c_str()) != INVALID_FILE_ATTRIBUTES);
}
Val Delete(const BuiltinCall& call) {
  DeleteFileA(PathOf(call).c_str());
  return Val{};
}

Val EncodingMember(const BuiltinCall& call) { return Val::Encoding(EncodingCode(call.node.text)); }

// --- MemoryBlock -------------------------------------------------------------------------------

// The bytes an element access touches; nullptr after an OutOfBoundsException outside the block.
uint8_t* BlockBytes(const BuiltinCall& call, int32_t offset, size_t width) {
  const Val& block = call.receiver;
  if (block.block() == nullptr) {
    call.run.Fail(call.node.pos, "NilObjectException: " + call.node.text + " of a Nil MemoryBlock");
    return nullptr;
  }
  const int32_t size = block.block()->Size();
  if (offset < 0 || static_cast<int64_t>(offset) + static_cast<int64_t>(width) > size) {
    call.run.Fail(call.node.pos, "OutOfBoundsException: " + call.node.text + "(" +
                                     std::to_string(offset) + ") of a MemoryBlock of " +
                                     std::to_string(size) + " bytes");
    return nullptr;
  }
  if (!block.block()->block) {
    static uint8_t none;  // what an access of 0 bytes of the empty block touches
    return &none;
  }
  return block.block()->block.Ptr() + offset;
}

Val Size(const BuiltinCall& call) {
  if (call.receiver.block() == nullptr) {
    return call.run.Fail(call.node.pos, "NilObjectException: Size of a Nil MemoryBlock");
  }
  return Val::Int(call.receiver.block()->Size());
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
// The index argument within [0, limit), else an OutOfBoundsException.
bool IndexFits(const BuiltinCall& call, const std::vector<Val>& items, size_t limit) {
  const int32_t at = AsInt(call.args[0]);
  if (at < 0 || static_cast<size_t>(at) >= limit) {
    call.run.Fail(call.node.pos, "OutOfBoundsException: " + call.node.text + "(" +
                                     std::to_string(at) + ") of an array of " +
                                     std::to_string(items.size()));
    return false;
  }
  return true;
}
Val Ubound(const BuiltinCall& call) {
  const std::vector<Val>* items = Items(call);
  return items == nullptr ? Val{} : Val::Int(static_cast<int32_t>(items->size()) - 1);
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
  std::vector<Val>* items = Items(call);
  if (items != nullptr && IndexFits(call, *items, items->size())) {
    items->erase(items->begin() + AsInt(call.args[0]));
  }
  return Val{};
}
Val Insert(const BuiltinCall& call) {
  std::vector<Val>* items = Items(call);
  if (items != nullptr && IndexFits(call, *items, items->size() + 1) && RoomForOne(call, *items)) {
    items->insert(items->begin() + AsInt(call.args[0]),
                  Convert(call.args[1], call.receiver.array()->element));
  }
  return Val{};
}

// --- Dictionary --------------------------------------------------------------------------------

DictionaryValue& Entries(const BuiltinCall& call) { return *call.receiver.dictionary(); }
// The entry of the key argument, or nullptr (with the KeyNotFoundException when `needed`).
DictionaryValue::Entry* Find(const BuiltinCall& call, bool needed) {
  auto found = Entries(call).index.find(KeyText(call.args[0]));
  if (found != Entries(call).index.end()) {
    return &*found->second;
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
  const DictionaryValue::Entry* entry = Find(call, true);
  return entry != nullptr ? entry->value : Val{};
}
void SetValue(const BuiltinCall& call, const Val& value) {
  if (DictionaryValue::Entry* entry = Find(call, false)) {
    entry->value = value;
  } else if (Entries(call).entries.size() >= kMaxArrayItems) {
    call.run.Fail(call.node.pos, "OutOfMemoryException: a Dictionary of more than " +
                                     std::to_string(kMaxArrayItems) + " entries");
  } else {
    auto& entries = Entries(call).entries;
    entries.push_back({call.args[0], value});
    Entries(call).index[KeyText(call.args[0])] = std::prev(entries.end());
  }
}
Val Lookup(const BuiltinCall& call) {
  const DictionaryValue::Entry* entry = Find(call, false);
  return entry != nullptr ? entry->value : call.args[1];
}
Val HasKey(const BuiltinCall& call) { return Val::Bool(Find(call, false) != nullptr); }
Val RemoveKey(const BuiltinCall& call) {
  if (Find(call, true) != nullptr) {
    auto found = Entries(call).index.find(KeyText(call.args[0]));
    Entries(call).entries.erase(found->second);
    Entries(call).index.erase(found);
  }
  return Val{};
}
Val Count(const BuiltinCall& call) {
  return Val::Int(static_cast<int32_t>(Entries(call).entries.size()));
}
Val Clear(const BuiltinCall& call) {
  Entries(call).entries.clear();
  Entries(call).index.clear();
  return Val{};
}
// Key(i): the key set i-th, counting from 0 in the order the keys were first set.
Val KeyAt(const BuiltinCall& call) {
  const auto& entries = Entries(call).entries;
  const int32_t at = AsInt(call.args[0]);
  if (at < 0 || static_cast<size_t>(at) >= entries.size()) {
    call.run.Fail(call.node.pos, "OutOfBoundsException: Key(" + std::to_string(at) +
                                     ") of a Dictionary of " + std::to_string(entries.size()) +
                                     " entries");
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
    {"Window", "Width", "", 'i', WindowWidth, SetWindowSize<&Stage::width>},
    {"Window", "Height", "", 'i', WindowHeight, SetWindowSize<&Stage::height>},
    {"Window", "Title", "", 's', WindowTitle, SetWindowTitle},
    {"Label", "Text", "", 's', ControlText, SetControlText},
    {"TextField", "Text", "", 's', ControlText, SetControlText},
    {"ListBox", "AddRow", "s+", 'v', AddRow},
    {"ListBox", "DeleteAllRows", "", 'v', DeleteAllRows},
    {"ListBox", "ListCount", "", 'i', ListCount},
    {"System", "DebugLog", "s", 'v', DebugLog},
    {"SpecialFolder", "ApplicationData", "", 'f', KnownFolder},
    {"SpecialFolder", "Preferences", "", 'f', KnownFolder},
    {"SpecialFolder", "Temporary", "", 'f', KnownFolder},
    {"SpecialFolder", "Documents", "", 'f', KnownFolder},
    {"SpecialFolder", "Desktop", "", 'f', KnownFolder},
    {"FolderItem", "Child", "s", 'f', Child},
    {"FolderItem", "Parent", "", 'f', Parent},
    {"FolderItem", "AbsolutePath", "", 's', AbsolutePath},
    {"FolderItem", "Name", "", 's', Name},
    {"FolderItem", "Exists", "", 'b', Exists},
    {"FolderItem", "Delete", "", 'v', Delete},
    {"Encodings", "UTF8", "", 'e', EncodingMember},
    {"Encodings", "UTF16", "", 'e', EncodingMember},
    {"Encodings", "UTF32", "", 'e', EncodingMember},
    {"Encodings", "ASCII", "", 'e', EncodingMember},
    {"Encodings", "WindowsLatin1", "", 'e', EncodingMember},
    {"Encodings", "WindowsANSI", "", 'e', EncodingMember},
    {"Encodings", "MacRoman", "", 'e', EncodingMember},
    {"MemoryBlock", "Size", "", 'i', Size},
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
    {"Array", "Ubound", "", 'i', Ubound},
    {"Array", "Append", "t", 'v', Append},
    {"Array", "Remove", "i", 'v', Remove},
    {"Array", "IndexOf", "t", 'i', IndexOf},
    {"Array", "Insert", "it", 'v', Insert},
    {"Dictionary", "Value", "x", 'x', Value, SetValue},
    {"Dictionary", "Lookup", "xx", 'x', Lookup},
    {"Dictionary", "HasKey", "x", 'b', HasKey},
    {"Dictionary", "Remove", "x", 'v', RemoveKey},
    {"Dictionary", "Count", "", 'i', Count},
    {"Dictionary", "Clear", "", 'v', Clear},
    {"Dictionary", "Key", "i", 'x', KeyAt},
    {"Dictionary", "Keys", "", 'X', KeysOrValues<true>},
    {"Dictionary", "Values", "", 'X', KeysOrValues<false>},
};

}  // namespace

const HostObjectInfo* FindHostObject(const std::string& name) {
  static constexpr HostObjectInfo kFixed[] = {
      {"System", "System"}, {"SpecialFolder", "SpecialFolder"}, {"Encodings", "Encodings"}};
  for (const HostObjectInfo& info : kFixed) {
    if (EqualsNoCase(info.name, name)) {
      return &info;
    }
  }
  static constexpr HostObjectInfo kControls[] = {{"label", "Label"},
                                                 {"textfield", "TextField"},
                                                 {"textarea", "TextField"},
                                                 {"listbox", "ListBox"}};
  const std::string lower = LowerCase(name);
  for (const HostObjectInfo& info : kControls) {
    const std::string prefix = info.name;
    if (lower.size() > prefix.size() && lower.compare(0, prefix.size(), prefix) == 0 &&
        lower.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
      return &info;
    }
  }
  return nullptr;
}

const MemberInfo* FindMember(const std::string& type, const std::string& name) {
  for (const MemberInfo& info : kMembers) {
    if (info.type == type && EqualsNoCase(info.name, name)) {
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
