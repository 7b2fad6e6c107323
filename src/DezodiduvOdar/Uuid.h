#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace DezodiduvOdar {

// A random (version 4) UUID. Written in upper case by default, as every stored and logged id
// of the application is.
class Uuid {
public:
    Uuid() = default; // the nil UUID
    static Uuid generate();
    static std::optional<Uuid> parse(std::string_view text); // either letter case

    std::string uppercaseString() const;
    std::string lowercaseString() const;
    bool isNil() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace DezodiduvOdar
