// SPDX-FileCopyrightText: The ZRK plugins authors
// SPDX-License-Identifier: MIT
//
// MakeString of the framework, compiled here with the plugins' flags and bound to the host
// stand-in's resolver as a plugin's copy is, against the host's REALBuildString alone.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pairs.h"
#include "zrk/strings.h"

namespace bench {
namespace {

using BuildString = void*(__cdecl*)(const void* bytes, int32_t length);

struct EncodingPath {
  const char* name;
  uint32_t encoding;
  uint32_t unitBytes;  // bytes per character of the benchmark's ASCII text
};

// ASCII letters as units of `unitBytes` bytes, little-endian.
std::vector<uint8_t> Text(uint32_t bytes, uint32_t unitBytes) {
  std::vector<uint8_t> text(bytes, 0);
  for (uint32_t i = 0; i < bytes; i += unitBytes) {
    text[i] = static_cast<uint8_t>('a' + (i / unitBytes) % 26);
  }
  return text;
}

}  // namespace

PhaseReport BenchMakeString(const Settings& settings) {
  // The direct side's own binding, asked for before the phase counts.
  const auto build = reinterpret_cast<BuildString>(standin::Resolve("REALBuildString"));
  Phase phase("framework: MakeString, as compiled into each plugin");
  zrk::SetHostResolver(standin::Resolve);

  const EncodingPath paths[] = {
      {"WindowsLatin1", zrk::EncodingWindowsLatin1, 1},
      {"UTF16", zrk::EncodingUTF16, 2},
      {"UTF32", zrk::EncodingUTF32, 4},
  };
  const uint32_t sizes[] = {16, 1000, 100000};

  for (const EncodingPath& path : paths) {
    for (const uint32_t size : sizes) {
      const std::vector<uint8_t> text = Text(size, path.unitBytes);
      const uint32_t encoding = path.encoding;
      {
        const standin::String made =
            standin::String::Adopt(zrk::MakeString(text.data(), size, encoding));
        if (made.Bytes().size() != size / path.unitBytes) {
          std::printf("  warning: MakeString %s of %u bytes gave %zu bytes\n", path.name, size,
                      made.Bytes().size());
        }
      }
      Pair pair{"MakeString " + std::string(path.name) + ", " + std::to_string(size) + " bytes",
                [&](int calls) {
                  for (int i = 0; i < calls; ++i) {
                    BatchSink().KeepString(zrk::MakeString(text.data(), size, encoding));
                  }
                },
                [&](int calls) {
                  for (int i = 0; i < calls; ++i) {
                    BatchSink().KeepString(build(text.data(), static_cast<int32_t>(size)));
                  }
                }};
      // The host side: the same host calls on the same text, without the framework's work.
      pair.replayHost = true;
      pair.directIsHostCall = true;
      // UTF-32 goes to the host narrowed to UTF-16, half the bytes.
      const std::vector<uint8_t> hostText = path.unitBytes == 4 ? Text(size / 2, 2) : text;
      pair.replay.text.assign(hostText.begin(), hostText.end());
      pair.replay.encoding = encoding == zrk::EncodingUTF32 ? zrk::EncodingUTF16 : encoding;
      pair.replay.convertTo = zrk::EncodingUTF8;
      phase.Run(pair, settings);
    }
  }

  const std::vector<uint8_t> shortText = Text(16, 2);
  phase.TopUp([&](int calls) {
    for (int i = 0; i < calls; ++i) {
      BatchSink().KeepString(zrk::MakeString(shortText.data(), 16, zrk::EncodingUTF16));
    }
  });
  return phase.Finish();
}

}  // namespace bench
