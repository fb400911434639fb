// The writing modes document: its strict reading and written form, loading with migration and
// damaged documents, saving under revisions and the one lock, profile validation, the opening's
// sweep and the custom text model list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <thread>

#include "jobs_support.h"
#include "lib/store.h"
#include "runtime_support.h"
#include "test_support.h"
#include "writing/modes/records/diagnostics.h"
#include "writing/modes/records/settings_store.h"
#include "writing/modes/store/mode_store.h"

namespace quorin::api::modes {
namespace {

namespace fs = std::filesystem;
using quorin::testing::read_text;
using quorin::testing::TempDir;
using quorin::testing::write_text;

constexpr std::string_view kMinimalProfile =
    R"({"id":"notes","revision":1,"name":"NAME","kind":"regular","instructions":"","context":{}})";

std::string profile_with(std::string_view name) {
  std::string p(kMinimalProfile);
  p.replace(p.find("NAME"), 4, name);
  return p;
}

std::string document_with(std::string_view profile) {
  return R"({"revision":1,"active":"notes","profiles":[)" + std::string(profile) + "]}";
}

int damaged_copies(const fs::path& dir, std::string_view name) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    n += e.path().filename().string().starts_with(std::string(name) + ".damaged-");
  return n;
}

TEST(ModeDocumentTest, TheStrictReaderAcceptsExactlyTheListedForms) {
  struct Case {
    std::string text;
    bool reads;
  };
  const std::string regular_array = R"(["notes",1,"Notes","regular","",null,{}])";
  const std::vector<Case> cases{
      {document_with(profile_with("פתקים")), true},                               // Hebrew name
      {document_with(profile_with("Notes: סיכום ‏(draft)‎")), true},     // mixed direction with marks
      {document_with(kMinimalProfile).replace(1, 0, R"("revision":1,)"), false},  // duplicate key
      {R"({"revision":1.0,"active":"a","profiles":[]})", false},                  // 1.0 is not an integer
      {R"({"revision":-1,"active":"a","profiles":[]})", false},
      {R"({"revision":"1","active":"a","profiles":[]})", false},
      {R"({"revision":0,"active":"a","profiles":[]})", true},  // refused on save, not here
      {R"({"revision":1,"active":"a","profiles":[],"process_while_speaking":true})", false},
      {R"([1,"notes",[)" + regular_array + "]]", true},
      {R"([1,"notes"])", false},
      {R"([1,"notes",[["notes",1,"Notes","regular","",null]]])", false},  // six profile values
      {R"([1,"notes",[["notes",1,"Notes","regular","",null,{},null,{},false,false,[],null,null,null,1]]])", false},
      {document_with(R"(["notes",1,"Notes","Super","x",null,{}])"), false},  // kinds are exact
      {document_with(R"(["notes",1,"Notes","super","x",["openai","gpt-4.1-mini"],[true]])"), true},
      {document_with(R"(["notes",1,"Notes","super","x",{"provider":"openai"},{}])"), false},
      {document_with(R"(["notes",1,"Notes","regular","",null,{},null,[1]])"), false},  // lists is a boolean
      {document_with(R"(["notes",1,"Notes","regular","",null,{},null,["polished","automatic",true,true,true,true,1]])"),
       false},
      {document_with(R"(["notes",1,"Notes","regular","",null,{},null,null])"), false},  // formatting is not nullable
      {document_with(R"(["notes",1,"Notes","regular","",null,{},null,{},false,false,[["v","n","i",{},true]]])"),
       false},  // a prompt version needs created_at_ms
      {document_with(R"(["notes",1,"Notes","regular","",null,{},null,{},false,false,[["v","n","i",{},true,0]]])"),
       true},
      {document_with(R"(["notes",1,"Notes","regular","",null,{"clipboard":true,"clipboard":false}])"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_mode_settings(std::string_view(c.text)).has_value(), c.reads) << c.text;
}

TEST(ModeDocumentTest, WritingPutsEveryMemberInOrderAndReadsBackTheSame) {
  auto text = to_json_text(builtin_mode_profiles());
  EXPECT_TRUE(text.starts_with(
      R"({"revision":1,"active":"regular","profiles":[{"id":"regular","revision":1,"name":"Regular","kind":"regular",)"
      R"("instructions":"","text_model":null,"context":{"application":false,"selected_text":false,"clipboard":false},)"
      R"("shortcut":null,"formatting":{"rewrite":"polished","layout":"automatic","lists":true,"remove_fillers":true,)"
      R"("self_corrections":true,"spoken_punctuation":true},"process_while_speaking":false,"fast_processing":true,)"
      R"("prompt_versions":[],"fallback_model":null,"fallback_after_ms":null,"polish_timeout_ms":null},)"))
      << text;
  EXPECT_EQ(read_mode_settings(std::string_view(text)).value(), builtin_mode_profiles());
  // A profile without its optional members reads with their defaults and is written whole.
  auto sparse = read_mode_profile(std::string_view(kMinimalProfile)).value();
  EXPECT_EQ(sparse.formatting, Formatting{});
  EXPECT_FALSE(sparse.fast_processing);
  EXPECT_EQ(to_value(sparse).size(), 15u);
  EXPECT_EQ(read_enveloped_mode_settings(R"(["1",)" + text + "]").value(), builtin_mode_profiles());
  EXPECT_FALSE(read_enveloped_mode_settings(R"({"api_version":1,"data":)" + text + "}"));
  EXPECT_FALSE(read_enveloped_mode_settings(R"({"api_version":"2","data":)" + text + "}"));
}

struct StoreFolder {
  TempDir tmp;
  fs::path dir = tmp.path() / "State" / "modes";
  ChangeSignal changes;
  std::shared_ptr<FileModeStore> store = [this] {
    ModeStoreSetup setup{dir, nullptr};
    setup.changes = &changes;
    return open_mode_store(setup).value();
  }();
  fs::path settings() const { return dir / "settings.json"; }
};

std::string former_super_document(std::string_view extra_members, std::string_view kind = "super") {
  return R"({"revision":4,"active":"super","profiles":[{"id":"super","revision":2,"name":"Super","kind":")" +
         std::string(kind) + R"(","instructions":")" + std::string(kFormerSuperInstructions) + R"(","context":{})" +
         std::string(extra_members) + "}]}";
}

TEST(ModeSettingsLoadTest, TheFormerSuperTextIsMigratedOnceAndWrittenBack) {
  StoreFolder f;
  EXPECT_EQ(f.store->fetch_mode_settings().value(), builtin_mode_profiles());
  EXPECT_FALSE(fs::exists(f.settings()));  // nothing is written for the built-in modes

  write_text(f.settings(), former_super_document(""));
  auto migrated = f.store->fetch_mode_settings().value();
  EXPECT_EQ(migrated.revision, 5u);
  EXPECT_EQ(migrated.profiles[0].instructions, kSuperInstructions);
  EXPECT_EQ(migrated.profiles[0].revision, 3u);
  EXPECT_TRUE(migrated.profiles[0].fast_processing);
  EXPECT_TRUE(migrated.profiles[0].process_while_speaking);
  EXPECT_EQ(read_text(f.settings()), to_json_text(migrated));
  EXPECT_EQ(f.store->fetch_mode_settings().value(), migrated);  // a second load changes nothing

  // A member present keeps its value; another kind is not migrated and nothing is written.
  write_text(f.settings(), former_super_document(R"(,"process_while_speaking":false)"));
  auto kept = f.store->fetch_mode_settings().value();
  EXPECT_FALSE(kept.profiles[0].process_while_speaking);
  EXPECT_TRUE(kept.profiles[0].fast_processing);
  const auto command = former_super_document("", "command");
  write_text(f.settings(), command);
  EXPECT_EQ(f.store->fetch_mode_settings().value().revision, 4u);
  EXPECT_EQ(read_text(f.settings()), command);

  auto at_max = former_super_document("");
  at_max.replace(at_max.find(R"("revision":2)"), 12, R"("revision":18446744073709551615)");
  write_text(f.settings(), at_max);
  EXPECT_EQ(f.store->fetch_mode_settings().error().message, "Mode revision exhausted.");
  EXPECT_EQ(read_text(f.settings()), at_max);
}

TEST(ModeSettingsLoadTest, ADamagedDocumentIsSetAsideAndTheBuiltInModesAnswer) {
  for (std::string damaged : {std::string("not json"), document_with(kMinimalProfile).replace(1, 0, R"("active":"x",)"),
                              std::string(R"({"revision":1,"active":"a","profiles":[],"extra":1})")}) {
    StoreFolder f;
    write_text(f.settings(), damaged);
    EXPECT_EQ(f.store->fetch_mode_settings().value(), builtin_mode_profiles()) << damaged;
    EXPECT_FALSE(fs::exists(f.settings()));
    EXPECT_EQ(damaged_copies(f.dir, "settings.json"), 1);
  }
  StoreFolder unreadable;
  fs::create_directories(unreadable.settings());
  EXPECT_EQ(unreadable.store->fetch_mode_settings().error().message, kStorageFailedMessage);
}

ModeSettings saved_builtins(FileModeStore& store) { return store.save_mode_settings(builtin_mode_profiles()).value(); }

TEST(ModeSettingsSaveTest, RevisionsFollowWhatChanged) {
  StoreFolder f;
  std::uint64_t before = f.changes.value();
  auto first = saved_builtins(*f.store);
  EXPECT_EQ(first.revision, 2u);
  EXPECT_EQ(read_text(f.settings()), to_json_text(first));
  EXPECT_GT(f.changes.value(), before);
  EXPECT_EQ(f.store->settings_saved().value(), 1u);

  auto edit = first;
  edit.profiles[1].formatting.lists = false;
  ModeProfile added = edit.profiles[0];
  added.id = "notes";
  added.name = "פתקים";
  added.revision = 7;
  edit.profiles.push_back(added);
  auto second = f.store->save_mode_settings(edit).value();
  EXPECT_EQ(second.revision, 3u);
  EXPECT_EQ(second.profiles[0].revision, 1u);  // unchanged
  EXPECT_EQ(second.profiles[1].revision, 2u);  // edited
  EXPECT_EQ(second.profiles[3].revision, 1u);  // new

  struct Refusal {
    std::function<void(ModeSettings&)> change;
    std::string message;
  };
  const std::vector<Refusal> refusals{
      {[](auto& s) { --s.revision; }, "Modes changed in another window. Reload before saving."},
      {[](auto& s) { s.profiles[1].revision = 1; }, "This mode changed. Reload before saving."},
      {[](auto& s) { s.active = "Regular"; }, "Choose an existing mode; at most 100 profiles are supported."},
      {[](auto& s) { s.profiles.clear(); }, "Choose an existing mode; at most 100 profiles are supported."},
      {[](auto& s) { s.profiles.push_back(s.profiles[0]); }, "Mode IDs must be unique."},
      {[](auto& s) { s.profiles[0].revision = 0; }, "Mode requires a stable ID, name and valid instructions."},
      // Names are shown in menus and lists, where a control character has no place.
      {[](auto& s) { s.profiles[3].name = "Notes\x01"; }, "Mode requires a stable ID, name and valid instructions."},
      {[](auto& s) { s.profiles[3].name = "Notes\xc2\x85"; },
       "Mode requires a stable ID, name and valid instructions."},
      {[](auto& s) {
         PromptVersion v;
         v.id = "v1";
         v.name = "First\x7f";
         v.instructions = "Say it.";
         s.profiles[0].prompt_versions.push_back(v);
       },
       "A saved prompt version needs a stable ID, a name and instructions."},
  };
  for (const auto& r : refusals) {
    auto proposal = second;
    r.change(proposal);
    EXPECT_EQ(f.store->save_mode_settings(proposal).error().message, r.message);
  }
  EXPECT_EQ(read_text(f.settings()), to_json_text(second));  // refusals write nothing

  auto exhausted = second;
  exhausted.revision = std::numeric_limits<std::uint64_t>::max();
  write_text(f.settings(), to_json_text(exhausted));
  EXPECT_EQ(f.store->save_mode_settings(exhausted).error().message, "Settings revision exhausted.");
}

TEST(ModeSettingsSaveTest, ConcurrentSavesFromOneRevisionAdmitOne) {
  StoreFolder f;
  auto start = saved_builtins(*f.store);
  std::atomic<int> saved{0}, conflicts{0};
  std::vector<std::jthread> editors;
  for (int i = 0; i < 8; ++i)
    editors.emplace_back([&, i] {
      auto proposal = start;
      proposal.profiles[0].name = "Editor " + std::to_string(i);
      auto outcome = f.store->save_mode_settings(proposal);
      if (outcome)
        ++saved;
      else if (outcome.error().message == "Modes changed in another window. Reload before saving.")
        ++conflicts;
    });
  editors.clear();
  EXPECT_EQ(saved.load(), 1);
  EXPECT_EQ(conflicts.load(), 7);
  EXPECT_EQ(f.store->fetch_mode_settings().value().revision, 3u);
}

TEST(ModeProfileValidationTest, TheFirstBrokenRuleAnswers) {
  CustomModelState custom(std::nullopt);
  auto base = builtin_mode_profiles().profiles[1];  // super, valid
  struct Case {
    std::function<void(ModeProfile&)> change;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases{
      {[](auto&) {}, ""},
      {[](auto& p) { p.name = std::string(160, 'x'); }, ""},
      {[](auto& p) {
         p.name.clear();
         for (int i = 0; i < 81; ++i) p.name += "ש";  // 162 bytes
       },
       "Mode requires a stable ID, name and valid instructions."},
      {[](auto& p) { p.name = "\u00a0\t"; }, "Mode requires a stable ID, name and valid instructions."},
      {[](auto& p) { p.id = "é"; }, "Mode requires a stable ID, name and valid instructions."},
      {[](auto& p) { p.shortcut = "Ctrl+⌘"; }, "Mode requires a stable ID, name and valid instructions."},
      {[](auto& p) { p.instructions = " "; }, "Super and Command modes require processing instructions."},
      {[](auto& p) {
         p.text_model = ModelSelection{ProviderId::openrouter, "someone/new-model"};
       },
       ""},
      {[](auto& p) {
         p.text_model = ModelSelection{ProviderId::openrouter, "no-slash"};
       },
       "Choose a supported text-processing model."},
      {[](auto& p) {
         p.text_model = ModelSelection{ProviderId::local, "qwen3-4b-instruct-2507-q4"};
       },
       "Super modes need a cloud model; a local model cannot start within the polishing wait. Choose a cloud model."},
      {[](auto& p) {
         p.fallback_model = ModelSelection{ProviderId::local, "qwen3-4b-instruct-2507-q4"};
       },
       "Choose a cloud model as the fallback; a local model cannot answer while another request is running."},
      {[](auto& p) {
         p.text_model = p.fallback_model = ModelSelection{ProviderId::grok, "grok-4.3"};
       },
       "Choose a different model as the fallback."},
      {[](auto& p) {
         p.polish_timeout_ms = 500;
         p.prompt_versions.resize(11);
       },
       "The polishing wait must be between 1 and 30 seconds."},
      {[](auto& p) { p.prompt_versions.resize(11); }, "A mode keeps at most 10 saved prompt versions."},
      {[](auto& p) {
         PromptVersion v;
         v.id = v.name = v.instructions = "a";
         p.prompt_versions = {v, v};
       },
       "A saved prompt version needs a stable ID, a name and instructions."},
      {[](auto& p) { p.fallback_after_ms = 249; }, "The fallback wait must be between 0.25 and 15 seconds."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto profile = base;
    cases[i].change(profile);
    auto outcome = validate_mode_profile(profile, custom);
    EXPECT_EQ(outcome ? "" : outcome.error().message, cases[i].message) << "case " << i;
  }
  auto regular = builtin_mode_profiles().profiles[0];
  regular.text_model = ModelSelection{ProviderId::local, "mistral-7b-instruct-v0-3-q4"};
  EXPECT_TRUE(validate_mode_profile(regular, custom));
}

// A finished operation record, as written in the object form, that still holds its context.
ProcessingAttempt finished_record(const Uuid& job_id, const Uuid& id, ContextSnapshot context) {
  ProcessingAttempt r;
  r.id = id;
  r.job_id = job_id;
  r.profile = builtin_mode_profiles().profiles[1];
  r.request = {id, r.profile.id, r.profile.revision, std::move(context)};
  r.raw_text = "t";
  r.input_text = "t";
  r.state = AttemptState::succeeded("T");
  return r;
}

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The same record in the positional form: its members' values in their order.
std::string positional(const ProcessingAttempt& r) {
  auto object = json::parse_strict(to_json_text(r)).value();
  json::Value array = json::Value::array();
  for (const char* key : {"id", "job_id", "created_at_ms", "profile", "request", "request_digest", "raw_text",
                          "input_text", "prompt_version", "state", "diagnostics"})
    array.push_back(object.contains(key) ? object[key] : json::Value());
  return array.dump();
}

TEST(ModeStoreOpeningTest, LeftoversAreSettledAndABadRecordNoLongerStopsTheOpening) {
  TempDir tmp;
  const auto dir = tmp.path() / "modes";
  const auto job = Uuid::parse("00000000-0000-4000-8000-0000000000a1").value();
  fs::create_directories(dir / job.str());
  fs::create_directories(dir / "captures");
  write_text(dir / "captures" / "x.0a0a0a0a-0000-4000-8000-000000000000.tmp", "{");
  write_text(dir / "settings.0a0a0a0a-0000-4000-8000-000000000000.tmp", "{");  // left alone
  write_text(dir / job.str() / "broken.json", "{");
  // Every form the operations read is settled alike: the object form with ids in capitals, and
  // the positional form.
  const ContextSnapshot context{"Editor", "secret", ""};
  const auto object_record = finished_record(job, Uuid::parse("0000000b-0000-4000-8000-0000000000b1").value(), context);
  const auto array_record = finished_record(job, Uuid::parse("0000000b-0000-4000-8000-0000000000b2").value(), context);
  const auto object_path = attempt_path(dir, job, object_record.id);
  const auto array_path = attempt_path(dir, job, array_record.id);
  auto capitals = to_json_text(object_record);
  for (const auto& id : {object_record.id.str(), job.str()})
    for (auto at = capitals.find(id); at != std::string::npos; at = capitals.find(id))
      capitals.replace(at, id.size(), upper(id));
  write_text(object_path, capitals);
  write_text(array_path, positional(array_record));

  auto store = open_mode_store(dir);
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_FALSE(fs::exists(dir / "captures" / "x.0a0a0a0a-0000-4000-8000-000000000000.tmp"));
  EXPECT_TRUE(fs::exists(dir / "settings.0a0a0a0a-0000-4000-8000-000000000000.tmp"));
  EXPECT_EQ(damaged_copies(dir / job.str(), "broken.json"), 1);
  for (const auto* record : {&object_record, &array_record}) {
    const auto path = attempt_path(dir, job, record->id);
    SCOPED_TRACE(path.filename().string());
    EXPECT_EQ(damaged_copies(dir / job.str(), path.filename().string()), 0);
    auto settled = read_store_record<ProcessingAttempt>(path).value();
    EXPECT_EQ(settled.request.context, ContextSnapshot{});
    // The digest is the one a replay of the same request computes.
    EXPECT_EQ(settled.request_digest, fingerprint_process_request(record->request));
  }
}

TEST(ModeStoreOpeningTest, TheModesFolderCountsInTheRuntimesBudgetAndItsEngineTakesTheRuntimesSlots) {
  TempDir tmp;
  auto budget = std::make_shared<testing::FakeBudget>();
  auto slots = create_scoped_work_slots(create_work_slots(Limits{}));
  ModeStoreSetup setup{tmp.path() / "modes", nullptr, &Clock::system()};
  setup.budget = budget;
  setup.work_slots = slots;
  auto store = open_mode_store(setup);
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_EQ(budget->noted, std::vector<fs::path>{tmp.path() / "modes"});
  auto client = std::dynamic_pointer_cast<TextClient>((*store)->text_engine());
  ASSERT_TRUE(client && client->work_slots());
  EXPECT_EQ(client->work_slots()->recognition_slot, slots.recognition_slot);

  // A store that fails to open is never noted.
  auto refused = std::make_shared<testing::FakeBudget>();
  write_text(tmp.path() / "file", "");
  ModeStoreSetup bad{tmp.path() / "file" / "modes", nullptr, &Clock::system()};
  bad.budget = refused;
  EXPECT_FALSE(open_mode_store(bad));
  EXPECT_TRUE(refused->noted.empty());
}

TEST(ModeStoreOpeningTest, TwoPreviewsRunAtOnceAndDeletingHistoryDropsTheDrafts) {
  TempDir tmp;
  auto store = open_mode_store(tmp.path() / "modes");
  ASSERT_TRUE(store) << store.error().message;
  auto& previews = (*store)->preview_slots();
  EXPECT_TRUE(previews.try_acquire());
  EXPECT_TRUE(previews.try_acquire());
  EXPECT_FALSE(previews.try_acquire());
  previews.release();
  EXPECT_TRUE(previews.try_acquire());

  auto& drafts = (*store)->draft_slots();
  EXPECT_TRUE(drafts.slots.empty());
  drafts.slots.emplace(Uuid::parse("00000000-0000-4000-8000-0000000000c1").value(), nullptr);
  (*store)->discard_speculative_drafts((*store)->lock());
  EXPECT_TRUE(drafts.slots.empty());
}

TEST(ModeStoreOpeningTest, ASucceededLiveOperationErasesItsRecordingsCapturedContext) {
  testing::RuntimeFixture f;
  f.open();
  auto job = f.admit(f.add_recording());
  const auto dir = f.modes();
  fs::create_directories(dir / "captures");
  fs::create_directories(dir / job.id.str());
  const auto captured = dir / "captures" / (job.request.recording_id.str() + ".json");
  write_text(captured, R"({"context":{"application":"Editor","selected_text":"secret","clipboard":""},)"
                       R"("context_erased":false,"context_pending":false,"profile":{},"recording_id":"x"})");
  auto record = finished_record(job.id, job.id, {});
  record.request_digest = std::string(64, 'a');
  write_text(attempt_path(dir, job.id, job.id), to_json_text(record));
  ASSERT_TRUE(open_mode_store(ModeStoreSetup{dir, f.runtime->jobs(), &f.clock}));
  auto erased = json::parse_strict(read_text(captured)).value();
  EXPECT_EQ(erased["context"]["selected_text"], "");
  EXPECT_EQ(erased["context"]["application"], "");
  EXPECT_EQ(erased["context_erased"], true);
}

TEST(CustomTextModelsTest, ADamagedListIsSetAsideBeforeAnySaveCanReplaceIt) {
  TempDir tmp;
  const auto path = tmp.path() / "text-models.json";
  write_text(path, R"({"api_version":"1","data":[{"provider":"openrouter","model":"someone/model","fast":"off",)"
                   R"("balanced":"high","only_hosts":["deepinfra"]}]})");
  auto state = load_custom_models(path);
  EXPECT_TRUE(state->find({ProviderId::openrouter, "someone/model"}));
  EXPECT_FALSE(state->find({ProviderId::openrouter, "someone/Model"}));
  EXPECT_TRUE(check_text_model(*state, {ProviderId::openrouter, "someone/model"}));

  write_text(path, R"({"api_version":"1","data":[{"provider":"local","model":"x","fast":"off","balanced":"off"}]})");
  state = load_custom_models(path);
  EXPECT_TRUE(state->snapshot().empty());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(damaged_copies(tmp.path(), "text-models.json"), 1);

  struct Id {
    ProviderId provider;
    std::string model;
    bool valid;
  };
  for (const auto& c : std::vector<Id>{{ProviderId::openrouter, "mistralai/mistral-medium-3-5", true},
                                       {ProviderId::openrouter, "~publisher/model", true},
                                       {ProviderId::openrouter, "mistralai", false},
                                       {ProviderId::openrouter, "mistralai//x", false},
                                       {ProviderId::openrouter, "a/../b", false},
                                       {ProviderId::openrouter, "a/./b", false},
                                       {ProviderId::openrouter, "a/.", false},
                                       {ProviderId::openrouter, "a/.b", true},
                                       {ProviderId::openai, "o3:latest", true},
                                       {ProviderId::openai, "-gpt", false},
                                       {ProviderId::openai, "gpt/4", false},
                                       {ProviderId::openai, std::string(128, 'a'), true},
                                       {ProviderId::openai, std::string(129, 'a'), false}})
    EXPECT_EQ(valid_model_id_chars(c.provider, c.model), c.valid) << c.model;
}

TEST(ModeBookkeepingTest, TimedOutAttemptsAreMeasuredAgainEachTimeAndThePreviewIsWrittenInOrder) {
  Diagnostics d;
  auto attempt = [](std::string state, std::uint64_t started) {
    ModelAttempt a;
    a.selection = {ProviderId::openai, "gpt-4.1-mini"};
    a.role = "primary";
    a.state = std::move(state);
    a.elapsed_ms = 5;
    a.started_after_ms = started;
    return a;
  };
  d.model_attempts = {attempt("pending", 2500), attempt("succeeded", 0), attempt("pending-ish", 0)};
  mark_attempts_timed_out(d);
  EXPECT_EQ(d.model_attempts[0].state, "timed_out");
  EXPECT_EQ(d.model_attempts[0].elapsed_ms, 0u);  // the run's time is not known yet
  EXPECT_EQ(d.model_attempts[0].error, ErrorCode::provider_timeout);
  EXPECT_EQ(d.model_attempts[1], attempt("succeeded", 0));
  EXPECT_EQ(d.model_attempts[2], attempt("pending-ish", 0));
  auto copy = clone_mode_record(d);
  d.processing_ms = 9000;
  mark_attempts_timed_out(d);
  EXPECT_EQ(d.model_attempts[0].elapsed_ms, 6500u);
  EXPECT_EQ(copy.model_attempts[0].elapsed_ms, 0u);  // the copy shares nothing

  json::Writer w;
  serialize_preview_reply(ModePreviewReply{"", "", Diagnostics{}}, w);
  EXPECT_EQ(w.str(), R"({"text":"","input_text":"","diagnostics":{"processing_ms":0,"first_response_ms":null,)"
                     R"("response_complete_ms":null,"input_tokens":null,"output_tokens":null,"thought_tokens":null,)"
                     R"("reused_draft":false,"prepared_at_release":false,"served_by":null,"fallback_used":false,)"
                     R"("fallback_attempted":false,"original_used":false,"original_reason":null,"selected_model":null,)"
                     R"("model_attempts":[],"delivery":null}})");
}

}  // namespace
}  // namespace quorin::api::modes
