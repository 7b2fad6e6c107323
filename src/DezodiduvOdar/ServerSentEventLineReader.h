#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace DezodiduvOdar {

// Splits a server-sent-event body into lines as its bytes arrive, in chunks of any size. A line
// feed ends a line and one carriage return before it is dropped; a carriage return elsewhere
// stays in the line. Each line reaches the handler as valid UTF-8 (invalid sequences become
// U+FFFD), before any later byte is looked at. The bytes left at the end form a last line,
// unchanged (a carriage return at its end is kept); nothing is left over when the body ended
// with a line feed.
//
// Only the current line is held. A line longer than maximumLineLength (8 MiB unless given)
// ends the stream with AIClientError::invalidResponse rather than growing without bound; real
// events are a few kilobytes.
class ServerSentEventLineReader {
public:
    using LineHandler = std::function<void(std::string_view line)>;

    static constexpr std::size_t defaultMaximumLineLength = 8 * 1024 * 1024;

    explicit ServerSentEventLineReader(LineHandler handleLine,
                                       std::size_t maximumLineLength = defaultMaximumLineLength);

    // Hands every line that chunk completes to the handler; errors of the handler pass through.
    void append(std::string_view chunk);
    // Hands the unterminated rest, if any, as the last line.
    void finish();

private:
    void deliver(std::string_view line);
    void checkLength(std::size_t length) const;

    LineHandler handleLine_;
    std::size_t maximumLineLength_;
    std::string buffer_;
};

} // namespace DezodiduvOdar
