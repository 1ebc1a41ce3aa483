#include "http/cross_origin.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvane::http {
namespace {

struct OriginCase {
    std::optional<std::string> secFetchSite;
    std::optional<std::string> origin;
    std::string host;
    bool refused;
    // Failure messages name the case by its headers, not by its bytes.
    friend void PrintTo(const OriginCase& c, std::ostream* out) {
        *out << "Sec-Fetch-Site " << ::testing::PrintToString(c.secFetchSite) << ", Origin "
             << ::testing::PrintToString(c.origin) << ", Host " << c.host;
    }
};

class CrossOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(CrossOrigin, RefusesOnlyRequestsFromAnotherOrigin) {
    const OriginCase& c = GetParam();
    Request request;
    request.method = "POST";
    request.host = c.host;
    request.headers.set("Host", c.host);
    if (c.secFetchSite) request.headers.set("Sec-Fetch-Site", *c.secFetchSite);
    if (c.origin) request.headers.set("Origin", *c.origin);
    EXPECT_EQ(isCrossOriginRequest(request), c.refused)
        << "Sec-Fetch-Site " << c.secFetchSite.value_or("-") << ", Origin " << c.origin.value_or("-")
        << ", Host " << c.host;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrossOrigin,
    ::testing::Values(
        // Neither header: not a browser acting for a page.
        OriginCase{{}, {}, "127.0.0.1:8000", false},
        // Sec-Fetch-Site decides whenever it is present, Origin or not.
        OriginCase{"same-origin", {}, "127.0.0.1:8000", false},
        OriginCase{"none", {}, "127.0.0.1:8000", false},
        OriginCase{"cross-site", {}, "127.0.0.1:8000", true},
        OriginCase{"same-site", {}, "127.0.0.1:8000", true},
        OriginCase{"", {}, "127.0.0.1:8000", true},
        OriginCase{"same-origin", "http://evil.example", "127.0.0.1:8000", false},
        OriginCase{"cross-site", "http://127.0.0.1:8000", "127.0.0.1:8000", true},
        // Origin alone: the same host and port as Host.
        OriginCase{{}, "http://127.0.0.1:8000", "127.0.0.1:8000", false},
        OriginCase{{}, "HTTP://LocalHost:8000", "localhost:8000", false},
        OriginCase{{}, "http://localhost", "localhost", false},
        OriginCase{{}, "http://localhost:80", "localhost", false},
        OriginCase{{}, "http://localhost", "localhost:80", false},
        OriginCase{{}, "http://[::1]:8000", "[::1]:8000", false},
        OriginCase{{}, "http://127.0.0.1:8001", "127.0.0.1:8000", true},
        OriginCase{{}, "http://localhost:8000", "127.0.0.1:8000", true},
        OriginCase{{}, "http://evil.example", "127.0.0.1", true},
        OriginCase{{}, "http://127.0.0.1.evil.example:8000", "127.0.0.1:8000", true},
        OriginCase{{}, "http://127.0.0.1:8000@evil.example", "127.0.0.1:8000", true},
        OriginCase{{}, "http://127.0.0.1:8000/", "127.0.0.1:8000", true},
        OriginCase{{}, "https://127.0.0.1:8000", "127.0.0.1:8000", true},
        OriginCase{{}, "https://localhost", "localhost", true},
        OriginCase{{}, "null", "127.0.0.1:8000", true},
        OriginCase{{}, "", "127.0.0.1:8000", true},
        OriginCase{{}, "http://", "127.0.0.1:8000", true},
        OriginCase{{}, "http://127.0.0.1:80000", "127.0.0.1:80000", true},
        OriginCase{{}, "http://127.0.0.1:8000", "", true}));

}  // namespace
}  // namespace quorvane::http
