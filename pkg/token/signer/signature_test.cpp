#include "pkg/token/signer/signature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "platform/testing/fake_clock.h"

namespace zeb::pkg::token::signer {

class SignerPeer {
 public:
  static std::string CanonicalRequest(const platform::http::Request& req,
                                      const std::string& payload) {
    return Signer::BuildCanonicalRequest(req, payload);
  }
  static std::string StringToSign(const Signer& s, const std::string& canonical_request,
                                  const std::string& date_time) {
    return s.BuildStringToSign(canonical_request, date_time);
  }
  static std::string CanonicalHeaders(const platform::http::Request& req) {
    return Signer::BuildCanonicalHeaders(req);
  }
  static std::string SignedHeaders(const platform::http::Request& req) {
    return Signer::BuildSignedHeadersString(req);
  }
};

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr char kAccessKey[] = "AKEXAMPLE0001";
constexpr char kSecret[] = "secret/Key+0001";
constexpr char kTokenBody[] =
    R"({"auth":{"identity":{"methods":["kx_access_key"],"kx_access_key":{"access":{"key":"AKEXAMPLE0001"}}},"scope":{"project":{"name":"region-x1"}}}})";

// 2024-02-01T07:59:59.75+08:00, which is 2024-01-31T23:59:59.75Z: the date is rendered in UTC
// and the fraction is cut, not rounded.
platform::timeutil::Instant SignTime() {
  // Chosen so that a slip changes the text: the local offset would give 20240201T075959Z and
  // rounding .75 up would give 20240201T000000Z, while the tests expect 20240131T235959Z.
  return platform::timeutil::Instant{1706745599, 750000000, 8 * 3600};
}

std::unique_ptr<platform::http::Body> BodyOf(std::string text) {
  return std::make_unique<platform::http::BytesBody>(std::move(text));
}

platform::http::Request MakeRequest(const std::string& method, const std::string& raw_url,
                                    std::unique_ptr<platform::http::Body> body) {
  auto req = platform::http::NewRequest(method, raw_url, std::move(body));
  // ASSERT_TRUE returns without a value and so does not compile in a function with a result;
  // EXPECT_TRUE at least names the URL.
  EXPECT_TRUE(req.ok()) << raw_url;
  return std::move(req).value();
}

// Reads the body to its end, so call it once per request. The markers keep a missing body and a
// failed read apart from a body that is merely empty.
std::string BodyText(platform::http::Request& req) {
  if (!req.body) return "<no body>";
  auto data = platform::http::ReadAll(*req.body);
  return data.ok() ? *data : "<read error>";
}

// Inputs and expected texts of the known answers. The canonical requests are written out by hand
// and the strings to sign and signatures come from tests/fakes/kxr_vectors.sh, which computes
// them with the openssl CLI alone.
struct KnownAnswer {
  std::string name;
  std::string secret;
  std::string region;
  // A factory, not a request: each call gives an unread body, and the table can be copied out of
  // its initializer list without copying a body.
  std::function<platform::http::Request()> request;
  // What the body holds; empty also for a request without a body.
  std::string payload;
  std::string canonical_request;
  std::string string_to_sign;
  std::string identity_sign;
};

// The second case has neither region nor path nor body: the scope keeps an empty field
// (20240131//ZEB/kxr_request), the path becomes a single slash, and the query stays in the order
// given, b=2&a=1, unsorted.
std::vector<KnownAnswer> KnownAnswers() {
  return {
      {"token_request", kSecret, "region-x1",
       [] {
         auto req = MakeRequest("POST", "https://iam.region-x1.cloud.example/v3/auth/tokens",
                                BodyOf(kTokenBody));
         req.header.Add("Content-Type", "application/json");
         return req;
       },
       kTokenBody,
       "POST\n"
       "/v3/auth/tokens/\n"
       "\n"
       "content-type:application/json\n"
       "x-kxr-date:20240131T235959Z\n"
       "\n"
       "content-type;x-kxr-date\n"
       "c67c0973bd94f5edaaead4c480a7dc170211f4823bbfbb36d7d4c7445f4554d6",
       "KXR-HMAC-SHA256\n"
       "20240131T235959Z\n"
       "20240131/region-x1/ZEB/kxr_request\n"
       "7f89f99a47bd95757e790fbfb0369645fa0d257177b293a05c83d138e228fd00",
       "KXR-HMAC-SHA256 Credential=AKEXAMPLE0001/20240131/region-x1/ZEB/kxr_request, "
       "SignedHeaders=content-type;x-kxr-date, "
       "Signature=e50ed57c08bb12a3f6a50a5df386909390540c3fea5b6590e8bd3c2958dd9bf8"},
      {"empty_region_no_body", "s3cr3t", "",
       [] { return MakeRequest("GET", "https://iam.cloud.example?b=2&a=1", nullptr); }, "",
       "GET\n"
       "/\n"
       "b=2&a=1\n"
       "x-kxr-date:20240131T235959Z\n"
       "\n"
       "x-kxr-date\n"
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "KXR-HMAC-SHA256\n"
       "20240131T235959Z\n"
       "20240131//ZEB/kxr_request\n"
       "9a36f62d7d48d1b4f6289bfd3d920f30245085b4e538ebc600729c9953610098",
       "KXR-HMAC-SHA256 Credential=AKEXAMPLE0001/20240131//ZEB/kxr_request, "
       "SignedHeaders=x-kxr-date, "
       "Signature=dce198c26f1806ebfef626ad4077bf4af2668c7bbd32141d1ed322cf597220fb"},
      {"header_edges", kSecret, "region-x1",
       [] {
         // The path enters the canonical request percent-decoded and with a slash appended even
         // after an existing one: /a%20b/c/ becomes "/a b/c//".
         auto req = MakeRequest("PUT", "https://iam.region-x1.cloud.example/a%20b/c/?x=1",
                                BodyOf("hello"));
         req.header.Add("Content-Type", "application/json");
         // Comes before the date that Sign adds, so the canonical header line shows the year 2000
         // while the string to sign carries the signer's own time.
         req.header.Add("X-Kxr-Date", "20000101T000000Z");
         req.header.Add("X-Multi", "first");
         // Does not reach the canonical text, which lists only the first value of a repeated
         // header.
         req.header.Add("X-Multi", "second");
         // The line break turns into a space; the leading space and the double space stay, giving
         // "x-note: one two  three".
         req.header.Add("X-Note", " one\ntwo  three");
         // The spaces around the name stay in the signed-headers list, where they sort it first;
         // the canonical header line has the name trimmed and no value.
         req.header.Add(" X-Trim ", "v");
         return req;
       },
       "hello",
       "PUT\n"
       "/a b/c//\n"
       "x=1\n"
       "content-type:application/json\n"
       "x-kxr-date:20000101T000000Z\n"
       "x-multi:first\n"
       "x-note: one two  three\n"
       "x-trim:\n"
       "\n"
       " x-trim ;content-type;x-kxr-date;x-multi;x-note\n"
       "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824",
       "KXR-HMAC-SHA256\n"
       "20240131T235959Z\n"
       "20240131/region-x1/ZEB/kxr_request\n"
       "d35afb3ab0984aba80139a5011fa39f3abacdca7287c041707d7450cb5345dfb",
       "KXR-HMAC-SHA256 Credential=AKEXAMPLE0001/20240131/region-x1/ZEB/kxr_request, "
       "SignedHeaders= x-trim ;content-type;x-kxr-date;x-multi;x-note, "
       "Signature=5740e38e4cc8e35871b19c91990fe877f569b897dcdab99314e108f937e04fed"},
  };
}

TEST(SignerTest, KnownAnswers) {
  for (const auto& c : KnownAnswers()) {
    SCOPED_TRACE(c.name);
    platform::testing::FakeClock clock(SignTime());
    Signer signer(kAccessKey, c.secret, c.region, "ZEB", clock);
    platform::http::Request req = c.request();
    ASSERT_TRUE(signer.Sign(req).ok());

    EXPECT_EQ(req.header.Values("X-Identity-Sign"), std::vector<std::string>{c.identity_sign});
    EXPECT_EQ(req.header.Values("X-Kxr-Date").back(), "20240131T235959Z");
    if (c.name == "empty_region_no_body") {
      EXPECT_EQ(req.body, nullptr);
    } else {
      EXPECT_EQ(BodyText(req), c.payload);
    }

    // The intermediate texts, from the request as it stood when it was signed.
    platform::http::Header unsigned_header;
    for (const auto& [name, values] : req.header)
      for (const auto& v : values)
        if (name != "X-Identity-Sign") unsigned_header.Add(name, v);
    req.header = unsigned_header;
    const std::string canonical = SignerPeer::CanonicalRequest(req, c.payload);
    EXPECT_EQ(canonical, c.canonical_request);
    EXPECT_EQ(SignerPeer::StringToSign(signer, canonical, "20240131T235959Z"), c.string_to_sign);
  }
}

TEST(SignerTest, AppendsToExistingHeaders) {
  platform::testing::FakeClock clock(SignTime());
  Signer signer(kAccessKey, kSecret, "region-x1", "ZEB", clock);
  auto req = MakeRequest("POST", "https://iam.cloud.example/v3/auth/tokens", BodyOf("{}"));
  req.header.Add("X-Kxr-Date", "20000101T000000Z");
  req.header.Add("X-Identity-Sign", "stale");
  ASSERT_TRUE(signer.Sign(req).ok());

  EXPECT_THAT(req.header.Values("X-Kxr-Date"), ElementsAre("20000101T000000Z", "20240131T235959Z"));
  auto signs = req.header.Values("X-Identity-Sign");
  ASSERT_EQ(signs.size(), 2u);
  EXPECT_EQ(signs[0], "stale");
  // A signature header present before signing is signed like any other header.
  EXPECT_THAT(signs[1], HasSubstr("SignedHeaders=x-identity-sign;x-kxr-date, "));
}

// Sign is not called, so not even a date header exists. The query, the header block and the name
// list are then three empty fields between the path and the hash, hence the four line breaks after
// "//".
TEST(SignerTest, CanonicalHeadersOfEmptyCollection) {
  auto req = MakeRequest("GET", "https://iam.cloud.example/", nullptr);
  EXPECT_EQ(SignerPeer::CanonicalHeaders(req), "");
  EXPECT_EQ(SignerPeer::SignedHeaders(req), "");
  EXPECT_EQ(SignerPeer::CanonicalRequest(req, ""),
            "GET\n//\n\n\n\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Each request carries the moment it was signed, not the moment the signer was made: a run that
// waited for another's fetch signs with the time it asks at.
TEST(SignerTest, EachRequestCarriesTheMomentItIsSigned) {
  platform::testing::FakeClock clock(SignTime());
  Signer signer(kAccessKey, kSecret, "region-x1", "ZEB", clock);
  auto first = MakeRequest("POST", "https://iam.cloud.example/v3/auth/tokens", BodyOf("{}"));
  auto second = MakeRequest("POST", "https://iam.cloud.example/v3/auth/tokens", BodyOf("{}"));
  ASSERT_TRUE(signer.Sign(first).ok());
  clock.Set(SignTime().AddSeconds(120));  // past midnight in UTC: the scope's date moves too
  ASSERT_TRUE(signer.Sign(second).ok());
  EXPECT_EQ(first.header.Get("X-Kxr-Date"), "20240131T235959Z");
  EXPECT_EQ(second.header.Get("X-Kxr-Date"), "20240201T000159Z");
  EXPECT_THAT(first.header.Get("X-Identity-Sign"),
              HasSubstr("Credential=AKEXAMPLE0001/20240131/region-x1/ZEB/kxr_request, "));
  EXPECT_THAT(second.header.Get("X-Identity-Sign"),
              HasSubstr("Credential=AKEXAMPLE0001/20240201/region-x1/ZEB/kxr_request, "));
  EXPECT_NE(first.header.Get("X-Identity-Sign"), second.header.Get("X-Identity-Sign"));
}

// Gives `data` in small pieces, then fails.
class FailingBody : public platform::http::Body {
 public:
  explicit FailingBody(std::string data) : data_(std::move(data)) {}
  platform::base::Result<size_t> Read(char* buf, size_t size) override {
    // Fails where an ordinary body would report its end, so a caller has the whole of `data`
    // before it sees the error.
    if (pos_ == data_.size()) return platform::base::Error("read tcp: connection reset by peer");
    // At most two bytes per call: "partial" arrives as 2, 2, 2 and 1 bytes, and the fifth call
    // fails.
    size_t n = std::min<size_t>({size, 2, data_.size() - pos_});
    data_.copy(buf, n, pos_);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

TEST(SignerTest, FailingBodyRead) {
  platform::testing::FakeClock clock(SignTime());
  Signer signer(kAccessKey, kSecret, "region-x1", "ZEB", clock);
  auto req = MakeRequest("POST", "https://iam.cloud.example/v3/auth/tokens",
                         std::make_unique<FailingBody>("partial"));
  platform::base::Status st = signer.Sign(req);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "read tcp: connection reset by peer");
  EXPECT_EQ(req.header.Get("X-Kxr-Date"), "20240131T235959Z");
  EXPECT_THAT(req.header.Values("X-Identity-Sign"), IsEmpty());
  EXPECT_EQ(BodyText(req), "partial");

  // The same signer signs the next request.
  auto next = MakeRequest("POST", "https://iam.cloud.example/v3/auth/tokens", BodyOf("{}"));
  ASSERT_TRUE(signer.Sign(next).ok());
  EXPECT_THAT(next.header.Get("X-Identity-Sign"), HasSubstr("Signature="));
}

}  // namespace
}  // namespace zeb::pkg::token::signer
