#pragma once
// A loopback stand-in for the cloud document store's version-1 REST interface, as far as the
// program relies on it: documents of typed fields with create and update times; GET of one
// document; ":runQuery" with one field filter (EQUAL or IN), order by "__name__", a limit and a
// start cursor; ":batchGet"; and ":commit", applied atomically after every precondition
// ("exists", "updateTime") held. Failures answer the store's HTTP status and status text. Every
// request needs a Bearer ID token that `token_uid` accepts, and reaches only the documents below
// users/{that uid}. Requests can be scripted one by one (delay, hang, status, cut or oversized
// body, a hook that runs first). Documents live in memory; tests read and seed them directly.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace quorin::fakes {

enum class DocumentOperation { get, run_query, batch_get, commit, any };

// What the next request of an operation gets. With `status` 0 it is served normally after the
// hook and the delay (and its answer cut off halfway, when `cut_body` is set).
struct DocumentFault {
  DocumentOperation operation{DocumentOperation::any};
  std::function<void()> before{};  // runs before the request is served, outside the store's lock
  std::chrono::milliseconds delay{0};
  bool hang{false};  // never answers while the fake runs
  unsigned status{0};
  std::string error_status{};  // the status text of a scripted failure ("ABORTED", …)
  bool cut_body{false};
  std::size_t oversized{0};  // a 200 answer of exactly this many bytes
};

struct StoredDocument {
  json::Value fields;  // typed, as written
  std::string create_time;
  std::string update_time;
};

struct DocumentRequest {
  DocumentOperation operation{DocumentOperation::any};
  std::string method;
  std::string path;  // percent-decoded, below /v1/
  std::string body;
  std::string authorization;
};

struct DocumentStoreOptions {
  std::string project_id{"fake-project"};
  // The uid an ID token was issued for; none answers 401. Tests pass the identity fake's.
  std::function<std::optional<std::string>(std::string_view id_token)> token_uid;
};

class DocumentStoreFake {
 public:
  explicit DocumentStoreFake(DocumentStoreOptions options);
  ~DocumentStoreFake();
  DocumentStoreFake(const DocumentStoreFake&) = delete;
  DocumentStoreFake& operator=(const DocumentStoreFake&) = delete;

  std::string base_url() const;  // http://127.0.0.1:PORT/v1
  // "projects/{project}/databases/(default)/documents".
  std::string documents_root() const;

  // Queued; each used by the first request of its operation.
  void fault(DocumentFault fault);

  // By full document name.
  std::map<std::string, StoredDocument> dump() const;
  std::optional<StoredDocument> document(const std::string& name) const;
  // Writes a document as another writer would (typed fields), with a new update time.
  void put(const std::string& name, json::Value typed_fields);
  void remove(const std::string& name);

  std::vector<DocumentRequest> requests() const;
  std::size_t count(DocumentOperation operation) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorin::fakes
