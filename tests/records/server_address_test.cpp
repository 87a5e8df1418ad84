#include "records/server_address.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv {
namespace {

struct ParseCase {
  std::string server;
  std::string host;   // empty when the parse fails
  std::string ports;  // or the failure text
};

void expect_case(const ParseCase& c) {
  SCOPED_TRACE("server: [" + c.server + "]");
  Result<ServerAddress> got = parse_server_address(c.server);
  if (c.host.empty()) {
    ASSERT_FALSE(got.has_value()) << got->host << " / " << got->ports;
    EXPECT_EQ(got.error(), c.ports);
  } else {
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->ports, c.ports);
  }
}

const std::string kBadHost(NODE_ADDRESS_INVALID_TEXT);
const std::string kBadPort(NODE_PORT_INVALID_TEXT);

TEST(ParseServerAddress, SplitsHostFromPorts) {
  const ParseCase cases[] = {
      {"node.example:443", "node.example", "443"},
      {"203.0.113.7:1", "203.0.113.7", "1"},
      {"host:65535", "host", "65535"},
      // Brackets: the host is what lies between "[" and the first "]:".
      {"[2001:db8::1]:443", "2001:db8::1", "443"},
      {"[::1]:80-90", "::1", "80:90"},
      {"[fe80::1%eth0]:443", "fe80::1%eth0", "443"},
      // Without brackets the last colon splits.
      {"2001:db8::1:443", "2001:db8::1", "443"},
      {"a:b:c:10-20", "a:b:c", "10:20"},
      // Nothing beyond "non-empty, no white space" is asked of the host.
      {"not_a_host!:443", "not_a_host!", "443"},
      {"ex_ample..:443", "ex_ample..", "443"},
      {"\xE4\xBE\x8B\xE5\xAD\x90.example:443", "\xE4\xBE\x8B\xE5\xAD\x90.example", "443"},
  };
  for (const auto& c : cases)
    expect_case(c);
}

TEST(ParseServerAddress, RefusesUnusableHosts) {
  const ParseCase cases[] = {
      {"host", "", kBadHost},
      {"", "", kBadHost},
      {":443", "", kBadHost},
      {"[]:443", "", kBadHost},
      {"[2001:db8::1]", "", kBadHost},
      {"[2001:db8::1]443", "", kBadHost},
      {"[", "", kBadHost},
      // No trimming: white space anywhere in the host is refused.
      {" host:443", "", kBadHost},
      {"host :443", "", kBadHost},
      {"ho\tst:443", "", kBadHost},
      {"host\n:443", "", kBadHost},
      {"ho\vst:443", "", kBadHost},
      {"ho\fst:443", "", kBadHost},
      {"ho\rst:443", "", kBadHost},
      {"ho\xC2\x85st:443", "", kBadHost},      // U+0085
      {"ho\xC2\xA0st:443", "", kBadHost},      // U+00A0
      {"ho\xE1\x9A\x80st:443", "", kBadHost},  // U+1680
      {"ho\xE2\x80\x80st:443", "", kBadHost},  // U+2000
      {"ho\xE2\x80\x87st:443", "", kBadHost},  // U+2007
      {"ho\xE2\x80\x8Ast:443", "", kBadHost},  // U+200A
      {"ho\xE2\x80\xA8st:443", "", kBadHost},  // U+2028
      {"ho\xE2\x80\xA9st:443", "", kBadHost},  // U+2029
      {"ho\xE2\x80\xAFst:443", "", kBadHost},  // U+202F
      {"ho\xE2\x81\x9Fst:443", "", kBadHost},  // U+205F
      {"ho\xE3\x80\x80st:443", "", kBadHost},  // U+3000
      {"[ ::1]:443", "", kBadHost},
      // Not White_Space, so accepted.
      {"ho\xE2\x80\x8Bst:443", "ho\xE2\x80\x8Bst", "443"},  // U+200B
      // The host test comes first.
      {" host:0", "", kBadHost},
      {":", "", kBadHost},
  };
  for (const auto& c : cases)
    expect_case(c);
}

TEST(ParseServerAddress, ReadsPortsAndRanges) {
  const ParseCase cases[] = {
      {"host:20000-50000", "host", "20000:50000"},
      {"host:443-443", "host", "443"},
      {"host:1-65535", "host", "1:65535"},
      {"host:0443", "host", "443"},
      {"host:+443", "host", "443"},
      {"host:+0443-+0500", "host", "443:500"},
      {"host:00000000000000000000443", "host", "443"},
      {"host:50000-20000", "", kBadPort},
      {"host:0", "", kBadPort},
      {"host:00", "", kBadPort},
      {"host:0-10", "", kBadPort},
      {"host:65536", "", kBadPort},
      {"host:1-65536", "", kBadPort},
      {"host:99999999999999999999", "", kBadPort},
      {"host:", "", kBadPort},
      {"host:-443", "", kBadPort},
      {"host:443-", "", kBadPort},
      {"host:-", "", kBadPort},
      {"host:+", "", kBadPort},
      {"host:++443", "", kBadPort},
      {"host:-+443", "", kBadPort},
      {"host:80-90-100", "", kBadPort},
      {"host: 443", "", kBadPort},
      {"host:443 ", "", kBadPort},
      {"host:\xE3\x80\x80"
       "443",
       "", kBadPort},                                               // U+3000 before the digits
      {"host:\xEF\xBC\x94\xEF\xBC\x94\xEF\xBC\x93", "", kBadPort},  // fullwidth digits
      {"host:443:", "", kBadPort},   // last colon: empty port part, host "host:443"
      {"[a]:b]:443", "", kBadPort},  // the first "]:" splits: port part "b]:443"
      {"host:0x1bb", "", kBadPort},
      {"host:4e2", "", kBadPort},
  };
  for (const auto& c : cases)
    expect_case(c);
}

}  // namespace
}  // namespace kiv
