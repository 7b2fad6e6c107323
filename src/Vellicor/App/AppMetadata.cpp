/*
 * Returns the application's identity strings, each built once into a function-local static on
 * first call and returned by reference after that. The version and build come from BuildInfo, and
 * versionWithBuild joins them with a hyphen.
 */
#include "Vellicor/App/AppMetadata.h"

#include "Vellicor/App/BuildInfo.h"

namespace Vellicor::AppMetadata {

const std::string& bundleID() {
    static const std::string value = "com.vellicor.Vellicor";
    return value;
}

const std::string& displayName() {
    static const std::string value = "Vellicor";
    return value;
}

const std::string& version() {
    static const std::string value = BuildInfo::version;
    return value;
}

const std::string& build() {
    static const std::string value = BuildInfo::buildNumber;
    return value;
}

const std::string& versionWithBuild() {
    static const std::string value = version() + "-" + build();
    return value;
}

} // namespace Vellicor::AppMetadata
