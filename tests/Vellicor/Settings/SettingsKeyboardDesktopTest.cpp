// Every control of the Settings window's three tabs from the keyboard alone, with real key
// presses on the virtual desktop: Tab reaches each one in the order seen, and the key a user
// presses on it does what the pointer does.
#include "Support/GuiApplication.h"
#include "Vellicor/App/ControllerWindow.h"
#include "Vellicor/Settings/AIProvidersPreferencesPage.h"
#include "Vellicor/Settings/CommandsPreferencesPage.h"
#include "Vellicor/Settings/GeneralPreferencesPage.h"
#include "Vellicor/Settings/PreferencesRootView.h"
#include "Vellicor/Settings/SettingsKeys.h"
#include "Vellicor/Settings/SettingsWindowTestRig.h"
#include "Vellicor/Shortcuts/ShortcutRecorder.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace Vellicor;
using namespace std::chrono_literals;
using TestSupport::processEventsUntil;

namespace {

void xdotool(const QStringList& arguments) {
    QProcess process;
    process.start("xdotool", arguments);
    // Waits by polling the process state rather than blocking, so Qt keeps handling events for up
    // to ten seconds; if xdotool has not ended by then the assertion fails and its exit code is
    // never read.
    ASSERT_TRUE(processEventsUntil([&] { return process.state() == QProcess::NotRunning; }, 10s));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

// The focused control as a screen reader names it: "role:name".
QString describe(QWidget* widget) {
    // With no focus widget, for example while the window is not active, the result reads
    // "nothing", so a failed comparison still prints something readable.
    if (!widget) {
        return QStringLiteral("nothing");
    }
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    QString role;
    // A widget without an accessible interface counts as NoRole and falls to the default branch;
    // each mapped role becomes the word the expected lists use, so a push button labelled "Add
    // command" reads "button:Add command".
    switch (accessible ? accessible->role() : QAccessible::NoRole) {
    case QAccessible::PageTab:
        role = QStringLiteral("page tab");
        break;
    case QAccessible::List:
        role = QStringLiteral("list");
        break;
    case QAccessible::PushButton:
        role = QStringLiteral("button");
        break;
    case QAccessible::CheckBox:
        role = QStringLiteral("check box");
        break;
    case QAccessible::RadioButton:
        role = QStringLiteral("radio button");
        break;
    case QAccessible::EditableText:
        role = QStringLiteral("text");
        break;
    case QAccessible::ComboBox:
        role = QStringLiteral("combo box");
        break;
    case QAccessible::Link:
        role = QStringLiteral("link");
        break;
    default:
        // Any other role shows the widget's class name, so an unexpected stop appears by name in a
        // failed comparison instead of matching an expected entry.
        role = QString::fromUtf8(widget->metaObject()->className());
    }
    // The name comes from the accessible interface, so a text field is described by its label and
    // never by what is typed in it.
    return role + ':' + (accessible ? accessible->text(QAccessible::Name) : QString());
}

class SettingsKeyboardDesktopTest : public testing::Test {
protected:
    void SetUp() override {
        // In the window the application shows it in, which presses a focused button on Return.
        window =
            std::make_unique<ControllerWindow>(QStringLiteral("Settings keyboard"), QSize(620, 620), true);
        // The view keeps a raw pointer after the window takes ownership of the root, so it stays
        // valid only while the window lives.
        auto root = std::make_unique<PreferencesRootView>(rig.context());
        view = root.get();
        window->setRootView(std::move(root));
        window->show();
        window->raise();
        window->activateWindow();
        // xdotool sends keys to whatever the desktop has focused, so no test may press a key
        // before this window is active and one of its widgets holds the focus.
        ASSERT_TRUE(
            processEventsUntil([&] { return window->isActiveWindow() && QApplication::focusWidget(); }, 10s));
    }

    QString focused() const { return describe(QApplication::focusWidget()); }

    // A real key press; done once the focus moved or the time ran out, for keys that move it.
    void press(const QString& keys) {
        ASSERT_NE(QApplication::activeWindow(), nullptr); // Settings or its question
        // --clearmodifiers releases any modifier held on the desktop during the press, so a stray
        // Ctrl cannot turn Tab into Ctrl+Tab.
        xdotool({"key", "--clearmodifiers", keys});
    }
    bool pressTab() {
        QWidget* before = QApplication::focusWidget();
        press(QStringLiteral("Tab"));
        // False when the focus has not moved after ten seconds, for example when it is stuck on
        // one control.
        return processEventsUntil([&] { return QApplication::focusWidget() != before; }, 10s);
    }
    // Tab until the control has the focus; false when a whole round of the window never got there.
    bool tabTo(const QString& control) {
        // At most 40 presses; it stops as soon as the described control is focused, or gives up
        // when a press leaves the focus where it was.
        for (int i = 0; i < 40 && focused() != control; ++i) {
            if (!pressTab()) {
                return false;
            }
        }
        return focused() == control;
    }
    // The controls Tab reaches, from the focused one round to it again.
    QStringList tabRound() {
        // The round starts with the focused control and ends when the focus comes back to it,
        // stops moving, or 40 entries are collected; the first entry is not repeated, so a window
        // of five stops yields five names.
        QStringList round{focused()};
        while (round.size() < 40 && pressTab() && focused() != round.front()) {
            round << focused();
        }
        return round;
    }
    void selectByKeyboard(const QString& tabLabel) {
        ASSERT_TRUE(tabTo("page tab:" + tabLabel)) << focused().toStdString();
        press(QStringLiteral("Return"));
        // A switch is seen through the header text, which must equal the tab's label.
        EXPECT_TRUE(processEventsUntil([&] { return view->header()->text() == tabLabel; }, 10s))
            << "Return on the " << tabLabel.toStdString() << " tab did not switch to it";
        // The rows that follow are the tab's all the same.
        for (const auto& info : preferencesTabs()) {
            if (QString::fromUtf8(info.label) == tabLabel) {
                // Selecting the tab directly as well means that, when Return fails, only this
                // expectation fails and the following steps still run on the intended tab.
                view->select(info.tab);
            }
        }
    }

    // Members are built in declaration order, so the application exists before the rig and any
    // widget are made.
    QApplication& application = TestSupport::guiApplication();
    SettingsTestRig::Rig rig;
    std::unique_ptr<ControllerWindow> window;
    PreferencesRootView* view = nullptr; // window's
};

// Tab goes through every control of each tab in the order seen, the page tabs first, and round.
TEST_F(SettingsKeyboardDesktopTest, TabReachesEveryControlOfEachTabInTheOrderSeen) {
    const QStringList tabs{"page tab:Commands", "page tab:AI Providers", "page tab:General"};
    // Every expected round starts with the three page tabs, then the tab's own controls.
    const auto page = [&](const QStringList& controls) { return tabs + controls; };
    struct Walk {
        const char* tab;
        QStringList round;
    };
    const std::vector<Walk> walks{
        // No shortcut is recorded: its clear button is dimmed and no stop.
        {"General", page({"check box:Launch Vellicor at login", "text:Show Vellicor shortcut"})},
        {"Commands", page({"list:Commands", "button:Add command", "button:Remove command", "text:Shorthand",
                           "text:Instruction", "text:Global Shortcut", "button:Clear Global Shortcut",
                           "combo box:Action"})},
        {"AI Providers", page({"page tab:OpenAI Pro/Plus", "radio button:OpenAI Pro/Plus as default provider",
                               "page tab:OpenAI", "radio button:OpenAI as default provider",
                               "page tab:Anthropic", "radio button:Anthropic as default provider",
                               "page tab:Google", "radio button:Google as default provider", "page tab:xAI",
                               "radio button:xAI as default provider", "page tab:OpenRouter",
                               "radio button:OpenRouter as default provider", "button:Connect in Browser",
                               "combo box:Model", "combo box:Thinking"})},
    };
    for (const Walk& walk : walks) {
        SCOPED_TRACE(walk.tab);
        ASSERT_NO_FATAL_FAILURE(selectByKeyboard(QString::fromUtf8(walk.tab)));
        // Each round starts from the first page tab, so the list does not depend on where the
        // focus was left after switching.
        ASSERT_TRUE(tabTo(tabs.front()));
        const QStringList round = tabRound();
        // The rounds are compared as one joined string, so a mismatch prints both whole lists line
        // by line.
        EXPECT_EQ(round.join('\n').toStdString(), walk.round.join('\n').toStdString());
    }
}

// On each control, the key a user presses does what a click does.
TEST_F(SettingsKeyboardDesktopTest, TheKeysOnEachControlDoWhatThePointerDoes) {
    // The done predicates read the settings through this store while the rows run.
    SettingsStore store = rig.settings.store();
    // The page is looked up on every call because the view's page changes with the tab;
    // qobject_cast gives null when another tab's page is shown.
    auto general = [&] { return qobject_cast<GeneralPreferencesPage*>(view->page()); };
    auto commands = [&] { return qobject_cast<CommandsPreferencesPage*>(view->page()); };
    auto providers = [&] { return qobject_cast<AIProvidersPreferencesPage*>(view->page()); };
    // The check box row tests for a change from the starting value, so either starting state
    // passes.
    const bool launchBefore = store.launchAtLoginEnabled();
    struct Row {
        const char* tab;
        // An empty control sends the keys to the current focus, continuing the previous row:
        // typing the shortcut being recorded, answering the delete question, or moving between
        // radio buttons.
        QString control; // empty: where the focus is
        QString keys;
        std::function<bool()> done;
    };
    const std::vector<Row> rows{
        {"General", "check box:Launch Vellicor at login", "space",
         [&] { return store.launchAtLoginEnabled() != launchBefore; }},
        {"General", "text:Show Vellicor shortcut", "Return",
         [&] { return general()->toggleRecorder()->field()->isRecording(); }},
        {"General", "", "ctrl+alt+k",
         [&] {
             // Done only when recording has ended and Ctrl+Alt+K is stored for the toggle command.
             return !general()->toggleRecorder()->field()->isRecording() &&
                    rig.settings.shortcuts->shortcut("toggleVellicor") ==
                        Platform::KeyboardShortcut{Qt::Key_K, Qt::ControlModifier | Qt::AltModifier};
         }},
        {"General", "button:Clear Show Vellicor shortcut", "Return",
         [&] { return !rig.settings.shortcuts->shortcut("toggleVellicor"); }},
        {"Commands", "list:Commands", "Down",
         [&] {
             // Down on the list moves from the first row to row 1, whose editor shows the
             // shorthand "gram".
             return commands()->editor() && commands()->editor()->shorthandField()->text() == "gram" &&
                    commands()->list()->currentRow() == 1;
         }},
        {"Commands", "combo box:Action", "Up",
         [&] { return store.loadCommands().at(1).action == CommandAction::showOutput; }},
        {"Commands", "button:Add command", "Return", [&] { return store.loadCommands().size() == 3; }},
        {"Commands", "button:Remove command", "Return",
         [&] { return commands()->deleteAlert() && commands()->deleteAlert()->isVisible(); }},
        {"Commands", "", "Escape",
         [&] {
             // Escape closes the question without removing anything, so the count stays at the
             // three reached by Add.
             return commands()->deleteAlert() && !commands()->deleteAlert()->isVisible() &&
                    store.loadCommands().size() == 3;
         }},
        {"AI Providers", "page tab:OpenAI", "Return",
         [&] { return providers()->editor()->provider().id() == "openai"; }},
        {"AI Providers", "link:Get OpenAI API Key", "Return",
         [&] { return rig.opened == std::vector<QUrl>{QUrl("https://platform.openai.com/api-keys")}; }},
        {"AI Providers", "radio button:OpenAI as default provider", "space",
         [&] { return providers()->tipProviderID() == std::optional<std::string>("openai"); }},
        {"AI Providers", "", "Down",
         [&] {
             // Arrow keys move the focus between the default-provider radio buttons and select
             // each one reached, so Down and then Up return to the first choice.
             return focused() == "radio button:Anthropic as default provider" &&
                    providers()->tipProviderID() == std::optional<std::string>("anthropic");
         }},
        {"AI Providers", "", "Up",
         [&] {
             return focused() == "radio button:OpenAI as default provider" &&
                    providers()->tipProviderID() == std::optional<std::string>("openai");
         }},
        {"AI Providers", "combo box:Model", "Down",
         [&] {
             // Done once the draft's model is no longer "gpt-4.1-mini", whatever the next entry
             // is.
             return providers()->model().draft(providers()->editor()->provider()).modelSelection !=
                    "gpt-4.1-mini";
         }},
    };
    // Read before any row runs, to check at the end that choosing a provider without a key left
    // the saved default unchanged.
    const auto defaultBefore = store.defaults().string(SettingsKeys::currentProvider);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.tab) + " / " + row.control.toStdString() + " / " +
                     row.keys.toStdString());
        // The tab is switched only when the header shows another one, so consecutive rows on a tab
        // keep the focus where the previous row left it.
        if (view->header()->text() != QString::fromUtf8(row.tab)) {
            ASSERT_NO_FATAL_FAILURE(selectByKeyboard(QString::fromUtf8(row.tab)));
        }
        // A control that Tab never reaches fails its own row, and the remaining rows still run.
        if (!row.control.isEmpty() && !tabTo(row.control)) {
            ADD_FAILURE() << "never reached; the focus is on " << focused().toStdString();
            continue;
        }
        press(row.keys);
        // The predicate is polled with events processed for up to ten seconds, so asynchronous
        // effects such as the dialog appearing can land.
        EXPECT_TRUE(processEventsUntil(row.done, 10s)) << "the focus is on " << focused().toStdString();
    }
    // A provider without a key explained itself and stayed out of the default.
    EXPECT_EQ(store.defaults().string(SettingsKeys::currentProvider), defaultBefore);
}

} // namespace
