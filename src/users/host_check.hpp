// The first check of every API request once its method is known: the name
// in its Host header must be one the API answers to. A page whose own name
// was made to resolve to this machine is refused here, before its request is
// looked at any further.
#pragma once

#include "http/request.hpp"
#include "http/response.hpp"
#include "users/handler_context.hpp"

namespace quorvane::users {

// True, with a 403 error reply in `response`, when the request's Host names
// none of the context's allowed hosts; false, with `response` untouched,
// otherwise. Logs nothing.
bool refuseForeignHost(const HandlerContext& context, const http::Request& request, http::Response& response);

}  // namespace quorvane::users
