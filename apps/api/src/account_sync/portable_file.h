#pragma once
// The portable file: a user's synchronised settings and dictionary, carried between installations
// without the cloud. It is outside input: the size is checked before anything is parsed, the reader
// is strict, and a file that fails any check gives nothing but its first failure's code.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "account_sync/wire.h"

namespace quorin::api::account_sync {

inline constexpr std::string_view kPortableFormat = "varnex-quorin-portable";
inline constexpr std::size_t kMaxPortableFileBytes = 524288;
inline constexpr std::size_t kMaxPortableSettings = 9;
inline constexpr std::size_t kMaxPortableDictionary = 600;
inline constexpr std::size_t kMaxPortableEntriesPerKind = 200;
inline constexpr std::size_t kMaxPortableDictionaryBytes = 262144;

struct PortableFile {
  std::vector<CategoryRecord> settings;
  std::vector<CategoryRecord> dictionary;
  Uuid export_id;
  std::uint64_t created_at_ms{0};
  bool operator==(const PortableFile&) const = default;
};

DocResult<PortableFile> read_portable_file(std::string_view bytes);
// Unique ids across both lists, at most 200 entries of each kind, the dictionary rows' size.
DocResult<void> check_portable_dictionary(const PortableFile& file);
json::Value write_portable_file(const PortableFile& file);
// The file's text: two-space indentation, members in byte order, no final line break. Fails on
// text that is not valid UTF-8.
Result<std::string, std::string> portable_file_text(const PortableFile& file);

}  // namespace quorin::api::account_sync
