#pragma once
// The service router: routes with path parameters, method dispatch (405 with "allow"), merging,
// a fallback for unclaimed paths, and layers around the whole.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/api_error.h"
#include "lib/http.h"

namespace quorin::api {

using Handler = std::function<Response(Request&)>;
// A route answers a response or an error; the router turns the error into its response.
using RouteHandler = std::function<ApiResult<Response>(Request&)>;
// A layer receives the request and the rest of the chain.
using Layer = std::function<Response(Request&, const Handler& next)>;

// The one place where an error a route returns becomes its response.
Handler answer_errors(RouteHandler route);

class Router {
 public:
  Router();

  Router& route(http::verb method, std::string_view pattern, RouteHandler handler);
  Router& get(std::string_view p, RouteHandler h) { return route(http::verb::get, p, std::move(h)); }
  Router& post(std::string_view p, RouteHandler h) { return route(http::verb::post, p, std::move(h)); }
  Router& put(std::string_view p, RouteHandler h) { return route(http::verb::put, p, std::move(h)); }
  Router& patch(std::string_view p, RouteHandler h) { return route(http::verb::patch, p, std::move(h)); }
  Router& del(std::string_view p, RouteHandler h) { return route(http::verb::delete_, p, std::move(h)); }

  // Adds another router's routes; their own layers stay around each of them.
  Router& merge(const Router& other);
  // Answers paths that no route claims (default: 404 with an empty body).
  Router& fallback(Handler handler);
  // Wraps everything (routes, method refusals and fallback); the last layer added is outermost.
  Router& layer(Layer layer);
  // Wraps only the routes present now, as their owner's own layer.
  Router& route_layer(const Layer& layer);

  Response handle(Request& request) const;
  Response handle(Request&& request) const { return handle(request); }

  bool empty() const;

 private:
  struct Route {
    std::vector<std::string> segments;  // "{name}" captures one segment
    std::string pattern;
    std::vector<std::pair<http::verb, Handler>> methods;
  };
  struct Table {
    std::vector<Route> routes;
    Handler fallback;
    std::vector<Layer> layers;
    Handler chain;  // layers composed around dispatch, rebuilt on every change
  };
  static Response dispatch(const Table& table, Request& request);
  void rebuild();
  static Handler wrap(const Handler& inner, const Layer& layer);
  std::shared_ptr<Table> table_;
};

// Decodes %XX escapes; nullopt for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);
// Escapes every byte outside RFC 3986's segment characters ("/", "?", "#", "%" included), so the
// text stays one path segment.
std::string percent_encode_segment(std::string_view text);

}  // namespace quorin::api
