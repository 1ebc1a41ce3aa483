#include "users/listing_parts.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace quorvane::users {
namespace {

struct CountCase {
    std::uint64_t size;
    unsigned processors;
    std::size_t parts;
};

TEST(ListingParts, CountGrowsWithTheFileUpToItsLimitGivenTwoProcessors) {
    const CountCase cases[] = {
        {0, 15, 1},
        {2 * minPartSize - 1, 15, 1},
        {2 * minPartSize, 15, 2},
        {3 * minPartSize + 5, 2, 3},
        {50'000'000, 15, maxParts},
        {50'000'000, 1, 1},
        {50'000'000, 0, 1},
    };
    for (const CountCase& c : cases)
        EXPECT_EQ(partCount(c.size, c.processors), c.parts) << c.size << " bytes, " << c.processors << " processors";
}

}  // namespace
}  // namespace quorvane::users
