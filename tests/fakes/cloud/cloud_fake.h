#pragma once
// A loopback stand-in for the cloud speech services: the OpenAI and xAI transcription forms,
// Gemini generateContent, the Gemini files service with its resumable upload, and the model
// lists (and OpenRouter's key) that answer a key check. Every request
// is recorded; each endpoint can be scripted per request (delay, hang, status, headers, body).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorin::fakes {

enum class Endpoint {
  openai_transcription,   // POST /v1/audio/transcriptions
  xai_stt,                // POST /v1/stt
  gemini_generate,        // POST /v1beta/models/{model}:generateContent
  gemini_upload_start,    // POST /upload/v1beta/files
  gemini_upload_session,  // POST on a session address (query, upload, finalize)
  gemini_file,            // GET /v1beta/files/{id}
  key_check,              // GET /v1/models, /v1beta/models, /api/v1/key (OpenRouter)
  unknown,
};

struct FormField {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
  std::string value;
};

struct RecordedRequest {
  Endpoint endpoint{Endpoint::unknown};
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;
  std::vector<FormField> fields;  // a multipart body, parsed, in order

  std::string header(std::string_view name) const;  // empty when absent
  bool has_header(std::string_view name) const;
};

// What the next request of an endpoint gets. With `status` 0 the request is served normally
// (after the delay, with the extra headers).
struct Scripted {
  unsigned status{0};
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  bool hang{false};  // never answers while the fake runs
};

class CloudFake {
 public:
  explicit CloudFake(std::uint16_t port = 0);
  ~CloudFake();
  CloudFake(const CloudFake&) = delete;
  CloudFake& operator=(const CloudFake&) = delete;

  std::uint16_t port() const;
  std::string origin() const;  // http://127.0.0.1:PORT

  // Queued per endpoint, each used by one request.
  void script(Endpoint endpoint, Scripted reply);
  // The text every service answers.
  void set_transcript(std::string text);
  // Keys the services accept; empty (the default) accepts any non-empty key.
  void accept_keys(std::vector<std::string> keys);
  // States a newly finalized file goes through, one per look (the last one stays).
  void set_file_states(std::vector<std::string> states);
  // Removes an uploaded file, as the service does when files expire.
  void forget_file(const std::string& name);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(Endpoint endpoint) const;
  std::size_t count(Endpoint endpoint) const;
  std::vector<std::string> session_commands() const;  // the upload commands in order
  std::size_t file_count() const;

  // Error bodies in the services' shapes.
  static std::string openai_error(std::string_view message, std::string_view type, std::string_view code);
  static std::string gemini_error(unsigned code, std::string_view status, std::string_view reason);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorin::fakes
