#pragma once
// libcurl's entry points, loaded on the first service call rather than at program start.
//
// libcurl drags some forty shared libraries (LDAP, Kerberos, SSH, HTTP/2, ...) into the process.
// Linking it directly made every start, `version` and help included, pay for loading and
// relocating all of them; loading it when a transport is first made keeps start-up at a few
// milliseconds and costs a command that calls the service nothing it would not pay anyway.
#include <curl/curl.h>

#include <string>

namespace sdk::http {

struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_reset)(CURL* handle);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH* share, CURLSHoption option, ...);
  CURLSHcode (*share_cleanup)(CURLSH* share);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// The loaded entry points, or null with `error` set when libcurl cannot be loaded. Loads once;
// safe to call from several threads.
const CurlApi* LoadCurl(std::string* error);

}  // namespace sdk::http
