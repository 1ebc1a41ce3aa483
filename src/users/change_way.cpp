/*
 * Inspects the configured path once and derives the way from what it finds: staged unless a reason
 * speaks against it.
 */
#include "users/change_way.hpp"

#include "common/result.hpp"
#include "platform/file_replacement.hpp"
#include "users/staging_plan.hpp"

namespace quorvane::users {

ChangeWay currentChangeWay(const std::string& configuredPath) {
    const Result<platform::ReplacementTarget> target = platform::inspectReplacementTarget(configuredPath);
    // A failed inspection is no error for the caller; its text becomes the reason.
    if (!target) return ChangeWay{"in place", target.error()};
    std::optional<std::string> reason = reasonToChangeInPlace(target.value());
    if (reason) return ChangeWay{"in place", std::move(reason)};
    return ChangeWay{"staged", std::nullopt};
}

}  // namespace quorvane::users
