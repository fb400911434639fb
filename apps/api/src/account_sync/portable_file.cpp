#include "account_sync/portable_file.h"

#include <array>
#include <set>

namespace quorin::api::account_sync {
namespace {

json::Value rows_json(const std::vector<CategoryRecord>& rows) {
  json::Value array = json::Value::array();
  for (const auto& row : rows) array.push_back(category_record_json(row));
  return array;
}

// At most `max_rows` records of `expected`.
template <Category expected, std::size_t max_rows>
struct RowsCode {
  using error = DocumentError;
  static DocResult<std::vector<CategoryRecord>> read(const json::Value& rows) {
    if (!rows.is_array()) return std::unexpected(DocumentError::not_an_array);
    if (rows.size() > max_rows) return std::unexpected(DocumentError::too_many_records);
    std::vector<CategoryRecord> records;
    records.reserve(rows.size());
    for (const auto& row : rows) records.push_back(TRY(read_category_record(row, expected)));
    return records;
  }
  static json::Value write(const std::vector<CategoryRecord>& rows) { return rows_json(rows); }
};

using Pf = PortableFile;
constexpr auto kPortableForm = document_form<Pf>(
    json::checked_mark<Pf, ChosenMark<kPortableFormat>>("format"),
    json::checked_mark<Pf, VersionMark>("format_version"), json::checked<&Pf::export_id, UuidCode>("export_id"),
    json::checked<&Pf::created_at_ms, SafeIntegerCode>("created_at_ms"),
    json::checked<&Pf::settings, RowsCode<Category::settings, kMaxPortableSettings>>("settings"),
    json::checked<&Pf::dictionary, RowsCode<Category::dictionary, kMaxPortableDictionary>>("dictionary"));

}  // namespace

DocResult<PortableFile> read_portable_file(std::string_view bytes) {
  if (bytes.size() > kMaxPortableFileBytes) return std::unexpected(DocumentError::too_large);
  auto v = TRY(parse_json_object(bytes));
  if (!v.is_object()) return std::unexpected(DocumentError::not_an_object);
  const auto* format = json_lookup(v, "format");
  if (!format || !format->is_string() || format->get_ref<const std::string&>() != kPortableFormat)
    return std::unexpected(DocumentError::not_a_portable_file);
  const auto* version = json_lookup(v, "format_version");
  if (!version) return std::unexpected(DocumentError::unsupported_version);
  TRY(VersionMark::check(*version));
  auto file = TRY(kPortableForm.read(v));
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

json::Value write_portable_file(const PortableFile& file) { return kPortableForm.write(file); }

Result<std::string, std::string> portable_file_text(const PortableFile& file) {
  try {
    return write_portable_file(file).dump(2);
  } catch (const json::Value::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace quorin::api::account_sync
