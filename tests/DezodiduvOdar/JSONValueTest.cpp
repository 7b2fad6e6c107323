/*
 * Exercises JSONValue parsing, equality, number and string serialization, and deep merge. Values
 * parsed from text are compared by kind and content. Written output is parsed back to check that
 * it round-trips.
 */
#include "DezodiduvOdar/JSONValue.h"

#include <gtest/gtest.h>

using DezodiduvOdar::JSONValue;

namespace {

JSONValue json(const char* text) {
    return JSONValue::parse(text);
}

TEST(JSONValueTest, ReadsEachKindAsItsCase) {
    EXPECT_EQ(json("true").kind(), JSONValue::Kind::boolean);
    EXPECT_EQ(json("1").kind(), JSONValue::Kind::number);
    // 1.0 and 1 compare equal because both parse as numbers holding the same value.
    EXPECT_EQ(json("1.0"), json("1"));
    EXPECT_EQ(json("\"1\"").kind(), JSONValue::Kind::string);
    EXPECT_EQ(json("null").kind(), JSONValue::Kind::null);
    EXPECT_EQ(json("[1,\"a\",null]").arrayValue()->size(), 3u);
    // Objects compare as unordered key sets, while arrays compare in order.
    EXPECT_EQ(json(R"({"b":1,"a":2})"), json(R"({"a":2,"b":1})")) << "objects compare regardless of order";
    EXPECT_NE(json("[1,2]"), json("[2,1]"));
    // A truncated object and a second top-level value are both rejected with JSONDecodingError.
    EXPECT_THROW(json("{\"a\":"), DezodiduvOdar::JSONDecodingError);
    EXPECT_THROW(json("1 2"), DezodiduvOdar::JSONDecodingError);
}

TEST(JSONValueTest, WritesIntegralNumbersWithoutFractionAndOthersShortest) {
    struct Case {
        double value;
        const char* written;
    };
    // Integral values print with no fraction or exponent. Others print the shortest digits that
    // round-trip, so 0.30000000000000004 needs all 17. -0.0 prints "0", which parses back to 0.0
    // and compares equal to -0.0.
    for (auto [value, written] :
         {Case{1024.0, "1024"}, Case{-3.0, "-3"}, Case{0.1, "0.1"},
          Case{9007199254740992.0, "9007199254740992"}, Case{-1e20, "-100000000000000000000"},
          Case{0.30000000000000004, "0.30000000000000004"}, Case{-0.0, "0"}}) {
        std::string text = JSONValue(value).serialized();
        EXPECT_EQ(text, written);
        EXPECT_EQ(*JSONValue::parse(text).numberValue(), value) << "round trip of " << text;
    }
    // The integral double nearest 1.5e300 has 301 decimal digits, starting "15".
    const std::string huge = JSONValue(1.5e300).serialized();
    EXPECT_EQ(huge.size(), 301u);
    EXPECT_TRUE(huge.starts_with("15"));
    EXPECT_EQ(huge.find_first_not_of("0123456789"), std::string::npos) << "integral: no fraction or exponent";
    EXPECT_EQ(*JSONValue::parse(huge).numberValue(), 1.5e300);
    // The largest double has 309 integer digits.
    EXPECT_EQ(JSONValue(std::numeric_limits<double>::max()).serialized().size(), 309u);
    // NaN has no JSON form, so serializing it throws.
    EXPECT_THROW(JSONValue(std::numeric_limits<double>::quiet_NaN()).serialized(),
                 DezodiduvOdar::JSONEncodingError);
}

TEST(JSONValueTest, WritesStringsEscapedAndValidUtf8) {
    EXPECT_EQ(JSONValue("a\"b\\c\n\x01").serialized(), R"("a\"b\\c\n\u0001")");
    EXPECT_EQ(JSONValue("caf\xC3\xA9 \xF0\x9F\x98\x80").serialized(), "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"");
    // The invalid byte 0xFF is replaced by the UTF-8 encoding of U+FFFD.
    EXPECT_EQ(JSONValue(std::string("bad\xFFtail")).serialized(), "\"bad\xEF\xBF\xBDtail\"");
    JSONValue nested = json(R"({"a":[true,false,null,{"x":"y"}],"n":-12.25})");
    EXPECT_EQ(JSONValue::parse(nested.serialized()), nested);
}

// Objects merge key by key and recursively, with the argument's value winning on a clash. Any
// other pair of kinds is replaced whole by the argument.
TEST(JSONValueTest, DeepMergeLetsTheArgumentWin) {
    EXPECT_EQ(json(R"({"a":1,"b":{"x":1,"y":2}})").merging(json(R"({"b":{"y":3,"z":4},"c":[1]})")),
              json(R"({"a":1,"b":{"x":1,"y":3,"z":4},"c":[1]})"));
    EXPECT_EQ(json(R"({"a":1})").merging(json("[1]")), json("[1]"));
    EXPECT_EQ(json("[1]").merging(json(R"({"a":1})")), json(R"({"a":1})"));
    EXPECT_EQ(json("[1,2]").merging(json("[3]")), json("[3]")) << "arrays are replaced whole";
    EXPECT_EQ(json(R"({"a":{"k":1}})").merging(json("{}")), json(R"({"a":{"k":1}})"));
    // An explicit null in the argument replaces the key's value rather than deleting it, while an
    // empty object changes nothing.
    EXPECT_EQ(json(R"({"a":{"k":1}})").merging(json(R"({"a":null})")), json(R"({"a":null})"));
}

} // namespace
