/*
 * Shared helpers for the clipboard desktop tests. They read what a paste yields and activate a
 * window, waiting until it is in front. They build a browser-like copy of a program beside an
 * app.asar marker. `CopyKeysDesk` checks that both child programs are ready before recording the
 * clipboard they serve.
 */
#include "SelectionClipboardDesk.h"

#include "Support/InstalledApplication.h"

namespace Vellicor::TestDesktop {

QByteArray pastedText() {
    // `at` throws if the requested text format was not served.
    return TestSupport::clipboardContentsServedHere({"UTF8_STRING"}).at("UTF8_STRING");
}

bool bringForward(std::int32_t pid) {
    desktop().windows.activate(pid);
    return waitUntil([&] { return desktop().windows.frontmostProcessID() == pid; });
}

QString browserLikeCopy(const TestSupport::TemporaryDirectory& directory,
                        const std::filesystem::path& program) {
    const auto folder = directory.path() / "Editor";
    std::filesystem::create_directories(folder / "resources");
    std::filesystem::copy_file(program, folder / "editor");
    // An empty file is enough for the marker.
    directory.write("Editor/resources/app.asar", "");
    return QString::fromStdString((folder / "editor").string());
}

void CopyKeysDesk::start() {
    ASSERT_EQ(target.nextLine(), "ready");
    ASSERT_EQ(owner.nextLine(), "ready");
    // The snapshot is taken only after the owner reports ready, so it holds the owner's formats.
    before = TestSupport::clipboardContentsServedHere(formats);
    ASSERT_GT(before.at("image/png").size(), 300000);
}

void CopyKeysDesk::bringTargetForward() {
    ASSERT_TRUE(bringForward(target.pid()));
    // Earlier output is discarded so that the next `nextLine` sees only what the target printed
    // after coming forward.
    target.process().readAll();
}

} // namespace Vellicor::TestDesktop
