#pragma once

#include <string>

namespace DezodiduvOdar {

// Where the sign-in goes and who it says it is. The application reads these from its settings;
// these are the shipped values.
struct OpenAIProPlusAuthConfiguration {
    static constexpr const char* defaultIssuer = "https://auth.openai.com";
    static constexpr const char* defaultClientID = "app_EMoamEEZ73f0CkXaXp7hrann";
    static constexpr const char* defaultClaimKey = "https://api.openai.com/auth";

    std::string issuer = defaultIssuer; // base URL; https, or http to a loopback host
    std::string clientID = defaultClientID;
    std::string claimKey = defaultClaimKey; // the namespaced auth claim of the tokens
};

} // namespace DezodiduvOdar
