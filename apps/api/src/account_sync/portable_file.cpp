#include "account_sync/portable_file.h"

#include <array>
#include <set>

namespace quorin::api::account_sync {
namespace {

DocResult<std::vector<CategoryRecord>> read_portable_records(const Members& m, std::string_view name, Category expected,
                                                             std::size_t max_rows) {
  const json::Value& rows = json_field(m, name);
  if (!rows.is_array()) return std::unexpected(DocumentError::not_an_array);
  if (rows.size() > max_rows) return std::unexpected(DocumentError::too_many_records);
  std::vector<CategoryRecord> records;
  records.reserve(rows.size());
  for (const auto& row : rows) records.push_back(TRY(read_category_record(row, expected)));
  return records;
}

json::Value rows_json(const std::vector<CategoryRecord>& rows) {
  json::Value array = json::Value::array();
  for (const auto& row : rows) array.push_back(category_record_json(row));
  return array;
}

}  // namespace

DocResult<PortableFile> read_portable_file(std::string_view bytes) {
  if (bytes.size() > kMaxPortableFileBytes) return std::unexpected(DocumentError::too_large);
  auto v = TRY(parse_json_object(bytes));
  if (!v.is_object()) return std::unexpected(DocumentError::not_an_object);
  const auto* format = json_lookup(v, "format");
  if (!format || !format->is_string() || format->get_ref<const std::string&>() != kPortableFormat)
    return std::unexpected(DocumentError::not_a_portable_file);
  if (!json_lookup(v, "format_version")) return std::unexpected(DocumentError::unsupported_version);
  TRY(json_version_field(*v.get_ptr<const Members*>(), "format_version"));
  const auto& m = *TRY(json_check_object_fields(
      v, {"format", "format_version", "export_id", "created_at_ms", "settings", "dictionary"}));
  PortableFile file;
  file.export_id = TRY(json_uuid_field(m, "export_id"));
  file.created_at_ms = TRY(json_safe_integer_field(m, "created_at_ms"));
  file.settings = TRY(read_portable_records(m, "settings", Category::settings, kMaxPortableSettings));
  file.dictionary = TRY(read_portable_records(m, "dictionary", Category::dictionary, kMaxPortableDictionary));
  TRY(check_portable_dictionary(file));
  return file;
}

DocResult<void> check_portable_dictionary(const PortableFile& file) {
  std::set<Uuid> seen;
  for (const auto* rows : {&file.settings, &file.dictionary})
    for (const auto& row : *rows)
      if (!seen.insert(row.id).second) return std::unexpected(DocumentError::duplicate_id);
  std::array<std::size_t, 3> counts{};
  for (const auto& row : file.dictionary)
    if (const auto* entry = std::get_if<DictionaryEntry>(&row.data)) ++counts[static_cast<std::size_t>(entry->kind)];
  for (auto count : counts)
    if (count > kMaxPortableEntriesPerKind) return std::unexpected(DocumentError::too_many_entries);
  if (compact_json(rows_json(file.dictionary)).size() > kMaxPortableDictionaryBytes)
    return std::unexpected(DocumentError::dictionary_too_large);
  return {};
}

json::Value write_portable_file(const PortableFile& file) {
  return {{"format", kPortableFormat},
          {"format_version", std::uint64_t{1}},
          {"export_id", file.export_id.str()},
          {"created_at_ms", file.created_at_ms},
          {"settings", rows_json(file.settings)},
          {"dictionary", rows_json(file.dictionary)}};
}

Result<std::string, std::string> portable_file_text(const PortableFile& file) {
  try {
    return write_portable_file(file).dump(2);
  } catch (const json::Value::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace quorin::api::account_sync
