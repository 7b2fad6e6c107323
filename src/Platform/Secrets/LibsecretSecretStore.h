#pragma once

#include "Platform/Secrets/SecretStore.h"

namespace Platform {

// The freedesktop Secret Service through libsecret. Items carry the attributes "service" and
// "account" and the label "service/account". Calls block (D-Bus round trips, possibly an
// unlock prompt): never call this on the GUI thread.
class LibsecretSecretStore final : public SecretStore {
public:
    static LibsecretSecretStore& shared();

    SecretReadResult read(std::string_view service, std::string_view account) override;
    SecretStoreStatus update(std::string_view service, std::string_view account,
                             const std::vector<std::uint8_t>& data) override;
    SecretStoreStatus add(std::string_view service, std::string_view account,
                          const std::vector<std::uint8_t>& data) override;
    SecretStoreStatus remove(std::string_view service, std::string_view account) override;
};

} // namespace Platform
