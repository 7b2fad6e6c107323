#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSize>
#include <QString>
#include <optional>

class QAction;

namespace Vellicor {

// The tray icon's menu, top to bottom: "Settings..." (Ctrl+,), a separator, "Complete
// Setup..." with its own separator (both hidden once setup is complete), the "Support" submenu
// ("Report a Bug", "Contact Support", "Send Feedback"), a separator and "Quit Vellicor"
// (Ctrl+Q). The owner connects the actions; aboutToShow() fires every time the menu opens.
class StatusMenu final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* iconName = "menubar-icon";
    static constexpr QSize iconSize{18, 18};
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

    // The named image of the application's resources drawn at size (and at twice the size for
    // dense screens and larger trays); none when the resources lack it.
    static std::optional<QIcon> menuBarImage(const QString& name, QSize size);

signals:
    void aboutToShow();

private:
    QMenu menu_;
    QMenu supportMenu_;
};

} // namespace Vellicor
