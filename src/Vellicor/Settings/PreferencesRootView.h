#pragma once

#include "Vellicor/Settings/SettingsPage.h"

#include <QPointer>
#include <QWidget>
#include <map>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace Vellicor {

// The whole content of the Settings window: the selected tab's name as a header, the three tab
// buttons, and the selected tab's page, made afresh at every selection (the previous page saves
// and goes). "Settings.tabSelected" goes out each time the view comes on screen and after every
// change of tab. Lives as long as the window, so the selected tab survives closing it.
class PreferencesRootView final : public QWidget {
    Q_OBJECT

public:
    // Low enough for a window with its title bar on a screen 600 pixels high under a panel; the
    // pages scroll where they need more.
    static constexpr QSize minimumContentSize{620, 440};

    explicit PreferencesRootView(SettingsContext context, QWidget* parent = nullptr);
    ~PreferencesRootView() override;

    PreferencesTab selection() const { return selection_; }
    // Selecting the selected tab changes nothing and sends nothing.
    void select(PreferencesTab tab);

    SettingsPage* page() const { return page_; }
    QToolButton* tabButton(PreferencesTab tab) const;
    QLabel* header() const { return header_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showPage();
    void sendTabSelected();

    SettingsContext context_;
    PreferencesTab selection_ = PreferencesTab::commands;
    QLabel* header_ = nullptr;
    std::map<PreferencesTab, QToolButton*> buttons_;
    QVBoxLayout* layout_ = nullptr;
    QPointer<SettingsPage> page_;
};

} // namespace Vellicor
