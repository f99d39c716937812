#include "platform/keyring/keyring.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

// Only the declarations: the library is loaded at run time.
#include <libsecret/secret.h>

#include "platform/base/strings.h"
#include "platform/os/shared_library.h"

namespace zeb::platform::keyring {

namespace {

using platform::base::Error;

// The entry points of libsecret and of the GLib libraries it brings, resolved at run time.
struct SecretApi {
  decltype(&secret_service_get_sync) service_get_sync = nullptr;
  decltype(&secret_service_search_sync) service_search_sync = nullptr;
  decltype(&secret_service_store_sync) service_store_sync = nullptr;
  decltype(&secret_service_unlock_sync) service_unlock_sync = nullptr;
  decltype(&secret_collection_for_alias_sync) collection_for_alias_sync = nullptr;
  decltype(&secret_collection_get_locked) collection_get_locked = nullptr;
  decltype(&secret_item_get_locked) item_get_locked = nullptr;
  decltype(&secret_item_load_secrets_sync) item_load_secrets_sync = nullptr;
  decltype(&secret_item_get_secret) item_get_secret = nullptr;
  decltype(&secret_item_get_attributes) item_get_attributes = nullptr;
  decltype(&secret_item_delete_sync) item_delete_sync = nullptr;
  decltype(&secret_value_new) value_new = nullptr;
  decltype(&secret_value_get) value_get = nullptr;
  decltype(&secret_value_unref) value_unref = nullptr;
  decltype(&g_hash_table_new) hash_table_new = nullptr;
  decltype(&g_hash_table_insert) hash_table_insert = nullptr;
  decltype(&g_hash_table_lookup) hash_table_lookup = nullptr;
  decltype(&g_hash_table_unref) hash_table_unref = nullptr;
  decltype(&g_str_hash) str_hash = nullptr;
  decltype(&g_str_equal) str_equal = nullptr;
  decltype(&g_list_free) list_free = nullptr;
  decltype(&g_list_prepend) list_prepend = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
  decltype(&g_error_free) error_free = nullptr;
  decltype(&g_dbus_error_quark) dbus_error_quark = nullptr;
  decltype(&g_cancellable_new) cancellable_new = nullptr;
  decltype(&g_cancellable_cancel) cancellable_cancel = nullptr;
};

// Loaded once and never unloaded: GLib keeps threads and global state.
platform::base::Result<SecretApi> LoadSecret(const std::string& library) {
  auto lib = platform::os::SharedLibrary::Open(
      library, "the desktop keyring cannot be used: libsecret could not be loaded: ");
  if (!lib.ok()) return lib.error();
  SecretApi api;
  // The library's dependencies (GLib) are searched too.
  auto resolve = [&lib](auto& fn, const char* name) { lib->Resolve(fn, name); };
  resolve(api.service_get_sync, "secret_service_get_sync");
  resolve(api.service_search_sync, "secret_service_search_sync");
  resolve(api.service_store_sync, "secret_service_store_sync");
  resolve(api.service_unlock_sync, "secret_service_unlock_sync");
  resolve(api.collection_for_alias_sync, "secret_collection_for_alias_sync");
  resolve(api.collection_get_locked, "secret_collection_get_locked");
  resolve(api.item_get_locked, "secret_item_get_locked");
  resolve(api.item_load_secrets_sync, "secret_item_load_secrets_sync");
  resolve(api.item_get_secret, "secret_item_get_secret");
  resolve(api.item_get_attributes, "secret_item_get_attributes");
  resolve(api.item_delete_sync, "secret_item_delete_sync");
  resolve(api.value_new, "secret_value_new");
  resolve(api.value_get, "secret_value_get");
  resolve(api.value_unref, "secret_value_unref");
  resolve(api.hash_table_new, "g_hash_table_new");
  resolve(api.hash_table_insert, "g_hash_table_insert");
  resolve(api.hash_table_lookup, "g_hash_table_lookup");
  resolve(api.hash_table_unref, "g_hash_table_unref");
  resolve(api.str_hash, "g_str_hash");
  resolve(api.str_equal, "g_str_equal");
  resolve(api.list_free, "g_list_free");
  resolve(api.list_prepend, "g_list_prepend");
  resolve(api.object_unref, "g_object_unref");
  resolve(api.error_free, "g_error_free");
  resolve(api.dbus_error_quark, "g_dbus_error_quark");
  resolve(api.cancellable_new, "g_cancellable_new");
  resolve(api.cancellable_cancel, "g_cancellable_cancel");
  if (platform::base::Status resolved = lib->Status(); !resolved.ok()) return resolved.error();
  return api;
}

// The first call decides for the whole process: a later call gets the same result whatever
// `library` it names, and a failed load is not tried again. The reference stays valid because the
// result is static, which lets a Session keep a pointer into it.
const platform::base::Result<SecretApi>& Api(const std::string& library) {
  static std::once_flag once;
  static std::optional<platform::base::Result<SecretApi>> api;
  std::call_once(once, [&] { api.emplace(LoadSecret(library)); });
  return *api;
}

// Cancels a call that runs past its bound: libsecret's synchronous calls wait for the service as
// long as D-Bus lets them (25 seconds), or for a prompt without end.
class Deadline {
 public:
  Deadline(const SecretApi& api, std::chrono::milliseconds bound)
      : api_(api), cancellable_(api.cancellable_new()) {
    // The thread starts in the constructor's body, when the mutex, the condition variable and both
    // flags already exist.
    watchdog_ = std::thread([this, bound] {
      std::unique_lock<std::mutex> lock(mu_);
      // With the predicate, wait_for gives false only if the bound passed while done_ was still
      // unset. It also covers a destructor that ran before this thread began to wait: done_ is
      // then already true and the wait ends at once.
      if (!cv_.wait_for(lock, bound, [this] { return done_; })) {
        // Set before the cancel and under the lock, so that when the cancelled call returns,
        // Expired() already reports the timeout.
        expired_ = true;
        api_.cancellable_cancel(cancellable_);
      }
    });
  }
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_one();
    // The join must come before the unref: until the thread has ended it may still cancel the
    // cancellable.
    watchdog_.join();
    api_.object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* Cancellable() const { return cancellable_; }
  bool Expired() {
    std::lock_guard<std::mutex> lock(mu_);
    return expired_;
  }

 private:
  const SecretApi& api_;
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool expired_ = false;
  std::thread watchdog_;
};

// Gives one decimal: 5000 ms becomes "5.0 s" and 1500 ms becomes "1.5 s".
std::string Seconds(std::chrono::milliseconds d) {
  return platform::base::Format("%.1f s", static_cast<double>(d.count()) / 1000.0);
}

// The items a search found, released with it.
class Items {
 public:
  Items(const SecretApi& api, std::vector<SecretItem*> items)
      : api_(&api), items_(std::move(items)) {}
  ~Items() {
    for (SecretItem* item : items_) api_->object_unref(item);
  }
  Items(Items&& other) noexcept : api_(other.api_), items_(std::exchange(other.items_, {})) {}
  Items& operator=(Items&& other) noexcept {
    std::swap(api_, other.api_);
    std::swap(items_, other.items_);
    return *this;
  }
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;

  const std::vector<SecretItem*>& List() const { return items_; }

 private:
  const SecretApi* api_;
  std::vector<SecretItem*> items_;
};

}  // namespace

platform::base::Result<std::string> SessionBusAddress(const platform::os::EnvLookup& env) {
  // An empty variable counts as unset, here and for XDG_RUNTIME_DIR.
  if (auto address = env("DBUS_SESSION_BUS_ADDRESS"); address && !address->empty()) {
    return *address;
  }
  if (auto runtime = env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
    const std::string socket = *runtime + "/bus";
    struct stat st {};
    // Only a socket counts, not another kind of file with that name. With
    // XDG_RUNTIME_DIR=/run/user/1000 the result is "unix:path=/run/user/1000/bus".
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return Error(
      "there is no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set and $XDG_RUNTIME_DIR/bus "
      "does not exist), so the desktop keyring cannot be reached");
}

platform::base::Status Reachable(const platform::os::EnvLookup& env) {
  auto bus = SessionBusAddress(env);
  if (!bus.ok()) return bus.error();
  return platform::base::OkStatus();
}

std::string_view KeyringName() { return "the desktop keyring (Secret Service)"; }

struct Keyring::Session {
  const SecretApi* api = nullptr;
  SecretService* service = nullptr;
  SecretSchema schema{};

  ~Session() {
    // The service is null when Open gave up before it had a connection.
    if (service != nullptr) api->object_unref(service);
  }

  // The error of a finished call, freeing `err`: a cancelled call is one past its bound.
  Error Failed(GError* err, Deadline& deadline, std::chrono::milliseconds bound,
               std::string_view what) const {
    // The text is copied because the next line frees the error that owns it. `err` may be null, as
    // when Open gets no service and no error either.
    std::string message = err != nullptr && err->message != nullptr ? err->message : "no reason";
    if (err != nullptr) api->error_free(err);
    if (deadline.Expired()) {
      return Error("the Secret Service did not answer within " + Seconds(bound) + " (" +
                   std::string(what) + ")");
    }
    return Error("the Secret Service failed to " + std::string(what) + ": " +
                 platform::base::EscapeControl(message));
  }

  // The table borrows the strings: it has no functions to free keys or values, so `attributes`
  // must outlive it. The caller releases the table with hash_table_unref.
  GHashTable* Table(const Attributes& attributes) const {
    GHashTable* table = api->hash_table_new(api->str_hash, api->str_equal);
    for (const auto& [name, value] : attributes) {
      api->hash_table_insert(table, const_cast<char*>(name.c_str()),
                             const_cast<char*>(value.c_str()));
    }
    return table;
  }

  // The items whose attributes include `match`, locked ones too, without their secrets: the
  // search's own loading of secrets has no bound and drops its errors.
  platform::base::Result<Items> Search(const Attributes& match, std::chrono::milliseconds bound) {
    GHashTable* table = Table(match);
    Deadline deadline(*api, bound);
    GError* err = nullptr;
    GList* found = api->service_search_sync(service, &schema, table, SECRET_SEARCH_ALL,
                                            deadline.Cancellable(), &err);
    api->hash_table_unref(table);
    std::vector<SecretItem*> items;
    for (GList* l = found; l != nullptr; l = l->next)
      items.push_back(static_cast<SecretItem*>(l->data));
    api->list_free(found);
    Items held(*api, std::move(items));
    if (err != nullptr) return Failed(err, deadline, bound, "search the keyring");
    return held;
  }

  // Asks the service for the secrets of `items`; each then carries its own, if the answer held it.
  platform::base::Status LoadSecrets(const std::vector<SecretItem*>& items,
                                     std::chrono::milliseconds bound) {
    GList* list = nullptr;
    for (SecretItem* item : items) list = api->list_prepend(list, item);
    Deadline deadline(*api, bound);
    GError* err = nullptr;
    const bool loaded = api->item_load_secrets_sync(list, deadline.Cancellable(), &err);
    api->list_free(list);
    if (!loaded || err != nullptr) return Failed(err, deadline, bound, "read the secret");
    return platform::base::OkStatus();
  }

  // Unlocks `objects` (items or collections) through the Secret Service's prompt.
  platform::base::Status Unlock(const std::vector<gpointer>& objects,
                                std::chrono::milliseconds bound) {
    GList* list = nullptr;
    for (gpointer o : objects) list = api->list_prepend(list, o);
    Deadline deadline(*api, bound);
    GError* err = nullptr;
    // The bound has to leave time for a person to answer the prompt, so callers pass
    // prompt_timeout. Only the count is needed, hence the null output list.
    gint unlocked = api->service_unlock_sync(service, list, deadline.Cancellable(), nullptr, &err);
    api->list_free(list);
    if (err != nullptr) return Failed(err, deadline, bound, "unlock the keyring");
    // A partial unlock is a failure too: with three objects and a count of two, the caller gets
    // the error.
    if (unlocked < static_cast<gint>(objects.size())) {
      return Error("the keyring's collection stayed locked (the unlock prompt was dismissed)");
    }
    return platform::base::OkStatus();
  }
};

namespace {

Error Locked() {
  return Error(
      "the keyring's collection is locked, and without a terminal no prompt to unlock it may be "
      "shown");
}

}  // namespace

Keyring::Keyring(KeyringOptions options) : options_(std::move(options)) {}

// Defaulted here rather than in the header because unique_ptr needs the complete Session to
// destroy it.
Keyring::~Keyring() = default;

platform::base::Result<Keyring::Session*> Keyring::Open() {
  if (session_) return session_.get();
  auto bus = SessionBusAddress(options_.env);
  if (!bus.ok()) return bus.error();
  const auto& api = Api(options_.library);
  if (!api.ok()) return api.error();

  auto session = std::make_unique<Session>();
  session->api = &*api;
  session->schema.name = options_.schema.c_str();
  session->schema.flags = SECRET_SCHEMA_NONE;
  constexpr size_t kMaxAttributes =
      sizeof(session->schema.attributes) / sizeof(session->schema.attributes[0]);
  if (options_.attribute_names.size() >= kMaxAttributes) {
    return Error("too many keyring attributes");
  }
  for (size_t i = 0; i < options_.attribute_names.size(); ++i) {
    session->schema.attributes[i] = {options_.attribute_names[i].c_str(),
                                     SECRET_SCHEMA_ATTRIBUTE_STRING};
  }

  Deadline deadline(*api, options_.timeout);
  GError* err = nullptr;
  session->service =
      api->service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.Cancellable(), &err);
  if (err != nullptr || session->service == nullptr) {
    // The bus knows no Secret Service and cannot start one: nothing can be stored there.
    const bool no_service =
        err != nullptr && err->domain == api->dbus_error_quark() &&
        (err->code == G_DBUS_ERROR_SERVICE_UNKNOWN || err->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    Error failed = session->Failed(err, deadline, options_.timeout, "open a session");
    if (no_service) return std::move(failed).WithCode(Error::Code::kNoService);
    return failed;
  }
  session_ = std::move(session);
  return session_.get();
}

platform::base::Result<std::optional<std::string>> Keyring::Lookup(const Attributes& attributes) {
  auto session = Open();
  if (!session.ok()) return session.error();
  Session& s = **session;
  auto items = s.Search(attributes, options_.timeout);
  if (!items.ok()) return items.error();
  auto is_locked = [&s](SecretItem* item) { return s.api->item_get_locked(item) != FALSE; };
  if (std::any_of(items->List().begin(), items->List().end(), is_locked)) {
    if (!options_.may_prompt) return Locked();
    std::vector<gpointer> objects(items->List().begin(), items->List().end());
    if (auto unlocked = s.Unlock(objects, options_.prompt_timeout); !unlocked.ok()) {
      return unlocked.error();
    }
    items = s.Search(attributes, options_.timeout);
    if (!items.ok()) return items.error();
  }
  // Only this is "not stored": the service says it has no such item.
  if (items->List().empty()) return std::optional<std::string>();
  std::vector<SecretItem*> open;
  std::copy_if(items->List().begin(), items->List().end(), std::back_inserter(open),
               [&](SecretItem* item) { return !is_locked(item); });
  if (open.empty()) return Error("the keyring's items stayed locked after they were unlocked");
  if (auto loaded = s.LoadSecrets(open, options_.timeout); !loaded.ok()) return loaded.error();
  for (SecretItem* item : open) {
    SecretValue* value = s.api->item_get_secret(item);
    if (value == nullptr) continue;
    gsize length = 0;
    const gchar* bytes = s.api->value_get(value, &length);
    std::optional<std::string> secret;
    if (length <= options_.max_secret_bytes) secret.emplace(bytes, length);
    s.api->value_unref(value);
    if (!secret) {
      return Error(platform::base::Format(
          "the Secret Service sent a secret of %zu bytes, more than the %zu KiB a secret may have",
          static_cast<size_t>(length), options_.max_secret_bytes / 1024));
    }
    return secret;
  }
  return Error("the Secret Service sent no secret for the item it found");
}

platform::base::Status Keyring::Store(const Attributes& attributes, const std::string& label,
                                      const std::string& secret) {
  auto session = Open();
  if (!session.ok()) return session.error();
  Session& s = **session;
  {
    // This scope gives the collection lookup a time limit of its own. It may run out while the
    // unlock prompt is open, without effect on the prompt, because Unlock waits on a separate
    // Deadline.
    Deadline deadline(*s.api, options_.timeout);
    GError* err = nullptr;
    SecretCollection* collection = s.api->collection_for_alias_sync(
        s.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.Cancellable(), &err);
    if (err != nullptr) return s.Failed(err, deadline, options_.timeout, "find its collection");
    if (collection == nullptr) {
      return Error("the Secret Service has no default collection to store the secret in");
    }
    const bool locked = s.api->collection_get_locked(collection);
    platform::base::Status unlocked;
    if (locked && !options_.may_prompt) unlocked = Locked();
    if (locked && options_.may_prompt) unlocked = s.Unlock({collection}, options_.prompt_timeout);
    // Released before the status is looked at, so that the refused, failed and unlocked cases all
    // give the collection back.
    s.api->object_unref(collection);
    if (!unlocked.ok()) return unlocked;
  }
  GHashTable* table = s.Table(attributes);
  SecretValue* value =
      s.api->value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  Deadline deadline(*s.api, options_.timeout);
  GError* err = nullptr;
  s.api->service_store_sync(s.service, &s.schema, table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                            value, deadline.Cancellable(), &err);
  // Both are released before the error check, so success and failure free them alike.
  s.api->value_unref(value);
  s.api->hash_table_unref(table);
  if (err != nullptr) return s.Failed(err, deadline, options_.timeout, "store the secret");
  return platform::base::OkStatus();
}

platform::base::Result<std::vector<Attributes>> Keyring::Remove(const Attributes& match) {
  auto session = Open();
  if (!session.ok()) return session.error();
  Session& s = **session;
  auto items = s.Search(match, options_.timeout);
  if (!items.ok()) return items.error();
  std::vector<gpointer> locked;
  for (SecretItem* item : items->List()) {
    if (s.api->item_get_locked(item)) locked.push_back(item);
  }
  if (!locked.empty()) {
    platform::base::Status unlocked =
        options_.may_prompt ? s.Unlock(locked, options_.prompt_timeout) : Locked();
    if (!unlocked.ok()) return unlocked.error();
  }
  std::vector<Attributes> removed;
  for (SecretItem* item : items->List()) {
    Attributes attributes;
    GHashTable* table = s.api->item_get_attributes(item);
    for (const std::string& name : options_.attribute_names) {
      auto* value = static_cast<const char*>(s.api->hash_table_lookup(table, name.c_str()));
      attributes.emplace_back(name, value != nullptr ? value : "");
    }
    s.api->hash_table_unref(table);
    Deadline deadline(*s.api, options_.timeout);
    GError* err = nullptr;
    if (!s.api->item_delete_sync(item, deadline.Cancellable(), &err)) {
      return s.Failed(err, deadline, options_.timeout, "remove an item");
    }
    removed.push_back(std::move(attributes));
  }
  return removed;
}

}  // namespace zeb::platform::keyring
