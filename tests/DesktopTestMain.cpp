// The main of the desktop tests: a desktop that is not whole (a window manager that ended, no
// accessibility bus, no Secret Service) is said on the first line and fails at once, rather than
// each test timing out on what is missing.
#include "Support/WholeDesktop.h"

#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        if (const std::string missing = TestSupport::missingDesktopParts(); !missing.empty()) {
            std::fprintf(stderr,
                         "The test desktop is not whole: %s. Run the desktop tests inside "
                         "scripts/desktop-session.sh, which starts every part or says why not.\n",
                         missing.c_str());
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
