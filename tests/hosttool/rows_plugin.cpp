// Two classes whose method Touch does nothing: one with Touch as its only row, one with fifteen
// rows before it, their names of one length. A call from a snippet must cost the same on both
// (the overload is chosen once, when the snippet is checked, and the call goes to that row).
#include <cstdint>

#include "zrk/plugin.h"

namespace {

void Nothing(zrk::HostObject) {}

constexpr auto kOneRow = zrk::Rows(zrk::Method(Nothing, "Touch"));
constexpr auto kSixteenRows = zrk::Rows(
    zrk::Method(Nothing, "Row1"), zrk::Method(Nothing, "Row2"), zrk::Method(Nothing, "Row3"),
    zrk::Method(Nothing, "Row4"), zrk::Method(Nothing, "Row5"), zrk::Method(Nothing, "Row6"),
    zrk::Method(Nothing, "Row7"), zrk::Method(Nothing, "Row8"), zrk::Method(Nothing, "Row9"),
    zrk::Method(Nothing, "Row10"), zrk::Method(Nothing, "Row11"), zrk::Method(Nothing, "Row12"),
    zrk::Method(Nothing, "Row13"), zrk::Method(Nothing, "Row14"), zrk::Method(Nothing, "Row15"),
    zrk::Method(Nothing, "Touch"));

constinit zrk::ClassRecord<uint32_t> gOneRow{{.name = "Rows01ZRK",
                                              .dataSize = 4,
                                              .constructor = Nothing,
                                              .destructor = Nothing,
                                              .methods = kOneRow}};
constinit zrk::ClassRecord<uint32_t> gSixteenRows{{.name = "Rows16ZRK",
                                                   .dataSize = 4,
                                                   .constructor = Nothing,
                                                   .destructor = Nothing,
                                                   .methods = kSixteenRows}};

constexpr zrk::Registration kRegistrations[] = {zrk::Class(gOneRow), zrk::Class(gSixteenRows)};

}  // namespace

zrk::Registrations zrk::PluginRegistrations() { return kRegistrations; }
