/*
 * Writes files describing the desktop into one folder, named after the running gtest and a label
 * from the caller. The files are a screenshot when a real GUI screen exists, a text file with
 * xdotool's active-window and focus lines followed by the xwininfo window tree, and, when an
 * accessibility connection is passed and the active window's pid is known, a dump of that
 * process's accessible tree. text and element read one attribute and give back an empty value for
 * anything else. writeTree walks the children recursively, with caps on the line count and on
 * depth. The function answers a sentence listing the files.
 */
#include "Support/DesktopEvidence.h"

#include "Platform/Accessibility/Accessibility.h"
#include "Support/InstalledApplication.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <variant>

namespace TestSupport {

namespace {

using Platform::AccessibleAttribute;

// An unset or empty variable falls back to desktop-logs under the build folder fixed at compile
// time.
std::filesystem::path evidenceFolder() {
    if (const char* logs = std::getenv("DESKTOP_SESSION_LOGS"); logs != nullptr && *logs != '\0') {
        return logs;
    }
    return std::filesystem::path(VELLICOR_BUILD_DIR) / "desktop-logs";
}

// The running test's name and what, in characters any file system takes.
std::string evidenceName(const std::string& what) {
    std::string name;
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
        // Outside a running test only the label is used. Example: suite "Agent", test "Paste" and
        // label "after paste" give "Agent.Paste-after paste", which the loop below turns into
        // "Agent.Paste-after_paste".
        name = std::string(test->test_suite_name()) + "." + test->name() + "-";
    }
    name += what;
    for (char& c : name) {
        // The cast to unsigned char keeps isalnum defined for bytes above 127. Each byte of a
        // non-ASCII character becomes its own '_'.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') {
            c = '_';
        }
    }
    return name;
}

// Answers an empty string when the attribute is absent or holds another type, so the dump prints
// "" instead of stopping.
std::string text(Platform::Accessibility& accessibility, const Platform::AccessibleElement& element,
                 AccessibleAttribute attribute) {
    if (auto value = accessibility.copyAttribute(element, attribute)) {
        if (const auto* found = std::get_if<std::string>(&*value)) {
            return *found;
        }
    }
    return {};
}

// Answers an empty reference in the same cases; callers test it as a bool.
Platform::AccessibleElementRef element(Platform::Accessibility& accessibility,
                                       const Platform::AccessibleElement& of, AccessibleAttribute attribute) {
    if (auto value = accessibility.copyAttribute(of, attribute)) {
        if (const auto* found = std::get_if<Platform::AccessibleElementRef>(&*value)) {
            return *found;
        }
    }
    return {};
}

// One line an element: its role, name and the start of its text; the focus marked. Menus are
// left closed.
void writeTree(Platform::Accessibility& accessibility, const Platform::AccessibleElementRef& root,
               std::optional<std::uintptr_t> focus, std::ostream& out) {
    // written counts across the whole walk, so the dump stops at 1500 lines in total. visit is a
    // std::function so that the lambda can call itself.
    int written = 0;
    std::function<void(const Platform::AccessibleElementRef&, int)> visit =
        [&](const Platform::AccessibleElementRef& node, int depth) {
            if (!node || written >= 1500) {
                return;
            }
            ++written;
            const std::string role = text(accessibility, *node, AccessibleAttribute::role);
            std::string value = text(accessibility, *node, AccessibleAttribute::value);
            // For example, a 100-character value is printed as its first 80 characters followed by
            // "...".
            if (value.size() > 80) {
                value = value.substr(0, 80) + "...";
            }
            out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << role << " \""
                << text(accessibility, *node, AccessibleAttribute::name) << "\"";
            if (!value.empty()) {
                out << " value=\"" << value << "\"";
            }
            // Focus is matched by identity(), because the focused reference and the tree's
            // reference are separate objects.
            if (focus && node->identity() == *focus) {
                out << "  <- focus";
            }
            out << "\n";
            // The node itself is already printed; only its children are skipped below depth 30 or
            // under a menu bar.
            if (depth >= 30 || role == "menu bar") { // a menu's items would fill the file
                return;
            }
            if (auto children = accessibility.copyAttribute(*node, AccessibleAttribute::children)) {
                if (const auto* list = std::get_if<std::vector<Platform::AccessibleElementRef>>(&*children)) {
                    for (const auto& child : *list) {
                        visit(child, depth + 1);
                    }
                }
            }
        };
    visit(root, 0);
}

} // namespace

std::string keepDesktopEvidence(const std::string& what, Platform::Accessibility* accessibility) {
    std::error_code error;
    const std::filesystem::path folder = evidenceFolder();
    // The error_code overload keeps a folder that already exists, or cannot be made, from
    // throwing.
    std::filesystem::create_directories(folder, error);
    const std::filesystem::path base = folder / evidenceName(what);

    std::string kept;
    // A screenshot is taken only with a QGuiApplication on a platform other than offscreen, since
    // an offscreen screen does not show the X desktop. grabWindow(0) grabs the whole screen, and
    // the file is listed only if saving succeeds.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (QScreen* screen = application->primaryScreen();
            screen != nullptr && QGuiApplication::platformName() != "offscreen") {
            const QString picture = QString::fromStdString(base.string() + ".png");
            if (screen->grabWindow(0).save(picture)) {
                kept += " " + picture.toStdString();
            }
        }
    }

    // Each query is its own xdotool run; trimmed() drops the trailing newline.
    const QString active = runProgram("xdotool", {"getactivewindow"}).trimmed();
    const QString activePid = runProgram("xdotool", {"getactivewindow", "getwindowpid"}).trimmed();
    std::ofstream windows(base.string() + "-windows.txt");
    windows << "active window " << active.toStdString() << " \""
            << runProgram("xdotool", {"getactivewindow", "getwindowname"}).trimmed().toStdString()
            << "\" of pid " << activePid.toStdString() << "\n"
            << "keyboard focus " << runProgram("xdotool", {"getwindowfocus"}).trimmed().toStdString()
            << " of pid " << runProgram("xdotool", {"getwindowfocus", "getwindowpid"}).trimmed().toStdString()
            << "\n\n"
            << runProgram("xwininfo", {"-root", "-tree"}).toStdString();
    kept += " " + base.string() + "-windows.txt";

    // Output that is not a number, such as when there is no active window, converts to 0, and the
    // check below then skips the tree.
    const auto pid = static_cast<std::int32_t>(activePid.toLongLong());
    if (accessibility != nullptr && pid > 0) {
        std::ofstream tree(base.string() + "-accessible.txt");
        // A pid unknown to the accessibility bus gets a note line instead, and the file is still
        // listed.
        if (const auto application = accessibility->applicationElement(pid)) {
            const auto focused = element(*accessibility, *application, AccessibleAttribute::focusedElement);
            const auto window = element(*accessibility, *application, AccessibleAttribute::focusedWindow);
            tree << "focus: "
                 << (focused ? text(*accessibility, *focused, AccessibleAttribute::role) : "none") << "\n\n";
            // The dump starts at the focused window when there is one, else at the application
            // element.
            writeTree(*accessibility, window ? window : application,
                      focused ? std::optional(focused->identity()) : std::nullopt, tree);
        } else {
            tree << "pid " << pid << " is not on the accessibility bus\n";
        }
        kept += " " + base.string() + "-accessible.txt";
    }
    // For example: "the desktop is kept in /logs/A.B-x.png /logs/A.B-x-windows.txt".
    return "the desktop is kept in" + kept;
}

} // namespace TestSupport
