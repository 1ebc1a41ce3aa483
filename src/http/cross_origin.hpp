// The check that keeps other web sites from changing the password file
// through a visitor's browser. Browsers label the requests they send on a
// page's behalf (Sec-Fetch-Site, Origin); other clients send neither and are
// not refused. Pure function, safe from any thread.
#pragma once

#include "http/request.hpp"

namespace quorvane::http {

// True when the request was sent by a page of another origin and so must not
// change anything. With a Sec-Fetch-Site header, only "same-origin" and
// "none" (typed by the user) pass. Without it, an Origin header passes only
// when it is "http://" plus the request's own Host: the same host (letter
// case ignored) and the same port, 80 when either leaves it out; "null" and
// anything else unparsable are refused. A request with neither header
// passes. Only requests that change state are asked; reads never are.
bool isCrossOriginRequest(const Request& request);

}  // namespace quorvane::http
