// The YAML writer of kubeconfig files. We write YAML ourselves for speed: yaml-cpp's emitter
// matches every scalar against regular expressions, which made writing a kubeconfig of a few
// thousand entries take most of a second.
//
// The layout is kubectl's: block mappings indented by 2, block sequences at the column of their
// key, flow style where the node asks for it, "{}" and "[]" for empty collections, "~" for null.
// Aliases are written out in full.
#include "pkg/kubeconfig/emit.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "platform/base/strings.h"

namespace zeb::pkg::kubeconfig {

namespace {

constexpr char kQuotedTag[] = "!";  // the tag yaml-cpp gives a quoted scalar
constexpr char kStrTag[] = "tag:yaml.org,2002:str";
// The longest implicit key that YAML readers accept; longer keys are written as "? key".
constexpr size_t kMaxImplicitKey = 1024;

bool IsFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

// Characters that must be escaped inside double quotes: those readers reject in a file (controls,
// DEL, C1 controls, U+FFFE/U+FFFF), those they would fold or strip (line and paragraph
// separators, the byte order mark) and, like yaml-cpp, the no-break space.
bool NeedsEscape(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp <= 0xa0) || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff ||
         cp == 0xfffe || cp == 0xffff;
}

// True when `s` written without quotes reads back as the same text. The common case, a scalar of
// letters, digits and a few punctuation marks, passes with one look at each byte.
//
// An untagged scalar keeps its plain spelling even when it reads as a boolean or a number: that
// spelling is its type (a flag set to true, a port number read from a file). Text that merely
// looks like such a value comes tagged from TextNode and is quoted before this is asked.
bool CanBePlain(std::string_view s, bool in_flow) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return false;
  // Document markers at the start of a line.
  if (s.substr(0, 3) == "---" || s.substr(0, 3) == "...") return false;
  const char first = s[0];
  switch (first) {
    case ' ':
    case '#':
    case '&':
    case '*':
    case '!':
    case '|':
    case '>':
    case '\'':
    case '"':
    case '%':
    case '@':
    case '`':
    case ',':
    case '[':
    case ']':
    case '{':
    case '}':
      return false;
    case '?':
      if (in_flow) return false;
      [[fallthrough]];
    case '-':
    case ':':
      // An indicator only when followed by a space or the end.
      if (s.size() == 1 || s[1] == ' ' || (in_flow && IsFlowIndicator(s[1]))) return false;
      break;
    default:
      break;
  }
  if (s.back() == ' ') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-' || c == '_' || c == '/' || c == '+' || c == '=' || c == '~') {
      continue;
    }
    const char next = i + 1 < s.size() ? s[i + 1] : ' ';
    if (c == ':') {
      if (next == ' ' || (in_flow && IsFlowIndicator(next))) return false;
    } else if (c == ' ') {
      if (next == '#') return false;
    } else if (in_flow && (IsFlowIndicator(c) || c == '?')) {
      return false;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      char32_t cp = 0;
      size_t n = platform::base::DecodeRune(s, i, &cp);
      if (n == 0 || NeedsEscape(cp)) return false;
      i += n - 1;
    } else if (c < 0x20 || c == 0x7f) {
      return false;
    }
  }
  return true;
}

void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += platform::base::kLowerHex[(v >> shift) & 0xf];
}

// `s` in double quotes. Bytes that are not UTF-8 cannot be written in YAML; each such byte
// becomes U+FFFD, as yaml-cpp's emitter wrote it.
void AppendDoubleQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t n = platform::base::DecodeRune(s, i, &cp);
    if (n == 0) {
      out += "\xef\xbf\xbd";
      ++i;
      continue;
    }
    if (!NeedsEscape(cp)) {
      out.append(s, i, n);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\b') {
      out += "\\b";
    } else if (cp <= 0xff) {
      out += "\\x";
      AppendHex(out, cp, 2);
    } else {
      out += "\\u";
      AppendHex(out, cp, 4);
    }
    i += n;
  }
  out += '"';
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // The node at the start of the document, its lines indented by `indent`.
  void Root(const YAML::Node& n, int indent) {
    if (IsBlock(n) && !VerbatimTag(n)) {
      Block(n, indent, false);
    } else {
      Indent(indent);
      Inline(n, indent);
    }
  }

 private:
  static bool IsQuoted(const YAML::Node& n) { return n.Tag() == kQuotedTag || n.Tag() == kStrTag; }

  // The tag to write before the node, if any: yaml-cpp's own markers of plain ("?") and quoted
  // ("!") scalars are not written, the latter shows as the quotes.
  static const std::string* VerbatimTag(const YAML::Node& n) {
    const std::string& tag = n.Tag();
    if (tag.empty() || tag == "?" || tag == kQuotedTag || tag == kStrTag) return nullptr;
    return &tag;
  }

  static bool IsBlock(const YAML::Node& n) {
    return (n.IsMap() || n.IsSequence()) && n.size() > 0 && n.Style() != YAML::EmitterStyle::Flow;
  }

  void Indent(int indent) { out_.append(static_cast<size_t>(indent), ' '); }

  void Scalar(const YAML::Node& n, bool in_flow) {
    const std::string& s = n.Scalar();
    if (!IsQuoted(n) && CanBePlain(s, in_flow)) {
      out_ += s;
    } else {
      AppendDoubleQuoted(out_, s);
    }
  }

  // The node on the current line in flow style, everything below it included; `in_flow` when it
  // stands inside a flow collection.
  void Flow(const YAML::Node& n, bool in_flow = true) {
    if (const std::string* tag = VerbatimTag(n)) {
      out_ += "!<" + *tag + "> ";
    }
    switch (n.Type()) {
      case YAML::NodeType::Scalar:
        Scalar(n, in_flow);
        break;
      case YAML::NodeType::Sequence: {
        out_ += '[';
        bool first = true;
        for (const YAML::Node& item : n) {
          if (!first) out_ += ", ";
          first = false;
          Flow(item);
        }
        out_ += ']';
        break;
      }
      case YAML::NodeType::Map: {
        out_ += '{';
        bool first = true;
        for (const auto& kv : n) {
          if (!first) out_ += ", ";
          first = false;
          if (!kv.first.IsScalar() && !kv.first.IsNull()) out_ += "? ";
          Flow(kv.first);
          out_ += ": ";
          Flow(kv.second);
        }
        out_ += '}';
        break;
      }
      default:
        out_ += '~';
    }
  }

  // A node that follows an indicator ("- ", "? ", ": ") on the current line; lines below it are
  // indented by `indent`. A sequence inside a sequence starts on the next line, as yaml-cpp
  // wrote it.
  void Inline(const YAML::Node& n, int indent, bool in_sequence = false) {
    if (!IsBlock(n)) {
      Flow(n, false);
      out_ += '\n';
      return;
    }
    const std::string* tag = VerbatimTag(n);
    if (tag) out_ += "!<" + *tag + ">";
    if (tag || (in_sequence && n.IsSequence())) {
      out_ += '\n';
      Block(n, indent, false);
    } else {
      Block(n, indent, true);
    }
  }

  // A non-empty block collection at column `indent`; `started` when the current line already
  // reaches that column.
  void Block(const YAML::Node& n, int indent, bool started) {
    if (n.IsSequence()) {
      for (const YAML::Node& item : n) {
        if (!started) Indent(indent);
        started = false;
        // An untagged block sequence starts on the next line; anything else, a tag included,
        // after "- ".
        out_ += IsBlock(item) && item.IsSequence() && !VerbatimTag(item) ? "-" : "- ";
        Inline(item, indent + 2, true);
      }
      return;
    }
    for (const auto& kv : n) {
      if (!started) Indent(indent);
      started = false;
      Entry(kv.first, kv.second, indent);
    }
  }

  void Entry(const YAML::Node& key, const YAML::Node& value, int indent) {
    size_t key_start = out_.size();
    if (key.IsScalar() || key.IsNull()) {
      Flow(key, false);
      if (out_.size() - key_start > kMaxImplicitKey) {
        out_.resize(key_start);
      } else {
        Value(value, indent);
        return;
      }
    }
    out_ += "? ";
    Inline(key, indent + 2);
    Indent(indent);
    out_ += ": ";
    Inline(value, indent + 2);
  }

  // The value after a key written at column `indent`.
  void Value(const YAML::Node& n, int indent) {
    if (!IsBlock(n)) {
      out_ += ": ";
      Flow(n, false);
      out_ += '\n';
      return;
    }
    out_ += ':';
    if (const std::string* tag = VerbatimTag(n)) out_ += " !<" + *tag + ">";
    out_ += '\n';
    Block(n, n.IsSequence() ? indent : indent + 2, false);
  }

  std::string& out_;
};

bool NeedsQuotes(const std::string& s) {
  static const std::set<std::string> kReserved = {"y",     "n",  "yes", "no",   "true",
                                                  "false", "on", "off", "null", "~"};
  if (s.empty() || kReserved.count(platform::base::ToLowerAscii(s)) > 0) return true;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  char c = s[0];
  if (digit(c) || c == '.') return true;
  return (c == '+' || c == '-') && s.size() > 1 && (digit(s[1]) || s[1] == '.');
}

}  // namespace

YAML::Node TextNode(const std::string& text) {
  YAML::Node n(text);
  if (NeedsQuotes(text)) n.SetTag(kQuotedTag);
  return n;
}

std::string EmitYAML(const YAML::Node& node, size_t indent) {
  std::string out;
  Writer(out).Root(node, static_cast<int>(indent));
  return out;
}

}  // namespace zeb::pkg::kubeconfig
