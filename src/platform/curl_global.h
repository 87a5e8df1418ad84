#pragma once

namespace kiv::platform {

// libcurl's one-time initialisation, for every user of libcurl in the
// program. It first clears SSLKEYLOGFILE: libcurl opens the file that names
// when it initialises and appends every TLS secret to it, which would make the
// account traffic (password, token, device credential) readable from a file.
void init_curl_once();

}  // namespace kiv::platform
