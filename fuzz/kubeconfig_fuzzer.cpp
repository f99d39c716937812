// The kubeconfig loader and writer, in memory. The input holds two files' texts, split at the
// first NUL. Each text that parses must read back the same after its tree is written out as YAML.
// The two are merged as the KUBECONFIG list merges them, and the first is given the cluster, user
// and context entries that generate-kubeconfig sets: the new text must load with the new entries
// as set and every other entry as it was, and keep the other lines of the old text in order when
// none of the new names was there before and nothing was removed.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/kubeconfig/document.h"
#include "platform/kubeconfig/kubeconfig.h"

namespace {

namespace kc = zeb::platform::kubeconfig;

template <typename Entry>
bool SameEntries(const std::map<std::string, Entry>& a, const std::map<std::string, Entry>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, entry] : a) {
    auto it = b.find(name);
    if (it == b.end() || !kc::SameFields(entry, it->second)) return false;
  }
  return true;
}

bool SameConfig(const kc::Config& a, const kc::Config& b) {
  return SameEntries(a.clusters, b.clusters) && SameEntries(a.auth_infos, b.auth_infos) &&
         SameEntries(a.contexts, b.contexts) && a.current_context == b.current_context;
}

// The document of `text` as the file `path`, after checking that it reads the same as one tree
// and item by item, and that its tree written out reads back the same.
zeb::platform::base::Result<kc::Document> Load(const std::string& path, std::string_view text) {
  auto kept = kc::ParseDocument(path, text);
  auto doc = kc::ParseDocument(path, text, /*keep_tree=*/true);
  zeb::fuzz::Check(kept.ok() == doc.ok(), "the text reads as a tree and item by item differently");
  if (!doc.ok() || doc->root.IsNull()) return kept;
  zeb::fuzz::Check(SameConfig(doc->config, kept->config),
                   "the text read as a tree and read item by item differs");
  const std::string written = kc::EmitYAML(doc->root);
  auto again = kc::ParseDocument(path, written);
  if (!again.ok()) zeb::fuzz::Fail("written YAML does not read back: " + again.error().message());
  zeb::fuzz::Check(SameConfig(doc->config, again->config),
                   "written YAML reads back different entries");
  return kept;
}

// The byte ranges of `doc`'s text that a write may rewrite besides entries: the current context
// (whose value may run over several lines) and the heads of the top-level lists (an empty list's
// line becomes the head of a block list). Each range starts at the start of its key's line.
std::vector<std::pair<size_t, size_t>> RewrittenRanges(const kc::Document& doc) {
  std::vector<std::pair<size_t, size_t>> ranges;
  auto add = [&](const kc::KeySpan& span, size_t end) {
    size_t line = doc.text->rfind('\n', span.key_end == 0 ? 0 : span.key_end - 1);
    ranges.emplace_back(line == std::string::npos ? 0 : line + 1, std::max(end, span.key_end));
  };
  if (doc.current_context) add(*doc.current_context, doc.current_context->value_end);
  for (const kc::ListSpan& list : doc.lists) {
    if (list.span) add(*list.span, list.span->block_sequence ? 0 : list.span->value_end);
  }
  return ranges;
}

// True when the lines of `doc`'s text stand in `after` in order, but those in RewrittenRanges.
bool KeepsLines(const kc::Document& doc, std::string_view after) {
  const auto ranges = RewrittenRanges(doc);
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
  merged.auth_infos.insert(b->config.auth_infos.begin(), b->config.auth_infos.end());
  merged.contexts.insert(b->config.contexts.begin(), b->config.contexts.end());
  if (merged.current_context.empty()) merged.current_context = b->config.current_context;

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
  changes.clusters["zeb-cluster-fz"] = kc::ClusterNode(cluster);
  changes.users["zeb-user-fz-dom"] = kc::AuthInfoNode(user);
  changes.contexts["zeb-context-fz-dom"] = kc::ContextNode(context);
  changes.current_context = "zeb-context-fz-dom";
  // With two clusters or more, the first is removed, when its name is given once: removing one
  // of two entries of one name brings the other to light.
  const std::vector<std::string>& names = a->lists[0].names;
  const bool remove =
      a->config.clusters.size() >= 2 && a->keeps_text &&
      std::count(names.begin(), names.end(), a->config.clusters.begin()->first) == 1;
  if (remove) changes.clusters[a->config.clusters.begin()->first] = {};

  auto written = kc::RenderChanges("/a", *a, changes);
  if (!written.ok()) {
    zeb::fuzz::Fail("a loaded configuration cannot be written: " + written.error().message());
  }
  auto reloaded = kc::ParseDocument("/a", *written);
  if (!reloaded.ok()) {
    zeb::fuzz::Fail("the written text does not load: " + reloaded.error().message());
  }
  kc::Config want = a->config;
  if (remove) want.clusters.erase(want.clusters.begin());
  want.clusters["zeb-cluster-fz"] = cluster;
  want.auth_infos["zeb-user-fz-dom"] = user;
  want.contexts["zeb-context-fz-dom"] = context;
  want.current_context = "zeb-context-fz-dom";
  zeb::fuzz::Check(SameConfig(want, reloaded->config),
                   "the written text holds other entries than were set");
  // An empty list written over several lines is replaced whole.
  bool one_line_heads = true;
  for (const kc::ListSpan& list : a->lists) {
    if (list.span && !list.span->block_sequence && list.span->value_end > list.span->key_end &&
        first.substr(list.span->key_end, list.span->value_end - list.span->key_end).find('\n') !=
            std::string_view::npos) {
      one_line_heads = false;
    }
  }
  if (a->keeps_text && one_line_heads && !remove &&
      a->config.clusters.count("zeb-cluster-fz") == 0 &&
      a->config.auth_infos.count("zeb-user-fz-dom") == 0 &&
      a->config.contexts.count("zeb-context-fz-dom") == 0) {
    zeb::fuzz::Check(KeepsLines(*a, *written), "a line that no change touched is gone");
  }
  return 0;
}
