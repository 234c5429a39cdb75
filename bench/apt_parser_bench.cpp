// Throughput of the dependency listing parser over a real listing of this
// host's whole archive (every name of `apt-cache pkgnames`), or a synthetic
// one of the same shape when apt-cache is not available.
#include "apt/parser.h"

#include "base/process.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using tessellon::ChildResult;
using tessellon::Result;

constexpr std::size_t kPackages = 4000;

// `apt-cache depends` of every name that `apt-cache pkgnames` prints, asked
// in runs of a bounded argument vector and joined; empty when a run fails.
std::string realListing() {
  const std::vector<std::string> env = tessellon::Environment();
  Result<ChildResult> names = tessellon::RunProcess("apt-cache", {"apt-cache", "pkgnames"}, env);
  if (!names) return {};
  const std::vector<std::string> head = {"apt-cache", "depends", "--no-recommends", "--no-suggests", "--"};
  std::string listing;
  std::vector<std::string> argv = head;
  std::size_t bytes = 0;
  const auto flush = [&]() {
    if (argv.size() == head.size()) return true;
    Result<ChildResult> part = tessellon::RunProcess("apt-cache", argv, env);
    if (!part) return false;
    listing += part->standardOutput;
    argv = head;
    bytes = 0;
    return true;
  };
  std::string_view rest = names->standardOutput;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view name = rest.substr(0, end);
    if (!name.empty()) {
      argv.emplace_back(name);
      bytes += name.size() + 1;
    }
    if (bytes > std::size_t{100} * 1024 && !flush()) return {};
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return flush() ? listing : std::string();
}

// A listing with the shape of the real one: each package at the margin,
// its relations indented, the providers of a virtual target below it.
std::string syntheticListing() {
  std::string text;
  for (std::size_t i = 0; i < kPackages; ++i) {
    text += fmt::format("package-{}\n", i);
    for (std::size_t j = 0; j < 5; ++j) text += fmt::format("  Depends: lib{}-{}\n", (i * 7 + j) % 1500, j);
    text += fmt::format("  PreDepends: <virtual-{}>\n    provider-{}\n    provider-{}\n", i % 300, i % 300, i % 77);
    text += fmt::format("  Breaks: old-package-{} (<< 1.{})\n  Replaces: <base-{}>\n", i, i % 10, i % 50);
  }
  return text;
}

// The host's listing, or the synthetic one when apt-cache is not available.
const std::string& hostListing() {
  static const std::string kText = [] {
    std::string real = realListing();
    const bool useReal = !real.empty();
    std::fprintf(stderr, "host listing: %s\n", useReal ? "apt-cache depends of this host" : "synthetic");
    return useReal ? real : syntheticListing();
  }();
  return kText;
}

// Always measured as well: its names differ only in their last digits,
// which a weak hash handles badly.
const std::string& generatedListing() {
  static const std::string kText = syntheticListing();
  return kText;
}

void BM_ParseAptOutput(benchmark::State& state, const std::string& (*listing)()) {
  const std::string& text = listing();
  std::size_t names = 0;
  for (auto _ : state) {
    std::vector<std::string_view> result = tessellon::apt::parseAptOutput(text);
    names = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["names"] = static_cast<double>(names);
}
BENCHMARK_CAPTURE(BM_ParseAptOutput, host, hostListing)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ParseAptOutput, synthetic, generatedListing)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
