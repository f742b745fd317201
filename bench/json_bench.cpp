// What parsing request JSON costs as objects widen: the order-keeping object finds each new
// member by a linear search, so an object's parse time grows with the square of its width.
// Text whose objects' squared widths sum past MAX_JSON_MEMBER_WORK is refused before the parse;
// these rows show the cost at and past that bound, and of the worst bodies the request size cap
// lets through.
#include <benchmark/benchmark.h>

#include <string>

#include "common/json_rules.h"

namespace korvane::common {
namespace {

constexpr size_t kBodyCap = 1024 * 1024;  // the service's request body cap

// An object of `members` distinct members with short keys, as wide as a body byte allows.
std::string wide_object(size_t members) {
  std::string text = "{";
  for (size_t i = 0; i < members; ++i) {
    if (i != 0)
      text += ',';
    text += "\"" + std::to_string(i) + "\":0";
  }
  return text + "}";
}

// An object of `members` members.
void BM_ParseWideObject(benchmark::State& state) {
  const std::string text = wide_object(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto parsed = parse_json(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["parsed"] = parse_json(text).has_value();
}
BENCHMARK(BM_ParseWideObject)
    ->Arg(100)
    ->Arg(1'000)
    ->Arg(MAX_JSON_OBJECT_MEMBERS)
    ->Arg(MAX_JSON_OBJECT_MEMBERS + 1)
    ->Arg(10'000)
    ->Arg(62'000)
    ->Unit(benchmark::kMillisecond);

// The worst bodies under the cap: as many objects of `width` members as the work bound and
// 1 MiB let through (the bound's own width, and a quarter of it sixteen times over).
void BM_ParseWorstBodyUnderTheCap(benchmark::State& state) {
  const std::string one = wide_object(static_cast<size_t>(state.range(0)));
  std::string text = "[";
  const size_t width = static_cast<size_t>(state.range(0));
  for (size_t work = width * width; work <= MAX_JSON_MEMBER_WORK; work += width * width) {
    if (text.size() + one.size() + 2 > kBodyCap)
      break;
    text += (text.size() > 1 ? "," : "") + one;
  }
  text += "]";
  for (auto _ : state) {
    auto parsed = parse_json(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["objects"] = static_cast<double>(parse_json(text)->size());
}
BENCHMARK(BM_ParseWorstBodyUnderTheCap)
    ->Arg(MAX_JSON_OBJECT_MEMBERS)
    ->Arg(MAX_JSON_OBJECT_MEMBERS / 4)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);

// For scale: a plain body of the same size, one array of numbers.
void BM_ParsePlainBody(benchmark::State& state) {
  std::string text = "[";
  while (text.size() + 3 <= kBodyCap)
    text += text.size() > 1 ? ",10" : "10";
  text += "]";
  for (auto _ : state) {
    auto parsed = parse_json(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParsePlainBody)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane::common

BENCHMARK_MAIN();
