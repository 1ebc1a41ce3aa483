// A fixture for black-box suites that share one running service: started
// before the suite's first test in a fresh folder whose password file holds
// one user, "alice", and stopped after its last test. Its config lists the
// made-up host names the suites send. Used from the test
// thread only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/service.hpp"

namespace quorvane::testing {

class SharedServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        dir_->write("users.htpasswd", "alice:$apr1$x$y\n");
        // The layer's tests name their hosts "x" and "example.com"; the API
        // answers to them only because they are listed.
        ServiceOptions options;
        options.configJson = R"({"htpasswdPath":"users.htpasswd","port":)" + std::string(kPortSlot) +
                             R"(,"allowedHosts":["x","example.com"]})";
        service_ = Service::start(*dir_, std::move(options)).release();
        ASSERT_TRUE(service_->running()) << service_->stderrText();
    }
    static void TearDownTestSuite() {
        delete service_;
        delete dir_;
    }

    static int port() { return service_->port(); }

    inline static TempDir* dir_ = nullptr;
    inline static Service* service_ = nullptr;
};

}  // namespace quorvane::testing
