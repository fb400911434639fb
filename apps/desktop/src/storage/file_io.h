#pragma once
// File calls of the capture store over the platform's: close-on-exec descriptors, owner-only
// modes, positioned writes that retry interruptions, and flushes to the volume.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include <quorin/platform/file_io.h>

#include "lib/store.h"

namespace quorin::desktop::storage {

using api::UniqueFd;

// A new file (never an existing one), mode 0600. `access` is one of platform::open_flags' read,
// write and read_write.
std::optional<UniqueFd> create_new_file(const std::filesystem::path& path, unsigned access);
std::optional<UniqueFd> open_existing(const std::filesystem::path& path, unsigned access);

// Writes all bytes at `offset`; a write that accepts nothing is a failure.
bool write_all_at(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);
// Reads exactly `bytes.size()` bytes at `offset`; the end of the file first is a failure.
bool read_exact_at(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset);
std::optional<std::uint64_t> file_size(int fd);
bool set_file_size(int fd, std::uint64_t size);
// Data and the file size reach the volume.
bool flush_data(int fd);

// Creates a folder (0700) and any missing parents.
bool create_private_dirs(const std::filesystem::path& dir);

template <class T>
std::span<const std::uint8_t> as_bytes_span(std::span<const T> values) {
  return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()};
}

}  // namespace quorin::desktop::storage
