/*
 * Opens libcurl at run time and fills a table of function pointers by symbol name. LoadCurl runs
 * Load() once and then hands out the same table, or the same stored reason, so a failed load is
 * not tried again in this process.
 */
#include "sdk/http/curl_api.h"

#include <dlfcn.h>

#include <mutex>

namespace sdk::http {
namespace {

struct Loaded {
  CurlApi api{};
  std::string error;
  bool ok = false;
};

template <typename Fn>
bool Bind(void* library, const char* name, Fn*& slot, std::string& error) {
  // The cast is unchecked: the symbol name must belong to the function whose type the slot has.
  slot = reinterpret_cast<Fn*>(dlsym(library, name));
  if (slot == nullptr && error.empty()) error = std::string("libcurl lacks ") + name;
  return slot != nullptr;
}

Loaded Load() {
  Loaded loaded;
  // The library handle is kept for the life of the process: libcurl is never unloaded.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    loaded.error = std::string("cannot load libcurl: ") + (why ? why : "unknown error");
    return loaded;
  }
  CurlApi& api = loaded.api;
  std::string& error = loaded.error;
  bool ok = Bind(library, "curl_global_init", api.global_init, error);
  // Unlike &&, &= does not short-circuit, so each symbol is looked up even after a miss, while
  // Bind keeps the first missing name.
  ok &= Bind(library, "curl_easy_init", api.easy_init, error);
  ok &= Bind(library, "curl_easy_setopt", api.easy_setopt, error);
  ok &= Bind(library, "curl_easy_perform", api.easy_perform, error);
  ok &= Bind(library, "curl_easy_getinfo", api.easy_getinfo, error);
  ok &= Bind(library, "curl_easy_reset", api.easy_reset, error);
  ok &= Bind(library, "curl_easy_cleanup", api.easy_cleanup, error);
  ok &= Bind(library, "curl_easy_strerror", api.easy_strerror, error);
  ok &= Bind(library, "curl_share_init", api.share_init, error);
  ok &= Bind(library, "curl_share_setopt", api.share_setopt, error);
  ok &= Bind(library, "curl_share_cleanup", api.share_cleanup, error);
  ok &= Bind(library, "curl_slist_append", api.slist_append, error);
  ok &= Bind(library, "curl_slist_free_all", api.slist_free_all, error);
  // libcurl's global set-up has to come before its other calls; running it inside the one-time
  // load ensures that.
  if (ok) api.global_init(CURL_GLOBAL_DEFAULT);
  loaded.ok = ok;
  return loaded;
}

}  // namespace

const CurlApi* LoadCurl(std::string* error) {
  static const Loaded loaded = Load();  // thread-safe one-time initialisation
  if (!loaded.ok) {
    if (error != nullptr) *error = loaded.error;
    return nullptr;
  }
  return &loaded.api;
}

}  // namespace sdk::http
