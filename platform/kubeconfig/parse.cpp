// We parse with libyaml rather than YAML::Load: yaml-cpp's scanner matches regular expressions at
// every character, which made reading a large kubeconfig take most of a run's time. The events
// of libyaml are built into yaml-cpp nodes, so the rest of the library works on them unchanged.
#include "platform/kubeconfig/parse.h"

#include <yaml.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/strings.h"

namespace zeb::platform::kubeconfig {

namespace {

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

// A collection being filled, with the key that waits for its value in a mapping.
struct Open {
  YAML::Node node;
  std::optional<YAML::Node> key;
};

// Adds a complete or newly opened node to the innermost open collection. A collection goes into
// its parent before its children go into it, so the whole tree shares one node store.
void Place(std::vector<Open>& stack, YAML::Node& root, const YAML::Node& n) {
  if (stack.empty()) {
    root = n;
    return;
  }
  Open& top = stack.back();
  if (top.node.IsSequence()) {
    top.node.push_back(n);
  } else if (!top.key) {
    top.key.emplace(n);
  } else {
    // Appended, as YAML::Load does: a key given twice stays twice, and lookups find the first.
    top.node.force_insert(*top.key, n);
    top.key.reset();
  }
}

platform::base::Error At(const yaml_event_t& e, const char* what) {
  return platform::base::Error(platform::base::Format(
      "error at line %zu, column %zu: %s", e.start_mark.line + 1, e.start_mark.column + 1, what));
}

}  // namespace

platform::base::Result<YAML::Node> ParseYAML(std::string_view text) {
  auto parser = Parser::Open(text);
  if (!parser.ok()) return parser.error();
  YAML::Node root;
  std::vector<Open> stack;
  std::map<std::string, YAML::Node, std::less<>> anchors;
  // Assigning to a YAML::Node that holds a node changes that node, so an anchor defined again
  // gets a new map entry rather than an assignment.
  auto remember = [&anchors](const yaml_char_t* anchor, const YAML::Node& n) {
    if (anchor == nullptr) return;
    std::string name = reinterpret_cast<const char*>(anchor);
    anchors.erase(name);
    anchors.emplace(std::move(name), n);
  };
  for (;;) {
    Event ev;
    if (!parser->Next(ev.e)) return parser->LastError();
    const yaml_event_t& e = ev.e;
    switch (e.type) {
      case YAML_SCALAR_EVENT: {
        YAML::Node n = ScalarNode(e);
        remember(e.data.scalar.anchor, n);
        Place(stack, root, n);
        break;
      }
      case YAML_ALIAS_EVENT: {
        auto it = anchors.find(reinterpret_cast<const char*>(e.data.alias.anchor));
        if (it == anchors.end()) return At(e, "alias of an undefined anchor");
        Place(stack, root, it->second);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        bool seq = e.type == YAML_SEQUENCE_START_EVENT;
        YAML::Node n(seq ? YAML::NodeType::Sequence : YAML::NodeType::Map);
        const yaml_char_t* tag = seq ? e.data.sequence_start.tag : e.data.mapping_start.tag;
        bool flow = seq ? e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE
                        : e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
        n.SetTag(CollectionTag(tag));
        n.SetStyle(flow ? YAML::EmitterStyle::Flow : YAML::EmitterStyle::Block);
        // Known before the content, so an alias inside the collection is the collection itself.
        remember(seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor, n);
        Place(stack, root, n);
        stack.push_back({n, std::nullopt});
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        stack.pop_back();
        break;
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT:
        // Like YAML::Load, only the first document counts.
        return root;
      default:
        break;
    }
  }
}

}  // namespace zeb::platform::kubeconfig
