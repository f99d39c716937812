// We parse with libyaml rather than YAML::Load: yaml-cpp's scanner matches regular expressions at
// every character, which made reading a large kubeconfig take most of a run's time. The events
// of libyaml are built into yaml-cpp nodes, so the rest of the library works on them unchanged.
#include "pkg/kubeconfig/parse.h"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/strings.h"

namespace zeb::pkg::kubeconfig {

namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

// One libyaml parser over a text that outlives it.
class Parser {
 public:
  static platform::base::Result<Parser> Open(std::string_view text) {
    Parser p;
    p.parser_.reset(new yaml_parser_t);
    if (yaml_parser_initialize(p.parser_.get()) == 0) {
      p.parser_.reset();
      return platform::base::Error("yaml parser: out of memory");
    }
    yaml_parser_set_input_string(p.parser_.get(),
                                 reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return p;
  }

  // Fills `event`, which the caller releases with yaml_event_delete.
  bool Next(yaml_event_t& event) { return yaml_parser_parse(parser_.get(), &event) != 0; }

  platform::base::Error LastError() const {
    const yaml_parser_t& p = *parser_;
    const char* problem = p.problem != nullptr ? p.problem : "out of memory";
    std::string msg =
        platform::base::Format("error at line %zu, column %zu: %s", p.problem_mark.line + 1,
                               p.problem_mark.column + 1, problem);
    if (p.context != nullptr) {
      msg += platform::base::Format(" (%s at line %zu, column %zu)", p.context,
                                    p.context_mark.line + 1, p.context_mark.column + 1);
    }
    return platform::base::Error(msg);
  }

 private:
  struct Delete {
    void operator()(yaml_parser_t* p) const {
      yaml_parser_delete(p);
      delete p;
    }
  };
  Parser() = default;

  std::unique_ptr<yaml_parser_t, Delete> parser_;
};

// Releases an event's buffers when it goes out of scope.
struct Event {
  yaml_event_t e{};
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { yaml_event_delete(&e); }
};

// A plain scalar that yaml-cpp reads as null when it carries no tag.
bool IsNullText(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// An empty plain scalar without a tag or an anchor: nothing in the text marks where it stands, so
// libyaml places it by the tokens around it.
bool IsBareEmptyScalar(const yaml_event_t& e) {
  if (e.type != YAML_SCALAR_EVENT) return false;
  const auto& s = e.data.scalar;
  return s.length == 0 && s.style == YAML_PLAIN_SCALAR_STYLE && s.tag == nullptr &&
         s.anchor == nullptr;
}

std::string CollectionTag(const yaml_char_t* tag) {
  return tag != nullptr ? reinterpret_cast<const char*>(tag) : "?";
}

YAML::Node ScalarNode(const yaml_event_t& e) {
  const auto& s = e.data.scalar;
  std::string_view value(reinterpret_cast<const char*>(s.value), s.length);
  bool plain = s.style == YAML_PLAIN_SCALAR_STYLE;
  if (s.tag == nullptr && plain && IsNullText(value)) return YAML::Node(YAML::NodeType::Null);
  YAML::Node n(YAML::NodeType::Scalar);
  n = std::string(value);
  n.SetTag(s.tag != nullptr ? reinterpret_cast<const char*>(s.tag) : plain ? "?" : "!");
  return n;
}

// A collection being filled, with the key that waits for its value in a mapping and the scalar
// keys it has so far.
struct Open {
  YAML::Node node;
  std::optional<YAML::Node> key;
  std::vector<std::string> keys;
  bool item = false;  // an item handed to the outline's receiver rather than placed in its list
  size_t begin = 0;
};

platform::base::Error At(const yaml_mark_t& m, const std::string& what) {
  return platform::base::Error(platform::base::Format("error at line %zu, column %zu: %s",
                                                      m.line + 1, m.column + 1, what.c_str()));
}

// Byte offsets of libyaml's marks, which count characters after a byte order mark.
class ByteOffsets {
 public:
  explicit ByteOffsets(std::string_view text) : text_(text) {
    if (text.starts_with(kByteOrderMark)) start_ = kByteOrderMark.size();
    for (size_t i = start_; i < text.size(); ++i) {
      if (static_cast<unsigned char>(text[i]) >= 0x80) {
        ascii_ = false;
        break;
      }
    }
    if (ascii_) return;
    // Every kStep-th character's offset; the rest is a short walk.
    size_t chars = 0;
    for (size_t i = start_; i < text.size(); ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
      if (chars++ % kStep == 0) every_.push_back(i);
    }
  }

  size_t operator()(size_t index) const {
    if (ascii_) return std::min(start_ + index, text_.size());
    if (index / kStep >= every_.size()) return text_.size();
    size_t at = every_[index / kStep];
    for (size_t n = index % kStep; n > 0 && at < text_.size();) {
      ++at;
      if (at >= text_.size() || (static_cast<unsigned char>(text_[at]) & 0xc0) != 0x80) --n;
    }
    return std::min(at, text_.size());
  }

 private:
  static constexpr size_t kStep = 64;
  std::string_view text_;
  size_t start_ = 0;
  bool ascii_ = true;
  std::vector<size_t> every_;
};

// Builds the tree from the parser's events.
class Builder {
 public:
  Builder(std::string_view text, Outline* outline)
      : text_(text), outline_(outline), offsets_(outline != nullptr ? text : std::string_view()) {}

  platform::base::Result<YAML::Node> Run() {
    auto parser = Parser::Open(text_);
    if (!parser.ok()) return parser.error();
    bool ended = false;
    for (;;) {
      Event ev;
      if (!parser->Next(ev.e)) return parser->LastError();
      const yaml_event_t& e = ev.e;
      if (ended && e.type != YAML_STREAM_END_EVENT) {
        return At(e.start_mark, "more than one YAML document");
      }
      platform::base::Status s = platform::base::OkStatus();
      switch (e.type) {
        case YAML_SCALAR_EVENT: {
          YAML::Node n = ScalarNode(e);
          Remember(e.data.scalar.anchor, n);
          s = Place(n, e, true);
          break;
        }
        case YAML_ALIAS_EVENT: {
          auto it = anchors_.find(reinterpret_cast<const char*>(e.data.alias.anchor));
          if (it == anchors_.end()) return At(e.start_mark, "alias of an undefined anchor");
          s = Place(it->second, e, true);
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          s = Start(e);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          s = End(e);
          break;
        case YAML_DOCUMENT_END_EVENT:
          ended = true;
          break;
        case YAML_STREAM_END_EVENT:
          if (outline_ != nullptr) outline_->content_end = content_end_;
          return root_;
        default:
          break;
      }
      if (!s.ok()) return s.error();
    }
  }

 private:
  // Assigning to a YAML::Node that holds a node changes that node, so an anchor defined again
  // gets a new map entry rather than an assignment.
  void Remember(const yaml_char_t* anchor, const YAML::Node& n) {
    if (anchor == nullptr) return;
    if (outline_ != nullptr) outline_->anchors = true;
    std::string name = reinterpret_cast<const char*>(anchor);
    anchors_.erase(name);
    anchors_.emplace(std::move(name), n);
  }

  platform::base::Status Start(const yaml_event_t& e) {
    if (stack_.size() >= kMaxDepth) {
      return At(e.start_mark,
                platform::base::Format("nested more than %zu levels deep", kMaxDepth));
    }
    bool seq = e.type == YAML_SEQUENCE_START_EVENT;
    YAML::Node n(seq ? YAML::NodeType::Sequence : YAML::NodeType::Map);
    const yaml_char_t* tag = seq ? e.data.sequence_start.tag : e.data.mapping_start.tag;
    bool flow = seq ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                    : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
    n.SetTag(CollectionTag(tag));
    n.SetStyle(flow ? YAML::EmitterStyle::Flow : YAML::EmitterStyle::Block);
    // Known before the content, so an alias inside the collection is the collection itself.
    Remember(seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor, n);
    if (outline_ != nullptr && stack_.empty()) {
      outline_->block_root = !seq && !flow;
    }
    bool item = AtItem();
    if (!item) {
      platform::base::Status s = Place(n, e, false);
      if (!s.ok()) return s;
    }
    stack_.push_back({n, std::nullopt, {}, item, offsets_(e.start_mark.index)});
    return platform::base::OkStatus();
  }

  platform::base::Status End(const yaml_event_t& e) {
    // A block collection ends where the next token starts; a flow one at its bracket.
    const bool flow = stack_.back().node.Style() == YAML::EmitterStyle::Flow;
    if (flow) content_end_ = std::max(content_end_, offsets_(e.end_mark.index));
    Open done = std::move(stack_.back());
    stack_.pop_back();
    if (done.item) {
      Item it{outline_->keys.back().key, done.node, done.begin, content_end_};
      outline_->on_item(it);
    }
    if (stack_.size() == 1) EndTopValue(done.node.IsSequence() && !flow);
    return platform::base::OkStatus();
  }

  // True when the node that starts now is an item of a list the outline receives.
  bool AtItem() const {
    if (outline_ == nullptr || !outline_->on_item || stack_.size() != 2 ||
        !stack_[0].node.IsMap() || !stack_[1].node.IsSequence() || outline_->keys.empty()) {
      return false;
    }
    const std::string& list = outline_->keys.back().key;
    for (const std::string& l : outline_->item_lists) {
      if (l == list) return true;
    }
    return false;
  }

  void EndTopValue(bool block_sequence) {
    if (outline_ == nullptr || outline_->keys.empty() || !stack_[0].node.IsMap()) return;
    KeySpan& k = outline_->keys.back();
    k.value_end = content_end_;
    k.block_sequence = block_sequence;
  }

  // Adds a complete or newly opened node to the innermost open collection. A collection goes into
  // its parent before its children go into it, so the whole tree shares one node store.
  platform::base::Status Place(const YAML::Node& n, const yaml_event_t& e, bool complete) {
    if (complete && EndsContent(e)) {
      content_end_ = std::max(content_end_, offsets_(e.end_mark.index));
    }
    if (outline_ != nullptr && e.type == YAML_SCALAR_EVENT &&
        (e.data.scalar.style == YAML_LITERAL_SCALAR_STYLE ||
         e.data.scalar.style == YAML_FOLDED_SCALAR_STYLE)) {
      outline_->block_scalar_end = offsets_(e.end_mark.index);
    }
    if (stack_.empty()) {
      root_ = n;
      return platform::base::OkStatus();
    }
    if (complete && AtItem()) {
      Item it{outline_->keys.back().key, n, offsets_(e.start_mark.index), content_end_};
      outline_->on_item(it);
      return platform::base::OkStatus();
    }
    Open& top = stack_.back();
    if (top.node.IsSequence()) {
      top.node.push_back(n);
    } else if (!top.key) {
      if (n.IsScalar()) {
        for (const std::string& k : top.keys) {
          if (k == n.Scalar()) return At(e.start_mark, "duplicate key " + platform::base::Quote(k));
        }
        top.keys.push_back(n.Scalar());
      }
      top.key.emplace(n);
      if (outline_ != nullptr && stack_.size() == 1 && top.node.IsMap()) {
        // The indentation of the first key's line: a tag on a line of its own starts the mapping
        // at 0, and the key of a "? " starts after that indicator. The parser skips a byte order
        // mark at the start of a line as one column, but not the one that starts the text.
        if (outline_->keys.empty()) {
          const size_t at = offsets_(e.start_mark.index);
          const size_t nl = text_.rfind('\n', at == 0 ? 0 : at - 1);
          size_t line = nl == std::string_view::npos || at == 0 ? 0 : nl + 1;
          if (line == 0 && text_.starts_with(kByteOrderMark)) line = kByteOrderMark.size();
          size_t column = 0;
          if (text_.substr(line).starts_with(kByteOrderMark)) {
            line += kByteOrderMark.size();
            column = 1;
          }
          outline_->root_column = column + text_.find_first_not_of(' ', line) - line;
        }
        KeySpan k;
        k.key = n.IsScalar() ? n.Scalar() : std::string();
        k.key_end = offsets_(e.end_mark.index);
        const size_t colon = text_.find_first_not_of(" \t", k.key_end);
        k.explicit_key = colon == std::string_view::npos || text_[colon] != ':';
        outline_->keys.push_back(std::move(k));
      }
    } else {
      top.node.force_insert(*top.key, n);
      top.key.reset();
      if (outline_ != nullptr && stack_.size() == 1 && top.node.IsMap()) {
        KeySpan& k = outline_->keys.back();
        k.value_begin = offsets_(e.start_mark.index);
        if (complete) {
          k.value_end = content_end_;
          k.empty_value = IsBareEmptyScalar(e);
        }
      }
    }
    return platform::base::OkStatus();
  }

  // False for the empty scalar that stands for the missing value of a "? key" without ":":
  // libyaml places it at the next token, often on a later line, so its text ends nothing. An
  // empty node after ":", "-" or "?" is placed just after that indicator.
  bool EndsContent(const yaml_event_t& e) const {
    if (!IsBareEmptyScalar(e)) return true;
    const size_t at = offsets_(e.start_mark.index);
    return at > 0 && at <= text_.size() &&
           std::string_view(":-?").find(text_[at - 1]) != std::string_view::npos;
  }

  std::string_view text_;
  Outline* outline_;
  ByteOffsets offsets_;
  YAML::Node root_;
  std::vector<Open> stack_;
  std::map<std::string, YAML::Node, std::less<>> anchors_;
  size_t content_end_ = 0;
};

}  // namespace

platform::base::Result<YAML::Node> ParseYAML(std::string_view text, Outline* outline) {
  return Builder(text, outline).Run();
}

}  // namespace zeb::pkg::kubeconfig
