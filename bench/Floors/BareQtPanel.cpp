// The floor for the hotkey: a bare Qt 6 program that grabs Alt+Space on the root window and
// toggles a frameless floating panel with a line edit, doing nothing else.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace {

// Handles raw X events before Qt does: a key press whose keycode is the grabbed key shows or hides
// the panel, and every other event is passed on.
class Toggle final : public QAbstractNativeEventFilter {
public:
    Toggle(QWidget& panel, xcb_keycode_t key) : panel_(panel), key_(key) {}
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // Masking with 0x7f clears the bit that marks events sent by another client, so synthetic
        // key presses count as well.
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS ||
            reinterpret_cast<const xcb_key_press_event_t*>(event)->detail != key_) {
            return false;
        }
        if (panel_.isVisible()) {
            panel_.hide();
        } else {
            panel_.show();
            panel_.activateWindow();
        }
        // Returning true stops Qt from handling this press as well.
        return true;
    }

private:
    QWidget& panel_;
    xcb_keycode_t key_;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    panel.setWindowTitle(QStringLiteral("Bare panel"));
    auto* layout = new QVBoxLayout(&panel);
    layout->addWidget(new QLineEdit(&panel));
    panel.resize(640, 88);
    panel.winId(); // the native window exists before the first showing, as in the agent

    auto* x11 = application.nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    std::unique_ptr<xcb_key_symbols_t, void (*)(xcb_key_symbols_t*)> symbols(
        xcb_key_symbols_alloc(connection), xcb_key_symbols_free);
    // The keycode list comes back malloc'd, hence std::free; keysym 0x20 is the space key.
    std::unique_ptr<xcb_keycode_t, void (*)(void*)> codes(xcb_key_symbols_get_keycode(symbols.get(), 0x20),
                                                          std::free);
    const xcb_keycode_t space = codes.get()[0];
    // An X key grab matches the exact modifier state, so Alt+Space is grabbed once for each
    // combination of Caps Lock and Mod2 (usually Num Lock) being on.
    const std::uint16_t lockCombinations[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                              XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
    for (std::uint16_t locks : lockCombinations) {
        // Mod1 is Alt on the usual keymap; asynchronous modes let keyboard and pointer events keep
        // flowing during the grab.
        xcb_grab_key(connection, 0, root, XCB_MOD_MASK_1 | locks, space, XCB_GRAB_MODE_ASYNC,
                     XCB_GRAB_MODE_ASYNC);
    }
    // Sends the grabs to the server before the event loop starts.
    xcb_flush(connection);
    Toggle toggle(panel, space);
    // The filter must outlive exec(), which holds because both live in main.
    application.installNativeEventFilter(&toggle);
    return application.exec();
}
