/*
 * Tests how a host, given as a literal or a name, becomes one node address. The ResolveNodeAddress
 * tests use a FakeNameResolver, whose record of hosts shows whether a lookup took place and for
 * what; the SystemNameResolver tests call the real resolver.
 */
#include "core/node_address.h"

#include <gtest/gtest.h>

#include "fake_name_resolver.h"

namespace kiv {
namespace {

using testing::FakeNameResolver;
using testing::ip;
using testing::v4;

const std::string kUnresolved(NODE_UNRESOLVED_TEXT);

TEST(ResolveNodeAddress, LiteralsNeedNoLookup) {
  for (std::string_view host : {"203.0.113.7", "2001:db8::1", "::ffff:10.0.0.1", "::"}) {
    FakeNameResolver resolver({{v4(192, 0, 2, 99)}});
    Result<IpAddress> got = resolve_node_address(host, resolver);
    ASSERT_TRUE(got.has_value()) << host;
    EXPECT_EQ(*got, ip(host));
    EXPECT_TRUE(resolver.asked().empty()) << host;
  }
}

// The position of an answer counts differently for each family. An IPv4 address wins even behind
// IPv6 ones, and the first of several is taken; only when there is none does the last IPv6 address
// win, as with 2001:db8::3 out of three.
TEST(ResolveNodeAddress, PrefersTheFirstIpv4ElseTheLastIpv6) {
  struct Case {
    const char* name;
    std::vector<IpAddress> answers;
    IpAddress expected;
  } cases[] = {
      {"one v4", {v4(198, 51, 100, 1)}, v4(198, 51, 100, 1)},
      {"v6 listed first",
       {ip("2001:db8::1"), ip("2001:db8::2"), v4(198, 51, 100, 1)},
       v4(198, 51, 100, 1)},
      {"first of several v4",
       {ip("2001:db8::1"), v4(198, 51, 100, 2), ip("2001:db8::2"), v4(198, 51, 100, 3)},
       v4(198, 51, 100, 2)},
      {"v6 only: the last",
       {ip("2001:db8::1"), ip("2001:db8::2"), ip("2001:db8::3")},
       ip("2001:db8::3")},
      {"one v6", {ip("2001:db8::a")}, ip("2001:db8::a")},
  };
  for (const auto& c : cases) {
    FakeNameResolver resolver(c.answers);
    Result<IpAddress> got = resolve_node_address("node.example", resolver);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.expected) << c.name;
    // Exactly one lookup is made, and the host reaches the resolver unchanged.
    EXPECT_EQ(resolver.asked(), std::vector<std::string>{"node.example"}) << c.name;
  }
}

TEST(ResolveNodeAddress, NoAddressIsOneMessage) {
  // The resolver's own text is dropped.
  FakeNameResolver failing(fail("Name or service not known"));
  // A lookup that succeeds with an empty list must end in the same message as one that fails.
  FakeNameResolver empty(std::vector<IpAddress>{});
  for (const FakeNameResolver* resolver : {&failing, &empty}) {
    Result<IpAddress> got = resolve_node_address("node.example", *resolver);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), kUnresolved);
  }
}

// Numeric hosts only: getaddrinfo answers them without asking any DNS server.
TEST(SystemNameResolver, ConvertsNumericAnswers) {
  auto resolver = make_system_name_resolver();
  Result<std::vector<IpAddress>> v4_answer = resolver->lookup("127.0.0.1");
  ASSERT_TRUE(v4_answer.has_value()) << v4_answer.error();
  ASSERT_FALSE(v4_answer->empty());
  EXPECT_EQ(v4_answer->front(), v4(127, 0, 0, 1));

  Result<std::vector<IpAddress>> v6_answer = resolver->lookup("::1");
  ASSERT_TRUE(v6_answer.has_value()) << v6_answer.error();
  ASSERT_FALSE(v6_answer->empty());
  EXPECT_EQ(v6_answer->front(), ip("::1"));
}

TEST(SystemNameResolver, RefusesAnEmbeddedNul) {
  auto resolver = make_system_name_resolver();
  EXPECT_FALSE(resolver->lookup(std::string_view("127.0.0.1\0.example", 18)).has_value());
}

}  // namespace
}  // namespace kiv
