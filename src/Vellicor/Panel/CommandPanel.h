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

// The command bar's window: frameless, floating above other windows, translucent outside its
// card, left out of the task bar. It can be shown without taking the keyboard focus from the
// application the user works in (so a synthetic copy still reaches that application) and be
// made the focused window later. Its content sits at the top-left; only the content's area
// takes input and is drawn, so the space below a short card lets clicks through.
class CommandPanel final : public QWidget {
public:
    static constexpr Qt::WindowFlags panelFlags =
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

    explicit CommandPanel(QWidget* parent = nullptr);
    ~CommandPanel() override;

    // The widget shown in the panel (reparented); the panel's input area follows its size.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    // Shows the panel, or raises it when shown, without activating it. The accessibility
    // announcements of the panel and its parts becoming visible wait for announceShowing(), so
    // that they do not compete with the window manager putting the window on screen; a panel
    // hidden before that announces nothing.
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
