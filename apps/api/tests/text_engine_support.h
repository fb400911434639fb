#pragma once
// One loopback fake of the four text hosts for a whole test program, and engines pointed at it
// with keys, work limits and a clock chosen by each test.
#include <map>
#include <memory>

#include "service/service.h"
#include "text_models_fake.h"
#include "writing/engine/requests.h"
#include "writing/engine/text_engine.h"

namespace quorin::api::testing {

inline fakes::TextModelsFake& text_fake() {
  static fakes::TextModelsFake fake;
  return fake;
}

inline TextBases fake_text_bases() {
  auto& f = text_fake();
  return {f.openai_base(), f.gemini_base(), f.xai_base(), f.openrouter_base()};
}

using KeyMap = std::map<ProviderId, std::string>;

inline KeyMap all_keys() {
  return {{ProviderId::openai, "sk-openai"},
          {ProviderId::gemini, "gm-key"},
          {ProviderId::grok, "xai-key"},
          {ProviderId::openrouter, "or-key"}};
}

struct EngineSetup {
  KeyMap keys = all_keys();
  std::vector<CustomModel> custom;
  Limits limits;
  const Clock* clock{&Clock::system()};
  std::chrono::milliseconds request_timeout{10'000};
  bool with_client{true};
};

inline std::shared_ptr<TextClient> fake_engine(const EngineSetup& setup = {}) {
  TextClientOptions options;
  options.clock = setup.clock;
  options.request_timeout = setup.request_timeout;
  options.local_text = local_text_state;
  std::shared_ptr<HttpClient> http;
  if (setup.with_client) {
    HttpClientOptions o;
    o.connect_timeout = options.connect_timeout;
    o.request_timeout = options.request_timeout;
    http = *HttpClient::create(o);
  }
  auto keys = setup.keys;
  auto engine = std::make_shared<TextClient>(
      fake_text_bases(), std::make_shared<CustomModelState>(std::nullopt, setup.custom),
      [keys](ProviderId p) -> std::optional<std::string> {
        auto it = keys.find(p);
        if (it == keys.end()) return std::nullopt;
        return it->second;
      },
      std::move(http), options);
  engine->attach_work_slots(create_scoped_work_slots(create_work_slots(setup.limits)));
  return engine;
}

}  // namespace quorin::api::testing
