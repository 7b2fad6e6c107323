#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <memory>
#include <optional>
#include <utility>

namespace Platform {
class CompositingWatch;
}

namespace Vellicor {

// The command bar's floating window. It can be shown without taking the keyboard, so that a
// synthetic copy still reaches the application the user works in; only its content's area takes
// input, so that clicks below a short card reach the windows beneath.
class CommandPanel final : public QWidget {
public:
    static constexpr Qt::WindowFlags panelFlags =
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

    explicit CommandPanel(QWidget* parent = nullptr);
    ~CommandPanel() override;

    // The widget shown in the panel (reparented); the panel's input area follows its size.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    // Shows or raises the panel without activating it. Its accessibility announcements wait for
    // announceShowing(), so as not to hold up the window reaching the screen; hidden before, it
    // announces nothing.
    void showPassively();
    void announceShowing();
    // Lets the panel take the keyboard focus and asks the window manager to activate it.
    void activate();
    bool acceptsFocus() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class HeldShowAnnouncements;

    void setAcceptsFocus(bool accepts);
    void updateInputArea();

    QPointer<QWidget> content_;
    // Followed rather than asked at every showing; the shape follows a change at once.
    std::unique_ptr<Platform::CompositingWatch> compositing_;
    // The content's area and the compositing the window's shape was last made for.
    std::optional<std::pair<QRect, bool>> shapedFor_;
    std::unique_ptr<HeldShowAnnouncements> heldAnnouncements_;
};

} // namespace Vellicor
