#pragma once
// The libcurl transport. One instance keeps its connections alive across calls (a pool of
// easy handles sharing one connection cache, TLS session cache and DNS cache), and is safe
// for concurrent calls from several threads: each call borrows its own handle.
#include <memory>

#include "sdk/http/http.h"

namespace sdk::http {

// Certificate authorities are taken from SSL_CERT_FILE and SSL_CERT_DIR when set, else
// from the system store.
std::shared_ptr<Transport> NewCurlTransport();

}  // namespace sdk::http
