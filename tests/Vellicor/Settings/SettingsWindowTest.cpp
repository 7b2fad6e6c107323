// The Settings window's root and its Commands tab, headless.
#include "Platform/LoginItem/InMemoryLoginItem.h"
#include "Support/AccessibleActions.h"
#include "Vellicor/App/ControllerWindow.h"
#include "Vellicor/App/NotificationCenter.h"
#include "Vellicor/Settings/CommandsPreferencesPage.h"
#include "Vellicor/Settings/GeneralPreferencesPage.h"
#include "Vellicor/Settings/LaunchAtLoginManager.h"
#include "Vellicor/Settings/PreferencesRootView.h"
#include "Vellicor/Settings/SettingsWindowTestRig.h"
#include "Vellicor/Shortcuts/ShortcutRecorder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace Vellicor;
using SettingsTestRig::Rig;

namespace {

using Sent = std::pair<std::string, Platform::AnalyticsParameters>;

// Builds the analytics event that a tab change is expected to send. It is compared against
// rig.sent(), so the event name and its single "tab" parameter must match exactly what the root
// view records.
Sent tabSelected(const std::string& tab) {
    return {"Settings.tabSelected", {{"tab", tab}}};
}

// Reduces commands to their shorthands, in stored order, so tests can compare lists without the
// generated ids and instructions getting in the way; an empty input gives an empty vector.
std::vector<std::string> shorthands(const std::vector<UserCommand>& commands) {
    std::vector<std::string> result;
    for (const auto& command : commands) {
        result.push_back(command.command);
    }
    return result;
}

// Each call generates a new id, so two calls with the same shorthand still give distinct commands.
// For example, command("eng") gets the instruction "do eng" and the showOutput action.
UserCommand command(const std::string& shorthand) {
    return {DezodiduvOdar::Uuid::generate(), shorthand, "do " + shorthand, CommandAction::showOutput};
}

// The root view opens on Commands and reports that tab at show. Clicking the tab already selected
// reports nothing, and each real change builds its page again from the store.
TEST(SettingsWindowTest, TabSelectionIsReportedOnShowAndOnEveryChangeAndEachTabIsBuiltAfresh) {
    Rig rig;
    PreferencesRootView root(rig.context());
    root.resize(620, 620);
    root.show();
    EXPECT_EQ(root.header()->text(), "Commands");
    // root.page() is read through dynamic_cast, so a null result means a page of another type is
    // showing.
    auto* first = dynamic_cast<CommandsPreferencesPage*>(root.page());
    ASSERT_NE(first, nullptr);

    // The expected analytics list below has only three entries, which proves this click added no
    // event.
    root.tabButton(PreferencesTab::commands)->click(); // the selected tab: nothing
    root.tabButton(PreferencesTab::general)->click();
    EXPECT_EQ(root.header()->text(), "General");
    EXPECT_NE(dynamic_cast<GeneralPreferencesPage*>(root.page()), nullptr);
    // If the earlier Commands page were reused rather than rebuilt, the list would not show
    // "later", the command saved while General was showing.
    rig.settings.store().saveCommands({command("later")}); // stored while the tab is away
    root.tabButton(PreferencesTab::commands)->click();
    auto* again = dynamic_cast<CommandsPreferencesPage*>(root.page());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(shorthands(again->commands()), std::vector<std::string>{"later"}) << "rebuilt from the store";

    // One event is sent at show and one for each actual switch, so the no-op click is absent.
    EXPECT_EQ(rig.sent(),
              (std::vector<Sent>{tabSelected("commands"), tabSelected("general"), tabSelected("commands")}));
    EXPECT_TRUE(root.tabButton(PreferencesTab::commands)->isChecked());
    EXPECT_FALSE(root.tabButton(PreferencesTab::general)->isChecked());

    // The three lowercase raw values map to their tabs. "General" fails to map, so the match is
    // case-sensitive, and an empty string maps to no tab.
    for (const auto& [raw, tab] : std::vector<std::pair<QString, std::optional<PreferencesTab>>>{
             {"commands", PreferencesTab::commands},
             {"providers", PreferencesTab::providers},
             {"general", PreferencesTab::general},
             {"General", std::nullopt},
             {"", std::nullopt}}) {
        EXPECT_EQ(preferencesTabFromRawValue(raw), tab) << raw.toStdString();
    }
}

// Opening Settings tries again a shortcut another program held, so the page shows how it stands
// now: once that program let go, no warning and the shortcut works.
TEST(SettingsWindowTest, OpeningTheWindowTakesAShortcutAnotherProgramLetGoOf) {
    Rig rig;
    rig.settings.store().saveCommands({}); // no default shortcuts written meanwhile
    const Platform::KeyboardShortcut altSpace{Qt::Key_Space, Qt::AltModifier};
    // The combination is held before the shortcut is set, so the facility's first grab fails and
    // the status starts as heldByAnotherProgram, as the assertion below requires.
    rig.grabs.holdElsewhere(altSpace.combination());
    rig.settings.shortcuts->setShortcut(ShortcutName::toggleVellicor, altSpace);
    int presses = 0;
    auto listening = rig.facility.onKeyDown(ShortcutName::toggleVellicor, [&] { ++presses; });
    ASSERT_EQ(rig.facility.grabStatus(ShortcutName::toggleVellicor),
              Platform::KeyGrabStatus::heldByAnotherProgram);
    // The holder lets go before the root view exists, so the active status checked after show
    // reflects what opening the view found.
    rig.grabs.releaseElsewhere(altSpace.combination());

    PreferencesRootView root(rig.context());
    root.resize(620, 620);
    root.show();
    EXPECT_EQ(rig.facility.grabStatus(ShortcutName::toggleVellicor), Platform::KeyGrabStatus::active);
    // One press of the combination is expected to report 1 and to run the listener exactly once.
    EXPECT_EQ(rig.grabs.press(altSpace.combination()), 1);
    EXPECT_EQ(presses, 1);
}

// A screen reader sees a page-tab list of page tabs, the selected one selected, and its action on
// a tab switches the page as a click does; on the selected tab it changes nothing.
TEST(SettingsWindowTest, TabButtonsArePageTabsWhoseAccessibleActionSwitchesThePage) {
    using TestSupport::accessibleRole;
    using TestSupport::accessibleState;
    using TestSupport::doFirstAccessibleAction;
    Rig rig;
    PreferencesRootView root(rig.context());
    root.resize(620, 620);
    root.show();
    // Gathers the raw value of every tab whose accessible state is selected, in preferencesTabs()
    // order. Along the way it checks that each tab reports itself as selectable and not checkable,
    // so a screen reader announces a tab and not a check box.
    auto selectedTabs = [&] {
        std::vector<std::string> selected;
        for (const auto& info : preferencesTabs()) {
            const QAccessible::State state = accessibleState(root.tabButton(info.tab));
            EXPECT_TRUE(state.selectable) << info.label;
            EXPECT_FALSE(state.checkable) << info.label << " shows as a tab, not a check box";
            if (state.selected) {
                selected.emplace_back(info.rawValue);
            }
        }
        return selected;
    };
    // The parent's child count of 3 matches the three tabs, so the page-tab list holds the tab
    // buttons and nothing else.
    for (const auto& info : preferencesTabs()) {
        QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(root.tabButton(info.tab));
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->role(), QAccessible::PageTab) << info.label;
        EXPECT_EQ(tab->text(QAccessible::Name), info.label);
        ASSERT_NE(tab->parent(), nullptr);
        EXPECT_EQ(tab->parent()->role(), QAccessible::PageTabList);
        EXPECT_EQ(tab->parent()->childCount(), 3);
    }
    EXPECT_EQ(selectedTabs(), std::vector<std::string>{"commands"});

    // doFirstAccessibleAction returns the name of the action it ran. Expecting pressAction shows
    // that a tab's first action is press, not toggle.
    EXPECT_EQ(doFirstAccessibleAction(root.tabButton(PreferencesTab::general)),
              QAccessibleActionInterface::pressAction());
    EXPECT_EQ(root.selection(), PreferencesTab::general);
    EXPECT_EQ(root.header()->text(), "General");
    auto* general = dynamic_cast<GeneralPreferencesPage*>(root.page());
    EXPECT_NE(general, nullptr);
    EXPECT_EQ(selectedTabs(), std::vector<std::string>{"general"});

    // The selected tab again, by the action and by the name Qt's own check boxes offer.
    doFirstAccessibleAction(root.tabButton(PreferencesTab::general));
    // On a plain check box, toggle would uncheck it. Here it must leave the selected tab selected
    // and the page untouched.
    QAccessible::queryAccessibleInterface(root.tabButton(PreferencesTab::general))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::toggleAction());
    // The page pointer is compared with the one saved before, so an equal pointer means the
    // General page was not rebuilt.
    EXPECT_EQ(root.page(), general) << "not rebuilt";
    EXPECT_TRUE(root.tabButton(PreferencesTab::general)->isChecked()) << "a tab stays selected";
    EXPECT_EQ(selectedTabs(), std::vector<std::string>{"general"});

    doFirstAccessibleAction(root.tabButton(PreferencesTab::providers));
    EXPECT_EQ(root.header()->text(), "AI Providers");
    EXPECT_FALSE(root.tabButton(PreferencesTab::general)->isChecked());
    // The two repeated actions on General added no events; only the actual switches were reported.
    EXPECT_EQ(rig.sent(),
              (std::vector<Sent>{tabSelected("commands"), tabSelected("general"), tabSelected("providers")}));
}

// With nothing stored, constructing the page alone seeds the default commands eng and gram with
// their shortcuts, writes them, and selects the first one, all before any show.
TEST(SettingsWindowTest, FirstShowSeedsTheDefaultCommandsWithTheirShortcutsAndSelectsEng) {
    Rig rig;
    CommandsPreferencesPage page(rig.context());
    ASSERT_EQ(shorthands(page.commands()), (std::vector<std::string>{"eng", "gram"}));
    EXPECT_EQ(page.commands()[0].instruction, "translate to English");
    EXPECT_EQ(page.commands()[1].action, CommandAction::replaceSelection);
    EXPECT_EQ(page.selectedCommandID(), page.commands()[0].id);
    // The store already matches the page right after construction, so seeding does not wait for an
    // edit.
    EXPECT_EQ(rig.settings.store().loadCommands(), page.commands()) << "saved at once";
    EXPECT_EQ(rig.settings.shortcuts->shortcut(page.commands()[0].shortcutName())->portableText(),
              "Ctrl+Alt+E");
    EXPECT_EQ(rig.settings.shortcuts->shortcut(page.commands()[1].shortcutName())->portableText(),
              "Ctrl+Alt+G");
    ASSERT_NE(page.editor(), nullptr);
    EXPECT_EQ(page.editor()->shorthandField()->text(), "eng");
    EXPECT_EQ(page.list()->item(0)->text(), "eng");
}

// An empty list saved on purpose is not treated as "nothing stored", so no defaults are seeded.
// With no selection there is no editor, and Remove is disabled.
TEST(SettingsWindowTest, AStoredEmptyListStaysEmptyAndShowsTheEmptyState) {
    Rig rig;
    rig.settings.store().saveCommands({});
    CommandsPreferencesPage page(rig.context());
    page.show();
    EXPECT_TRUE(page.commands().empty());
    EXPECT_EQ(page.editor(), nullptr);
    EXPECT_TRUE(page.emptyState()->isVisible());
    EXPECT_FALSE(page.removeButton()->isEnabled());
}

// The delete confirmation is wide enough for its title bar, and its message takes two lines.
TEST(SettingsWindowTest, TheDeleteConfirmationIsWideEnoughForItsTitleAndMessage) {
    Rig rig;
    rig.settings.store().saveCommands({command("eng")});
    CommandsPreferencesPage page(rig.context());
    page.show();
    page.select(page.commands().front().id);
    page.removeButton()->click();
    QMessageBox* alert = page.deleteAlert();
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return alert->isVisible(); }));
    // The message label is found by matching its text against informativeText; if several labels
    // match, the last one wins.
    QLabel* message = nullptr;
    for (auto* label : alert->findChildren<QLabel*>()) {
        if (label->text() == alert->informativeText()) {
            message = label;
        }
    }
    ASSERT_NE(message, nullptr);
    EXPECT_GE(alert->width(), 400);
    // Less than three lines: two more than the message takes where nothing wraps it.
    const int threeLines = message->heightForWidth(100000) + 2 * message->fontMetrics().lineSpacing();
    EXPECT_LT(message->heightForWidth(message->width()), threeLines)
        << "the message wraps onto more than two lines at " << message->width() << " px";
    alert->reject();
}

// Deleting selects the command that followed, else the one before, else nothing; Cancel keeps all.
TEST(SettingsWindowTest, DeletingSelectsTheNextCommandElseThePreviousElseNothing) {
    // Each case gives the stored shorthands in order, the one to delete, and the shorthand
    // expected to be selected afterwards; nullopt means nothing is selected.
    struct Case {
        std::vector<std::string> stored;
        std::string deleted;
        std::optional<std::string> selectedAfter;
    };
    // The cases cover a middle command (the next one is selected), the last (the previous one),
    // the first (the next one), and the only command (nothing is selected).
    for (const Case& test : std::vector<Case>{{{"a", "b", "c"}, "b", "c"},
                                              {{"a", "b", "c"}, "c", "b"},
                                              {{"a", "b", "c"}, "a", "b"},
                                              {{"only"}, "only", std::nullopt}}) {
        // A fresh Rig for each case keeps stored commands and shortcuts from carrying over between
        // cases.
        Rig rig;
        std::vector<UserCommand> commands;
        for (const auto& shorthand : test.stored) {
            commands.push_back(command(shorthand));
        }
        rig.settings.store().saveCommands(commands);
        // Only the last command gets Ctrl+Alt+K, so the check at the end can tell whether deleting
        // it cleared its shortcut.
        rig.settings.shortcuts->setShortcut(
            commands.back().shortcutName(),
            Platform::KeyboardShortcut{Qt::Key_K, Qt::ControlModifier | Qt::AltModifier});
        CommandsPreferencesPage page(rig.context());
        page.show();
        // Looks up ids in the local vector rather than in the page, so it still works for a
        // command that has since been deleted. The shorthands within a case are unique, so the
        // first match is the right one.
        auto id = [&](const std::string& shorthand) {
            return std::find_if(commands.begin(), commands.end(),
                                [&](auto& c) { return c.command == shorthand; })
                ->id;
        };
        page.select(id(test.deleted));

        page.removeButton()->click();
        ASSERT_NE(page.deleteAlert(), nullptr);
        EXPECT_EQ(page.deleteAlert()->informativeText(),
                  "Are you sure you want to delete this command? This action cannot be undone.");
        // Rejecting the alert is Cancel: the count and the selection must stay exactly as before.
        page.deleteAlert()->reject(); // Cancel
        EXPECT_EQ(page.commands().size(), test.stored.size());
        EXPECT_EQ(page.selectedCommandID(), id(test.deleted));

        page.removeButton()->click();
        // The Delete button is found by its text, so the test does not depend on the order of the
        // alert's buttons.
        QAbstractButton* deleteButton = nullptr;
        for (auto* button : page.deleteAlert()->buttons()) {
            if (button->text() == "Delete") {
                deleteButton = button;
            }
        }
        ASSERT_NE(deleteButton, nullptr);
        deleteButton->click();

        EXPECT_EQ(page.commands().size(), test.stored.size() - 1);
        EXPECT_EQ(rig.settings.store().loadCommands(), page.commands());
        // The expected selection is translated from a shorthand to an id, and nullopt stays
        // nullopt.
        EXPECT_EQ(page.selectedCommandID(),
                  test.selectedAfter ? std::optional(id(*test.selectedAfter)) : std::nullopt);
        EXPECT_EQ(page.editor() != nullptr, test.selectedAfter.has_value());
        // Only the last command had a shortcut, so the cleared-shortcut check only means something
        // when that command was the one deleted.
        if (test.deleted == test.stored.back()) {
            EXPECT_FALSE(rig.settings.shortcuts->shortcut(commands.back().shortcutName()))
                << "the deleted command's shortcut is cleared";
        }
    }
}

// Typing "  x" is three keystrokes, and each one writes the list and posts a change, so three
// posts are expected.
TEST(SettingsWindowTest, EveryKeystrokeWritesTheWholeListOnceAndPostsTheChange) {
    Rig rig;
    rig.settings.store().saveCommands({command("eng"), command("gram")});
    CommandsPreferencesPage page(rig.context());
    page.show();
    int posts = 0;
    auto connection = QObject::connect(&NotificationCenter::shared(),
                                       &NotificationCenter::userCommandsDidChange, [&] { ++posts; });
    page.editor()->shorthandField()->setFocus();
    SettingsTestRig::typeInto(page.editor()->shorthandField(), "  x");
    EXPECT_EQ(posts, 3);
    EXPECT_EQ(rig.settings.store().loadCommands()[0].command, "eng  x") << "stored untrimmed";
    EXPECT_EQ(page.list()->item(0)->text(), "eng  x");

    // The instruction becomes a single space and is stored as typed. The list's accessible
    // description still treats a whitespace-only instruction as no instruction.
    page.editor()->instructionField()->selectAll();
    SettingsTestRig::typeInto(page.editor()->instructionField(), " ");
    EXPECT_EQ(rig.settings.store().loadCommands()[0].instruction, " ");
    EXPECT_EQ(page.list()->item(0)->data(Qt::AccessibleDescriptionRole).toString(), "No instruction");
    // The shared notification center outlives this test, and the lambda captures the local counter
    // by reference, so it is disconnected before the counter goes out of scope.
    QObject::disconnect(connection);

    // A shorthand made only of spaces is shown in the list as "Untitled".
    page.editor()->shorthandField()->selectAll();
    SettingsTestRig::typeInto(page.editor()->shorthandField(), "   ");
    EXPECT_EQ(page.list()->item(0)->text(), "Untitled");
}

// The action picker is enabled exactly when the command has a shortcut, whatever sets or clears
// that shortcut.
TEST(SettingsWindowTest, TheActionPickerIsEnabledOnlyWhileAShortcutIsRecorded) {
    Rig rig;
    auto stored = command("eng");
    stored.action = CommandAction::replaceSelection;
    rig.settings.store().saveCommands({stored});
    CommandsPreferencesPage page(rig.context());
    page.show();
    CommandDetailEditor* editor = page.editor();
    EXPECT_FALSE(editor->actionPicker()->isEnabled());
    EXPECT_EQ(editor->actionPicker()->currentText(), "Replace Selection") << "shows the stored action";

    // record() sets a shortcut directly, without any key events.
    editor->recorder()->record({Qt::Key_J, Qt::ControlModifier | Qt::AltModifier});
    EXPECT_TRUE(editor->actionPicker()->isEnabled());
    editor->actionPicker()->setCurrentIndex(0);
    // In Qt, setCurrentIndex does not emit activated, which fires only on a user choice, so the
    // test emits it itself. Index 0 is Show Output, as the stored result shows.
    emit editor->actionPicker()->activated(0);
    EXPECT_EQ(rig.settings.store().loadCommands()[0].action, CommandAction::showOutput);

    editor->recorder()->clearButton()->click();
    EXPECT_FALSE(editor->actionPicker()->isEnabled());
    // The shortcut is written straight to the shortcut store, not through the recorder; the picker
    // must still follow it.
    rig.settings.shortcuts->setShortcut(stored.shortcutName(),
                                        Platform::KeyboardShortcut{Qt::Key_L, Qt::MetaModifier});
    EXPECT_TRUE(editor->actionPicker()->isEnabled()) << "a shortcut recorded elsewhere is seen too";
}

TEST(SettingsWindowTest, AnAddedCommandIsStoredAtOnceAndItsShorthandGetsTheFocus) {
    Rig rig;
    rig.settings.store().saveCommands({command("eng")});
    CommandsPreferencesPage page(rig.context());
    page.show();
    // Focus only lands in the active window, so without this call the shorthand field would never
    // report having the focus.
    QApplication::setActiveWindow(&page);
    page.addButton()->click();
    ASSERT_EQ(page.commands().size(), 2u);
    EXPECT_EQ(rig.settings.store().loadCommands().size(), 2u);
    EXPECT_EQ(page.list()->item(1)->text(), "Untitled");
    EXPECT_EQ(page.list()->item(1)->data(Qt::AccessibleDescriptionRole).toString(), "No instruction");
    EXPECT_EQ(page.selectedCommandID(), page.commands()[1].id);
    EXPECT_EQ(page.editor()->instructionField()->placeholderText(), "e.g. translate into English");
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return page.editor()->shorthandField()->hasFocus(); }));

    // Waiting 250 ms gives any queued focus request time to run before the test checks that none
    // moved the focus.
    page.select(page.commands()[0].id); // an existing command's editor takes no focus
    TestSupport::processEventsFor(std::chrono::milliseconds(250));
    EXPECT_FALSE(page.editor()->shorthandField()->hasFocus());
}

// Launch at login starts on while nothing has been stored, and clicking the switch stores false.
TEST(SettingsWindowTest, GeneralTabStoresLaunchAtLoginAndShowsTheVersion) {
    Rig rig;
    GeneralPreferencesPage page(rig.context());
    EXPECT_TRUE(page.launchAtLoginSwitch()->isChecked()) << "on until changed";
    page.launchAtLoginSwitch()->click();
    EXPECT_EQ(rig.settings.defaults->boolean(SettingsKeys::launchAtLoginEnabled), false);
    EXPECT_TRUE(page.versionLabel()->text().startsWith("Version "));
    // The General page's recorder is bound to the toggleVellicor shortcut name.
    EXPECT_EQ(page.toggleRecorder()->name(), "toggleVellicor");
}

// The switch does the same whether clicked or toggled by a screen reader: the choice is stored
// and applied, and a login item that cannot be written shows why and leaves the switch off.
TEST(SettingsWindowTest, TheLaunchAtLoginSwitchDoesTheSameForAClickAndAScreenReader) {
    // Both input paths run the same sequence, each with a fresh Rig and login item, so one path's
    // state cannot help the other.
    for (const bool screenReader : {false, true}) {
        SCOPED_TRACE(screenReader ? "screen reader" : "click");
        Rig rig;
        rig.settings.defaults->setBool(SettingsKeys::launchAtLoginEnabled, false);
        Platform::InMemoryLoginItem loginItem;
        // The failure is set before the first flip, so the first attempt to turn the option on
        // fails.
        loginItem.setFailure("The autostart folder is read-only.");
        SettingsContext context = rig.context();
        context.loginItem = &loginItem;
        GeneralPreferencesPage page(context);
        QCheckBox* launch = page.launchAtLoginSwitch();
        EXPECT_EQ(TestSupport::accessibleRole(launch), QAccessible::CheckBox);
        auto flip = [&] {
            if (screenReader) {
                EXPECT_EQ(TestSupport::doFirstAccessibleAction(launch),
                          QAccessibleActionInterface::toggleAction());
            } else {
                launch->click();
            }
        };

        // The failed turn-on leaves the switch off, both visually and to accessibility, shows the
        // reason, and stores nothing but false.
        flip();
        EXPECT_FALSE(launch->isChecked());
        EXPECT_FALSE(TestSupport::accessibleState(launch).checked);
        EXPECT_FALSE(page.launchAtLoginProblem()->isHidden());
        EXPECT_EQ(page.launchAtLoginProblem()->text(), "The autostart folder is read-only.");
        EXPECT_EQ(rig.settings.defaults->boolean(SettingsKeys::launchAtLoginEnabled), false);

        // Once the failure is cleared, the same flip succeeds: the item is registered, the choice
        // is stored, and the reason is hidden.
        loginItem.setFailure(std::nullopt);
        flip();
        EXPECT_TRUE(launch->isChecked());
        EXPECT_TRUE(TestSupport::accessibleState(launch).checked);
        EXPECT_TRUE(page.launchAtLoginProblem()->isHidden());
        EXPECT_EQ(rig.settings.defaults->boolean(SettingsKeys::launchAtLoginEnabled), true);
        EXPECT_EQ(loginItem.status(), Platform::LoginItemStatus::enabled);

        // A third flip turns the option off again and unregisters the login item.
        flip();
        EXPECT_FALSE(launch->isChecked());
        EXPECT_EQ(rig.settings.defaults->boolean(SettingsKeys::launchAtLoginEnabled), false);
        EXPECT_EQ(loginItem.status(), Platform::LoginItemStatus::notRegistered);
    }
}

// Launch at login that failed when the application started is shown under the switch, with the
// switch off, until the login item is what the user chose: a later change that works, or a
// choice changed since, shows no failure.
TEST(SettingsWindowTest, LaunchAtLoginThatFailedAtStartIsShownOffWithItsReason) {
    Rig rig;
    Platform::InMemoryLoginItem loginItem;
    loginItem.setFailure("Could not create the folder /home/u/.config/autostart.");
    // Runs the startup path with the failure set, and keeps its result as the page will see it.
    LaunchAtLoginResult atStart =
        LaunchAtLoginManager(loginItem, rig.settings.logger).setLaunchAtLoginEnabled(true, {}, false);
    SettingsContext context = rig.context();
    context.loginItem = &loginItem;
    // The lambda captures atStart by reference, so every page built from this context sees the
    // same startup result.
    context.launchAtLoginAtStart = [&] { return atStart; };
    {
        GeneralPreferencesPage page(context);
        EXPECT_FALSE(page.launchAtLoginSwitch()->isChecked());
        EXPECT_FALSE(TestSupport::accessibleState(page.launchAtLoginSwitch()).checked);
        EXPECT_FALSE(page.launchAtLoginProblem()->isHidden());
        EXPECT_EQ(page.launchAtLoginProblem()->text(),
                  "Could not create the folder /home/u/.config/autostart.");
        // The accessible name mirrors the reason, so a screen reader reads the failure itself.
        EXPECT_EQ(page.launchAtLoginProblem()->accessibleName(), page.launchAtLoginProblem()->text());

        loginItem.setFailure(std::nullopt); // the user removed the file in the way
        page.launchAtLoginSwitch()->click();
        EXPECT_TRUE(page.launchAtLoginSwitch()->isChecked());
        EXPECT_TRUE(page.launchAtLoginProblem()->isHidden());
        EXPECT_EQ(loginItem.status(), Platform::LoginItemStatus::enabled);
    }
    {
        // The login item was registered by the earlier click, so a new page shows the switch on
        // and no failure, even though the startup result still reports one.
        GeneralPreferencesPage page(context);
        EXPECT_TRUE(page.launchAtLoginSwitch()->isChecked()) << "registered since";
        EXPECT_TRUE(page.launchAtLoginProblem()->isHidden());
        // This click turns the option off while no failure is set, so the stored choice becomes
        // off.
        page.launchAtLoginSwitch()->click();
    }
    loginItem.setFailure("Could not create the folder /home/u/.config/autostart.");
    // The failure is set again, but the startup result was for turning the option on and the user
    // has since chosen off, so no failure is shown.
    GeneralPreferencesPage page(context);
    EXPECT_FALSE(page.launchAtLoginSwitch()->isChecked()) << "turned off since: the user's choice";
    EXPECT_TRUE(page.launchAtLoginProblem()->isHidden());
}

} // namespace

namespace {

// The accessible names of the controls Tab reaches, in order, starting after the tab buttons.
std::vector<std::string> tabChain(QWidget& root) {
    // Follows nextInFocusChain from the root's successor and keeps the accessible names of widgets
    // that accept Tab focus and are visible and enabled. The walk stops when the chain comes back
    // to the root.
    std::vector<std::string> names;
    QWidget* start = root.nextInFocusChain();
    for (QWidget* widget = start; widget && widget != &root; widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(&root) && widget->isEnabled()) {
            names.push_back(widget->accessibleName().toStdString());
        }
        // Stops the walk if the chain loops back to its starting point without passing through the
        // root, which would otherwise loop forever.
        if (widget->nextInFocusChain() == start) {
            break;
        }
    }
    return names;
}

TEST(SettingsWindowTest, TabReachesEveryControlInReadingOrderAndEachCarriesAName) {
    Rig rig;
    rig.settings.store().saveCommands({command("eng")});
    PreferencesRootView root(rig.context());
    root.resize(620, 620);
    root.show();
    // "Commands" appears twice: once for the tab button and once for the commands list.
    EXPECT_EQ(tabChain(root),
              (std::vector<std::string>{"Commands", "AI Providers", "General", "Commands", "Add command",
                                        "Remove command", "Shorthand", "Instruction", "Global Shortcut"}))
        << "the action picker and the clear button wait for a shortcut";
    root.tabButton(PreferencesTab::general)->click();
    EXPECT_EQ(tabChain(root),
              (std::vector<std::string>{"Commands", "AI Providers", "General", "Launch Vellicor at login",
                                        "Show Vellicor shortcut"}));
    root.tabButton(PreferencesTab::providers)->click();
    const auto providers = tabChain(root);
    for (const auto& name : providers) {
        EXPECT_FALSE(name.empty()) << "a control without a name";
    }
    EXPECT_EQ(providers.back(), "Thinking");
    // The names at positions 3 to 6 come right after the three tab buttons, so they are the first
    // four controls on the providers page.
    EXPECT_EQ(std::vector<std::string>(providers.begin() + 3, providers.begin() + 7),
              (std::vector<std::string>{"OpenAI Pro/Plus", "OpenAI Pro/Plus as default provider", "OpenAI",
                                        "OpenAI as default provider"}))
        << "each provider, then its radio, then the editor";
}

// Settings fits a 1024x600 screen under a panel with its title bar: no tab asks for more height.
TEST(SettingsWindowTest, EveryTabFitsAScreen600PixelsHigh) {
    // For example, with an assumed frame of 30 px at the top and 0 at the bottom, room would be
    // 600 - 24 - 30 = 546 px.
    constexpr int room =
        600 - 24 - ControllerWindow::assumedFrame.top() - ControllerWindow::assumedFrame.bottom();
    Rig rig;
    rig.settings.store().saveCommands({command("eng")});
    PreferencesRootView root(rig.context());
    // The window is sized to room so that each page is laid out at exactly the height being
    // tested.
    root.resize(620, room);
    root.show();
    for (const PreferencesTab tab :
         {PreferencesTab::commands, PreferencesTab::providers, PreferencesTab::general}) {
        root.tabButton(tab)->click();
        // Processing events lets the new page's layout settle before its minimum sizes are read.
        QCoreApplication::processEvents();
        EXPECT_LE(root.minimumSize().height(), room) << tabInfo(tab).rawValue;
        EXPECT_LE(root.minimumSizeHint().height(), room) << tabInfo(tab).rawValue;
        EXPECT_LE(root.minimumSizeHint().width(), 620) << tabInfo(tab).rawValue;
    }
}

// A screen reader walks the window's accessible tree: on every tab it reaches each control the
// keyboard reaches (the default-provider radios of the providers' list included), also those
// disabled for now.
TEST(SettingsWindowTest, AScreenReaderReachesEveryControlOfEveryTab) {
    Rig rig;
    rig.settings.store().saveCommands({command("eng")});
    PreferencesRootView root(rig.context());
    root.resize(620, 620);
    root.show();
    for (const PreferencesTab tab :
         {PreferencesTab::commands, PreferencesTab::providers, PreferencesTab::general}) {
        root.tabButton(tab)->click();
        int controls = 0;
        // findChildren reaches every descendant, and unlike tabChain this keeps disabled controls,
        // so controls waiting for a shortcut are checked too.
        for (QWidget* widget : root.findChildren<QWidget*>()) {
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(&root)) {
                ++controls;
                EXPECT_NE(TestSupport::reachableAccessible(&root, widget), nullptr)
                    << tabInfo(tab).rawValue << ": " << widget->metaObject()->className() << " \""
                    << widget->accessibleName().toStdString() << "\"";
            }
        }
        // At least five controls per tab keeps the check from passing when the loop found nothing
        // to test.
        EXPECT_GE(controls, 5) << tabInfo(tab).rawValue;
    }
}

} // namespace
