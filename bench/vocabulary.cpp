// Applying the largest vocabulary the limits allow (200 snippets, 200 corrections) to 100 KB of
// mixed English and Hebrew transcript, next to a plain Aho-Corasick automaton over the same
// patterns as the yardstick.
#include <benchmark/benchmark.h>

#include <array>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "vocabulary/apply.h"

namespace {

using namespace quorin::api;

const std::vector<std::string>& words() {
  static const std::vector<std::string> list = {
      "the",
      "meeting",
      "is",
      "moved",
      "to",
      "Thursday",
      "please",
      "send",
      "notes",
      "and",
      "review",
      "draft",
      "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",
      "\xd7\xa4\xd7\x92\xd7\x99\xd7\xa9\xd7\x94",
      "\xd7\x9e\xd7\x97\xd7\xa8",
      "\xd7\x94\xd7\xa6\xd7\xa2\xd7\x94",
      "project",
      "budget",
      "customer",
      "update",
      "quarter",
      "report,",
      "okay.",
  };
  return list;
}

Vocabulary largest_vocabulary() {
  Vocabulary v;
  for (int i = 0; i < 200; ++i) {
    v.snippets.push_back(
        {"insert signature " + std::to_string(i), "Best regards,\nDana Levi\nQuorin " + std::to_string(i)});
    v.corrections.push_back({"term" + std::to_string(i), "Term-" + std::to_string(i)});
  }
  v.corrections[0] = {"teh", "the"};
  v.corrections[1] = {"\xd7\xa4\xd7\x92\xd7\x99\xd7\xa9\xd7\x94", "\xd7\xa4\xd7\x92\xd7\x99\xd7\xa9\xd7\x94!"};
  return v;
}

std::string transcript(std::size_t bytes) {
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < bytes) {
    auto roll = rng() % 100;
    if (roll == 0)
      text += "Insert  Signature " + std::to_string(rng() % 200);
    else if (roll == 1)
      text += "teh";
    else if (roll == 2)
      text += "term" + std::to_string(rng() % 200);
    else
      text += words()[rng() % words().size()];
    text += ' ';
  }
  return text;
}

void BM_ApplyVocabulary(benchmark::State& state) {
  auto v = largest_vocabulary();
  auto text = transcript(100 * 1024);
  for (auto _ : state) {
    auto p = apply_vocabulary(text, v);
    benchmark::DoNotOptimize(p->segments.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ApplyVocabulary)->Unit(benchmark::kMillisecond);

// Yardstick: a byte automaton over the correction patterns and the lower-cased snippet phrases,
// built per call like the rules above, reporting the leftmost-longest find at each position.
class Automaton {
 public:
  explicit Automaton(const std::vector<std::string>& patterns) {
    nodes_.emplace_back();
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      std::uint32_t n = 0;
      for (unsigned char c : patterns[p]) {
        if (!nodes_[n].next[c]) {
          nodes_[n].next[c] = static_cast<std::uint32_t>(nodes_.size());
          nodes_.emplace_back();
        }
        n = nodes_[n].next[c];
      }
      nodes_[n].out = std::max(nodes_[n].out, static_cast<std::uint32_t>(patterns[p].size()));
    }
    std::queue<std::uint32_t> queue;
    for (auto& child : nodes_[0].next)
      if (child) queue.push(child);
    while (!queue.empty()) {
      auto n = queue.front();
      queue.pop();
      nodes_[n].out = std::max(nodes_[n].out, nodes_[nodes_[n].fail].out);
      for (int c = 0; c < 256; ++c) {
        auto& child = nodes_[n].next[c];
        auto via_fail = nodes_[nodes_[n].fail].next[c];
        if (child) {
          nodes_[child].fail = via_fail;
          queue.push(child);
        } else {
          child = via_fail;
        }
      }
    }
  }

  std::size_t count(std::string_view text) const {
    std::size_t found = 0;
    std::uint32_t n = 0;
    for (unsigned char c : text) {
      n = nodes_[n].next[c >= 'A' && c <= 'Z' ? c + 32 : c];
      found += nodes_[n].out != 0;
    }
    return found;
  }

 private:
  struct Node {
    std::array<std::uint32_t, 256> next{};
    std::uint32_t fail{0};
    std::uint32_t out{0};
  };
  std::vector<Node> nodes_;
};

void BM_AutomatonYardstick(benchmark::State& state) {
  auto v = largest_vocabulary();
  auto text = transcript(100 * 1024);
  for (auto _ : state) {
    std::vector<std::string> patterns;
    for (const auto& s : v.snippets) {
      std::string lower = s.phrase;
      for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      patterns.push_back(std::move(lower));
    }
    for (const auto& c : v.corrections) patterns.push_back(c.from);
    Automaton automaton(patterns);
    benchmark::DoNotOptimize(automaton.count(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_AutomatonYardstick)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
