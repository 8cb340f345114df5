// Reading a 32 MiB page of the Circuit listing, as the registry client
// does for a reply that large: streamed in 64 KiB pieces, and from one byte
// buffer. Beside it, nlohmann/json parsing the same text into its DOM.
#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zem_circuit/registry.hpp"

namespace {

// Builds one large JSON page in memory and times three ways of reading it: a streaming reader fed
// by a small in-memory source, a reader given the whole text, and a general DOM parser. The
// benchmarks share one cached text and fetch it before their loops, so building it is not timed
// and their bytes-per-second figures compare directly. A failed page read marks the run as an
// error.
constexpr std::size_t kTarget = 32u << 20;

// A page of listed Circuits with publishers, keys, latest releases and a
// few keys the reader does not know, just under 32 MiB.
const std::string& page_text() {
  // Built on the first call and kept until exit, so the references and views the benchmarks take
  // stay valid.
  static const std::string text = [] {
    std::string s = "{\"circuits\":[";
    std::string tail = "],\"total\":100000,\"page\":1,\"per_page\":50}";
    for (std::size_t i = 0;; ++i) {
      std::string c = fmt::format(
          R"({{"id":"acme.circuit{0}","name":"Circuit {0}","description":"Weather effects for scene {0}: rain, snow and \"wind\", caf\u00e9 lights.",)"
          R"("publisher":{{"id":"acme","name":"Acme Ltd","verified":true,"official":false,"keys":[)"
          R"({{"key_id":"k1","public_key":"GqHkq1r0zHU3GaKHbEF7zhr1SvyIhOiIYG1T4kUG8l0="}},)"
          R"({{"key_id":"k2","public_key":"Zm9vYmFyYmF6cXV4cXV1eGZvb2JhcmJhenF1eHF1dXg="}}]}},)"
          R"("official":{1},"tags":["sky","fx","weather","particles"],"license":"MIT","documentation":null,)"
          R"("repository":"https://example.com/acme/circuit{0}","icon_url":"https://example.com/acme/circuit{0}.png",)"
          R"("latest":{{"version":"1.{2}.0","channel":"stable","zem":">=0.1.0, <0.2","platforms":["linux","windows","macos"],)"
          R"("published_at":{3},"yanked":false}},"release_count":{2},"downloads":{{"week":[1,2,3],"total":{4}}}}})",
          i, i % 7 == 0 ? "true" : "false", i % 40, 1700000000 + i, i * 13);
      // Counts the comma and closing text before appending, so the finished page never exceeds
      // 33,554,432 bytes.
      if (s.size() + c.size() + 1 + tail.size() > kTarget) break;
      if (i) s.push_back(',');
      s += c;
    }
    s += tail;
    return s;
  }();
  return text;
}

// Keeps only a view of the text, which must outlive the source.
class ChunkSource final : public zem_json::ByteSource {
public:
  ChunkSource(std::string_view data, std::size_t step) : data_(data), step_(step) {}
  zem::Expected<std::size_t, std::string> read(char* buffer, std::size_t size) override {
    // The smallest of the caller's buffer, the step and what is left; after the last byte this is
    // 0.
    std::size_t n = std::min({size, step_, data_.size() - at_});
    std::copy_n(data_.data() + at_, n, buffer);
    at_ += n;
    return n;
  }

private:
  std::string_view data_;
  std::size_t step_;
  std::size_t at_ = 0;
};

void BM_CircuitPageStream64K(benchmark::State& state) {
  const std::string& text = page_text();
  for (auto _ : state) {
    // The read position only moves forward, so each iteration needs a fresh source.
    ChunkSource source(text, 64 * 1024);
    auto page = zem_circuit::read_circuit_page_stream(source);
    if (!page) state.SkipWithError(page.error().to_string().c_str());
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CircuitPageStream64K)->Unit(benchmark::kMillisecond);

void BM_CircuitPageBytes(benchmark::State& state) {
  const std::string& text = page_text();
  for (auto _ : state) {
    auto page = zem_circuit::read_circuit_page_slice(text);
    if (!page) state.SkipWithError(page.error().to_string().c_str());
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CircuitPageBytes)->Unit(benchmark::kMillisecond);

void BM_NlohmannDom(benchmark::State& state) {
  const std::string& text = page_text();
  for (auto _ : state) {
    // By default parse throws on malformed text, so there is no result to check.
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannDom)->Unit(benchmark::kMillisecond);

}  // namespace
