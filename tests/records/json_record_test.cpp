/*
 * Exercises the generic record reader and writer with small record types defined here. Each type
 * describes its fields in a RecordTraits specialization, and read_document, read_bounded_document
 * and to_json work from that description. The specializations stand in kiv::json itself, outside
 * the unnamed namespace, and come before the tests that use them. The plain reader ignores length
 * bounds, while the bounded one enforces them and also demands that texts have one.
 */
#include <gtest/gtest.h>

#include "records/json/record.h"

namespace kiv::json {

// Mixes a required text and number, an optional, a field with a default other than zero, and a
// map, so one type covers the different rules for absence and null.
struct Sample {
  std::string name;
  std::uint16_t port = 0;
  std::optional<std::string> note;
  bool flag = true;
  std::map<std::string, std::uint32_t> counts;
};

template <>
struct RecordTraits<Sample> {
  static const RecordSpec<Sample>& spec() {
    // The order of the fields is both the element order of the array form and the order of
    // writing. The final 2 is the shortest array accepted: ["n",1] reads, ["n"] does not, and the
    // five fields set the upper limit.
    static const RecordSpec<Sample> s{"Sample",
                                      {field<&Sample::name>("name"), field<&Sample::port>("port"),
                                       field<&Sample::note>("note", Presence::MayBeAbsent),
                                       field<&Sample::flag>("flag", Presence::MayBeAbsent),
                                       field<&Sample::counts>("counts", Presence::MayBeAbsent)},
                                      2};
    return s;
  }
};

struct Strict {
  std::string a;
};

template <>
struct RecordTraits<Strict> {
  static const RecordSpec<Strict>& spec() {
    // Unknown keys are refused only by this choice; the other records here leave it out, and
    // Sample is shown to skip them.
    static const RecordSpec<Strict> s{"Strict", {field<&Strict::a>("a")}, 1, UnknownKeys::Reject};
    return s;
  }
};

// A record from outside: bounded texts and lists, a nested record.
struct Inner {
  std::string id;
};

template <>
struct RecordTraits<Inner> {
  static const RecordSpec<Inner>& spec() {
    static const RecordSpec<Inner> s{"Inner", {field<&Inner::id>("id").at_most(2)}, 1};
    return s;
  }
};

struct Answer {
  std::string name;
  std::optional<std::string> note;
  std::vector<Inner> items;
  std::uint64_t count = 0;
};

template <>
struct RecordTraits<Answer> {
  static const RecordSpec<Answer>& spec() {
    // The array minimum of 3 lets an array stop before count, which then stays 0. A number needs
    // no bound, so count has none and bounded reads still succeed.
    static const RecordSpec<Answer> s{
        "Answer",
        {field<&Answer::name>("name").at_most(3),
         field<&Answer::note>("note", Presence::MayBeAbsent).at_most(1),
         field<&Answer::items>("items").at_most(2), field<&Answer::count>("count")},
        3};
    return s;
  }
};

// The same with one text whose bound was forgotten.
struct Forgotten {
  std::string name;
};

template <>
struct RecordTraits<Forgotten> {
  static const RecordSpec<Forgotten>& spec() {
    static const RecordSpec<Forgotten> s{"Forgotten", {field<&Forgotten::name>("name")}, 1};
    return s;
  }
};

namespace {

struct ReadCase {
  const char* name;
  const char* json;
  bool ok;
};

TEST(JsonRecord, ObjectAndArrayForms) {
  const ReadCase cases[] = {
      {"object", R"({"name":"n","port":1})", true},
      {"keys in any order", R"({"port":1,"flag":false,"name":"n"})", true},
      {"array at its minimum", R"(["n",1])", true},
      {"array with every field", R"(["n",1,null,false,{}])", true},
      {"array too short", R"(["n"])", false},
      {"array too long", R"(["n",1,null,false,{},0])", false},
      {"neither object nor array", R"("n")", false},
      {"missing required key", R"({"name":"n"})", false},
      {"null for a required field", R"({"name":null,"port":1})", false},
      {"null for a defaulted non-optional field", R"({"name":"n","port":1,"flag":null})", false},
      {"null for an optional field", R"({"name":"n","port":1,"note":null})", true},
      {"wrong type", R"({"name":"n","port":"1"})", false},
      {"port beyond 16 bits", R"({"name":"n","port":65536})", false},
      {"duplicate defined key", R"({"name":"n","port":1,"port":1})", false},
      {"duplicate defined key after null", R"({"name":"n","port":1,"note":null,"note":"x"})",
       false},
      {"duplicate unknown key", R"({"name":"n","port":1,"x":1,"x":[1,{"y":2}]})", true},
      {"escaped defined key", R"({"\u006eame":"n","port":1})", true},
      {"escaped key repeats a defined key", R"({"name":"n","\u006eame":"m","port":1})", false},
      {"error inside the map fails the record", R"({"name":"n","port":1,"counts":{"a":-1}})",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_document<Sample>(c.json).has_value(), c.ok) << c.name;
  }
}

TEST(JsonRecord, AbsentFieldsKeepTheirDefaults) {
  auto s = read_document<Sample>(R"(["n",7])");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->name, "n");
  EXPECT_EQ(s->port, 7);
  EXPECT_FALSE(s->note.has_value());
  EXPECT_TRUE(s->flag);

  // The caller can pass a starting record, and fields absent from the text keep its values. Here
  // flag stays false, where the type's own default would give true.
  Sample initial;
  initial.flag = false;
  auto t = read_document<Sample>(R"({"name":"n","port":7})", initial);
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(t->flag);
}

// Keys inside a map are data, not defined fields, so a repeat is no error: b is first 1, then 3,
// and 3 stays.
TEST(JsonRecord, MapKeepsTheLaterOfRepeatedKeys) {
  auto s = read_document<Sample>(R"({"name":"n","port":1,"counts":{"b":1,"a":2,"b":3}})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->counts, (std::map<std::string, std::uint32_t>{{"a", 2}, {"b", 3}}));
}

TEST(JsonRecord, StrictRecordsRefuseUnknownKeys) {
  EXPECT_TRUE(read_document<Strict>(R"({"a":"x"})").has_value());
  EXPECT_FALSE(read_document<Strict>(R"({"a":"x","b":1})").has_value());
  // Keys are compared with case, so A is unknown here and not a second a.
  EXPECT_FALSE(read_document<Strict>(R"({"a":"x","A":1})").has_value());
}

TEST(JsonRecord, UnknownValuesCountTowardsTheDepthLimit) {
  // The object itself is one level, so 126 arrays inside it reach the limit of 127. One more pair
  // of brackets makes 128 and fails, although the value belongs to a key the record would skip.
  std::string deep = std::string(126, '[') + std::string(126, ']');
  EXPECT_TRUE(read_document<Sample>(R"({"name":"n","port":1,"x":)" + deep + "}").has_value());
  deep = "[" + deep + "]";
  EXPECT_FALSE(read_document<Sample>(R"({"name":"n","port":1,"x":)" + deep + "}").has_value());
}

TEST(JsonRecord, ABoundedDocumentKeepsToEveryBound) {
  const ReadCase cases[] = {
      {"each at its bound",
       R"({"name":"abc","note":"n","items":[{"id":"ab"},{"id":""}],"count":9})", true},
      {"absent and null optionals", R"({"name":"","items":[],"count":0,"note":null})", true},
      {"a text one byte over", R"({"name":"abcd","items":[],"count":0})", false},
      {"bytes, not characters", R"({"name":"\u00e9\u00e9","items":[],"count":0})", false},
      {"an optional text over", R"({"name":"","note":"nn","items":[],"count":0})", false},
      {"a list one element over",
       R"({"name":"","items":[{"id":""},{"id":""},{"id":""}],"count":0})", false},
      {"a nested text over", R"({"name":"","items":[{"id":"abc"}],"count":0})", false},
      {"the array form too", R"(["abcd",null,[]])", false},
  };
  for (const auto& c : cases) {
    // The same text goes through both readers, which shows that a refusal comes from the bound
    // alone and not from some other mistake in the case.
    EXPECT_EQ(read_bounded_document<Answer>(c.json).has_value(), c.ok) << c.name;
    // The plain reader, for the client's own files, takes them all.
    EXPECT_TRUE(read_document<Answer>(c.json).has_value()) << c.name;
  }
  // The message names the path from the outer record to the inner one, with list elements counted
  // from 0.
  EXPECT_EQ(
      read_bounded_document<Answer>(R"({"name":"","items":[{"id":"abc"}],"count":0})").error(),
      "Answer.items: element 0: Inner.id: longer than 2 bytes");
}

// Even an empty text fails, so a forgotten bound shows on the first bounded read of that field,
// not only when a long text arrives.
TEST(JsonRecord, ATextWithoutABoundFailsEveryBoundedRead) {
  EXPECT_TRUE(read_document<Forgotten>(R"({"name":""})").has_value());
  auto read = read_bounded_document<Forgotten>(R"({"name":""})");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "Forgotten.name: text without a bound");
}

TEST(JsonRecord, WritesEveryFieldInDeclarationOrder) {
  Sample s{.name = "n",
           .port = 443,
           .note = std::nullopt,
           .flag = false,
           .counts = {{"z", 1}, {"\xC3\xA9", 2}, {"a", 3}}};
  // Fields follow the description, but map entries follow the order of std::map, which compares
  // bytes as unsigned: a, then z, then the key starting with 0xC3, whatever the order in the
  // initializer.
  EXPECT_EQ(to_json(s), R"({"name":"n","port":443,"note":null,"flag":false,)"
                        "\"counts\":{\"a\":3,\"z\":1,\"\xC3\xA9\":2}}");
  auto back = read_document<Sample>(to_json(s));
  ASSERT_TRUE(back.has_value());
  // Sample has no equality operator, so the two records are compared through their written text.
  EXPECT_EQ(to_json(*back), to_json(s));
}

}  // namespace
}  // namespace kiv::json
