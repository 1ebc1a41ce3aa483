/*
 * Checks that the five markup characters become entities, quotes in numeric form, and other text
 * stays unchanged.
 */
#include "http/html_escape.hpp"

#include <gtest/gtest.h>

namespace quorvane::http {
namespace {

TEST(HtmlEscape, MarkupCharacters) {
    EXPECT_EQ(htmlEscape("/a?x=1&y=<b>\"c\"'d'"), "/a?x=1&amp;y=&lt;b&gt;&#34;c&#34;&#39;d&#39;");
    EXPECT_EQ(htmlEscape("plain/path"), "plain/path");
}

}  // namespace
}  // namespace quorvane::http
