/*
 * Checks that ServerSentEventLineReader splits a byte stream into lines and hands each to a
 * callback the same way however the stream is cut into chunks. readLines drives a reader with one
 * append per chunk and then finish, which flushes a last line that has no line feed. The cases pin
 * down the line-ending rules, UTF-8 repair, exceptions from the handler and the per-line length
 * limit.
 */
#include "DezodiduvOdar/ServerSentEventLineReader.h"

#include "DezodiduvOdar/AIClientError.h"

#include <gtest/gtest.h>

using namespace DezodiduvOdar;

namespace {

// Feeds body in pieces of chunkSize bytes and collects the lines.
std::vector<std::string> readLines(std::string_view body, std::size_t chunkSize) {
    std::vector<std::string> lines;
    ServerSentEventLineReader reader([&](std::string_view line) { lines.emplace_back(line); });
    for (std::size_t offset = 0; offset < body.size(); offset += chunkSize) {
        reader.append(body.substr(offset, chunkSize));
    }
    reader.finish();
    return lines;
}

TEST(ServerSentEventLineReaderTest, SplitsLinesTheSameWayAtEveryChunking) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string body;
        Lines lines;
    };
    const Case cases[] = {
        {"LF", "data: a\n\ndata: b\n", {"data: a", "", "data: b"}},
        {"CRLF drops one CR", "data: a\r\n\r\ndata: b\r\r\n", {"data: a", "", "data: b\r"}},
        {"CR inside a line stays", "a\rb\n", {"a\rb"}},
        {"no final line feed", "data: a\ndata: [DONE]", {"data: a", "data: [DONE]"}},
        {"last line keeps its CR", "data: a\ndata: b\r", {"data: a", "data: b\r"}},
        {"empty body", "", {}},
        {"only line feeds", "\n\n", {"", ""}},
        {"split UTF-8", "data: \xE2\x82\xAC \xF0\x9F\x98\x80\n", {"data: \xE2\x82\xAC \xF0\x9F\x98\x80"}},
        {"invalid UTF-8 becomes U+FFFD", "a\xFF\xC3\n", {"a\xEF\xBF\xBD\xEF\xBF\xBD"}},
    };
    for (const auto& [name, body, lines] : cases) {
        // Sizes 1, 2, 3 and 5 cut multi-byte UTF-8 sequences and CR LF pairs at every position,
        // and body.size() + 1 delivers the whole body in one append.
        for (std::size_t chunkSize :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, body.size() + 1}) {
            EXPECT_EQ(readLines(body, chunkSize), lines) << name << ", chunks of " << chunkSize;
        }
    }
}

TEST(ServerSentEventLineReaderTest, HandsEachLineOverBeforeReadingOn) {
    std::vector<std::string> seen;
    ServerSentEventLineReader reader([&](std::string_view line) {
        seen.emplace_back(line);
        if (line == "stop") {
            throw std::runtime_error("handler failed");
        }
    });
    // The handler's exception propagates out of append, and lines after the throwing one are not
    // delivered.
    EXPECT_THROW(reader.append("one\nstop\nnever\n"), std::runtime_error);
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "stop"}));
}

TEST(ServerSentEventLineReaderTest, EndsAnOverlongLineInsteadOfGrowing) {
    std::size_t lines = 0;
    // The second constructor argument sets the line limit to 16 bytes.
    ServerSentEventLineReader reader([&](std::string_view) { ++lines; }, 16);
    reader.append(std::string(16, 'a') + "\n"); // exactly the limit is fine
    // Ten bytes are buffered with no line feed; seven more make 17, one over the limit, so the
    // error comes before any line feed arrives.
    reader.append(std::string(10, 'b'));
    try {
        reader.append(std::string(7, 'b'));
        FAIL() << "a line over the limit must end the stream";
    } catch (const AIClientError& error) {
        EXPECT_EQ(error.kind(), AIClientError::Kind::invalidResponse);
    }
    // Only the first line, of exactly 16 bytes, reached the handler.
    EXPECT_EQ(lines, 1u);

    ServerSentEventLineReader single([&](std::string_view) { ++lines; }, 16);
    EXPECT_THROW(single.append(std::string(17, 'c') + "\n"), AIClientError) << "also when one chunk holds it";
}

} // namespace
