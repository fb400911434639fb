// Portable files and imports: the file's strict reader, an export taken back in on another
// device, the preview with its choices, the receipt, and the undo with the undo of the undo.
#include <gtest/gtest.h>

#include "account_sync/portable_file.h"
#include "lib/store.h"
#include "sync_engine/import.h"
#include "sync_engine_support.h"

namespace quorin::api::sync_engine {
namespace {

using namespace testing;
using account_sync::DocumentError;
using account_sync::read_portable_file;
using account_sync::setting_record_id;

std::string row(std::string_view category, const Uuid& at, const std::string& data) {
  return R"({"schema_version":1,"id":")" + at.str() + R"(","origin_device_id":")" + kOther.str() + R"(","category":")" +
         std::string(category) + R"(","data":)" + data + "}";
}
std::string hint_row(const Uuid& at, const std::string& text = "word") {
  return row("dictionary", at, R"({"kind":"hint","text":")" + text + R"(","enabled":true})");
}
std::string file_text(const std::string& settings, const std::string& dictionary,
                      const std::string& head = R"("format":"varnex-quorin-portable","format_version":1)") {
  return "{" + head + R"(,"export_id":")" + kWord.str() + R"(","created_at_ms":0,"settings":[)" + settings +
         R"(],"dictionary":[)" + dictionary + "]}";
}
std::string rows(std::size_t n, std::size_t first = 0) {
  std::string out;
  for (std::size_t i = first; i < first + n; ++i) {
    Uuid at = Uuid::generate_v4();
    out += (out.empty() ? "" : ",") + hint_row(at, "w" + std::to_string(i));
  }
  return out;
}

TEST(PortableFileTest, RefusedFilesGiveTheirFirstFailure) {
  const std::string ui = row("settings", setting_record_id(SettingKey::ui_language),
                             R"({"kind":"setting","key":"ui_language","value":"he"})");
  std::string exact = file_text("", "");
  exact.insert(exact.size() - 1, std::string(account_sync::kMaxPortableFileBytes - exact.size(), ' '));
  ASSERT_TRUE(read_portable_file(exact)) << "a file of exactly the limit is read";
  struct Case {
    std::string name;
    std::string text;
    DocumentError error;
  };
  const std::vector<Case> cases{
      {"one byte too large", exact + " ", DocumentError::too_large},
      {"a byte-order mark", "\xEF\xBB\xBF" + file_text("", ""), DocumentError::malformed_json},
      {"format twice", file_text("", "", R"("format":"x","format":"varnex-quorin-portable","format_version":1)"),
       DocumentError::malformed_json},
      {"an array", "[]", DocumentError::not_an_object},
      {"no format", file_text("", "", R"("format_version":1,"x":1)"), DocumentError::not_a_portable_file},
      {"the tag in capitals", file_text("", "", R"("format":"VARNEX-QUORIN-PORTABLE","format_version":1)"),
       DocumentError::not_a_portable_file},
      {"version 2", file_text("", "", R"("format":"varnex-quorin-portable","format_version":2)"),
       DocumentError::unsupported_version},
      {"version as text", file_text("", "", R"("format":"varnex-quorin-portable","format_version":"1")"),
       DocumentError::unsupported_version},
      {"version as float", file_text("", "", R"("format":"varnex-quorin-portable","format_version":1.0)"),
       DocumentError::unsupported_version},
      {"no version", file_text("", "", R"("format":"varnex-quorin-portable","x":1)"),
       DocumentError::unsupported_version},
      {"a transcripts list", file_text("", "", R"("format":"varnex-quorin-portable","format_version":1,"t":[])"),
       DocumentError::unexpected_fields},
      {"a negative time",
       [&] {
         auto t = file_text("", "");
         return t.replace(t.find("\"created_at_ms\":0"), 17, "\"created_at_ms\":-1");
       }(),
       DocumentError::not_a_safe_integer},
      {"ten settings rows",
       file_text(
           [&] {
             std::string s = ui;
             for (int i = 0; i < 9; ++i) s += "," + ui;
             return s;
           }(),
           ""),
       DocumentError::too_many_records},
      {"601 dictionary rows", file_text("", rows(601)), DocumentError::too_many_records},
      {"a dictionary row among settings", file_text(hint_row(kWord), ""), DocumentError::wrong_category},
      {"an entry under a setting's identity", file_text("", hint_row(setting_record_id(SettingKey::theme))),
       DocumentError::id_mismatch},
      {"one setting twice", file_text(ui + "," + ui, ""), DocumentError::duplicate_id},
      {"201 hints", file_text("", rows(201)), DocumentError::too_many_entries},
      {"a wrong type", file_text("", row("dictionary", kWord, R"({"kind":"hint","text":7,"enabled":true})")),
       DocumentError::not_a_string},
  };
  for (const auto& c : cases) {
    auto read = read_portable_file(c.text);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(account_sync::document_error_name(read.error()), account_sync::document_error_name(c.error)) << c.name;
  }
  EXPECT_TRUE(read_portable_file(file_text("", "")));
}

class ImportTest : public DeviceTest {
 protected:
  // Settings and dictionary with Hebrew, a theme and a polish of their own on this device.
  void fill() {
    auto l = load();
    l.settings.ui_language = TextLanguage::he;
    l.settings.transcription.input_language = InputLanguage::he;
    l.vocabulary.hints = {{std::nullopt, "שלום עולם", true}, {kWord, "Kubernetes", false}};
    l.vocabulary.corrections = {{std::nullopt, "תל אביב", "Tel Aviv", true}};
    l.vocabulary.snippets = {{std::nullopt, "חתימה", "בברכה,\nדנה", true}};
    ASSERT_TRUE(l.modes && l.modes->super_polish);
    l.modes->super_polish->instructions = "כתוב בקצרה.";
    save(l);
    ASSERT_TRUE(set_portable_theme(device(), "midnight-2", "dark"));
  }
  std::string exported() {
    auto text = build_portable_export(device(), 1765800000000);
    EXPECT_TRUE(text) << (text ? "" : text.error().message);
    return text.value_or("");
  }
  ImportPreview preview(const std::string& text, ImportMode mode = ImportMode::merge,
                        const std::vector<Category>& categories = kBoth) {
    auto p = preview_portable_file(device(), text, categories, mode);
    EXPECT_TRUE(p) << (p ? "" : p.error().message);
    return p.value_or(ImportPreview{});
  }
  ImportReceipt apply(const Uuid& import_id, const ImportChoices& choices = {}) {
    auto r = apply_pending_import(device(), import_id, choices);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? r->first : ImportReceipt{};
  }
  ImportReceipt undo() {
    auto status = portable_device_status(device());
    EXPECT_TRUE(status && status->last_import);
    if (!status || !status->last_import) return {};
    const auto& offer = *status->last_import;
    EXPECT_EQ(offer.current_revision, offer.local_revision) << "the undo is offered";
    auto r = rollback_import(device(), offer.import_id, offer.rollback_snapshot_id, offer.local_revision);
    EXPECT_TRUE(r);
    return r.value_or(ImportReceipt{});
  }
};

TEST_F(ImportTest, AnExportTakenInOnAnotherDeviceGivesBackTheSameSettingsDictionaryAndModes) {
  fill();
  auto text = exported();
  EXPECT_TRUE(text.starts_with("{\n  \"created_at_ms\": 1765800000000,\n  \"dictionary\": [\n")) << text;
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_NE(text.find("\"format_version\": 1,\n  \"settings\": ["), std::string::npos);
  EXPECT_NE(text.find("שלום עולם"), std::string::npos) << "texts stay as they are";
  auto source = load();

  fresh_device();
  auto before = load();
  auto p = preview(text);
  EXPECT_EQ(p.categories, kBoth);
  EXPECT_EQ(p.dictionary.added.size(), 4u);
  EXPECT_TRUE(p.conflict_ids.empty());
  EXPECT_EQ(load(), before) << "a preview changes nothing";
  auto receipt = apply(p.import_id);
  ASSERT_TRUE(receipt.applied);
  ASSERT_TRUE(receipt.applied->theme);
  EXPECT_EQ(receipt.applied->theme->kind, "dark");

  auto now = load();
  EXPECT_EQ(now.settings, source.settings);
  auto sorted = source.vocabulary;
  sort_dictionary_entries(sorted);
  EXPECT_EQ(now.vocabulary, sorted);
  ASSERT_TRUE(now.modes && now.modes->super_polish);
  EXPECT_EQ(now.modes->super_polish, source.modes->super_polish);
  EXPECT_EQ(now.modes->active, source.modes->active);
  auto image = this->image();
  EXPECT_FALSE(fs::exists(device().journal_path()));
  EXPECT_EQ(image.committed, p.import_id);
  EXPECT_FALSE(image.preview);
  ASSERT_TRUE(image.snapshot);
  EXPECT_EQ(image.snapshot->import_id, p.import_id);

  // Asked again, the stored receipt answers and nothing moves.
  auto again = apply(p.import_id);
  EXPECT_EQ(again.applied, receipt.applied);
  EXPECT_EQ(this->image().local_revision, image.local_revision);
}

TEST_F(ImportTest, ChoicesPickEachDifferenceAndTheUndoAndItsUndoSwapTheDevicesValues) {
  fill();
  auto text = exported();
  fresh_device();
  auto l = load();
  l.settings.ui_language = TextLanguage::en;
  l.vocabulary.hints = {{kWord, "Kubernetes (mine)", true}, {std::nullopt, "only here", true}};
  save(l);
  auto mine = load();

  auto p = preview(text, ImportMode::replace_selected);
  ASSERT_EQ(p.conflict_ids, std::vector<Uuid>{kWord});
  ASSERT_EQ(p.dictionary.removed.size(), 1u);
  EXPECT_EQ(p.dictionary.removed[0].entry["text"], "only here");
  auto ui = std::find_if(p.settings.begin(), p.settings.end(),
                         [](const auto& s) { return s.key == SettingKey::ui_language; });
  ASSERT_NE(ui, p.settings.end());
  EXPECT_EQ(ui->current, json::Value("en"));
  EXPECT_EQ(ui->incoming, json::Value("he"));

  EXPECT_EQ(apply(p.import_id).reason, NotAppliedReason::conflict) << "every conflict needs a choice";
  EXPECT_EQ(apply(Uuid::generate_v4(), {{kWord, Choice::local}}).reason, NotAppliedReason::stale_preview);
  auto receipt =
      apply(p.import_id, {{kWord, Choice::local}, {setting_record_id(SettingKey::ui_language), Choice::local}});
  ASSERT_TRUE(receipt.applied);
  auto imported = load();
  EXPECT_EQ(imported.settings.ui_language, TextLanguage::en) << "kept by its choice";
  EXPECT_EQ(imported.settings.transcription.input_language, InputLanguage::he);
  auto texts = [](const Local& at) {
    std::vector<std::string> out;
    for (const auto& h : at.vocabulary.hints) out.push_back(h.text);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(texts(imported), (std::vector<std::string>{"Kubernetes (mine)", "שלום עולם"}))
      << "the removed entry went, the conflict kept this device's";

  auto undone = undo();
  ASSERT_TRUE(undone.applied);
  EXPECT_EQ(load().settings, mine.settings);
  EXPECT_EQ(load().vocabulary, mine.vocabulary);
  EXPECT_NE(load().modes, mine.modes) << "the polish stays as the import left it";
  auto redone = undo();
  ASSERT_TRUE(redone.applied);
  EXPECT_EQ(load(), imported);
  EXPECT_EQ(redone.applied->local_revision, undone.applied->local_revision + 1);

  // A change after the undo offer makes it stale; an offer of another import is invalid.
  auto offer = *portable_device_status(device())->last_import;
  auto snapshot_id = offer.rollback_snapshot_id;
  auto revision = offer.local_revision;
  auto other = rollback_import(device(), Uuid::generate_v4(), snapshot_id, revision);
  EXPECT_EQ(other->reason, NotAppliedReason::invalid);
  l = load();
  l.vocabulary.hints.push_back({std::nullopt, "later", true});
  save(l);
  auto stale = rollback_import(device(), p.import_id, snapshot_id, revision);
  EXPECT_EQ(stale->reason, NotAppliedReason::stale_preview);
  EXPECT_FALSE(stale->applied);
  EXPECT_EQ(load().vocabulary.hints.back().text, "later");
}

TEST_F(ImportTest, ARefusedFileOrAStalePreviewChangesNothing) {
  fill();
  auto text = exported();
  auto p = preview(text);
  auto state = read_file(device().state_path());
  ASSERT_TRUE(state);
  for (auto [bad, code] : {std::pair{text.substr(0, text.size() - 1), "invalid_file"},
                           {std::string(text).replace(text.find("\"format_version\": 1"), 19, "\"format_version\": 2"),
                            "unsupported_version"}}) {
    auto refused = preview_portable_file(device(), bad, kBoth, ImportMode::merge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, code);
  }
  auto only = preview_portable_file(device(), text, {Category::transcripts}, ImportMode::merge);
  ASSERT_FALSE(only);
  EXPECT_EQ(only.error().message, "Choose settings, dictionary or both.");
  EXPECT_EQ(read_file(device().state_path()), state) << "the held preview stays";

  // The user edits the dictionary between preview and confirmation.
  auto l = load();
  l.vocabulary.hints.push_back({std::nullopt, "meanwhile", true});
  save(l);
  EXPECT_EQ(apply(p.import_id).reason, NotAppliedReason::stale_preview);
  ASSERT_TRUE(discard_pending_import(device(), p.import_id));
  EXPECT_FALSE(image().preview);
}

}  // namespace
}  // namespace quorin::api::sync_engine
