/*
 * Checks that a session encodes to JSON with camel-case keys and decodes back to an equal value.
 * Optional account and email fields are left out when empty, and they are read back as empty
 * whether missing or null. Decoding throws JSONDecodingError on text that is not an object, a
 * missing required field or a wrongly typed value.
 */
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthSession.h"

#include "DezodiduvOdar/JSONValue.h"

#include <gtest/gtest.h>

using namespace DezodiduvOdar;

namespace {

TEST(OpenAIProPlusAuthSessionTest, EncodesCamelCaseAndReadsItBack) {
    OpenAIProPlusAuthSession session{"rt-1", "at-1", 1767225600.5, "acct-9", "me@example.com"};
    std::string json = session.encoded();
    // Both sides are parsed before comparing, so key order and spacing in the encoded text do not
    // matter.
    EXPECT_EQ(JSONValue::parse(json), JSONValue::parse("{\"refreshToken\":\"rt-1\",\"accessToken\":\"at-1\","
                                                       "\"expiresAt\":1767225600.5,\"accountID\":\"acct-9\","
                                                       "\"email\":\"me@example.com\"}"));
    EXPECT_EQ(OpenAIProPlusAuthSession::decode(json), session);

    // Both optional fields are empty and expiresAt is zero, the smallest case the round trip must
    // keep.
    OpenAIProPlusAuthSession bare{"r", "a", 0, std::nullopt, std::nullopt};
    // An empty optional is left out entirely rather than written as null.
    EXPECT_EQ(bare.encoded().find("email"), std::string::npos);
    EXPECT_EQ(OpenAIProPlusAuthSession::decode(bare.encoded()), bare);
    // A null optional and an unknown key such as "other" are both accepted, and the result equals
    // the bare session.
    EXPECT_EQ(
        OpenAIProPlusAuthSession::decode(
            "{\"refreshToken\":\"r\",\"accessToken\":\"a\",\"expiresAt\":0,\"email\":null,\"other\":1}"),
        bare);
}

TEST(OpenAIProPlusAuthSessionTest, DecodingIsStrict) {
    // In order, the cases are: empty text, an array, and sessions missing refreshToken,
    // accessToken or expiresAt. Then come a string expiresAt, a numeric refreshToken and a numeric
    // optional accountID.
    const std::vector<const char*> invalid = {
        "",
        "[]",
        "{\"accessToken\":\"a\",\"expiresAt\":1}",
        "{\"refreshToken\":\"r\",\"expiresAt\":1}",
        "{\"refreshToken\":\"r\",\"accessToken\":\"a\"}",
        "{\"refreshToken\":\"r\",\"accessToken\":\"a\",\"expiresAt\":\"soon\"}",
        "{\"refreshToken\":1,\"accessToken\":\"a\",\"expiresAt\":1}",
        "{\"refreshToken\":\"r\",\"accessToken\":\"a\",\"expiresAt\":1,\"accountID\":5}",
    };
    for (const char* json : invalid) {
        // The case text is streamed into the failure message so a failing entry names itself.
        EXPECT_THROW(OpenAIProPlusAuthSession::decode(json), JSONDecodingError) << json;
    }
}

} // namespace
