#pragma once

#include <string>

namespace Vellicor::AppMetadata {

// The application's identity, fixed at build time (the version and build come from CMake).
const std::string& bundleID();    // "com.vellicor.Vellicor": also the secret-store service
const std::string& displayName(); // "Vellicor"
const std::string& version();
const std::string& build();
const std::string& versionWithBuild(); // version + "-" + build

} // namespace Vellicor::AppMetadata
