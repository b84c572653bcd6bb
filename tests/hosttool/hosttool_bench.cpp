// The host tool's engine: a plugin method called from a snippet, on a class of sixteen rows
// against the same call on a class of one row (rows_plugin.cpp). The checker chooses the row
// once and the evaluator calls that row, so the other fifteen rows must cost nothing: the row
// holds the sixteen-row class to the one-row class's cost. The two class names are of one
// length, so that the names the engine builds for each call cost the same. The loop without
// the call is the direct side: what is left above it is the call itself. And a string built
// piece by piece, a series by the number of pieces, which must grow in proportion to it.
#include <cstdio>
#include <map>
#include <memory>

#include "bench.h"
#include "load_rows.h"
#include "script.h"

namespace {

using hosttool::script::Program;

// Runs the loop `calls` times on a new instance of the class, each batch size's program parsed
// and checked once; `body` is the loop's statement.
bench::Side SnippetCalls(const std::string& className, const std::string& body) {
  auto programs = std::make_shared<std::map<int, std::unique_ptr<Program>>>();
  return [className, body, programs](int calls) {
    std::unique_ptr<Program>& program = (*programs)[calls];
    standin::Host host;
    if (!program) {
      program = std::make_unique<Program>();
      std::vector<hosttool::script::Diagnostic> errors;
      const std::string text = "Dim c As New " + className + "\nFor i As Integer = 1 To " +
                               std::to_string(calls) + "\n" + body + "\nNext\n";
      if (!hosttool::script::Parse(text, *program, errors) ||
          !hosttool::script::Check(host, *program, errors)) {
        std::printf("the snippet on %s does not pass the check: %s\n", className.c_str(),
                    errors.empty() ? "?" : errors.front().message.c_str());
        std::exit(1);
      }
    }
    hosttool::script::Run(host, *program, {});
  };
}

// Runs the program `calls` times: a loop of `pieces` rounds of `body` (on the text s and t).
bench::Side PieceRounds(int pieces, const std::string& body) {
  auto program = std::make_shared<Program>();
  standin::Host host;
  std::vector<hosttool::script::Diagnostic> errors;
  const std::string text = "Dim s As String\nDim t As String\nFor i As Integer = 1 To " +
                           std::to_string(pieces) + "\n" + body + "\nNext\n";
  if (!hosttool::script::Parse(text, *program, errors) ||
      !hosttool::script::Check(host, *program, errors)) {
    std::printf("the string snippet does not pass the check: %s\n",
                errors.empty() ? "?" : errors.front().message.c_str());
    std::exit(1);
  }
  return [program](int calls) {
    standin::Host runHost;
    for (int i = 0; i < calls; ++i) {
      hosttool::script::Run(runHost, *program, {});
    }
  };
}

constexpr char kPiecesReading[] =
    "A string built piece by piece grows in place: each piece is copied once onto the end (a "
    "new string for each would copy all that came before, so ten times the pieces would take a "
    "hundred times as long). The limit copies each piece into a variable of its own; per piece "
    "the row stays near it at every length.";

// A string built of ten-byte pieces, 1,000 to 100,000 of them: a point each of one series.
void StringRows() {
  for (const int pieces : {1000, 10000, 100000}) {
    bench::Measure(
        {"hosttool run: s = s + piece, " + std::to_string(pieces) + " pieces (limit: t = piece)",
         PieceRounds(pieces, "  s = s + \"0123456789\""),
         PieceRounds(pieces, "  t = \"0123456789\""), PieceRounds(pieces, ""), kPiecesReading,
         "hosttool run: s = s + piece by pieces", static_cast<double>(pieces)});
  }
}

void SnippetRows() {
  standin::Host host;
  if (!host.Load(bench::OwnFolder() + "zrk_rows_plugin.dll")) {
    std::printf("zrk_rows_plugin.dll not found beside the program\n");
    std::exit(1);
  }
  bench::Measure({"hosttool run: c.Touch on Rows16ZRK (limit: on Rows01ZRK)",
                  SnippetCalls("Rows16ZRK", "  c.Touch"), SnippetCalls("Rows01ZRK", "  c.Touch"),
                  SnippetCalls("Rows01ZRK", "")});
  StringRows();
}

}  // namespace

ZRK_BENCH_PART(SnippetRows, "", {});
