// Writes pictures of the Settings window's three tabs and of the shortcut recorder reporting a
// conflict into <build>/screenshots/ for a person to look at (Fusion, DejaVu Sans, scale 1).
#include "Vellicor/Settings/AIProvidersPreferencesPage.h"
#include "Vellicor/Settings/GeneralPreferencesPage.h"
#include "Vellicor/Settings/PreferencesRootView.h"
#include "Vellicor/Settings/SettingsWindowTestRig.h"
#include "Vellicor/Shortcuts/ShortcutRecorder.h"

#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace Vellicor;
using SettingsTestRig::Rig;

namespace {

void save(QWidget& widget, const QString& name) {
    QCoreApplication::processEvents();
    const QString directory = QStringLiteral(VELLICOR_BUILD_DIR "/screenshots");
    QDir().mkpath(directory);
    const QString path = directory + "/" + name + ".png";
    const QImage image = widget.grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(path)) << path.toStdString();
}

TEST(SettingsScreenshotsTest, TheThreeTabsAndARecorderWithAConflict) {
    Rig rig;
    rig.settings.putSecret("openai_api_key", "sk-example-key");
    rig.settings.defaults->setString(SettingsKeys::currentProvider, "openai");
    auto listening = rig.facility.onKeyDown("toggleVellicor", [] {});
    rig.grabs.holdElsewhere(QKeyCombination(Qt::AltModifier, Qt::Key_Space));
    rig.settings.shortcuts->setShortcut("toggleVellicor",
                                        Platform::KeyboardShortcut{Qt::Key_Space, Qt::AltModifier});

    PreferencesRootView root(rig.context());
    root.resize(620, 620);
    root.show();
    save(root, "settings-commands");

    root.tabButton(PreferencesTab::providers)->click();
    auto* providers = dynamic_cast<AIProvidersPreferencesPage*>(root.page());
    ASSERT_NE(providers, nullptr);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] {
        return providers->editor()->apiKeyField() && !providers->editor()->apiKeyField()->text().isEmpty();
    }));
    save(root, "settings-providers");
    providers->selectProvider("openai-pro-plus");
    providers->radio("openai-pro-plus")->click();
    save(root, "settings-providers-account");

    root.tabButton(PreferencesTab::general)->click();
    auto* general = dynamic_cast<GeneralPreferencesPage*>(root.page());
    ASSERT_NE(general, nullptr);
    EXPECT_FALSE(general->toggleRecorder()->problemText().isEmpty());
    save(root, "settings-general-conflict");
}

} // namespace
