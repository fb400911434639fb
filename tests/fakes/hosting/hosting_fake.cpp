#include "hosting_fake.h"

#include <charconv>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/crypto.h"
#include "loopback_server.h"

namespace quorin::fakes {

namespace {

class SlicedBody final : public api::ResponseStream {
 public:
  SlicedBody(std::shared_ptr<const std::string> data, std::uint64_t from, std::optional<std::uint64_t> stall_after,
             std::chrono::milliseconds stall)
      : data_(std::move(data)),
        pos_(from),
        stall_at_(stall_after ? std::optional(from + *stall_after) : std::nullopt),
        stall_(stall) {}
  Result<std::size_t, std::string> read(std::span<char> out) override {
    if (stall_at_ && pos_ >= *stall_at_) {
      std::this_thread::sleep_for(stall_);
      return std::unexpected(std::string("stalled"));
    }
    auto end = data_->size();
    if (stall_at_) end = std::min<std::uint64_t>(end, *stall_at_);
    std::size_t n = std::min<std::uint64_t>(out.size(), end - pos_);
    std::copy_n(data_->data() + pos_, n, out.data());
    pos_ += n;
    return n;
  }

 private:
  std::shared_ptr<const std::string> data_;
  std::uint64_t pos_;
  std::optional<std::uint64_t> stall_at_;
  std::chrono::milliseconds stall_;
};

std::optional<std::uint64_t> range_start(std::string_view range) {
  if (!range.starts_with("bytes=") || !range.ends_with('-')) return std::nullopt;
  auto digits = range.substr(6, range.size() - 7);
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

struct HostingFake::Impl {
  mutable std::mutex m;
  std::map<std::string, std::shared_ptr<const std::string>> files;
  std::map<std::string, std::deque<HostingScript>> scripts;
  std::vector<HostingRequest> requests;
  std::unique_ptr<tools::LoopbackServer> server;

  api::Response handle(api::Request& r) {
    std::string path(r.path());
    std::string range(r.header(api::http::field::range));
    std::shared_ptr<const std::string> file;
    HostingScript script;
    {
      std::lock_guard lock(m);
      requests.push_back({std::string(r.target), range});
      if (auto it = files.find(path); it != files.end()) file = it->second;
      if (auto it = scripts.find(path); it != scripts.end() && !it->second.empty()) {
        script = it->second.front();
        it->second.pop_front();
      }
    }
    if (script.status != 0) {
      api::Response reply(script.status);
      if (script.location) reply.set_header(api::http::field::location, *script.location);
      return reply;
    }
    if (!file) return api::Response(404);
    std::uint64_t from = 0;
    api::Response reply(200);
    if (auto start = range_start(range); start && !script.ignore_range) {
      if (*start >= file->size()) {
        reply = api::Response(416);
        reply.set_header(api::http::field::content_range, "bytes */" + std::to_string(file->size()));
        return reply;
      }
      from = *start;
      reply.status = 206;
      reply.set_header(
          api::http::field::content_range,
          script.content_range.value_or("bytes " + std::to_string(from) + "-" + std::to_string(file->size() - 1) + "/" +
                                        std::to_string(file->size())));
    }
    reply.set_header(api::http::field::content_length, std::to_string(file->size() - from));
    reply.stream = std::make_unique<SlicedBody>(file, from, script.stall_after, script.stall);
    return reply;
  }
};

HostingFake::HostingFake() : impl_(std::make_shared<Impl>()) {
  impl_->server = std::make_unique<tools::LoopbackServer>(
      [impl = impl_.get()](api::Request& r) { return impl->handle(r); }, std::nullopt);
  impl_->server->start();
}

HostingFake::~HostingFake() { impl_->server->stop(); }

void HostingFake::put(const std::string& path, std::string content) {
  std::lock_guard lock(impl_->m);
  impl_->files[path] = std::make_shared<const std::string>(std::move(content));
}

void HostingFake::script_next(const std::string& path, HostingScript script) {
  std::lock_guard lock(impl_->m);
  impl_->scripts[path].push_back(std::move(script));
}

std::string HostingFake::url(const std::string& path) const { return impl_->server->base_url() + path; }

std::vector<HostingRequest> HostingFake::requests() const {
  std::lock_guard lock(impl_->m);
  return impl_->requests;
}

std::string one_model_catalog(const std::string& id, const std::string& file_name, const std::string& weights,
                              const std::string& url) {
  nlohmann::json model = {{"id", id},
                          {"family", "tiny"},
                          {"display_name", "Test model " + id},
                          {"precision", "f16"},
                          {"file_name", file_name},
                          {"source_name", "test/models"},
                          {"revision", std::string(40, 'a')},
                          {"source_url", url},
                          {"bytes", weights.size()},
                          {"sha256", sha256_hex(weights)},
                          {"license", "mit"},
                          {"notes", "Test weights."},
                          {"input_languages", {"en", "he", "mixed"}},
                          {"startup_language", "auto"},
                          {"runtime", "whisper_cpp"},
                          {"backends", {"cpu"}},
                          {"qualification", "test"}};
  return nlohmann::json::array({model}).dump();
}

}  // namespace quorin::fakes
