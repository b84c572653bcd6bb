// The host tool's runner: a plugin method called from a snippet, on a class of sixteen rows (the
// plugin side) against the same call on a class of one row (the direct side). The ratio is the
// cost of the other rows, which should be none. The two class names are of one length, so that
// the names the runner builds for each call cost the same.
#include <map>
#include <memory>

#include "pairs.h"
#include "script.h"

namespace bench {
namespace {

// Runs `calls` calls of Touch on a new instance of the class, each batch size's program parsed
// and checked once.
Side SnippetCalls(const std::string& className) {
  auto programs = std::make_shared<std::map<int, std::unique_ptr<hosttool::script::Program>>>();
  return [className, programs](int calls) {
    std::unique_ptr<hosttool::script::Program>& program = (*programs)[calls];
    standin::Host host;
    if (!program) {
      program = std::make_unique<hosttool::script::Program>();
      std::vector<hosttool::script::Diagnostic> errors;
      const std::string text = "Dim c As New " + className + "\nFor i As Integer = 1 To " +
                               std::to_string(calls) + "\n  c.Touch\nNext\n";
      if (!hosttool::script::Parse(text, *program, errors) ||
          !hosttool::script::Check(host, *program, errors)) {
        std::printf("the snippet on %s does not pass the check: %s\n", className.c_str(),
                    errors.empty() ? "?" : errors.front().message.c_str());
        return;
      }
    }
    hosttool::script::Run(host, *program, {});
  };
}

}  // namespace

PhaseReport BenchSnippet(const Settings& settings) {
  Phase phase("hosttool run: a plugin call from a snippet");
  standin::Host host;
  if (!host.Load(OwnFolder() + "zrk_rows_plugin.dll")) {
    return phase.Skip("zrk_rows_plugin.dll not found beside the program");
  }
  Pair pair;
  pair.name = "snippet c.Touch: Rows16ZRK (plugin side) against Rows01ZRK (direct side)";
  pair.plugin = SnippetCalls("Rows16ZRK");
  pair.direct = SnippetCalls("Rows01ZRK");
  phase.Run(pair, settings);
  return phase.Finish();
}

}  // namespace bench
