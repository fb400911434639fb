#pragma once
// Who turns audio or text into a result, and where that work runs.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/record.h"
#include "lib/result.h"

namespace quorin::api {

enum class ProviderId : std::uint8_t { openai, gemini, grok, local, openrouter };
enum class ExecutionLocation : std::uint8_t { cloud, self_hosted_server };

// The providers' wire names and the names the provider list shows, in the enumeration's order.
inline constexpr std::string_view kProviderIdNames[] = {"openai", "gemini", "grok", "local", "openrouter"};
inline constexpr std::string_view kProviderDisplayNames[] = {"OpenAI", "Gemini", "Grok", "Local model", "OpenRouter"};
static_assert(std::size(kProviderIdNames) == static_cast<std::size_t>(ProviderId::openrouter) + 1);
static_assert(std::size(kProviderDisplayNames) == std::size(kProviderIdNames));

std::string_view provider_id_name(ProviderId id);
std::string_view provider_display_name(ProviderId id);
std::string_view execution_location_name(ExecutionLocation l);
// Exact names, or the one-member {"name": null} form.
Result<ProviderId, std::string> read_provider_id(const json::Value& v);
Result<ExecutionLocation, std::string> read_execution_location(const json::Value& v);
// A record field that keeps a provider by its name.
using ProviderName = json::ValueCodec<ProviderId, read_provider_id, provider_id_name>;

struct ModelSelection {
  ProviderId provider{ProviderId::openai};
  std::string model;

  bool operator==(const ModelSelection&) const = default;
  void write(json::Writer& w) const;
  // The object {"provider", "model"}. The writing modes document also takes its positional
  // [provider, model] form there and names the provider by a string alone.
  enum class Form : bool { wire, modes_document };
  static Result<ModelSelection, std::string> from_json(const json::Value& v, Form form = Form::wire);
};

// Reads a closed enumeration from its name table (exact, case-sensitive).
template <class E, std::size_t N>
Result<E, std::string> read_enum(const json::Value& v, const std::string_view (&names)[N], std::string_view what) {
  auto name = json::enum_name(v);
  if (name) {
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == *name) return static_cast<E>(i);
  }
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) expected += std::string(i ? ", `" : "`") + std::string(names[i]) + "`";
  return std::unexpected("unknown " + std::string(what) + " `" + (name ? std::string(*name) : v.dump()) +
                         "`, expected one of " + expected);
}

}  // namespace quorin::api
