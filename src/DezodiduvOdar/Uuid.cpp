/*
 * Makes and reads version 4 UUIDs. generate fills 16 bytes from a process-wide Mersenne Twister
 * seeded once from random_device and sets the version and variant bits. parse reads the 8-4-4-4-12
 * hex form, and both string forms go through format.
 */
#include "DezodiduvOdar/Uuid.h"

#include "DezodiduvOdar/TextUtilities.h"

#include <mutex>
#include <random>

namespace DezodiduvOdar {

namespace {

std::string format(const std::array<std::uint8_t, 16>& bytes, const char* digits) {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

} // namespace

Uuid Uuid::generate() {
    // The engine is shared by every thread and holds state, so each draw is taken under the mutex.
    static std::mutex mutex;
    static std::mt19937_64 engine{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    Uuid uuid;
    {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < 16; i += 8) {
            std::uint64_t word = engine();
            for (std::size_t j = 0; j < 8; ++j) {
                // Each 64-bit word supplies eight bytes, lowest byte first.
                uuid.bytes_[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
            }
        }
    }
    // Sets version nibble 4 in byte 6 and variant bits 10 in byte 8, so the text reads
    // xxxxxxxx-xxxx-4xxx-[89AB]xxx-xxxxxxxxxxxx.
    uuid.bytes_[6] = static_cast<std::uint8_t>((uuid.bytes_[6] & 0x0f) | 0x40);
    uuid.bytes_[8] = static_cast<std::uint8_t>((uuid.bytes_[8] & 0x3f) | 0x80);
    return uuid;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Uuid uuid;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Dashes sit at 8, 13, 18 and 23. Every hex group has an even length, so text[i + 1] stays
        // inside the 36 characters. Version bits are not checked.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        int high = hexDigitValue(text[i]);
        int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        uuid.bytes_[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return uuid;
}

std::string Uuid::uppercaseString() const {
    return format(bytes_, "0123456789ABCDEF");
}

std::string Uuid::lowercaseString() const {
    return format(bytes_, "0123456789abcdef");
}

bool Uuid::isNil() const {
    for (auto b : bytes_) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

} // namespace DezodiduvOdar
