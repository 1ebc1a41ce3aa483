/*
 * Turns the allow list's verdict on a request's host into a reply.
 */
#include "users/host_check.hpp"

#include "http/replies.hpp"

namespace quorvane::users {

bool refuseForeignHost(const HandlerContext& context, const http::Request& request, http::Response& response) {
    if (context.AllowedHosts.allows(request.host)) return false;
    http::errorReply(response, 403, "허용되지 않은 호스트 이름입니다. config.json의 allowedHosts에 추가하세요.");
    // The reply is already filled, so the caller must stop here.
    return true;
}

}  // namespace quorvane::users
