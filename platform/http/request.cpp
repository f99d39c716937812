#include "platform/http/request.h"

#include "platform/base/strings.h"

namespace zeb::platform::http {

namespace {

bool ValidHeaderChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  for (char c : name) {
    if (!ValidHeaderChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

void Header::Add(std::string_view name, std::string value) {
  map_[CanonicalHeaderKey(name)].push_back(std::move(value));
}

void Header::Set(std::string_view name, std::string value) {
  map_[CanonicalHeaderKey(name)] = {std::move(value)};
}

std::string Header::Get(std::string_view name) const {
  auto it = map_.find(CanonicalHeaderKey(name));
  if (it == map_.end() || it->second.empty()) return "";
  return it->second.front();
}

std::vector<std::string> Header::Values(std::string_view name) const {
  auto it = map_.find(CanonicalHeaderKey(name));
  if (it == map_.end()) return {};
  return it->second;
}

std::string Header::Render() const {
  std::string out = "map[";
  bool first = true;
  for (const auto& [name, values] : map_) {
    if (!first) out += ' ';
    first = false;
    out += name + ":[" + platform::base::Join(values, " ") + "]";
  }
  return out + "]";
}

platform::base::Result<size_t> BytesBody::Read(char* buf, size_t size) {
  size_t n = std::min(size, data_.size() - pos_);
  data_.copy(buf, n, pos_);
  pos_ += n;
  return n;
}

platform::base::Result<std::string> ReadAll(Body& body, std::string* partial) {
  std::string out;
  char buf[16384];
  for (;;) {
    auto n = body.Read(buf, sizeof buf);
    if (!n.ok()) {
      if (partial) *partial = out;
      return n.error();
    }
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

platform::base::Result<Request> NewRequest(std::string method, std::string_view raw_url,
                                           std::unique_ptr<Body> body) {
  auto u = platform::url::Parse(raw_url);
  if (!u.ok()) return u.error();
  Request req;
  req.method = std::move(method);
  req.url = std::move(*u);
  req.body = std::move(body);
  return req;
}

}  // namespace zeb::platform::http
