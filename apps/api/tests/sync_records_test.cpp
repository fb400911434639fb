// The device's sync record ("portable.json") and its journal: the one written form, kept byte for
// byte, and what their readers accept and refuse.
#include <gtest/gtest.h>

#include "sync_engine/image.h"

namespace quorin::api::sync_engine {
namespace {

constexpr std::string_view kSettings =
    R"({"ui_language":"en","transcription":{"selection":{"provider":"local","model":"whisper-large-v3-turbo"},)"
    R"("input_language":"he","output_language":{"mode":"preserve"},)"
    R"("vocabulary":{"hints":[],"corrections":[],"snippets":[]},"cleanup":{"mode":"off"}}})";

// Every member of the record set, in the written form.
std::string full_state() {
  return std::string(
             R"({"version":1,"device_id":"00000000-0000-4000-8000-000000000001","local_revision":12,"digest":"abc",)"
             R"("origins":{"00000000-0000-4000-8000-000000000002":"00000000-0000-4000-8000-000000000003"},)"
             R"("shadow":{"cleanup":{"value":{"mode":"off"},"reason":"missing_key","local":null},)"
             R"("theme":{"value":"light","reason":"unsupported","local":"dark"}},"theme":{"id":"t-1","kind":"light"},)"
             R"("preview":{"view":{"import_id":"00000000-0000-4000-8000-000000000004",)"
             R"("export_id":"00000000-0000-4000-8000-000000000005","mode":"merge","categories":["settings"],)"
             R"("disposition":"restore_and_sync","expected_local_revision":7,)"
             R"("settings":[{"id":"00000000-0000-4000-8000-000000000006","key":"theme","current":null,)"
             R"("incoming":"dark","outcome":{"outcome":"applied"}}],)"
             R"("dictionary":{"added":[{"id":"00000000-0000-4000-8000-000000000002","entry":{"kind":"hint"}}],)"
             R"("unchanged":0,"conflicts":[{"id":"00000000-0000-4000-8000-000000000003","local":1,"incoming":2}],)"
             R"("removed":[],"overlapping":1,"reordered":true},"apply_ids":["00000000-0000-4000-8000-000000000006"],)"
             R"("preserve_ids":[],"conflict_ids":["00000000-0000-4000-8000-000000000003"]},)"
             R"("source":{"kind":"cloud","uid":"u","account_epoch":4},"records":[{"any":1}]},)"
             R"("snapshot":{"id":"00000000-0000-4000-8000-000000000007",)"
             R"("import_id":"00000000-0000-4000-8000-000000000004","revision":11,"touched":["settings","dictionary"],)"
             R"("before":{"local":{"settings":)") +
         std::string(kSettings) +
         R"(,"vocabulary":{"hints":[],"corrections":[],"snippets":[]},)"
         R"("modes":{"active":"super","profiles":[["super","super"]],"super_polish":{"formatting":{)"
         R"("layout":"single_line","lists":true,"remove_fillers":false,"rewrite":"concise","self_corrections":true,)"
         R"("spoken_punctuation":false},"instructions":"brief"}}},"theme":null,"shadow":{},"origins":{}}},)"
         R"("receipts":[{"key":"00000000-0000-4000-8000-000000000004","receipt":{"state":"applied",)"
         R"("import_id":"00000000-0000-4000-8000-000000000004","local_revision":12,)"
         R"("rollback_snapshot_id":"00000000-0000-4000-8000-000000000007",)"
         R"("outcomes":{"ui_language":{"outcome":"preserved","reason":"no_matching_mode"},)"
         R"("theme":{"outcome":"applied"}},"theme":null}}],"committed":"00000000-0000-4000-8000-000000000004"})";
}

// The full state with the member at `pointer` set to `value`, or removed when `value` is "-".
std::string with(const std::string& pointer, std::string_view value) {
  auto state = json::Value::parse(full_state());
  json::Value::json_pointer at(pointer);
  if (value == "-")
    state[at.parent_pointer()].erase(at.back());
  else
    state[at] = json::Value::parse(value);
  return state.dump();
}

TEST(DeviceSyncRecordTest, WrittenFormAndRoundTrip) {
  auto read = read_local_sync_state_text(full_state());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(to_json_text(*read), full_state());
  EXPECT_EQ(read->snapshot->before.local.modes->super_polish->formatting.rewrite, "concise");

  // Maps and lists left out or null are written back empty.
  auto sparse = read_local_sync_state_text(
      R"({"version":1,"device_id":"00000000-0000-4000-8000-000000000001","local_revision":0,"digest":"",)"
      R"("shadow":null,"receipts":null})");
  ASSERT_TRUE(sparse) << sparse.error();
  EXPECT_EQ(to_json_text(*sparse),
            R"({"version":1,"device_id":"00000000-0000-4000-8000-000000000001","local_revision":0,"digest":"",)"
            R"("origins":{},"shadow":{},"theme":null,"preview":null,"snapshot":null,"receipts":[],"committed":null})");

  // The journal, also in its positional form.
  auto image = json::Value::parse(full_state())["snapshot"]["before"];
  std::string journal = R"({"id":"00000000-0000-4000-8000-000000000009","before":)" + image.dump() + "}";
  auto got = read_import_journal(journal);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(json::Value::parse(to_json_text(*got)), json::Value::parse(journal));
  json::Value positional = {"00000000-0000-4000-8000-000000000009",
                            {image["local"], image["theme"], image["shadow"], image["origins"]}};
  auto from_list = read_import_journal(positional.dump());
  ASSERT_TRUE(from_list) << from_list.error();
  EXPECT_EQ(to_json_text(*from_list), to_json_text(*got));
  EXPECT_FALSE(read_import_journal(R"({"id":"00000000-0000-4000-8000-000000000009"})"));
}

TEST(DeviceSyncRecordTest, ReaderTable) {
  const std::string receipt = "/receipts/0/receipt";
  const std::string polish = "/snapshot/before/local/modes/super_polish";
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {with("/origins", "-"), true},
      {with("/shadow", "null"), true},
      {with("/receipts", "-"), true},
      {with("/unknown", "[1]"), true},
      {with(receipt + "/outcomes", "-"), true},
      {with("/theme", R"(["t-1","light"])"), true},
      {with("/snapshot/touched", R"(["settings","settings"])"), true},
      {with("/preview/source", R"({"kind":"file","uid":7})"), true},
      {with(polish, R"(["brief",{"rewrite":"light","layout":"automatic","lists":false,"remove_fillers":false,)"
                    R"("self_corrections":false,"spoken_punctuation":false}])"),
       true},
      {with("/device_id", "-"), false},
      {with("/version", "4294967296"), false},
      {with("/snapshot", R"(["00000000-0000-4000-8000-000000000007"])"), false},
      {with("/shadow/volume", R"({"value":1,"reason":"unsupported","local":null})"), false},
      {with("/origins/00000000-0000-4000-8000-000000000002", R"("nope")"), false},
      {with("/preview/source", R"({"kind":"cloud"})"), false},
      {with("/preview/source", R"({"kind":"usb"})"), false},
      {with(receipt + "/outcomes", "null"), false},
      {with(receipt + "/state", R"("not_applied")"), false},
      {with(receipt + "/outcomes/theme/reason", R"("unsupported")"), false},
      {with(receipt + "/outcomes/ui_language/reason", "-"), false},
      {with(polish + "/formatting/rewrite", R"("loud")"), false},
      {with(polish + "/formatting/layout", "true"), false},
      {with(polish + "/formatting/extra", "true"), false},
      {with("/snapshot/before/local/modes/profiles/0", R"(["super"])"), false},
  };
  for (const auto& c : cases) {
    auto read = read_local_sync_state_text(c.text);
    EXPECT_EQ(read.has_value(), c.ok) << c.text << (read ? "" : "\n" + read.error());
  }
}

}  // namespace
}  // namespace quorin::api::sync_engine
