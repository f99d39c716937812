// The HTTP request and response objects shared by the clients and the request signer.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/url/url.h"

namespace zeb::platform::http {

// Canonical form of a header name: the first letter and every letter after a hyphen in upper
// case, the other letters in lower case. A name holding a character that is not allowed in a
// header name (such as a space) is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// Header names in canonical form, each with an ordered list of values.
class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>>;

  // Appends a value, creating the entry when absent.
  void Add(std::string_view name, std::string value);
  // Replaces all values of a name with one.
  void Set(std::string_view name, std::string value);
  // The first value, or empty text when the header is missing or has no values.
  std::string Get(std::string_view name) const;
  // All values of a name; empty when missing.
  std::vector<std::string> Values(std::string_view name) const;

  // The entries in order of name, for range-for.
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }

  // "map[Name:[v1 v2] Other:[v]]", sorted by name.
  std::string Render() const;

 private:
  Map map_;
};

// A readable body stream.
class Body {
 public:
  virtual ~Body() = default;
  // Reads up to `size` bytes; 0 at the end. An error when the stream fails.
  virtual platform::base::Result<size_t> Read(char* buf, size_t size) = 0;
};

// A body over bytes held in memory.
class BytesBody : public Body {
 public:
  explicit BytesBody(std::string data) : data_(std::move(data)) {}
  platform::base::Result<size_t> Read(char* buf, size_t size) override;
  const std::string& data() const { return data_; }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Reads a body to its end. On failure `partial` (when given) receives the bytes read before it.
platform::base::Result<std::string> ReadAll(Body& body, std::string* partial = nullptr);

struct Request {
  std::string method;
  platform::url::Url url;
  Header header;
  std::unique_ptr<Body> body;  // null: no body
};

// Builds a request; the URL must parse.
platform::base::Result<Request> NewRequest(std::string method, std::string_view raw_url,
                                           std::unique_ptr<Body> body);

struct Response {
  int status = 0;
  Header header;
  std::string body;
};

}  // namespace zeb::platform::http
