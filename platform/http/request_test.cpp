/*
 * Checks that header names are canonicalised, that Header groups values whose names differ only in
 * case, and that ReadAll drains a body.
 */
#include "platform/http/request.h"

#include <gtest/gtest.h>

namespace zeb::platform::http {
namespace {

TEST(HeaderTest, CanonicalNames) {
  EXPECT_EQ(CanonicalHeaderKey("x-kxr-date"), "X-Kxr-Date");
  EXPECT_EQ(CanonicalHeaderKey("CONTENT-TYPE"), "Content-Type");
  EXPECT_EQ(CanonicalHeaderKey("x-subject-token"), "X-Subject-Token");
  EXPECT_EQ(CanonicalHeaderKey(" x-foo "), " x-foo ");  // not a valid name: unchanged
}

TEST(HeaderTest, AddGetRender) {
  Header h;
  h.Add("x-subject-token", "a");
  h.Add("X-Subject-Token", "b");
  h.Add("content-type", "application/json");
  EXPECT_EQ(h.Get("X-SUBJECT-TOKEN"), "a");
  EXPECT_EQ(h.Values("x-subject-token").size(), 2u);
  EXPECT_EQ(h.Get("missing"), "");
  // Names come out canonical and sorted, although content-type was added last; values keep the
  // order they were added in.
  EXPECT_EQ(h.Render(), "map[Content-Type:[application/json] X-Subject-Token:[a b]]");
}

TEST(BodyTest, ReadAllReadsToTheEnd) {
  BytesBody body("hello");
  EXPECT_EQ(*ReadAll(body), "hello");
  // The first call consumed the body, so a second one succeeds with empty text.
  EXPECT_EQ(*ReadAll(body), "");
}

}  // namespace
}  // namespace zeb::platform::http
