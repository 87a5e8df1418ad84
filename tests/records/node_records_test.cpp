/*
 * Checks how node records are read from JSON and what text they are written as. Reader tables pair
 * an input with an accept-or-refuse verdict, while the golden tests compare serialized output byte
 * for byte. NodeEntry and KnownNodeConfig read an already parsed json::Value, so their inputs pass
 * through parse() first; the two payload types take the raw text themselves. NodeEntry reads
 * snake_case keys but writes camelCase ones, so its own output is refused by its reader and cannot
 * be used for a round trip.
 */
#include <gtest/gtest.h>

#include <string>

#include "record_test_support.h"
#include "records/node.h"

namespace kiv {
namespace {

using testing::parse;
using testing::ReadCase;

// The nine keys a node must carry.
const std::string kRequired =
    R"("node_id":"hk-1","display_name":"Hong Kong, China","line_description":"CN2 // x",)"
    R"("accent_token":"teal","usage_multiplier_tenths":15,"default":true,"selectable":true,)"
    R"("available":false,"status":"maintenance")";

// Splices extra in after the required keys, adding the comma itself. A key that kRequired already
// holds therefore ends up in the object twice, which is how the "status twice" row is built.
std::string node(const std::string& extra = "") {
  return "{" + kRequired + (extra.empty() ? "" : "," + extra) + "}";
}

TEST(NodeEntry, ReaderTable) {
  // In object form the last three fields may be absent or null and unknown keys are skipped. In
  // array form position decides: ten elements are the minimum, so unavailable_reason needs at
  // least a null in its slot, and a thirteenth element is refused. cpu_percent is limited by its
  // eight bits, not by 100, so 150 and 255 read but 256 does not. Repeated keys have to get
  // through parse(), which expects success, so it is the record reader that refuses them.
  const ReadCase cases[] = {
      {"required keys only", node(), true},
      {"all twelve keys",
       node(R"("unavailable_reason":"maintenance","cpu_percent":42,"cpu_sampled_at":1700000000)"),
       true},
      {"page keys are unknown to the reader",
       R"({"nodeId":"a","displayName":"b","lineDescription":"c","accentToken":"d",)"
       R"("usageMultiplierTenths":10,"default":true,"selectable":true,"available":true,"status":""})",
       false},
      {"default null",
       R"({"node_id":"a","display_name":"b","line_description":"c",)"
       R"("accent_token":"d","usage_multiplier_tenths":10,"default":null,)"
       R"("selectable":true,"available":true,"status":""})",
       false},
      {"unavailable_reason null", node(R"("unavailable_reason":null)"), true},
      {"cpu_percent null", node(R"("cpu_percent":null)"), true},
      {"cpu_percent 150 is not range-checked", node(R"("cpu_percent":150)"), true},
      {"cpu_percent 255", node(R"("cpu_percent":255)"), true},
      {"cpu_percent 256", node(R"("cpu_percent":256)"), false},
      {"cpu_sampled_at largest", node(R"("cpu_sampled_at":18446744073709551615)"), true},
      {"cpu_sampled_at negative", node(R"("cpu_sampled_at":-1)"), false},
      {"status twice", node(R"("status":"up")"), false},
      {"cpu_percent twice, first null", node(R"("cpu_percent":null,"cpu_percent":1)"), false},
      {"unknown object and array", node(R"("extra":{"a":[1]},"more":[{"b":{}}])"), true},
      {"array of ten", R"(["a","b","c","d",10,false,true,true,"up",null])", true},
      {"array of twelve", R"(["a","b","c","d",10,false,true,true,"up","r",1,2])", true},
      {"array of nine", R"(["a","b","c","d",10,false,true,true,"up"])", false},
      {"array of thirteen", R"(["a","b","c","d",10,false,true,true,"up",null,1,2,3])", false},
  };
  for (const auto& c : cases) {
    auto read = NodeEntry::deserialize(parse(c.json));
    EXPECT_EQ(read.has_value(), c.ok) << c.name << (read ? "" : ": " + read.error());
  }
}

TEST(NodeEntry, UsageMultiplierIsSixteenBits) {
  const ReadCase cases[] = {
      {"largest", "65535", true},
      {"one beyond", "65536", false},
      {"negative", "-1", false},
      {"fraction", "10.5", false},
  };
  for (const auto& c : cases) {
    std::string json = kRequired;
    // The first "15" in kRequired is the multiplier's value, so replacing those two characters
    // swaps in the row's number, for example 65536. An earlier field containing "15" would be hit
    // instead.
    json.replace(json.find("15"), 2, c.json);
    EXPECT_EQ(NodeEntry::deserialize(parse("{" + json + "}")).has_value(), c.ok) << c.name;
  }
}

TEST(NodeEntry, PageFormGolden) {
  // The input has only the required keys, so the output also shows that the three absent optional
  // fields are written as null and not left out.
  auto read = NodeEntry::deserialize(parse(node()));
  ASSERT_TRUE(read.has_value()) << read.error();
  std::string out;
  read->serialize(out);
  EXPECT_EQ(out,
            R"({"nodeId":"hk-1","displayName":"Hong Kong, China","lineDescription":"CN2 // x",)"
            R"("accentToken":"teal","usageMultiplierTenths":15,"default":true,"selectable":true,)"
            R"("available":false,"status":"maintenance","unavailableReason":null,)"
            R"("cpuPercent":null,"cpuSampledAt":null})");

  // Values are positional and must follow the field order of NodeEntry. The numbers are the
  // largest each field holds (16, 8 and 64 bits), and the non-ASCII text must come out unescaped.
  const NodeEntry full{"东京", "Tokyo, Japan", "",   "",     65535, false,
                       false,  true,           "ok", "维护", 255,   18446744073709551615u};
  out.clear();
  full.serialize(out);
  EXPECT_EQ(
      out, R"({"nodeId":"东京","displayName":"Tokyo, Japan","lineDescription":"","accentToken":"",)"
           R"("usageMultiplierTenths":65535,"default":false,"selectable":false,"available":true,)"
           R"("status":"ok","unavailableReason":"维护","cpuPercent":255,)"
           R"("cpuSampledAt":18446744073709551615})");
}

TEST(NodeDirectoryPayload, ReaderTable) {
  // A list is read completely or not at all: one node with missing or repeated keys fails the
  // payload. In the last row the outer array is the payload itself and the inner one is its empty
  // nodes list.
  const ReadCase cases[] = {
      {"empty list", R"({"nodes":[]})", true},
      {"two nodes", R"({"nodes":[)" + node() + "," + node() + "]}", true},
      {"unknown key beside nodes", R"({"page":{"next":[1]},"nodes":[]})", true},
      {"nodes missing", "{}", false},
      {"nodes null", R"({"nodes":null})", false},
      {"nodes not an array", R"({"nodes":{}})", false},
      {"one bad node fails the list", R"({"nodes":[)" + node() + R"(,{"node_id":"x"}]})", false},
      {"a repeated key inside a node", R"({"nodes":[)" + node(R"("status":"x")") + "]}", false},
      {"array form", R"([[]])", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NodeDirectoryPayload::deserialize(c.json).has_value(), c.ok) << c.name;
  }
}

TEST(NodeDirectoryPayload, KeepsTheOrderOfTheAnswer) {
  // The text {"node_id":" takes 12 characters, so offset 12 with length 4 covers exactly hk-1.
  // Changing that key, the id or the order of kRequired moves the offset.
  auto read = NodeDirectoryPayload::deserialize(R"({"nodes":[)" + node() + "," +
                                                node().replace(12, 4, "jp-2") + "]}");
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->nodes.size(), 2u);
  EXPECT_EQ(read->nodes[0].node_id, "hk-1");
  EXPECT_EQ(read->nodes[1].node_id, "jp-2");
}

TEST(NodeList, WrittenAsArrayOfPageForms) {
  EXPECT_EQ(node_list_to_json({}), "[]");
  NodeEntry a;
  a.node_id = "a";
  NodeEntry b;
  b.node_id = "b";
  b.cpu_percent = 7;
  // Holds everything between the id and the cpuPercent value, and stops right after the colon so
  // that each expected entry can append its own null or 7. The zeros, false values and empty
  // strings are what a default-constructed NodeEntry contains.
  const std::string tail =
      R"("displayName":"","lineDescription":"","accentToken":"","usageMultiplierTenths":0,)"
      R"("default":false,"selectable":false,"available":false,"status":"",)"
      R"("unavailableReason":null,"cpuPercent":)";
  EXPECT_EQ(node_list_to_json({a, b}), R"([{"nodeId":"a",)" + tail +
                                           R"(null,"cpuSampledAt":null},{"nodeId":"b",)" + tail +
                                           R"(7,"cpuSampledAt":null}])");
}

TEST(NodeConfigPayload, ReaderTable) {
  // This connection has no auth key and is still accepted, unlike the connection inside a Session,
  // where auth is required. An auth key that does appear is skipped like other unknown keys.
  const std::string connection =
      R"({"server":"h:1-2","tls":{"sni":"h"},"node_id":"n","config_version":3})";
  const ReadCase cases[] = {
      {"connection", R"({"connection":)" + connection + "}", true},
      {"unknown nested values",
       R"({"meta":[{"a":{}}],"connection":{"server":"h","auth":"x","tls":{"sni":"h"},)"
       R"("node_id":"n","config_version":3,"extra":{"b":[]}}})",
       true},
      {"connection missing", R"({"meta":1})", false},
      {"connection null", R"({"connection":null})", false},
      {"config_version missing", R"({"connection":{"server":"h","tls":{"sni":"h"},"node_id":"n"}})",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NodeConfigPayload::deserialize(c.json).has_value(), c.ok) << c.name;
  }
  auto read = NodeConfigPayload::deserialize(R"({"connection":)" + connection + "}");
  ASSERT_TRUE(read.has_value());
  // Compares the whole record, so the nested sni and the version are checked along with the server
  // text.
  EXPECT_EQ(read->connection, (RemoteConnection{"h:1-2", {"h"}, "n", 3}));
}

TEST(KnownNodeConfig, ExtraKeysAreDroppedOnWrite) {
  // The keys arrive in a different order from the one they are written in, which shows that output
  // follows the record's own field order and not the input's.
  auto read = KnownNodeConfig::deserialize(
      parse(R"({"sni":"s","extra":[1],"server":"h:443","config_version":9})"));
  ASSERT_TRUE(read.has_value()) << read.error();
  std::string out;
  read->serialize(out);
  EXPECT_EQ(out, R"({"config_version":9,"server":"h:443","sni":"s"})");
  // All three fields are required in both forms: leaving out sni fails the object, and a
  // two-element array fails because sni is its third position.
  EXPECT_FALSE(KnownNodeConfig::deserialize(parse(R"({"config_version":9,"server":"h"})")));
  EXPECT_TRUE(KnownNodeConfig::deserialize(parse(R"([1,"h","s"])")));
  EXPECT_FALSE(KnownNodeConfig::deserialize(parse(R"([1,"h"])")));
}

}  // namespace
}  // namespace kiv
