// One account's sync state record: what its reader accepts and refuses, the one written form, and
// the page's status view.
#include <gtest/gtest.h>

#include "account_sync/account_state.h"
#include "sync_support.h"

namespace quorin::api::account_sync {
namespace {

// A stored state with `changes` applied: each member replaces the base's, "-" removes it.
std::string with(std::string_view changes) {
  auto state = json::Value::parse(
      R"({"version":1,"project_id":"p","uid":"u","joined":{},"paused":false,"signed_out":false,"known":{},)"
      R"("outbox":[],"conflicts":[],"notices":[]})");
  auto overrides = json::Value::parse("{" + std::string(changes) + "}");
  for (auto& [name, value] : overrides.items()) {
    if (value == "-")
      state.erase(name);
    else
      state[name] = value;
  }
  return state.dump();
}

TEST(AccountStateTest, ReaderTable) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {with(""), true},
      {with(R"("extra":[1,2])"), true},
      {with(R"("version":7)"), true},
      {with(R"("version":-1)"), false},
      {with(R"("version":4294967296)"), false},
      {with(R"("notices":"-")"), false},
      {with(R"("known":{"not-a-uuid":{}})"), false},
      {with(R"("last_error":"offline")"), true},
      {with(R"("last_error":"melted")"), false},
      {with(R"("account_epoch":1.5)"), false},
      {with(
           R"("consent":{"binding":{"uid":"u","account_epoch":1},"revision":1,"settings":{"enabled":true,"generation":1},"dictionary":{"enabled":true,"generation":1}})"),
       false},
      {R"({"version":1,"version":1})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_account_state_text(c.text).has_value(), c.ok) << c.text;
}

// A name repeated inside the two maps keeps its later value; anywhere else it fails the read.
TEST(AccountStateTest, RepeatedNames) {
  auto replaced = [](std::string_view member, std::string_view value) {
    std::string text = with("");
    std::string from = "\"" + std::string(member) + "\":{}";
    return text.replace(text.find(from), from.size(), "\"" + std::string(member) + "\":" + std::string(value));
  };
  const std::string id = "00000000-0000-4000-8000-000000000008";
  auto joined = read_account_state_text(replaced("joined", R"({"settings":1,"dictionary":4,"settings":2})"));
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(joined->joined, (std::map<Category, std::uint64_t>{{Category::settings, 2}, {Category::dictionary, 4}}));
  auto known = read_account_state_text(replaced("known", "{\"" + id + R"(":{"a":1},")" + id + R"(":{"a":2}})"));
  ASSERT_TRUE(known) << known.error();
  EXPECT_EQ(known->known.at(*Uuid::parse(id)), json::Value({{"a", 2}}));
  for (const auto& refused :
       {replaced("known", "{\"" + id + R"(":{"a":1,"a":2}})"), replaced("joined", R"({},"joined":{})")})
    EXPECT_FALSE(read_account_state_text(refused)) << refused;
}

TEST(AccountStateTest, WrittenFormAndRoundTrip) {
  auto read = read_account_state_text(with(R"("extra":1)"));
  ASSERT_TRUE(read);
  EXPECT_EQ(account_state_json(*read),
            R"({"version":1,"project_id":"p","uid":"u","account_epoch":null,"consent":null,"joined":{},)"
            R"("paused":false,"signed_out":false,"known":{},"outbox":[],"conflicts":[],"last_success_ms":null,)"
            R"("last_error":null,"notices":[],"pending":null})");

  std::string full =
      R"({"version":1,"project_id":"p","uid":"u","account_epoch":3,)"
      R"("consent":{"binding":{"uid":"u","account_epoch":3},"revision":2,)"
      R"("settings":{"enabled":true,"generation":4},"dictionary":{"enabled":false,"generation":1},"transcripts":null},)"
      R"("joined":{"settings":5,"transcripts":2},"paused":true,"signed_out":false,)"
      R"("known":{"00000000-0000-4000-8000-000000000008":{"a":1}},"outbox":[{"x":1}],)"
      R"("conflicts":[{"id":"00000000-0000-4000-8000-000000000008","category":"settings","remote":null,"local":null}],)"
      R"("last_success_ms":10,"last_error":"busy","notices":[{"kind":"category_stopped","category":"dictionary"},{"kind":"account_reset"},)"
      R"({"kind":"setting_changed","key":"ui_language","value":"en"},{"kind":"dictionary_changed"}],)"
      R"("pending":{"import_id":"6f1c1a50-5f0e-4b36-9d0e-0c3f3c1a7b10","account_epoch":3,"records":[]}})";
  auto state = read_account_state_text(full);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(account_state_json(*state), full);
  EXPECT_EQ(Toggle::of_transcripts(state->consent->transcripts), (Toggle{false, 1}));

  // Notices in either member order, each at most once.
  auto notices = read_account_state_text(with(
      R"("notices":[{"category":"dictionary","kind":"category_stopped"},{"kind":"account_reset","category":null}])"));
  ASSERT_TRUE(notices);
  add_notice(*notices, CategoryStopped{Category::dictionary});
  EXPECT_EQ(notices->notices.size(), 2u);
  EXPECT_FALSE(read_account_state_text(with(R"("notices":[{"kind":"category_stopped"}])")));
  // Another device's change of a setting: told once, with the newest value.
  add_notice(*notices, SettingChanged{SettingKey::ui_language, "en"});
  add_notice(*notices, DictionaryChanged{});
  add_notice(*notices, SettingChanged{SettingKey::ui_language, "he"});
  add_notice(*notices, DictionaryChanged{});
  EXPECT_EQ(notices->notices,
            (std::vector<SyncNotice>{CategoryStopped{Category::dictionary}, AccountReset{}, DictionaryChanged{},
                                     SettingChanged{SettingKey::ui_language, "he"}}));
  for (const auto* refused : {R"("notices":[{"kind":"setting_changed","value":"en"}])",
                              R"("notices":[{"kind":"setting_changed","key":"ui_language"}])",
                              R"("notices":[{"kind":"dictionary_changed","category":"dictionary"}])"})
    EXPECT_FALSE(read_account_state_text(with(refused))) << refused;

  auto status = sync_status_json(sync_status_of(*state));
  EXPECT_EQ(status["joined"], json::Value({"settings", "transcripts"}));
  EXPECT_EQ(status["consent"], json::Value({{"settings", true}, {"dictionary", false}}));
  EXPECT_EQ(status["pending"], 1);
  EXPECT_EQ(status["conflicts"][0]["key"], "theme");
  EXPECT_TRUE(status["conflicts"][0]["remote"].is_null());
  EXPECT_FALSE(sync_status_of(AccountState::fresh("p", "u")).consent);
}

}  // namespace
}  // namespace quorin::api::account_sync
