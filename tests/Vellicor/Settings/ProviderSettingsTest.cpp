// The AI providers tab and its provider editor, headless: drafts written through, the default
// provider's radio and explanations, the account sign-in, and the safe forms around stored keys.
#include "Support/AccessibleActions.h"
#include "Vellicor/App/NotificationCenter.h"
#include "Vellicor/Settings/AIProvidersPreferencesPage.h"
#include "Vellicor/Settings/SettingsWindowTestRig.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

using namespace Vellicor;
using DezodiduvOdar::ThinkingLevel;
using SettingsTestRig::ControlledSignIn;
using SettingsTestRig::Rig;

namespace {

using Sent = std::pair<std::string, Platform::AnalyticsParameters>;

// Looks the id up in the store's registry and dereferences the result unchecked, so the id must
// name a registered provider.
const DezodiduvOdar::AIProvider& provider(Rig& rig, const std::string& id) {
    return *rig.settings.store().registry().provider(id);
}

// Collects each entry's display text in order so a whole picker's contents compare in one
// expectation.
std::vector<std::string> comboTexts(const QComboBox* combo) {
    std::vector<std::string> texts;
    for (int i = 0; i < combo->count(); ++i) {
        texts.push_back(combo->itemText(i).toStdString());
    }
    return texts;
}

void pick(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    // An ASSERT in a helper returns only from the helper, so when the text is missing the calling
    // test goes on and its later expectations fail instead.
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
    // Setting the index alone does not emit activated, which Qt sends only for a user's choice;
    // emitting it by hand makes the editor react as it would to a pick.
    emit combo->activated(index);
}

// With no stored choice, the account provider is both the current provider and the selected row,
// while its radio says the account must be connected first; the list holds six row buttons with
// the account provider first.
TEST(ProviderSettingsTest, FirstOpeningMarksTheAccountProviderAsDefaultButDisabled) {
    Rig rig;
    AIProvidersPreferencesPage page(rig.context());
    EXPECT_EQ(page.model().currentProviderID(), "openai-pro-plus");
    EXPECT_EQ(page.selectedProviderID(), "openai-pro-plus");
    QRadioButton* radio = page.radio("openai-pro-plus");
    EXPECT_TRUE(radio->isChecked());
    EXPECT_EQ(radio->toolTip(), "To make this provider default connect the account.");
    EXPECT_EQ(page.editor()->apiKeyField(), nullptr) << "the account's session is never put in a field";
    EXPECT_EQ(page.editor()->connectButton()->text(), "Connect in Browser");
    EXPECT_FALSE(page.editor()->disconnectButton()->isVisibleTo(page.editor()));
    EXPECT_TRUE(page.rowTab("openai-pro-plus")->isChecked());
    std::vector<std::string> rows;
    for (const auto* button : page.list()->findChildren<QPushButton*>()) {
        rows.push_back(button->accessibleName().toStdString());
    }
    EXPECT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows.front(), "OpenAI Pro/Plus");
}

TEST(ProviderSettingsTest, ExplanationsFollowWhatIsMissing) {
    Rig rig;
    // The model is built directly, with no view, over the rig's store, analytics and sign-in,
    // tagged with the location "preferences".
    ProviderSettingsModel model(rig.settings.store(), rig.analytics, rig.signIn, "preferences");
    const auto& openai = provider(rig, "openai");
    const auto& account = provider(rig, "openai-pro-plus");
    struct Case {
        const DezodiduvOdar::AIProvider* provider;
        std::string key;
        std::string selection;
        std::string custom;
        std::string text;
    };
    const std::string custom = ProviderSettingsModel::customModelEntry;
    // Each help text names exactly what is missing: a key or custom model of blanks counts as
    // empty, the account provider never needs a key, and the custom entry with an empty custom
    // model asks for a model; e.g. openai with key "sk" and the custom entry lacks only its model,
    // and "my-model" completes it.
    for (const Case& test : std::vector<Case>{
             {&account, "", custom, "",
              "To make this provider default connect the account and choose a model."},
             {&account, "", "gpt-5", "", "To make this provider default connect the account."},
             {&openai, " ", custom, " ", "To make this provider default add API key and model."},
             {&openai, "", "gpt-4.1", "", "To make this provider default add API key."},
             {&openai, "sk", custom, "", "To make this provider default add model."},
             {&openai, "sk", "gpt-4.1", "", "Set as default provider"},
             {&openai, "sk", custom, "my-model", "Set as default provider"},
         }) {
        // Every case overwrites all three draft fields, so nothing carries over from the case
        // before.
        model.updateDraft(*test.provider, [&](ProviderDraft& draft) {
            draft.apiKeyDraft = test.key;
            draft.modelSelection = test.selection;
            draft.customModel = test.custom;
        });
        EXPECT_EQ(
            model.defaultProviderHelpText(*test.provider, model.isDisabled(*test.provider)).toStdString(),
            test.text)
            << test.provider->id() << " key '" << test.key << "' " << test.selection;
    }
    // The account provider is the current one on a fresh rig, so passing it as not disabled gives
    // the text for the default itself rather than the offer to make it default.
    EXPECT_EQ(model.defaultProviderHelpText(account, false), "Default provider");
}

// A view closed while its keys are still being read: the read's result must never be posted
// to the model that is gone. Closing races the read's end at varied moments; a post to the freed
// model crashed the process when the event was delivered or dropped.
TEST(ProviderSettingsTest, AModelClosedWhileItsKeysAreReadIsNeverPostedTo) {
    Rig rig;
    rig.settings.guiThread = true;
    rig.settings.putSecret("openai", "sk-stored");
    // Spinning round % 400 microseconds, 0 to 399, before the reset puts the model's destruction
    // at varied points around the read's end; 1500 rounds repeat each delay three or four times.
    for (int round = 0; round < 1500; ++round) {
        // A closed store holds reads, so the new model's key read stops inside the store until it
        // is opened below.
        rig.settings.secrets.close();
        auto model = std::make_unique<ProviderSettingsModel>(rig.settings.store(), rig.analytics, rig.signIn,
                                                             "preferences");
        // Waiting for the blocked read makes sure the read has begun before the store opens, so
        // every round races the same step.
        ASSERT_TRUE(rig.settings.secrets.waitForBlockedRead(std::chrono::seconds(10)));
        rig.settings.secrets.open();
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 400);
        while (std::chrono::steady_clock::now() < until) {
        }
        model.reset();
        // This static wait covers the key reads of every model, so no read from this round is left
        // running into the next.
        ASSERT_TRUE(ProviderSettingsModel::waitForKeyReads(std::chrono::seconds(10)));
        // Delivers whatever the finished read posted; with the model gone, none of it may be
        // addressed to that model.
        QCoreApplication::sendPostedEvents();
    }
}

TEST(ProviderSettingsTest, TheDisabledRadioExplainsForTwoSecondsAndChangesNothing) {
    Rig rig;
    AIProvidersPreferencesPage page(rig.context());
    page.show();
    QElapsedTimer clock;
    clock.start();
    // The anthropic provider has no key on a fresh rig, so its radio is disabled: the click opens
    // the tip for it and leaves the radio and the current provider unchanged.
    page.radio("anthropic")->click();
    EXPECT_EQ(page.tipProviderID(), "anthropic");
    EXPECT_TRUE(page.tip()->isVisible());
    EXPECT_EQ(page.tip()->text(), "To make this provider default add API key.");
    EXPECT_FALSE(page.radio("anthropic")->isChecked());
    EXPECT_EQ(page.model().currentProviderID(), "openai-pro-plus");
    ASSERT_TRUE(
        TestSupport::processEventsUntil([&] { return !page.tip()->isVisible(); }, std::chrono::seconds(20)));
    // A 50 ms allowance below tipMilliseconds absorbs timer imprecision, so the tip must not close
    // noticeably early.
    EXPECT_GE(clock.elapsed(), AIProvidersPreferencesPage::tipMilliseconds - 50);
    // No current-provider value was written at all, not even the unchanged default.
    EXPECT_FALSE(rig.settings.defaults->contains(SettingsKeys::currentProvider));

    page.radio("google")->click();
    EXPECT_EQ(page.tipProviderID(), "google");
    SettingsTestRig::click(page.list()); // a press elsewhere closes it at once
    EXPECT_FALSE(page.tip()->isVisible());
    EXPECT_EQ(page.tipProviderID(), std::nullopt);
    // Neither disabled click sent any analytics event.
    EXPECT_TRUE(rig.sent().empty());
}

TEST(ProviderSettingsTest, TypingAKeyConfiguresTheProviderOnceAndItsRadioMakesItTheDefault) {
    Rig rig;
    AIProvidersPreferencesPage page(rig.context());
    page.show();
    page.selectProvider("openai");
    QLineEdit* key = page.editor()->apiKeyField();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    key->setFocus();
    // The trailing blank reaches the store trimmed, and the key is written as it is typed, with no
    // separate save call.
    SettingsTestRig::typeInto(key, "sk-1 ");
    EXPECT_EQ(rig.settings.storedSecret("openai_api_key"), "sk-1") << "trimmed when stored";
    EXPECT_EQ(page.radio("openai")->toolTip(), "Set as default provider");
    page.radio("openai")->click();
    // This click lands on the radio of the current default and changes nothing, which the single
    // Provider.selected below confirms.
    page.radio("openai")->click(); // already the default: nothing
    EXPECT_TRUE(page.radio("openai")->isChecked());
    EXPECT_FALSE(page.radio("openai-pro-plus")->isChecked());
    EXPECT_EQ(rig.settings.defaults->string(SettingsKeys::currentProvider), "openai");
    // Provider.configured is sent once, when the key first makes the provider usable, and comes
    // before Provider.selected from the click.
    EXPECT_EQ(
        rig.sent(),
        (std::vector<Sent>{
            {"Provider.configured",
             {{"providerID", "openai"}, {"location", "preferences"}, {"authenticationMode", "api_key"}}},
            {"Provider.selected", {{"providerID", "openai"}, {"location", "preferences"}}},
        }));

    // A key of blanks deletes the item once saved, and the row is disabled again.
    key->selectAll();
    // After selectAll the typed blanks replace the key; trimmed to empty, they delete the stored
    // item and the radio goes back to asking for a key.
    SettingsTestRig::typeInto(key, "  ");
    EXPECT_EQ(rig.settings.storedSecret("openai_api_key"), std::nullopt);
    EXPECT_EQ(page.radio("openai")->toolTip(), "To make this provider default add API key.");
}

// A default-provider radio does the same whether clicked, pressed with Space or toggled by a
// screen reader that found it in the window's accessible tree: a disabled one explains itself
// (also to the screen reader, in the same words) and stays off, an enabled one makes its provider
// the default, and the default's own radio stays on.
TEST(ProviderSettingsTest, TheDefaultRadiosDoTheSameForAClickAKeyAndAScreenReader) {
    enum class Way { click, space, screenReader };
    // Each way gets a fresh rig and page, so the analytics list checked at the end holds only that
    // way's events.
    for (const Way way : {Way::click, Way::space, Way::screenReader}) {
        SCOPED_TRACE(way == Way::click ? "click" : way == Way::space ? "Space" : "screen reader");
        Rig rig;
        rig.settings.putSecret("anthropic_api_key", "sk-ant");
        AIProvidersPreferencesPage page(rig.context());
        page.show();
        // Waits until the stored key has made the anthropic radio enabled before anything is
        // chosen.
        ASSERT_TRUE(TestSupport::processEventsUntil(
            [&] { return page.radio("anthropic")->toolTip() == "Set as default provider"; }));
        auto choose = [&](const std::string& providerID) {
            QRadioButton* radio = page.radio(providerID);
            // Finds the radio through the page's accessible tree the way a screen reader would;
            // null means it cannot be reached there.
            QAccessibleInterface* found = TestSupport::reachableAccessible(&page, radio);
            ASSERT_NE(found, nullptr) << "not in the window's accessible tree";
            EXPECT_EQ(found->role(), QAccessible::RadioButton);
            switch (way) {
            case Way::click:
                radio->click();
                break;
            case Way::space:
                // Sends a Space key press that carries the text of a blank, as a keyboard would.
                SettingsTestRig::pressKey(radio, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
                break;
            case Way::screenReader:
                ASSERT_NE(found->actionInterface(), nullptr);
                ASSERT_FALSE(found->actionInterface()->actionNames().isEmpty());
                // Toggle must be the first listed action, and it is then invoked by name.
                EXPECT_EQ(found->actionInterface()->actionNames().first(),
                          QAccessibleActionInterface::toggleAction());
                found->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
                break;
            }
        };

        choose("google");
        EXPECT_EQ(page.tipProviderID(), "google");
        // The radio's accessible description must carry the same words as the visible tip.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(page.radio("google"))->text(QAccessible::Description),
                  page.tip()->text());
        EXPECT_FALSE(page.radio("google")->isChecked());
        // The accessible state must agree with the widget, so a screen reader also hears the radio
        // as off.
        EXPECT_FALSE(TestSupport::accessibleState(page.radio("google")).checked);
        EXPECT_EQ(page.model().currentProviderID(), "openai-pro-plus");

        choose("anthropic");
        // A second choice of the current default must neither uncheck it nor send another
        // Provider.selected.
        choose("anthropic"); // already the default
        EXPECT_TRUE(page.radio("anthropic")->isChecked());
        EXPECT_TRUE(TestSupport::accessibleState(page.radio("anthropic")).checked);
        EXPECT_FALSE(page.radio("openai-pro-plus")->isChecked());
        EXPECT_EQ(rig.settings.defaults->string(SettingsKeys::currentProvider), "anthropic");
        EXPECT_EQ(rig.sent(),
                  (std::vector<Sent>{
                      {"Provider.selected", {{"providerID", "anthropic"}, {"location", "preferences"}}}}));
    }
}

TEST(ProviderSettingsTest, ModelsAreListedWithTheRecommendedOneAndACustomModelIsStoredTrimmed) {
    Rig rig;
    // A thinking level is stored in advance under the per-model key, so choosing claude-haiku-4-5
    // later must restore it.
    rig.settings.defaults->setString("anthropic_model_thinking_level.claude-haiku-4-5", "high");
    AIProvidersPreferencesPage page(rig.context());
    page.selectProvider("anthropic");
    ProviderEditor* editor = page.editor();
    // Only the first, recommended model carries the suffix in its text; the custom entry comes
    // last.
    EXPECT_EQ(comboTexts(editor->modelPicker()),
              (std::vector<std::string>{"claude-sonnet-4-5 (recommended)", "claude-haiku-4-5",
                                        "claude-opus-4-1", "<Custom model>"}));
    // The item data holds the bare model id, without the suffix.
    EXPECT_EQ(editor->modelPicker()->currentData().toString(), "claude-sonnet-4-5");
    EXPECT_EQ(comboTexts(editor->thinkingPicker()),
              (std::vector<std::string>{"Off (recommended)", "Low", "Medium", "High"}));

    pick(editor->modelPicker(), "claude-haiku-4-5");
    EXPECT_EQ(rig.settings.defaults->string("anthropic_model"), "claude-haiku-4-5");
    // Switching model reloads the thinking picker from that model's stored level.
    EXPECT_EQ(editor->thinkingPicker()->currentText(), "High") << "the level stored for that model";
    pick(editor->thinkingPicker(), "Medium");
    // The level is stored lowercased, under a key made of provider and model.
    EXPECT_EQ(rig.settings.defaults->string("anthropic_model_thinking_level.claude-haiku-4-5"), "medium");

    // The custom entry brings up the free-text field and hides the thinking picker.
    pick(editor->modelPicker(), "<Custom model>");
    EXPECT_TRUE(editor->customModelField()->isVisibleTo(editor));
    EXPECT_FALSE(editor->thinkingPicker()->isVisibleTo(editor));
    EXPECT_EQ(rig.settings.defaults->string("anthropic_model"), "") << "empty until a model is typed";
    editor->customModelField()->setFocus();
    // Blanks around the typed id are trimmed before it is stored.
    SettingsTestRig::typeInto(editor->customModelField(), " my-model ");
    EXPECT_EQ(rig.settings.defaults->string("anthropic_model"), "my-model");

    // Opened again: the stored id is not an option, so the custom entry shows it.
    AIProvidersPreferencesPage reopened(rig.context());
    reopened.selectProvider("anthropic");
    EXPECT_EQ(reopened.editor()->modelPicker()->currentText(), "<Custom model>");
    EXPECT_EQ(reopened.editor()->customModelField()->text(), "my-model");
}

TEST(ProviderSettingsTest, ThinkingLabels) {
    using Options = DezodiduvOdar::ModelThinkingOptions;
    // The first argument lists the offered levels and the second is the recommended one, as the
    // suffixes show; with exactly off and high, high reads as "On", so the choice is shown as a
    // switch.
    const Options pair({ThinkingLevel::off, ThinkingLevel::high}, ThinkingLevel::high, {});
    EXPECT_EQ(ProviderEditor::thinkingLevelDisplayName(ThinkingLevel::off, pair), "Off");
    EXPECT_EQ(ProviderEditor::thinkingLevelDisplayName(ThinkingLevel::high, pair), "On (recommended)");
    // Without off, levels keep their own names and only the recommended one gains the suffix.
    const Options noOff({ThinkingLevel::low, ThinkingLevel::high}, ThinkingLevel::low, {});
    EXPECT_EQ(ProviderEditor::thinkingLevelDisplayName(ThinkingLevel::low, noOff), "Low (recommended)");
    EXPECT_EQ(ProviderEditor::thinkingLevelDisplayName(ThinkingLevel::high, noOff), "High");
    const Options all({ThinkingLevel::off, ThinkingLevel::low, ThinkingLevel::medium, ThinkingLevel::high},
                      ThinkingLevel::medium, {});
    EXPECT_EQ(ProviderEditor::thinkingLevelDisplayName(ThinkingLevel::medium, all), "Medium (recommended)");
    EXPECT_EQ(ProviderEditor::thinkingLevelDisplayName(ThinkingLevel::low, all), "Low");
}

// The view opens at once while the secret store has not answered; the key appears when it
// arrives, and leaving the tab meanwhile deletes nothing.
TEST(ProviderSettingsTest, AKeyArrivingLateFillsTheFieldAndAViewThatOnlyShowedItNeverDeletesIt) {
    Rig rig;
    rig.settings.guiThread = true;
    rig.settings.putSecret("anthropic_api_key", "sk-ant");
    // Closing the store holds every read, so the first page opens with an empty key field.
    rig.settings.secrets.close();
    {
        AIProvidersPreferencesPage page(rig.context());
        page.selectProvider("anthropic");
        EXPECT_EQ(page.editor()->apiKeyField()->text(), "");
        // Saving a field that was never filled, because the read had not answered, must not delete
        // the stored key.
        page.save(); // leaving the tab
        // The close announcement is sent as well before the page is destroyed; the stored key
        // checked below must survive both.
        NotificationCenter::shared().postPreferencesWillClose();
    }
    AIProvidersPreferencesPage page(rig.context());
    page.selectProvider("anthropic");
    // Opening the store lets the second page's read finish, and its result fills the field through
    // the event loop.
    rig.settings.secrets.open();
    ASSERT_TRUE(
        TestSupport::processEventsUntil([&] { return page.editor()->apiKeyField()->text() == "sk-ant"; }));
    EXPECT_EQ(page.radio("anthropic")->toolTip(), "Set as default provider");
    // Saving the key that arrived writes the same value back, so it stays stored.
    page.save();
    EXPECT_EQ(rig.settings.storedSecret("anthropic_api_key"), "sk-ant");
}

TEST(ProviderSettingsTest, TypingBeforeTheKeyArrivesKeepsWhatWasTyped) {
    Rig rig;
    rig.settings.guiThread = true;
    // A stored key exists, but the closed store delays its read until after the user has typed.
    rig.settings.putSecret("xai_api_key", "old");
    rig.settings.secrets.close();
    AIProvidersPreferencesPage page(rig.context());
    page.selectProvider("xai");
    page.editor()->apiKeyField()->setFocus();
    SettingsTestRig::typeInto(page.editor()->apiKeyField(), "new");
    rig.settings.secrets.open();
    // Waits for every model's key read to finish, so its posted result is pending before the
    // delivery below.
    ASSERT_TRUE(ProviderSettingsModel::waitForKeyReads(std::chrono::seconds(10)));
    QCoreApplication::sendPostedEvents(); // the read key, which must not replace what was typed
    EXPECT_EQ(page.editor()->apiKeyField()->text(), "new");
    // The typed key, not the old one, is what the store holds.
    EXPECT_EQ(rig.settings.storedSecret("xai_api_key"), "new");
}

TEST(ProviderSettingsTest, ASignInShowsItsProgressAndASuccessMakesTheAccountTheConnectedDefault) {
    Rig rig;
    // The default starts on another provider, so the account's success can be seen to make it the
    // default.
    rig.settings.defaults->setString(SettingsKeys::currentProvider, "openai");
    AIProvidersPreferencesPage page(rig.context());
    page.selectProvider("openai-pro-plus");
    ProviderEditor* editor = page.editor();
    editor->connectButton()->click();
    EXPECT_FALSE(editor->connectButton()->isEnabled());
    EXPECT_TRUE(editor->cancelButton()->isVisibleTo(editor));
    EXPECT_TRUE(editor->progress()->isVisibleTo(editor));
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return editor->statusLabel()->text() == "Waiting for the browser..."; }));

    // The controlled sign-in ends as it is told; a succeed ending gives the connected account
    // checked below.
    rig.controlled.end(ControlledSignIn::Ending::succeed);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return editor->connectButton()->isEnabled(); }));
    EXPECT_EQ(editor->accountLabel()->text(), "Connected as me@example.com");
    EXPECT_EQ(editor->connectButton()->text(), "Reconnect");
    EXPECT_TRUE(editor->disconnectButton()->isVisibleTo(editor));
    EXPECT_FALSE(editor->cancelButton()->isVisibleTo(editor));
    EXPECT_FALSE(editor->statusLabel()->isVisibleTo(editor));
    EXPECT_TRUE(page.radio("openai-pro-plus")->isChecked());
    EXPECT_EQ(rig.settings.defaults->string(SettingsKeys::currentProvider), "openai-pro-plus");

    // Disconnect waits for the store to remove the session, so the editor is polled until both the
    // button text and its enabled state show the end.
    editor->disconnectButton()->click();
    // Once the store removed the session, and the Disconnect has ended.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] {
        return editor->connectButton()->text() == "Connect in Browser" &&
               editor->connectButton()->isEnabled();
    }));
    EXPECT_EQ(editor->accountLabel()->text(),
              "Use your existing ChatGPT Pro or Plus subscription in Vellicor.");
    EXPECT_FALSE(rig.signIn.hasStoredSession());
    EXPECT_EQ(rig.settings.defaults->string(SettingsKeys::currentProvider), "openai-pro-plus") << "unchanged";
    // On success, Provider.selected precedes Provider.configured, which carries the oauth
    // authentication mode; Provider.disconnected follows the removal.
    EXPECT_EQ(rig.sent(),
              (std::vector<Sent>{
                  {"Provider.selected", {{"providerID", "openai-pro-plus"}, {"location", "preferences"}}},
                  {"Provider.configured",
                   {{"providerID", "openai-pro-plus"},
                    {"location", "preferences"},
                    {"authenticationMode", "oauth"}}},
                  {"Provider.disconnected", {{"providerID", "openai-pro-plus"}, {"location", "preferences"}}},
              }));
}

TEST(ProviderSettingsTest, CancelAndFailureEndWithTheirStatus) {
    Rig rig;
    AIProvidersPreferencesPage page(rig.context());
    ProviderEditor* editor = page.editor();
    editor->connectButton()->click();
    // Cancel is pressed only once the attempt has really started, so it ends a running sign-in
    // rather than one not yet begun.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return rig.controlled.started() == 1; }));
    editor->cancelButton()->click();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return editor->connectButton()->isEnabled(); }));
    EXPECT_EQ(editor->statusLabel()->text(), "Sign-in canceled.");
    EXPECT_FALSE(editor->cancelButton()->isVisibleTo(editor));
    EXPECT_FALSE(editor->progress()->isVisibleTo(editor));

    editor->connectButton()->click();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return rig.controlled.started() == 2; }));
    // A failed ending shows the error's own description, here the callback timeout, in the status
    // line.
    rig.controlled.end(ControlledSignIn::Ending::fail);
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return editor->connectButton()->isEnabled(); }));
    EXPECT_EQ(editor->statusLabel()->text().toStdString(),
              DezodiduvOdar::OpenAIProPlusAuthError::callbackTimeout().description());
    // Neither a cancel nor a failure sends any analytics event.
    EXPECT_TRUE(rig.sent().empty());
}

// Leaving the tab (or closing the window) does not stop the sign-in; when it succeeds later it
// still stores the provider and reports it, and touches no destroyed widget.
TEST(ProviderSettingsTest, ASignInThatEndsAfterItsTabIsGoneStillStoresTheProvider) {
    Rig rig;
    // The default starts on another provider, so the late success must change it.
    rig.settings.defaults->setString(SettingsKeys::currentProvider, "google");
    {
        AIProvidersPreferencesPage page(rig.context());
        page.selectProvider("openai-pro-plus");
        page.editor()->connectButton()->click();
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return rig.controlled.started() == 1; }));
    }
    rig.controlled.end(ControlledSignIn::Ending::succeed);
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return rig.settings.defaults->string(SettingsKeys::currentProvider) == "openai-pro-plus"; }));
    // The late success sends the same events, in the same order, as one that ended with the tab
    // open.
    EXPECT_EQ(rig.sentNames(), (std::vector<std::string>{"Provider.selected", "Provider.configured"}));

    // A page built afterwards shows the stored result: the account is the default and connected,
    // with no leftover status.
    AIProvidersPreferencesPage later(rig.context());
    EXPECT_TRUE(later.radio("openai-pro-plus")->isChecked());
    EXPECT_EQ(later.editor()->connectButton()->text(), "Reconnect");
    EXPECT_FALSE(later.editor()->statusLabel()->isVisibleTo(later.editor()));
}

// Two views over one sign-in (the other window, or this tab built again after switching away): a
// sign-in started in one shows running in both, with its progress; a second start is refused
// without disturbing the first (no second browser), and the Cancel of either view ends that one
// attempt for both.
TEST(ProviderSettingsTest, ASecondStartIsRefusedAndEveryViewShowsAndCancelsTheOneRunningSignIn) {
    Rig rig;
    const auto& account = provider(rig, "openai-pro-plus");
    AIProvidersPreferencesPage first(rig.context());
    first.selectProvider("openai-pro-plus");
    first.editor()->connectButton()->click();
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return first.editor()->statusLabel()->text() == "Waiting for the browser..."; }));
    // This view is built while the first view's sign-in runs and must pick up that running attempt
    // from the shared sign-in.
    AIProvidersPreferencesPage second(rig.context());
    second.selectProvider("openai-pro-plus");

    auto expectRunning = [&](AIProvidersPreferencesPage& page, const char* status, const char* which) {
        ProviderEditor* editor = page.editor();
        EXPECT_FALSE(editor->connectButton()->isEnabled()) << which;
        EXPECT_TRUE(editor->cancelButton()->isVisibleTo(editor)) << which;
        EXPECT_TRUE(editor->progress()->isVisibleTo(editor)) << which;
        EXPECT_EQ(editor->statusLabel()->text().toStdString(), status) << which;
    };
    expectRunning(first, "Waiting for the browser...", "the view that started it");
    expectRunning(second, "Waiting for the browser...", "a view built while it runs");

    second.model().connectAccount(account); // its button is disabled; a start from code is refused
    // Delivers anything the refused start posted before both views are checked.
    QCoreApplication::sendPostedEvents();
    expectRunning(first, "Waiting for the browser...", "the first goes on");
    // Only the refused view shows the refusal, and its controls still show the first attempt
    // running.
    expectRunning(second, "A login flow is already in progress.", "the refused view");
    EXPECT_TRUE(rig.signIn.isRunning("openai-pro-plus"));
    EXPECT_EQ(rig.controlled.started(), 1) << "one sign-in, one browser";

    // Canceling from the view that did not start the attempt still ends it for both views.
    second.editor()->cancelButton()->click();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] {
        return first.editor()->connectButton()->isEnabled() && second.editor()->connectButton()->isEnabled();
    }));
    for (auto* page : {&first, &second}) {
        EXPECT_EQ(page->editor()->statusLabel()->text(), "Sign-in canceled.");
        EXPECT_FALSE(page->editor()->cancelButton()->isVisibleTo(page->editor()));
    }
    EXPECT_FALSE(rig.signIn.isRunning("openai-pro-plus"));
    EXPECT_EQ(rig.controlled.started(), 1);
    EXPECT_TRUE(rig.sent().empty());

    // Once it has ended, a new start proceeds.
    first.editor()->connectButton()->click();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return rig.controlled.started() == 2; }));
    EXPECT_FALSE(second.editor()->connectButton()->isEnabled());
}

TEST(ProviderSettingsTest, TheHelpLinkOpensTheProvidersKeyPage) {
    Rig rig;
    AIProvidersPreferencesPage page(rig.context());
    page.selectProvider("openai");
    auto* link = page.editor()->findChild<APIKeyHelpLink*>();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->accessibleName(), "Get OpenAI API Key");
    // The link's signal is emitted by hand; the rig records opened addresses instead of opening
    // them, so the list shows exactly one opening, of the activated address.
    emit link->linkActivated("https://platform.openai.com/api-keys");
    EXPECT_EQ(rig.opened, std::vector<QUrl>{QUrl("https://platform.openai.com/api-keys")});
}

} // namespace
