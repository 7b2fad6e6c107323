/*
 * Cuts a byte stream into lines. append scans each chunk for line feeds and joins a line split
 * across chunks in buffer_, then hands each line to deliver, which repairs invalid UTF-8 before
 * calling the handler. finish flushes what remains.
 */
#include "DezodiduvOdar/ServerSentEventLineReader.h"

#include "DezodiduvOdar/AIClientError.h"
#include "DezodiduvOdar/TextUtilities.h"

#include <cstring>

namespace DezodiduvOdar {

ServerSentEventLineReader::ServerSentEventLineReader(LineHandler handleLine, std::size_t maximumLineLength)
    : handleLine_(std::move(handleLine)), maximumLineLength_(maximumLineLength) {}

void ServerSentEventLineReader::append(std::string_view chunk) {
    while (!chunk.empty()) {
        const void* found = std::memchr(chunk.data(), '\n', chunk.size());
        if (!found) {
            // Checked before appending, so buffer_ never grows past the limit even when no line
            // feed arrives at all.
            checkLength(buffer_.size() + chunk.size());
            buffer_.append(chunk);
            return;
        }
        std::size_t length = static_cast<const char*>(found) - chunk.data();
        std::string_view piece = chunk.substr(0, length);
        chunk.remove_prefix(length + 1);
        checkLength(buffer_.size() + length);
        std::string_view line;
        // E.g. buffer_ "da" and chunk "ta: x\r\nnext": the line becomes "data: x" and is
        // delivered, and "next" stays in buffer_ for the next chunk.
        if (buffer_.empty()) {
            line = piece; // the whole line is in this chunk: no copy
        } else {
            buffer_.append(piece);
            line = buffer_;
        }
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        deliver(line);
        buffer_.clear();
    }
}

void ServerSentEventLineReader::finish() {
    if (buffer_.empty()) {
        return;
    }
    // Moved out and cleared before delivering, so buffer_ is already empty if the handler throws,
    // and a second finish does nothing.
    std::string rest = std::move(buffer_);
    buffer_.clear();
    deliver(rest);
}

void ServerSentEventLineReader::deliver(std::string_view line) {
    if (isValidUtf8(line)) {
        handleLine_(line);
    } else {
        handleLine_(sanitizedUtf8(line));
    }
}

void ServerSentEventLineReader::checkLength(std::size_t length) const {
    if (length > maximumLineLength_) {
        throw AIClientError::invalidResponse();
    }
}

} // namespace DezodiduvOdar
