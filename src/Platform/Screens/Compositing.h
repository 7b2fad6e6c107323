#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <functional>

namespace Platform {

// Whether a compositing manager draws the desktop, so that translucent pixels of a window
// blend with what lies below. Without one, X11 shows them black: windows must then shape
// themselves to what they draw. False on platforms without the notion (and headless).
// Main thread only.
bool isCompositingManagerRunning();

// The same answer kept current without a question to the X server at each use: asked once, then
// followed through the server's notices (XFixes) of the compositing manager's selection changing
// hands, which a manager starting or ending sends. Main thread only.
class CompositingWatch final : public QAbstractNativeEventFilter {
public:
    // Runs onChange after the answer changed.
    explicit CompositingWatch(std::function<void()> onChange = {});
    ~CompositingWatch() override;
    CompositingWatch(const CompositingWatch&) = delete;
    CompositingWatch& operator=(const CompositingWatch&) = delete;

    bool isRunning() const { return running_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void()> onChange_;
    bool running_ = false;
    bool watching_ = false;
    std::uint32_t selection_ = 0;  // the _NET_WM_CM_S<screen> atom
    std::uint8_t notifyEvent_ = 0; // the XFixes selection notify event code
};

} // namespace Platform
