#include "Platform/Processes/HelperProgram.h"

#include <gtest/gtest.h>

namespace {

// The package, a build tree and an agent whose executable an upgrade replaced on disk all find
// their helper programs in lib/vellicor beside their bin/.
TEST(HelperProgramTest, FindsTheHelperProgramsInTheFolderOfTheInstall) {
    struct Case {
        const char* executable;
        const char* helper;
    };
    const Case cases[] = {
        {"/usr/bin/vellicor", "/usr/lib/vellicor/vellicor-https"},
        {"/usr/bin/vellicor (deleted)", "/usr/lib/vellicor/vellicor-https"},
        {"/home/u/.local/bin/vellicor", "/home/u/.local/lib/vellicor/vellicor-https"},
        {"/src/build/bin/PlatformTests", "/src/build/lib/vellicor/vellicor-https"},
    };
    for (const auto& [executable, helper] : cases) {
        EXPECT_EQ(Platform::helperProgram(executable, "vellicor-https"), std::filesystem::path(helper))
            << executable;
    }
    EXPECT_EQ(Platform::helperProgram("vellicor-https").parent_path().filename(), "vellicor");
}

} // namespace
