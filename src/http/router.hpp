// Maps a request path to a handler by path patterns. A pattern ending in "/"
// matches that path and every path below it; any other pattern matches only
// itself; the longest matching pattern wins. Built once before serving and
// read-only afterwards, so connections share it without locking.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"

namespace quorvane::http {

class Router {
public:
    // Patterns are written decoded and begin with "/" ("/api/users/").
    void handle(std::string pattern, Handler handler);

    // The handler for a path as it arrived (still percent-encoded): the path
    // is split at "/" and each segment decoded on its own, so an encoded "/"
    // never separates segments. Null when nothing matches.
    const Handler* match(std::string_view rawPath) const;

private:
    struct Route {
        std::vector<std::string> segments;  // decoded
        bool subtree = false;               // pattern ended in "/"
        Handler handler;
    };
    std::vector<Route> routes_;
};

}  // namespace quorvane::http
