#pragma once

#include "Platform/Secrets/SecretStore.h"

#include <optional>
#include <string>

namespace TestSupport {

// Puts the text straight into the store as the item of service and account, replacing one
// there: what an earlier run or another program (secret-tool) leaves behind the cache's back.
void putSecret(Platform::SecretStore& store, const std::string& service, const std::string& account,
               const std::string& text);
// The item's text as the store holds it; none without an item or without data.
std::optional<std::string> storedSecret(Platform::SecretStore& store, const std::string& service,
                                        const std::string& account);

} // namespace TestSupport
