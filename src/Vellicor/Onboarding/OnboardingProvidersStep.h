#pragma once

#include "Vellicor/Onboarding/OnboardingPage.h"
#include "Vellicor/Settings/ProviderEditor.h"

#include <QPointer>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QButtonGroup;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace Vellicor {

class ProviderReadiness;
class ProviderSettingsModel;

// The last page: the provider of the chosen tab, which completing the setup leaves as the default
// one, must be usable before the setup can be completed. It embeds the
// Settings window's provider editor under a row of provider tabs. Only the user's own acts choose
// the current provider; reading what the store holds chooses nothing. The readiness is checked
// again whenever the window is activated: another program may have stored a key meanwhile. A key
// the secret store has not taken (still saving, or refused) is no ready provider; the editor says
// which under its field. Showing the step and choosing a tab are the user's acts after which a
// store that refused is asked again; an activation (the unlock prompt closing) is not.
class OnboardingProvidersStep final : public OnboardingPage {
    Q_OBJECT

public:
    static constexpr int horizontalPadding = 32;
    static constexpr int topPadding = 32;
    static constexpr int contentSpacing = 22;
    static constexpr int symbolSize = 72;

    // The readiness and the editing model are owned by the root view and outlive the page.
    OnboardingProvidersStep(ProviderReadiness& readiness, ProviderSettingsModel& providers,
                            QWidget* parent = nullptr);

    bool canMoveForward() const override;
    void pageShown() override;

    // The tabs and the editor card. The tabs are one Tab stop, the chosen tab, as a tab bar is:
    // the arrow keys (and Home, End) choose the tab beside it (or the first, the last) and take
    // the focus there. The chosen provider's editor follows them in the Tab order, and the root
    // view puts "Back" and "Complete" after the editor's controls, also after a tab was chosen.
    QWidget* editorHost() const { return editorHost_; }
    const std::string& selectedProviderID() const { return selectedProviderID_; }
    // Chooses the provider's tab: stores it as the current provider and sends "Provider.selected"
    // (also for the tab already chosen). An unknown id is ignored.
    void selectProvider(const std::string& providerID);
    QPushButton* tab(const std::string& providerID) const;
    ProviderEditor* editor() const { return editor_; }
    bool isReadyLineShown() const;
    QWidget* readyLine() const { return readyLine_; }
    // Shown while the chosen provider is not configured and the last check found the secret store
    // silent.
    QLabel* silenceNotice() const { return silenceNotice_; }
    QScrollArea* scrollArea() const { return scrollArea_; }
    QWidget* headerSymbol() const { return symbol_; }
    // Asked whenever the step is shown or its window activated: what to say about the toggle
    // shortcut (taken by another program, and how to change it); empty: nothing.
    void setToggleShortcutNotice(std::function<QString()> notice);
    QLabel* toggleShortcutNotice() const { return shortcutNotice_; }

public slots:
    // A key or session was stored or removed; the editor calls this after every save.
    void refreshReadiness();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showReadiness();
    bool isReady(const std::string& providerID) const;
    void showEditor();
    bool chooseTabByKey(QPushButton& from, int key);
    void bringWindowBack();
    void showToggleShortcutNotice();

    ProviderReadiness& readiness_;
    ProviderSettingsModel& providers_;
    std::string selectedProviderID_;
    std::map<std::string, QPushButton*> tabs_;
    std::vector<QPushButton*> tabOrder_; // as shown, left to right
    QFrame* editorCard_ = nullptr;
    QPointer<ProviderEditor> editor_;
    QScrollArea* scrollArea_ = nullptr;
    QWidget* symbol_ = nullptr;
    QWidget* editorHost_ = nullptr;
    QWidget* readyLine_ = nullptr;
    QLabel* silenceNotice_ = nullptr;
    QLabel* shortcutNotice_ = nullptr;
    std::function<QString()> toggleShortcutNotice_;
};

} // namespace Vellicor
