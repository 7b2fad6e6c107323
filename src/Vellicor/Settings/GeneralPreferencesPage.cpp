/*
 * Builds the General settings page: a launch-at-login switch with its caption and a hidden problem
 * label, a recorder for the shortcut that shows Vellicor, and the version at the bottom right. The
 * constructor sets the switch from the stored choice and may then override it with a failed
 * start-up registration. Only after that does it connect toggled to setLaunchAtLogin, so neither
 * initial setChecked starts a change. setLaunchAtLogin stores the choice and, when a login-item
 * service exists, applies it through LaunchAtLoginManager, then shows the outcome on the switch
 * and the problem label.
 */
#include "Vellicor/Settings/GeneralPreferencesPage.h"

#include "Vellicor/App/AppMetadata.h"
#include "Vellicor/Settings/LaunchAtLoginManager.h"
#include "Vellicor/Settings/ProviderEditor.h"
#include "Vellicor/Shortcuts/GlobalShortcutFacility.h"
#include "Vellicor/Shortcuts/ShortcutRecorder.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace Vellicor {

GeneralPreferencesPage::GeneralPreferencesPage(const SettingsContext& context, QWidget* parent)
    : SettingsPage(parent), context_(context) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(24);

    auto* launch = new QVBoxLayout();
    launch->setSpacing(6);
    auto* launchRow = new QHBoxLayout();
    launchRow->setSpacing(12);
    auto* launchTitle = new QLabel(QStringLiteral("Launch Vellicor at login"), this);
    launchAtLogin_ = new QCheckBox(this);
    launchAtLogin_->setAccessibleName(launchTitle->text());
    // The label's mnemonic moves focus to the switch, and the switch carries the title as its
    // accessible name because it has no text of its own.
    launchTitle->setBuddy(launchAtLogin_);
    launchRow->addWidget(launchTitle);
    // The stretch pushes the switch to the right edge, and the spacing keeps it at least 24 pixels
    // from the title when the page is narrow.
    launchRow->addStretch(1);
    launchRow->addSpacing(24);
    launchRow->addWidget(launchAtLogin_);
    launch->addLayout(launchRow);
    launch->addWidget(
        makeCaption(QStringLiteral("Start Vellicor automatically when you log in."), this, true));
    launchProblem_ = new QLabel(this);
    launchProblem_->setWordWrap(true);
    // The problem text uses one fixed red whatever the theme, so it stands out from the dimmed
    // captions around it.
    QPalette problemPalette = launchProblem_->palette();
    problemPalette.setColor(QPalette::WindowText, QColor(0xb0, 0x20, 0x20));
    problemPalette.setColor(QPalette::Text,
                            QColor(0xb0, 0x20, 0x20)); // labels on the page's base colour draw with Text
    launchProblem_->setPalette(problemPalette);
    // Hidden until showLaunchAtLoginProblem receives non-empty text.
    launchProblem_->hide();
    launch->addWidget(launchProblem_);
    layout->addLayout(launch);

    auto* hotkeyRow = new QHBoxLayout();
    hotkeyRow->setContentsMargins(0, 4, 0, 4);
    // Title and caption are stacked in their own widget so that, with stretch 1, they take all
    // spare width beside the recorder's fixed 200 pixels.
    auto* textBox = new QWidget(this);
    auto* texts = new QVBoxLayout(textBox);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(4);
    texts->addWidget(new QLabel(QStringLiteral("Show Vellicor"), textBox));
    texts->addWidget(
        makeCaption(QStringLiteral("Global shortcut to show Vellicor from any place."), this, true));
    hotkeyRow->addWidget(textBox, 1, Qt::AlignTop);
    hotkeyRow->addSpacing(12);
    recorder_ = new ShortcutRecorder(ShortcutName::toggleVellicor, context_.settings.shortcuts(),
                                     context_.shortcuts, QStringLiteral("Show Vellicor shortcut"), this);
    recorder_->setFixedWidth(200);
    hotkeyRow->addWidget(recorder_, 0, Qt::AlignTop | Qt::AlignRight);
    layout->addLayout(hotkeyRow);

    layout->addStretch(1);
    auto* versionRow = new QHBoxLayout();
    versionRow->addStretch(1);
    version_ = makeCaption(
        QStringLiteral("Version ") + QString::fromStdString(AppMetadata::versionWithBuild()), this);
    version_->setWordWrap(false);
    version_->setAccessibleName(version_->text());
    versionRow->addWidget(version_);
    layout->addLayout(versionRow);

    // Read afresh each time the tab is shown (the page is made then).
    launchAtLogin_->setChecked(context_.settings.launchAtLoginEnabled());
    // Runs after the stored value is set because it may replace it, and before the connect so its
    // setChecked does not call setLaunchAtLogin.
    showLaunchAtLoginAtStart();
    // toggled, not clicked: a screen reader's "Toggle" only toggles.
    connect(launchAtLogin_, &QCheckBox::toggled, this, &GeneralPreferencesPage::setLaunchAtLogin);
    // Keyboard order on the page: switch, then the recorder's field, then its clear button.
    setTabOrder(launchAtLogin_, recorder_->field());
    setTabOrder(recorder_->field(), recorder_->clearButton());
}

// Reached from the switch's toggled signal with the new state, or called directly with the state
// to apply.
void GeneralPreferencesPage::setLaunchAtLogin(bool enabled) {
    const QSignalBlocker blocker(launchAtLogin_); // the switch shows the outcome without acting again
    launchAtLogin_->setChecked(enabled);
    SettingsStore store = context_.settings;
    // With no login-item service, only the stored choice changes and the problem label keeps
    // whatever it showed.
    if (!context_.loginItem) {
        store.setLaunchAtLoginEnabled(enabled);
        return;
    }
    // persist is true, so the manager stores the wanted value first and, if registering or
    // unregistering throws, stores the opposite back. Example: turning the switch on when
    // registerItem throws gives {false, false, reason}, so the switch falls back to off and the
    // reason appears in red.
    const LaunchAtLoginResult result =
        LaunchAtLoginManager(*context_.loginItem, context_.loggerOrShared())
            .setLaunchAtLoginEnabled(
                enabled, [&store](bool value) { store.setLaunchAtLoginEnabled(value); }, true);
    // A change that failed is shown, and the switch shows what really happens at login.
    launchAtLogin_->setChecked(result.enabled);
    // An empty string hides the label, so a change that works clears an earlier problem.
    showLaunchAtLoginProblem(result.succeeded ? QString() : QString::fromStdString(result.errorDescription));
}

// A registration that failed at start-up and still is not what the user chose: the switch shows
// what happens at login, and why, until the user changes it.
void GeneralPreferencesPage::showLaunchAtLoginAtStart() {
    // Nothing is shown without both a login-item service and a way to read the start-up result.
    if (!context_.loginItem || !context_.launchAtLoginAtStart) {
        return;
    }
    const LaunchAtLoginResult atStart = context_.launchAtLoginAtStart();
    const bool registered = context_.loginItem->status() == Platform::LoginItemStatus::enabled;
    // Three cases leave the switch alone: start-up succeeded, the stored choice already matches
    // what start-up left, or the registration has changed since start-up. Example: stored on,
    // start-up failed with enabled false, item still unregistered, so the switch shows off and the
    // reason is shown.
    if (atStart.succeeded || context_.settings.launchAtLoginEnabled() == atStart.enabled ||
        registered != atStart.enabled) {
        return;
    }
    launchAtLogin_->setChecked(atStart.enabled);
    showLaunchAtLoginProblem(QString::fromStdString(atStart.errorDescription));
}

// Text, accessible name and visibility change together here. Empty text hides the label.
void GeneralPreferencesPage::showLaunchAtLoginProblem(const QString& text) {
    launchProblem_->setText(text);
    launchProblem_->setAccessibleName(text);
    launchProblem_->setVisible(!text.isEmpty());
}

} // namespace Vellicor
