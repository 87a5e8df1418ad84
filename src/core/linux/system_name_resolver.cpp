/*
 * Resolves host names through getaddrinfo and returns the IPv4 and IPv6 answers in the order the
 * system listed them. The lookup blocks the calling thread, and the resolver keeps no state
 * between calls.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "core/name_resolver.h"

namespace kiv {
namespace {

class SystemNameResolver final : public NameResolver {
 public:
  Result<std::vector<IpAddress>> lookup(std::string_view host) const override {
    // getaddrinfo would stop at a NUL and look up a different name.
    if (host.find('\0') != std::string_view::npos)
      return fail("host name holds a NUL byte");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps an address from being listed once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answers = nullptr;
    // A string_view need not end in NUL, which getaddrinfo relies on.
    std::string name(host);
    if (int rc = getaddrinfo(name.c_str(), nullptr, &hints, &answers); rc != 0) {
      return fail(gai_strerror(rc));
    }
    std::vector<IpAddress> addresses;
    for (const addrinfo* a = answers; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in sin;
        std::memcpy(&sin, a->ai_addr, sizeof sin);
        Ipv4Address v4;
        // Both sides hold the bytes in network order, so no swapping is needed.
        std::memcpy(v4.octets.data(), &sin.sin_addr, 4);
        addresses.emplace_back(v4);
      } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
        sockaddr_in6 sin6;
        std::memcpy(&sin6, a->ai_addr, sizeof sin6);
        Ipv6Address v6;
        std::memcpy(v6.bytes.data(), &sin6.sin6_addr, 16);
        addresses.emplace_back(v6);
      }
    }
    // The vector holds copies, so the list can go.
    freeaddrinfo(answers);
    return addresses;
  }
};

}  // namespace

std::shared_ptr<NameResolver> make_system_name_resolver() {
  return std::make_shared<SystemNameResolver>();
}

}  // namespace kiv
