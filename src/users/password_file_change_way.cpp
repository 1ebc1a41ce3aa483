#include "users/password_file_change_way.hpp"

#include "common/result.hpp"
#include "platform/file_replacement.hpp"
#include "users/password_file_change_plan.hpp"

namespace quorvane::users {

namespace {

ChangeWay wayOf(PublishingWay way, std::string reason) {
    return ChangeWay{publishingWayName(way), std::move(reason)};
}

}  // namespace

ChangeWay currentChangeWay(const std::string& configuredPath) {
    const Result<platform::ReplacementTarget> target = platform::inspectReplacementTarget(configuredPath);
    if (!target) return wayOf(PublishingWay::inPlace, target.error());
    if (auto reason = reasonToRefuse(target.value())) return wayOf(PublishingWay::refused, std::move(*reason));
    if (auto reason = reasonToChangeInPlace(target.value())) return wayOf(PublishingWay::inPlace, std::move(*reason));
    if (auto reason = reasonToWriteBack(target.value())) return wayOf(PublishingWay::writeBack, std::move(*reason));
    // Only a trial copy tells whether the folder and the file's attributes
    // allow a rename; the latest change (or the start-up) made one.
    if (const std::optional<Publishing> last = currentPublishing(); last && last->way == PublishingWay::writeBack) {
        return wayOf(PublishingWay::writeBack, last->reason);
    }
    return ChangeWay{publishingWayName(PublishingWay::rename), std::nullopt};
}

}  // namespace quorvane::users
