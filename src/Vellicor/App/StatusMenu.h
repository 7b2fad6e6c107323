#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QString>

class QAction;

namespace Vellicor {

// The tray icon's menu, top to bottom: "Settings..." (Ctrl+,), a separator, "Complete
// Setup..." with its own separator (both hidden once setup is complete), the "Support" submenu
// ("Report a Bug", "Contact Support", "Send Feedback"), a separator and "Quit Vellicor"
// (Ctrl+Q); those keys work while the menu is open, and a double click on the icon leaves
// it open. The owner connects the actions; aboutToShow() fires every time the menu opens.
class StatusMenu final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* toolTip = "Vellicor";

    explicit StatusMenu(QObject* parent = nullptr);
    ~StatusMenu() override;

    QMenu& menu() { return menu_; }
    void setSetupItemsVisible(bool visible);
    bool setupItemsVisible() const;

    QAction* settingsAction = nullptr;
    QAction* setupAction = nullptr;
    QAction* setupSeparator = nullptr;
    QAction* supportAction = nullptr; // opens the submenu
    QAction* reportBugAction = nullptr;
    QAction* contactSupportAction = nullptr;
    QAction* sendFeedbackAction = nullptr;
    QAction* quitAction = nullptr;

    // The tray icon at 18 pixels and at twice that for dense screens and larger trays, from
    // pixels drawn when the program was built (resources/menubar-icon.png).
    static QIcon menuBarImage();

signals:
    void aboutToShow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenu menu_;
    QMenu supportMenu_;
};

} // namespace Vellicor
