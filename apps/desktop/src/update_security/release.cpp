#include "update_security/release.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "lib/crypto.h"
#include "lib/store.h"
#include "quorin/platform/file_io.h"
#include "quorin/platform/random.h"

namespace quorin::desktop::update_security {

namespace {

namespace fsio = quorin::platform;

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Standard alphabet, padding required and canonical.
std::optional<std::string> strict_base64(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes || base64_encode(*bytes) != text) return std::nullopt;
  return bytes;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::vector<std::string> split_dots(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    out.emplace_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

bool numeric(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Manifest> read_manifest(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return std::nullopt;
  json::ObjectReader r(*doc, "manifest",
                       {"schema", "app", "platform", "version", "sha256", "size", "issued_at", "expires_at"}, true);
  Manifest m;
  m.schema = static_cast<std::uint32_t>(r.u64("schema", UINT32_MAX));
  m.app = r.string("app");
  m.platform = r.string("platform");
  m.version = r.string("version");
  m.sha256 = r.string("sha256");
  m.size = r.u64("size");
  m.issued_at = r.u64("issued_at");
  m.expires_at = r.u64("expires_at");
  if (!r.finish()) return std::nullopt;
  return m;
}

bool manifest_rules_hold(const Manifest& m) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  return m.schema == 1 && m.app == kAppIdentifier && known_target(m.platform) && m.size >= 1 &&
         m.size <= kMaxArtifactBytes && m.sha256.size() == 64 && std::all_of(m.sha256.begin(), m.sha256.end(), hex) &&
         m.issued_at < m.expires_at && m.expires_at - m.issued_at <= kMaxValidity && parse_semver(m.version, true);
}

}  // namespace

std::string not_authenticated() { return std::string(kNotAuthenticated); }

bool known_target(std::string_view target) {
  return target == "windows-x86_64" || target == "darwin-aarch64" || target == "linux-x86_64";
}

std::optional<Envelope> read_envelope(const json::Value& value) {
  json::ObjectReader r(value, "envelope", {"payload", "signature"}, true, 2);
  Envelope e{r.string("payload"), r.string("signature")};
  if (!r.finish()) return std::nullopt;
  return e;
}

std::string envelope_json(const Envelope& envelope) {
  json::Writer w;
  w.begin_object().member("payload", envelope.payload).member("signature", envelope.signature).end_object();
  return w.take();
}

std::optional<SemVer> parse_semver(std::string_view text, bool plain) {
  SemVer v;
  auto plus = text.find('+');
  std::string_view core = text.substr(0, plus);
  if (plus != std::string_view::npos) {
    if (plain) return std::nullopt;
    v.build = split_dots(text.substr(plus + 1));
    for (const auto& b : v.build)
      if (!identifier_chars(b)) return std::nullopt;
  }
  auto dash = core.find('-');
  if (dash != std::string_view::npos) {
    if (plain) return std::nullopt;
    v.pre = split_dots(core.substr(dash + 1));
    for (const auto& p : v.pre)
      if (!identifier_chars(p) || (numeric(p) && p.size() > 1 && p[0] == '0')) return std::nullopt;
    core = core.substr(0, dash);
  }
  auto parts = split_dots(core);
  if (parts.size() != 3) return std::nullopt;
  auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a, v.minor = *b, v.patch = *c;
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A version with a pre-release comes before the same version without one.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  auto pieces = [](const std::vector<std::string>& x, const std::vector<std::string>& y) {
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
      bool xn = numeric(x[i]), yn = numeric(y[i]);
      if (xn && yn) {
        auto c = x[i].size() <=> y[i].size();
        if (c == 0) c = x[i] <=> y[i];
        if (c != 0) return c;
      } else if (xn != yn) {
        return xn ? std::strong_ordering::less : std::strong_ordering::greater;
      } else if (auto c = x[i] <=> y[i]; c != 0) {
        return c;
      }
    }
    return x.size() <=> y.size();
  };
  if (auto c = pieces(a.pre, b.pre); c != 0) return c;
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return pieces(a.build, b.build);
}

bool minisign_verify(std::string_view key_b64, std::string_view signature_b64, std::string_view message,
                     const ArtifactDigest* known) {
  static const bool ready = sodium_init() >= 0;
  if (!ready) return false;
  auto key_text = strict_base64(trim(key_b64));
  auto sig_text = strict_base64(trim(signature_b64));
  if (!key_text || !sig_text || !valid_utf8(*key_text) || !valid_utf8(*sig_text)) return false;
  auto key_lines = lines(*key_text);
  auto sig_lines = lines(*sig_text);
  if (key_lines.size() < 2 || sig_lines.size() < 4) return false;
  auto key = strict_base64(trim(key_lines[1]));
  auto sig = strict_base64(trim(sig_lines[1]));
  auto global = strict_base64(trim(sig_lines[3]));
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!key || key->size() != 42 || (*key)[0] != 'E' || ((*key)[1] != 'd' && (*key)[1] != 'D')) return false;
  if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D')) return false;
  if (!global || global->size() != 64 || !sig_lines[2].starts_with(kTrusted)) return false;
  if (key->compare(2, 8, *sig, 2, 8) != 0) return false;  // key identifiers
  auto* pk = reinterpret_cast<const unsigned char*>(key->data() + 10);
  auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  bool prehashed = (*sig)[1] == 'D';
  unsigned char digest[crypto_generichash_BYTES_MAX];
  const auto* signed_bytes = reinterpret_cast<const unsigned char*>(message.data());
  unsigned long long signed_size = message.size();
  if (prehashed) {
    if (known && known->size == message.size())
      std::memcpy(digest, known->blake2b.data(), sizeof digest);
    else
      crypto_generichash(digest, sizeof digest, signed_bytes, signed_size, nullptr, 0);
    signed_bytes = digest;
    signed_size = sizeof digest;
  }
  if (crypto_sign_verify_detached(signature, signed_bytes, signed_size, pk) != 0) return false;
  std::string global_message(sig->substr(10, 64));
  global_message += sig_lines[2].substr(kTrusted.size());
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                     reinterpret_cast<const unsigned char*>(global_message.data()),
                                     global_message.size(), pk) == 0;
}

Checked<Manifest> verify_release_envelope(const Envelope& envelope, std::string_view key) {
  auto fail = std::unexpected(not_authenticated());
  if (envelope.payload.size() > kMaxPayloadText || envelope.signature.size() > kMaxSignatureText) return fail;
  auto payload = strict_base64(envelope.payload);
  if (!payload || !minisign_verify(key, envelope.signature, *payload)) return fail;
  auto manifest = read_manifest(*payload);
  if (!manifest || !manifest_rules_hold(*manifest)) return fail;
  return *manifest;
}

Checked<void> check_release_freshness(const Manifest& manifest, std::string_view installed, std::string_view target,
                                      std::uint64_t now, const std::optional<Manifest>& previous) {
  auto candidate = parse_semver(manifest.version, false);
  if (!candidate) return std::unexpected(not_authenticated());
  if (manifest.platform != target) return std::unexpected(std::string(kWrongPlatformOrRollback));
  auto running = parse_semver(installed, false);
  if (!running) return std::unexpected(not_authenticated());
  if (compare(*candidate, *running) < 0) return std::unexpected(std::string(kWrongPlatformOrRollback));
  std::uint64_t latest_issue = now > UINT64_MAX - 300 ? UINT64_MAX : now + 300;
  if (manifest.issued_at > latest_issue || manifest.expires_at <= now) return std::unexpected(std::string(kExpired));
  if (!previous) return {};
  auto replay = std::unexpected(std::string(kReplayed));
  if (previous->platform != manifest.platform) return replay;
  auto before = parse_semver(previous->version, false);
  if (!before) return std::unexpected(not_authenticated());
  if (compare(*candidate, *before) < 0 || manifest.issued_at < previous->issued_at) return replay;
  if (manifest.version == previous->version && (manifest.sha256 != previous->sha256 || manifest.size != previous->size))
    return replay;
  return {};
}

Checked<std::optional<Manifest>> load_rollback_record(const std::filesystem::path& path, std::string_view key) {
  int fd = fsio::open_file(path, fsio::open_flags::read);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<Manifest>();
    return std::unexpected(std::string("Could not read the update rollback record."));
  }
  std::string bytes;
  bool read_ok = true;
  char buffer[8192];
  while (bytes.size() <= kMaxRecordBytes) {
    auto n = fsio::read_some(fd, buffer, std::min(sizeof buffer, kMaxRecordBytes + 1 - bytes.size()));
    if (n < 0) read_ok = false;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  fsio::close_file(fd);
  if (!read_ok || bytes.size() > kMaxRecordBytes) return std::unexpected(not_authenticated());
  auto doc = json::parse_strict(bytes);
  if (!doc) return std::unexpected(not_authenticated());
  auto envelope = read_envelope(*doc);
  if (!envelope) return std::unexpected(not_authenticated());
  auto manifest = verify_release_envelope(*envelope, key);
  if (!manifest) return std::unexpected(manifest.error());
  return std::optional<Manifest>(*manifest);
}

Checked<void> save_rollback_record(const std::filesystem::path& path, const Envelope& envelope) {
  auto folder = path.parent_path();
  if (folder.empty() || path.filename().empty()) return std::unexpected(not_authenticated());
  if (!api::ensure_store_dir(folder)) return std::unexpected(not_authenticated());
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6];
  fsio::fill_random(random, sizeof random);
  std::string name = ".tmp";
  for (auto r : random) name += kChars[r % kChars.size()];
  auto temporary = folder / name;
  int fd = fsio::open_file(temporary, fsio::open_flags::write | fsio::open_flags::create | fsio::open_flags::exclusive |
                                          fsio::open_flags::no_follow);
  if (fd < 0) return std::unexpected(not_authenticated());
  std::string text = envelope_json(envelope);
  std::size_t written = 0;
  while (written < text.size()) {
    auto n = fsio::write_some(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  bool synced = written == text.size() && fsio::sync_file(fd);
  bool closed = fsio::close_file(fd);
  if (!synced || !closed) {
    fsio::remove_file(temporary);
    return std::unexpected(not_authenticated());
  }
  if (!fsio::rename_path(temporary, path)) {
    fsio::remove_file(temporary);
    return std::unexpected(std::string("Could not save the update rollback record."));
  }
  fsio::sync_folder(folder);
  return {};
}

}  // namespace quorin::desktop::update_security
