#include "local_stt/worker_log.h"

#include <charconv>

namespace quorin::api {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

// Invalid sequences become U+FFFD, as a lossy UTF-8 decoder would give.
std::string valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    if (ok && len > 1) {
      std::uint32_t cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
      static constexpr std::uint32_t min_for[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= min_for[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string clean_log_line(std::string_view raw, const WorkerSecrets& secrets) {
  std::string line = valid_utf8(raw.substr(0, 4096));
  while (!line.empty() && std::string_view(" \t\r\n\v\f").find(line.back()) != std::string_view::npos) line.pop_back();
  replace_all(line, secrets.capability, "[redacted]");
  replace_all(line, secrets.instance_id, "[redacted]");
  return line;
}

std::uint16_t listener_port(std::string_view line) {
  constexpr std::string_view prefix = "quorin: private listener ";
  if (!line.starts_with(prefix)) return 0;
  auto digits = line.substr(prefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  unsigned value = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || p != digits.data() + digits.size() || value < 1 || value > 65535) return 0;
  return static_cast<std::uint16_t>(value);
}

void observe_whisper_log_line(EvidenceFlags& flags, std::string_view line, std::string_view expected_file) {
  auto has = [&](std::string_view text) { return line.find(text) != std::string_view::npos; };
  if (has("whisper_init_with_params_no_state: use gpu = 0") || has("whisper_init_with_params_no_state: use gpu    = 0"))
    flags.cpu_backend_observed = true;
  if (has("whisper_backend_init_gpu: using Vulkan")) flags.gpu_backend_observed = true;
  if (has("Found 0 Vulkan devices") || has("whisper_backend_init_gpu: no GPU found")) flags.gpu_unavailable = true;
  constexpr std::string_view loading = "loading model from '";
  if (auto pos = line.find(loading); pos != std::string_view::npos) {
    auto rest = line.substr(pos + loading.size());
    while (rest.ends_with('\'')) rest.remove_suffix(1);
    if (rest == expected_file) flags.expected_model_observed = true;
  }
}

void read_worker_stderr(platform::LineReader& reader, WorkerEvidence& evidence, std::string_view expected_file,
                        const WorkerSecrets& secrets, const std::function<void(const std::string&)>& record) {
  while (auto raw = reader.read_line(4097)) {
    auto line = clean_log_line(*raw, secrets);
    EvidenceFlags flags;
    evidence.update([&](EvidenceFlags& f) {
      if (auto port = listener_port(line)) {
        f.port_reported = true;
        f.port = port;
      } else {
        observe_whisper_log_line(f, line, expected_file);
      }
      flags = f;
    });
    if (flags.cpu_backend_observed) record("cpu_backend_observed");
    if (flags.gpu_backend_observed) record("gpu_backend_observed");
    if (flags.gpu_unavailable) record("gpu_unavailable");
    if (flags.expected_model_observed) record("expected_model_observed");
  }
}

}  // namespace quorin::api
