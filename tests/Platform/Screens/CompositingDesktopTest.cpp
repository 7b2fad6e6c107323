// The compositing watch on a real X server: another client taking the compositing manager's
// selection, and losing it when its window goes, is followed without asking the server again.
#include "Platform/Screens/Compositing.h"
#include "Support/GuiApplication.h"

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <xcb/xcb.h>

using namespace TestSupport;

namespace {

// A client of its own that plays a compositing manager by owning _NET_WM_CM_S<screen>.
class StandInCompositor {
public:
    StandInCompositor() {
        int screenNumber = 0;
        connection_ = xcb_connect(nullptr, &screenNumber);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int index = screenNumber; index > 0; --index) {
            xcb_screen_next(&screens);
        }
        const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(
                connection_,
                xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
                nullptr),
            &std::free);
        selection_ = atom ? atom->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(connection_, window_, selection_, XCB_CURRENT_TIME);
        sync();
    }
    ~StandInCompositor() { xcb_disconnect(connection_); }

    void leave() {
        xcb_destroy_window(connection_, window_);
        sync();
    }

private:
    void sync() {
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_;
    xcb_atom_t selection_ = XCB_ATOM_NONE;
    xcb_window_t window_ = 0;
};

TEST(CompositingDesktopTest, FollowsACompositingManagerComingAndGoing) {
    guiApplication();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_FALSE(Platform::isCompositingManagerRunning()) << "the test desktop runs no compositor";
    int changes = 0;
    Platform::CompositingWatch watch([&] { ++changes; });
    EXPECT_FALSE(watch.isRunning());

    auto compositor = std::make_unique<StandInCompositor>();
    EXPECT_TRUE(processEventsUntil([&] { return watch.isRunning(); }));
    EXPECT_TRUE(Platform::isCompositingManagerRunning());
    EXPECT_EQ(changes, 1);

    compositor->leave();
    EXPECT_TRUE(processEventsUntil([&] { return !watch.isRunning(); }));
    EXPECT_EQ(changes, 2);

    // A manager that was running when the watch began is known from the start.
    compositor = std::make_unique<StandInCompositor>();
    Platform::CompositingWatch later;
    EXPECT_TRUE(later.isRunning());
    compositor.reset(); // its connection closes: the selection has no owner any more
    EXPECT_TRUE(processEventsUntil([&] { return !later.isRunning() && !watch.isRunning(); }));
}

} // namespace
