// Throughput of link validation over a mix of accepted and refused links. items_per_second is
// links per second on one core.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/presentation_link.hpp"

namespace {

using vorla_presenter::validate_presentation_link;

// BM_ValidateOne indexes this array by position, so adding or reordering entries changes which
// link each of its runs measures. If the declared size exceeds the number of initializers, the
// remaining slots hold empty views.
constexpr std::array<std::string_view, 16> kLinks = {
    // Launch links as the service and the editor integrations open them.
    "vorla-present://open?url=https%3A%2F%2Fvorla.example%2Fprojects%2Fquarterly-review%2Fpresent&ticket="
    "tkt_8f2c1d9e4b7a4f0e9d3c2b1a0f9e8d7c",
    "vorla-present://open?url=https%3A%2F%2Fvorla.example%2Fprojects%2Fq3_talk%2Fpresent%3Fformat%3Dpdf%26build%3D"
    "41&ticket=tkt_0a1b2c3d4e5f",
    "vorla-present://open?url=http%3A%2F%2Flocalhost%3A5173%2Fprojects%2Fdemo%2Fpresent%3Fsession%3D67e55044-10b1-"
    "426f-9247-bb680e5fe0c8%26slideDisplay%3D%257B%2522left%2522%253A0%252C%2522top%2522%253A0%257D&ticket=abc",
    // Plain presentation addresses.
    "https://vorla.example/projects/abc/present",
    "https://vorla.example/projects/team-deck/present?session=67E55044-10B1-426F-9247-BB680E5FE0C8&view=presenter"
    "&format=svg&build=7",
    "http://127.0.0.1:8080/projects/local_01/present?native=web&notesDisplay=%7B%22index%22%3A1%7D#slide-4",
    "https://vorla.example/projects/abc/present?session=not-a-uuid&build",
    // Each refusal.
    "not a link",
    "vorla-present://open?ticket=only",
    "vorla-present://open?url=%2Fprojects%2Fabc%2Fpresent",
    "http://vorla.example/projects/abc/present",
    "https://user:pw@vorla.example/projects/abc/present",
    "https://vorla.example/docs/getting-started",
    "https://vorla.example/projects/a.b/present",
    "https://vorla.example/projects/abc/present?format=PDF",
    "vorla-present://OPEN?url=https%3A%2F%2Fvorla.example%2Fprojects%2Fabc%2Fpresent",
};

void BM_ValidateMix(benchmark::State& state) {
  // Each timed iteration validates every link in the array once, so both accepted and refused
  // paths share the measured time.
  for (auto _ : state) {
    for (const std::string_view link : kLinks) {
      auto result = validate_presentation_link(link);
      // DoNotOptimize keeps the otherwise unused result observable, so the compiler cannot drop
      // the validation call.
      benchmark::DoNotOptimize(result);
    }
  }
  // Items count links, not iterations: 1,000 iterations over 16 links report 16,000 items, which
  // makes items_per_second a rate of links.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLinks.size()));
}
BENCHMARK(BM_ValidateMix);

// One link at a time, to see which kind costs what.
void BM_ValidateOne(benchmark::State& state) {
  // range(0) is the index registered by DenseRange below; the link is picked once, outside the
  // timed loop.
  const std::string_view link = kLinks[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    auto result = validate_presentation_link(link);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
  // The label shows at most the first 48 characters; substr keeps shorter links whole.
  state.SetLabel(std::string(link.substr(0, 48)));
}
// DenseRange(0, size - 1) registers one run per index with step 1, both ends included, so every
// link gets its own run.
BENCHMARK(BM_ValidateOne)->DenseRange(0, static_cast<int>(kLinks.size()) - 1);

}  // namespace

BENCHMARK_MAIN();
