#pragma once
// How start-up reads a whole-store document (system settings, preferences). A file that cannot
// be read may well be sound, so it stays where it is and start-up stops; only a file that was
// read and found invalid is set aside beside itself, and the owner goes on with its defaults.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "lib/store.h"

namespace quorin::desktop::storage {

struct StartDocumentFailure {
  // unreadable: the file (or whether it exists) could not be read; it was left alone.
  // stuck: it was invalid and could not be set aside, so the next save would overwrite it.
  enum class Kind { unreadable, stuck } kind;
  std::string detail;  // the read error, or why the document was refused
};

template <class T>
struct StartDocument {
  std::optional<T> value;                          // read and accepted
  std::optional<std::filesystem::path> set_aside;  // refused, and renamed to this path
  std::string refusal;                             // why, when set aside
};

// Neither `value` nor `set_aside` means there is no file. `parse` takes the file's text and
// answers the record or why it refuses it (`std::expected<T, std::string>`).
template <class T, class Parse>
std::expected<StartDocument<T>, StartDocumentFailure> read_start_document(const std::filesystem::path& path,
                                                                          std::uint64_t now_ms, Parse&& parse) {
  using Kind = StartDocumentFailure::Kind;
  std::error_code ec;
  const bool present = std::filesystem::exists(path, ec);
  if (ec) return std::unexpected(StartDocumentFailure{Kind::unreadable, ec.message()});
  if (!present) return StartDocument<T>{};
  auto text = api::read_file(path);
  if (!text) return std::unexpected(StartDocumentFailure{Kind::unreadable, text.error().message()});
  std::expected<T, std::string> parsed = std::forward<Parse>(parse)(*text);
  if (parsed) return StartDocument<T>{std::move(*parsed), std::nullopt, {}};
  auto aside = api::set_aside_damaged(path, now_ms);
  if (!aside) return std::unexpected(StartDocumentFailure{Kind::stuck, std::move(parsed.error())});
  return StartDocument<T>{std::nullopt, std::move(*aside), std::move(parsed.error())};
}

}  // namespace quorin::desktop::storage
