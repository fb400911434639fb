#include "documents_fake.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "lib/router.h"
#include "loopback_server.h"

namespace quorin::fakes {

namespace api = quorin::api;

namespace {

api::Response error_reply(unsigned status, std::string_view text, std::string_view message) {
  json::Value body{{"error", {{"code", status}, {"message", message}, {"status", text}}}};
  return api::json_response(body.dump(), status);
}

const json::Value* find(const json::Value& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

// The rest of a reply after half of it was sent: the connection ends instead.
class CutStream final : public api::ResponseStream {
 public:
  explicit CutStream(std::string half) : half_(std::move(half)) {}
  Result<std::size_t, std::string> read(std::span<char> buffer) override {
    if (sent_ == half_.size()) return std::unexpected(std::string("cut"));
    auto n = std::min(buffer.size(), half_.size() - sent_);
    std::copy_n(half_.data() + sent_, n, buffer.data());
    sent_ += n;
    return n;
  }

 private:
  std::string half_;
  std::size_t sent_{0};
};

// A failed commit: the status and text the store answers.
struct Refusal {
  unsigned status;
  std::string_view text;
  std::string message;
};

}  // namespace

struct DocumentStoreFake::State {
  DocumentStoreOptions options;
  mutable std::mutex m;
  std::condition_variable cv;
  bool stopping{false};
  std::map<std::string, StoredDocument> documents;
  std::deque<DocumentFault> faults;
  std::vector<DocumentRequest> log;
  std::int64_t last_micros{0};
  std::unique_ptr<tools::LoopbackServer> server;

  std::string root() const { return "projects/" + options.project_id + "/databases/(default)/documents"; }

  // Strictly increasing, so every change has its own update time.
  std::string next_time() {
    auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    last_micros = std::max<std::int64_t>(now, last_micros + 1);
    auto seconds = last_micros / 1'000'000;
    auto tp = std::chrono::sys_seconds(std::chrono::seconds(seconds));
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06d}Z", tp, last_micros % 1'000'000);
  }

  json::Value document_json(const std::string& name, const StoredDocument& d) const {
    return {{"name", name}, {"fields", d.fields}, {"createTime", d.create_time}, {"updateTime", d.update_time}};
  }

  // Below users/{uid}: the only documents a signed-in user may reach.
  bool owned(std::string_view name, const std::string& uid) const {
    auto home = root() + "/users/" + uid;
    return name == home || (name.starts_with(home) && name.size() > home.size() && name[home.size()] == '/');
  }

  std::optional<DocumentFault> take_fault(DocumentOperation op) {
    std::lock_guard l(m);
    auto it = std::find_if(faults.begin(), faults.end(), [&](const DocumentFault& f) {
      return f.operation == op || f.operation == DocumentOperation::any;
    });
    if (it == faults.end()) return std::nullopt;
    auto f = std::move(*it);
    faults.erase(it);
    return f;
  }

  // Waits for the script's delay or hang; false when the fake is stopping.
  bool wait(const DocumentFault& f) {
    std::unique_lock l(m);
    if (f.hang) {
      cv.wait(l, [&] { return stopping; });
      return false;
    }
    if (f.delay.count() > 0) cv.wait_for(l, f.delay, [&] { return stopping; });
    return !stopping;
  }

  api::Response handle(api::Request& request) {
    DocumentRequest rec;
    rec.method = std::string(api::http::to_string(request.method));
    auto raw = request.path();
    if (!raw.starts_with("/v1/")) return error_reply(404, "NOT_FOUND", "unknown path");
    rec.path = api::percent_decode(raw.substr(4)).value_or("");
    rec.body = api::read_body(request, 8 << 20).value_or("");
    rec.authorization = std::string(request.header("authorization"));
    auto suffix = [&](std::string_view s) { return std::string_view(rec.path).ends_with(s); };
    rec.operation = suffix(":runQuery")   ? DocumentOperation::run_query
                    : suffix(":batchGet") ? DocumentOperation::batch_get
                    : suffix(":commit")   ? DocumentOperation::commit
                                          : DocumentOperation::get;
    {
      std::lock_guard l(m);
      log.push_back(rec);
    }
    auto fault = take_fault(rec.operation);
    if (fault) {
      if (fault->before) fault->before();
      if (!wait(*fault)) return error_reply(503, "UNAVAILABLE", "stopping");
      if (fault->status) return error_reply(fault->status, fault->error_status, "scripted failure");
      if (fault->oversized) {
        std::string body = "[\"";
        body.append(fault->oversized > 4 ? fault->oversized - 4 : 0, 'x');
        body += "\"]";
        return api::json_response(body, 200);
      }
    }
    auto reply = serve(rec);
    if (fault && fault->cut_body) {
      auto full = reply.body;
      reply.set_header("content-length", std::to_string(full.size()));
      reply.stream = std::make_unique<CutStream>(full.substr(0, full.size() / 2));
    }
    return reply;
  }

  api::Response serve(const DocumentRequest& rec) {
    const std::string_view bearer = rec.authorization;
    std::optional<std::string> uid;
    if (bearer.starts_with("Bearer ") && options.token_uid) uid = options.token_uid(bearer.substr(7));
    if (!uid) return error_reply(401, "UNAUTHENTICATED", "Request had invalid authentication credentials.");
    json::Value body;
    if (rec.method == "POST") {
      auto parsed = json::parse_strict(rec.body);
      if (!parsed || !parsed->is_object()) return error_reply(400, "INVALID_ARGUMENT", "Invalid JSON payload.");
      body = std::move(*parsed);
    }
    std::lock_guard l(m);
    switch (rec.operation) {
      case DocumentOperation::get:
        return get(rec.path, *uid);
      case DocumentOperation::run_query:
        return run_query(rec.path.substr(0, rec.path.size() - 9), body, *uid);
      case DocumentOperation::batch_get:
        return batch_get(rec.path.substr(0, rec.path.size() - 9), body, *uid);
      default:
        return commit(rec.path.substr(0, rec.path.size() - 7), body, *uid);
    }
  }

  api::Response denied() { return error_reply(403, "PERMISSION_DENIED", "Missing or insufficient permissions."); }
  api::Response invalid(std::string_view why) { return error_reply(400, "INVALID_ARGUMENT", why); }

  api::Response get(const std::string& name, const std::string& uid) {
    if (!owned(name, uid)) return denied();
    auto it = documents.find(name);
    if (it == documents.end()) return error_reply(404, "NOT_FOUND", "No document to get.");
    return api::json_response(document_json(it->first, it->second).dump(), 200);
  }

  api::Response run_query(const std::string& parent, const json::Value& body, const std::string& uid) {
    if (!owned(parent, uid)) return denied();
    const auto* query = find(body, "structuredQuery");
    const auto* from = query ? find(*query, "from") : nullptr;
    const auto* collection = from && from->is_array() && from->size() == 1 ? find((*from)[0], "collectionId") : nullptr;
    if (!collection || !collection->is_string()) return invalid("from must name one collection");
    auto prefix = parent + "/" + collection->get<std::string>() + "/";
    const auto* filter = find(*query, "where") ? find((*query)["where"], "fieldFilter") : nullptr;
    std::string field, op;
    json::Value value;
    if (filter) {
      const auto* path = find(*filter, "field") ? find((*filter)["field"], "fieldPath") : nullptr;
      const auto* op_text = find(*filter, "op");
      if (!path || !path->is_string() || !op_text || !op_text->is_string() || !find(*filter, "value"))
        return invalid("bad field filter");
      field = path->get<std::string>();
      op = op_text->get<std::string>();
      value = (*filter)["value"];
      if (op != "EQUAL" && op != "IN") return invalid("unsupported operator");
      if (op == "IN" && !(find(value, "arrayValue") && find(value["arrayValue"], "values")))
        return invalid("IN needs an array");
    } else if (find(*query, "where")) {
      return invalid("only one field filter");
    }
    if (const auto* order = find(*query, "orderBy")) {
      json::Value by_name = json::Value::array({{{"field", {{"fieldPath", "__name__"}}}, {"direction", "ASCENDING"}}});
      if (*order != by_name) return invalid("only ascending __name__ order");
    }
    std::size_t limit = SIZE_MAX;
    if (const auto* l = find(*query, "limit")) {
      if (!l->is_number_unsigned()) return invalid("bad limit");
      limit = l->get<std::size_t>();
    }
    auto it = documents.lower_bound(prefix);
    if (const auto* start = find(*query, "startAt")) {
      const auto* values = find(*start, "values");
      const auto* ref =
          values && values->is_array() && values->size() == 1 ? find((*values)[0], "referenceValue") : nullptr;
      if (!ref || !ref->is_string()) return invalid("the cursor must be one reference");
      const auto* before = find(*start, "before");
      auto cursor = ref->get<std::string>();
      it = before && *before == true ? documents.lower_bound(cursor) : documents.upper_bound(cursor);
      if (it != documents.end() && it->first < prefix) it = documents.lower_bound(prefix);
    }
    auto time = next_time();
    auto out = json::Value::array();
    for (; it != documents.end() && it->first.starts_with(prefix) && out.size() < limit; ++it) {
      if (it->first.find('/', prefix.size()) != std::string::npos) continue;  // a deeper collection
      if (filter) {
        const auto* stored = find(it->second.fields, field);
        if (!stored) continue;
        bool match = op == "EQUAL"
                         ? *stored == value
                         : std::find(value["arrayValue"]["values"].begin(), value["arrayValue"]["values"].end(),
                                     *stored) != value["arrayValue"]["values"].end();
        if (!match) continue;
      }
      out.push_back({{"document", document_json(it->first, it->second)}, {"readTime", time}});
    }
    if (out.empty()) out.push_back({{"readTime", time}});
    return api::json_response(out.dump(), 200);
  }

  api::Response batch_get(const std::string& database, const json::Value& body, const std::string& uid) {
    if (database != root()) return invalid("unknown database");
    const auto* names = find(body, "documents");
    if (!names || !names->is_array()) return invalid("documents must be a list");
    auto time = next_time();
    auto out = json::Value::array();
    for (const auto& n : *names) {
      if (!n.is_string()) return invalid("a document name must be text");
      auto name = n.get<std::string>();
      if (!owned(name, uid)) return denied();
      auto it = documents.find(name);
      if (it == documents.end())
        out.push_back({{"missing", name}, {"readTime", time}});
      else
        out.push_back({{"found", document_json(name, it->second)}, {"readTime", time}});
    }
    return api::json_response(out.dump(), 200);
  }

  // Whether the precondition holds for the document as it stands in `view`.
  std::optional<Refusal> check(const json::Value& write, const std::string& name,
                               const std::map<std::string, StoredDocument>& view) {
    const auto* pre = find(write, "currentDocument");
    if (!pre) return std::nullopt;
    auto it = view.find(name);
    if (const auto* exists = find(*pre, "exists")) {
      if (*exists == false && it != view.end())
        return Refusal{409, "ALREADY_EXISTS", "Document already exists: " + name};
      if (*exists == true && it == view.end()) return Refusal{404, "NOT_FOUND", "No document to update: " + name};
      return std::nullopt;
    }
    if (const auto* time = find(*pre, "updateTime")) {
      if (it == view.end() || !time->is_string() || *time != it->second.update_time)
        return Refusal{400, "FAILED_PRECONDITION", "the stored version does not match the required base version"};
      return std::nullopt;
    }
    return Refusal{400, "INVALID_ARGUMENT", "empty precondition"};
  }

  api::Response commit(const std::string& database, const json::Value& body, const std::string& uid) {
    if (database != root()) return invalid("unknown database");
    const auto* writes = find(body, "writes");
    if (!writes || !writes->is_array()) return invalid("writes must be a list");
    // Every write is checked against the store as the earlier writes of this commit leave it;
    // nothing is kept unless all of them pass.
    auto view = documents;
    auto time = next_time();
    auto results = json::Value::array();
    for (const auto& write : *writes) {
      std::string name;
      if (const auto* update = find(write, "update")) {
        const auto* n = find(*update, "name");
        const auto* fields = find(*update, "fields");
        if (!n || !n->is_string()) return invalid("an update needs a name");
        name = n->get<std::string>();
        if (!owned(name, uid)) return denied();
        if (auto refused = check(write, name, view))
          return error_reply(refused->status, refused->text, refused->message);
        auto it = view.find(name);
        StoredDocument next = it == view.end() ? StoredDocument{json::Value::object(), time, time} : it->second;
        auto given = fields && fields->is_object() ? *fields : json::Value::object();
        if (const auto* mask = find(write, "updateMask")) {
          const auto* paths = find(*mask, "fieldPaths");
          if (!paths || !paths->is_array()) return invalid("bad update mask");
          for (const auto& p : *paths) {
            if (!p.is_string()) return invalid("bad field path");
            auto key = p.get<std::string>();
            if (given.contains(key))
              next.fields[key] = given[key];
            else
              next.fields.erase(key);
          }
        } else {
          next.fields = std::move(given);
        }
        next.update_time = time;
        view[name] = std::move(next);
        results.push_back({{"updateTime", time}});
      } else if (const auto* verify = find(write, "verify")) {
        if (!verify->is_string()) return invalid("verify needs a name");
        name = verify->get<std::string>();
        if (!owned(name, uid)) return denied();
        if (auto refused = check(write, name, view))
          return error_reply(refused->status, refused->text, refused->message);
        results.push_back(json::Value::object());
      } else if (const auto* remove = find(write, "delete")) {
        if (!remove->is_string()) return invalid("delete needs a name");
        name = remove->get<std::string>();
        if (!owned(name, uid)) return denied();
        if (auto refused = check(write, name, view))
          return error_reply(refused->status, refused->text, refused->message);
        view.erase(name);
        results.push_back(json::Value::object());
      } else {
        return invalid("unknown write");
      }
    }
    documents = std::move(view);
    return api::json_response(json::Value{{"writeResults", results}, {"commitTime", time}}.dump(), 200);
  }
};

DocumentStoreFake::DocumentStoreFake(DocumentStoreOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  state_->server = std::make_unique<tools::LoopbackServer>([s = state_.get()](api::Request& r) { return s->handle(r); },
                                                           std::nullopt);
  state_->server->start();
}

DocumentStoreFake::~DocumentStoreFake() {
  {
    std::lock_guard l(state_->m);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  state_->server->stop();
}

std::string DocumentStoreFake::base_url() const {
  return "http://127.0.0.1:" + std::to_string(state_->server->port()) + "/v1";
}

std::string DocumentStoreFake::documents_root() const { return state_->root(); }

void DocumentStoreFake::fault(DocumentFault fault) {
  std::lock_guard l(state_->m);
  state_->faults.push_back(std::move(fault));
}

std::map<std::string, StoredDocument> DocumentStoreFake::dump() const {
  std::lock_guard l(state_->m);
  return state_->documents;
}

std::optional<StoredDocument> DocumentStoreFake::document(const std::string& name) const {
  std::lock_guard l(state_->m);
  auto it = state_->documents.find(name);
  return it == state_->documents.end() ? std::nullopt : std::optional(it->second);
}

void DocumentStoreFake::put(const std::string& name, json::Value typed_fields) {
  std::lock_guard l(state_->m);
  auto time = state_->next_time();
  auto& d = state_->documents[name];
  if (d.create_time.empty()) d.create_time = time;
  d.update_time = time;
  d.fields = std::move(typed_fields);
}

void DocumentStoreFake::remove(const std::string& name) {
  std::lock_guard l(state_->m);
  state_->documents.erase(name);
}

std::vector<DocumentRequest> DocumentStoreFake::requests() const {
  std::lock_guard l(state_->m);
  return state_->log;
}

std::size_t DocumentStoreFake::count(DocumentOperation operation) const {
  std::lock_guard l(state_->m);
  return static_cast<std::size_t>(std::count_if(state_->log.begin(), state_->log.end(), [&](const auto& r) {
    return operation == DocumentOperation::any || r.operation == operation;
  }));
}

}  // namespace quorin::fakes
