#pragma once
// How this program reads manifests named by URL (-f https://...): one GET over the Cloud API
// client's libcurl transport, with the client's proxy choice (HTTPS_PROXY, HTTP_PROXY, NO_PROXY)
// and its certificate authorities (SSL_CERT_FILE, SSL_CERT_DIR, else the system store). The
// toolkit follows redirects, tries again and words the errors.
#include "kube/resource/url_reader.h"

namespace tavor::config {

kube::resource::URLReader NewURLReader();

}  // namespace tavor::config
