// The kubeconfig reader and writer, in memory, through the functions that generate-kubeconfig
// uses on a file's bytes. The input holds two files' texts, split at the first NUL. The two are
// merged as the KUBECONFIG list merges them, and the first is given the cluster, user and context
// entries that generate-kubeconfig sets (and, with two clusters or more, loses its first cluster):
// the new text must load with the entries as set and every other entry as it was, and keep every
// line of the old text that no change touches, in order.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "pkg/kubeconfig/document.h"
#include "pkg/kubeconfig/fields.h"

namespace {

namespace kc = zeb::pkg::kubeconfig;

zeb::platform::base::Result<kc::Document> Load(const std::string& path, std::string_view text) {
  auto doc = kc::ReadDocument(path, std::make_shared<const std::string>(text));
  if (!doc.ok()) {
    // The fault's text ends the message; inside it, it may be part of a quoted key.
    zeb::fuzz::Check(!doc.error().message().ends_with(std::string(": ") + kc::kRewriteFault),
                     "a text reads differently once written anew: " + doc.error().message());
  }
  return doc;
}

// The byte ranges of `doc`'s text that a write may rewrite: the current context (whose value may
// run over several lines), the heads of the top-level lists (an empty list's line becomes the
// head of a block list) and the items of the entries that change. Each range starts at the start
// of its key's line.
std::vector<std::pair<size_t, size_t>> RewrittenRanges(const kc::Document& doc,
                                                       const kc::FileChanges& changes) {
  std::vector<std::pair<size_t, size_t>> ranges;
  auto add = [&](const kc::KeySpan& span, size_t end) {
    size_t line = doc.text->rfind('\n', span.key_end == 0 ? 0 : span.key_end - 1);
    ranges.emplace_back(line == std::string::npos ? 0 : line + 1, std::max(end, span.key_end));
  };
  if (doc.current_context) add(*doc.current_context, doc.current_context->value_end);
  (void)kc::ForEachKind([&](auto schema) {
    using Entry = typename decltype(schema)::Entry;
    auto list = doc.lists.find(schema.kList);
    if (list == doc.lists.end() || !list->second.key) return zeb::platform::base::OkStatus();
    const kc::KeySpan& key = *list->second.key;
    add(key, key.block_sequence ? 0 : key.value_end);
    for (const auto& [name, source] : list->second.items) {
      if (std::get<kc::Changes<Entry>>(changes.entries).count(name) != 0) {
        ranges.emplace_back(source->begin, source->end);
      }
    }
    return zeb::platform::base::OkStatus();
  });
  return ranges;
}

// True when the lines of `doc`'s text stand in `after` in order, but those in `ranges`.
bool KeepsLines(const kc::Document& doc, const std::vector<std::pair<size_t, size_t>>& ranges,
                std::string_view after) {
  std::string_view before = *doc.text;
  size_t at = 0;
  while (!before.empty()) {
    const size_t begin = doc.text->size() - before.size();
    std::string_view line = zeb::fuzz::TakeLine(before);
    const size_t end = begin + line.size();
    if (std::any_of(ranges.begin(), ranges.end(),
                    [&](const auto& r) { return r.first <= end && begin < r.second; })) {
      continue;
    }
    size_t found = std::string_view::npos;
    while (at < after.size()) {
      std::string_view rest = after.substr(at);
      std::string_view candidate = zeb::fuzz::TakeLine(rest);
      at = after.size() - rest.size();
      if (candidate == line) {
        found = at;
        break;
      }
    }
    if (found == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zeb::fuzz::LogLines::Get().Reset();
  std::string_view text = zeb::fuzz::AsText(data, size);
  size_t nul = text.find('\0');
  std::string_view first = text.substr(0, nul);
  std::string_view second = nul == std::string_view::npos ? "" : text.substr(nul + 1);
  auto a = Load("/a", first);
  auto b = Load("/b", second);
  if (!a.ok() || !b.ok()) return 0;
  kc::Config merged = a->config;
  merged.clusters.insert(b->config.clusters.begin(), b->config.clusters.end());

  kc::Cluster cluster;
  auto existing = merged.clusters.find("zeb-cluster-fz");
  if (existing != merged.clusters.end() && existing->second.location_of_origin == "/a") {
    cluster = existing->second;
  }
  cluster.server = "https://zeb.fz.cloud.example";
  kc::AuthInfo user;
  user.exec = kc::ExecConfig{"client.authentication.k8s.io/v1beta1",
                             "zeb-iam-authenticator",
                             {"token", "--iam-endpoint=https://iam.fz.cloud.example"},
                             {{"PASSWORD", "no: [secret"}}};
  kc::Context context{.cluster = "zeb-cluster-fz", .user = "zeb-user-fz-dom"};
  kc::FileChanges changes;
  auto& clusters = std::get<kc::Changes<kc::Cluster>>(changes.entries);
  clusters["zeb-cluster-fz"] = cluster;
  std::get<kc::Changes<kc::AuthInfo>>(changes.entries)["zeb-user-fz-dom"] = user;
  std::get<kc::Changes<kc::Context>>(changes.entries)["zeb-context-fz-dom"] = context;
  changes.current_context = "zeb-context-fz-dom";
  kc::Config want = a->config;
  if (a->config.clusters.size() >= 2 && a->config.clusters.begin()->first != "zeb-cluster-fz") {
    clusters[a->config.clusters.begin()->first] = std::nullopt;
    want.clusters.erase(want.clusters.begin());
  }

  auto written = kc::RenderChanges("/a", *a, changes);
  if (!written.ok()) {
    zeb::fuzz::Fail("a loaded configuration cannot be written: " + written.error().message());
  }
  auto reloaded = Load("/a", *written);
  if (!reloaded.ok()) {
    zeb::fuzz::Fail("the written text does not load: " + reloaded.error().message());
  }
  want.clusters["zeb-cluster-fz"] = cluster;
  want.auth_infos["zeb-user-fz-dom"] = user;
  want.contexts["zeb-context-fz-dom"] = context;
  want.current_context = "zeb-context-fz-dom";
  zeb::fuzz::Check(kc::SameConfig(want, reloaded->config),
                   "the written text holds other entries than were set");
  // An empty list written over several lines is replaced whole.
  bool one_line_heads = true;
  for (const auto& [key, list] : a->lists) {
    if (!list.key) continue;
    const kc::KeySpan& span = *list.key;
    if (!span.block_sequence && span.value_end > span.key_end &&
        a->text->substr(span.key_end, span.value_end - span.key_end).find('\n') !=
            std::string::npos) {
      one_line_heads = false;
    }
  }
  // A file without a document is written as a new file.
  if (one_line_heads && !a->empty) {
    zeb::fuzz::Check(KeepsLines(*a, RewrittenRanges(*a, changes), *written),
                     "a line that no change touched is gone");
  }
  return 0;
}
