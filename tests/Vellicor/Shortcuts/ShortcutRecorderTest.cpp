#include "Vellicor/Shortcuts/ShortcutRecorder.h"

#include "Platform/KeyGrabs/FakeKeyGrabService.h"
#include "Platform/Shortcuts/InMemoryShortcutStore.h"
#include "Support/QtTestApplication.h"
#include "Support/RecordingLogger.h"
#include "Vellicor/Settings/SettingsWindowTestRig.h"
#include "Vellicor/Shortcuts/GlobalShortcutFacility.h"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace Vellicor;
using Platform::KeyboardShortcut;

namespace {

struct Fixture {
    Fixture() { TestSupport::qtApplication(); }

    Platform::InMemoryShortcutStore store;
    Platform::FakeKeyGrabService grabs;
    TestSupport::RecordingLogger logger;
    GlobalShortcutFacility facility{store, grabs, logger};
};

TEST(ShortcutRecorderTest, OnlyAChordWithACommandModifierOrAFunctionKeyIsRecorded) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<QString> recorded;
    };
    for (const Case& test : std::vector<Case>{
             {Qt::Key_Space, Qt::AltModifier, "Alt+Space"},
             {Qt::Key_E, Qt::ControlModifier | Qt::AltModifier, "Ctrl+Alt+E"},
             {Qt::Key_F5, Qt::NoModifier, "F5"},
             {Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+K"},
             {Qt::Key_A, Qt::NoModifier, std::nullopt},
             {Qt::Key_A, Qt::ShiftModifier, std::nullopt},
             {Qt::Key_Control, Qt::ControlModifier, std::nullopt},
             {Qt::Key_Alt, Qt::AltModifier, std::nullopt},
         }) {
        auto chord = ShortcutRecorderField::chordFromKeyPress(test.key, test.modifiers);
        EXPECT_EQ(chord ? std::optional(chord->portableText()) : std::nullopt, test.recorded)
            << QKeySequence(test.key).toString().toStdString();
    }
}

// Grabs are released while the field records; the first chord ends recording, later keys go to
// nobody; the facility grabs the new chord at once.
TEST(ShortcutRecorderTest, RecordingReleasesTheGrabsAndKeepsTheFirstChordOnly) {
    Fixture f;
    auto listening = f.facility.onKeyDown("toggleVellicor", [] {});
    f.store.setShortcut("toggleVellicor", KeyboardShortcut{Qt::Key_Space, Qt::AltModifier});
    ShortcutRecorder recorder("toggleVellicor", f.store, &f.facility, "Show Vellicor shortcut");
    recorder.show();
    EXPECT_EQ(recorder.field()->text(), "Alt+Space");

    recorder.field()->setFocus();
    SettingsTestRig::pressKey(recorder.field(), Qt::Key_Return);
    EXPECT_TRUE(recorder.field()->isRecording());
    EXPECT_TRUE(f.grabs.isSuspended());
    SettingsTestRig::pressKey(recorder.field(), Qt::Key_Q); // not a chord: still recording
    EXPECT_TRUE(recorder.field()->isRecording());
    SettingsTestRig::pressKey(recorder.field(), Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    SettingsTestRig::pressKey(recorder.field(), Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(recorder.field()->isRecording());
    EXPECT_FALSE(f.grabs.isSuspended());
    EXPECT_EQ(f.store.shortcut("toggleVellicor"),
              (KeyboardShortcut{Qt::Key_J, Qt::ControlModifier | Qt::AltModifier}));
    EXPECT_EQ(recorder.field()->text(), "Ctrl+Alt+J");
    EXPECT_EQ(f.grabs.combination("toggleVellicor"),
              QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_J));

    SettingsTestRig::pressKey(recorder.field(), Qt::Key_Return);
    SettingsTestRig::pressKey(recorder.field(), Qt::Key_Escape);
    EXPECT_FALSE(recorder.field()->isRecording());
    EXPECT_TRUE(f.store.shortcut("toggleVellicor")) << "Escape changes nothing";
    SettingsTestRig::pressKey(recorder.field(), Qt::Key_Backspace);
    EXPECT_FALSE(f.store.shortcut("toggleVellicor"));
    EXPECT_EQ(recorder.field()->text(), "");
}

// While the field records, the whole keyboard is held for its window (so a chord another program
// holds reaches the field); every way recording ends gives it back, and a refused keyboard still
// leaves the field recording what does arrive.
TEST(ShortcutRecorderTest, TheKeyboardIsHeldForTheFieldsWindowOnlyWhileItRecords) {
    struct Case {
        const char* ending;
        std::function<void(std::unique_ptr<ShortcutRecorder>&, QWidget& elsewhere)> end;
    };
    for (const Case& test : std::vector<Case>{
             {"the first chord",
              [](auto&recorder, QWidget&) {
                  SettingsTestRig::pressKey(recorder->field(), Qt::Key_K,
                                            Qt::ControlModifier | Qt::AltModifier);
              }},
             {"Escape",
              [](auto&recorder, QWidget&) { SettingsTestRig::pressKey(recorder->field(), Qt::Key_Escape); }},
             {"Backspace", [](auto&recorder,
                              QWidget&) { SettingsTestRig::pressKey(recorder->field(), Qt::Key_Backspace); }},
             {"the focus moving on", [](auto&, QWidget&elsewhere) { elsewhere.setFocus(); }},
             {"the clear button", [](auto&recorder, QWidget&) { recorder->clearButton()->click(); }},
             {"the recorder going away", [](auto&recorder, QWidget&) { recorder.reset(); }},
         }) {
        SCOPED_TRACE(test.ending);
        Fixture f;
        auto listening = f.facility.onKeyDown("toggleVellicor", [] {});
        f.store.setShortcut("toggleVellicor", KeyboardShortcut{Qt::Key_Space, Qt::AltModifier});
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* elsewhere = new QLineEdit(&window);
        layout->addWidget(elsewhere);
        auto recorder = std::make_unique<ShortcutRecorder>("toggleVellicor", f.store, &f.facility,
                                                           "Show Vellicor shortcut", &window);
        layout->addWidget(recorder.get());
        window.show();
        QApplication::setActiveWindow(&window);
        recorder->field()->setFocus();
        EXPECT_FALSE(f.grabs.holdsKeyboard());

        SettingsTestRig::pressKey(recorder->field(), Qt::Key_Return);
        ASSERT_TRUE(recorder->field()->isRecording());
        EXPECT_EQ(f.grabs.keyboardWindow(), window.winId());
        EXPECT_TRUE(f.grabs.isSuspended());
        SettingsTestRig::pressKey(recorder->field(), Qt::Key_Q); // not a chord: still recording
        EXPECT_TRUE(f.grabs.holdsKeyboard());

        test.end(recorder, *elsewhere);
        EXPECT_FALSE(f.grabs.holdsKeyboard());
        EXPECT_FALSE(f.grabs.isSuspended());
        if (recorder) {
            EXPECT_FALSE(recorder->field()->isRecording());
        }
    }

    // Another program holds the whole keyboard: the field records what reaches it all the same.
    Fixture f;
    f.grabs.setKeyboardHeldElsewhere(true);
    ShortcutRecorder recorder("toggleVellicor", f.store, &f.facility, "Show Vellicor shortcut");
    recorder.show();
    recorder.field()->setFocus();
    SettingsTestRig::pressKey(recorder.field(), Qt::Key_Return);
    EXPECT_TRUE(recorder.field()->isRecording());
    EXPECT_FALSE(f.grabs.holdsKeyboard());
    SettingsTestRig::pressKey(recorder.field(), Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(f.store.shortcut("toggleVellicor"),
              (KeyboardShortcut{Qt::Key_K, Qt::ControlModifier | Qt::AltModifier}));
}

TEST(ShortcutRecorderTest, AShortcutHeldElsewhereIsShownInWordsUntilAnotherOneIsRecorded) {
    Fixture f;
    auto listening = f.facility.onKeyDown("toggleVellicor", [] {});
    f.grabs.holdElsewhere(QKeyCombination(Qt::AltModifier, Qt::Key_Space));
    f.store.setShortcut("toggleVellicor", KeyboardShortcut{Qt::Key_Space, Qt::AltModifier});
    ShortcutRecorder recorder("toggleVellicor", f.store, &f.facility, "Show Vellicor shortcut");
    EXPECT_EQ(recorder.problemText(), "Alt+Space: Another program already uses this shortcut.");
    EXPECT_EQ(recorder.problemLabel()->accessibleName(), recorder.problemText());

    recorder.record({Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier});
    EXPECT_EQ(recorder.problemText(), "");
    EXPECT_EQ(f.facility.grabStatus("toggleVellicor"), Platform::KeyGrabStatus::active);

    // Recording the held one again after its holder let go works at once.
    f.grabs.releaseElsewhere(QKeyCombination(Qt::AltModifier, Qt::Key_Space));
    recorder.record({Qt::Key_Space, Qt::AltModifier});
    EXPECT_EQ(recorder.problemText(), "");
    EXPECT_EQ(f.facility.grabStatus("toggleVellicor"), Platform::KeyGrabStatus::active);
}

} // namespace

namespace {

const KeyboardShortcut altSpace{Qt::Key_Space, Qt::AltModifier};
const KeyboardShortcut ctrlAltE{Qt::Key_E, Qt::ControlModifier | Qt::AltModifier};
const KeyboardShortcut ctrlAltK{Qt::Key_K, Qt::ControlModifier | Qt::AltModifier};

// A chord another of Vellicor's shortcuts records is refused with the owner's name, for a
// command and for Show Vellicor alike, and both records stay; recording again or another chord
// ends the words. A name whose chord was stored under an earlier owner too says so the same way.
TEST(ShortcutRecorderTest, AChordAnotherShortcutRecordsIsRefusedAndNamed) {
    Fixture f;
    f.facility.setOwners([] {
        return std::vector<ShortcutOwner>{{"toggleVellicor", "Show Vellicor"},
                                          {"userCommandShortcut_A", "\u201ceng\u201d"},
                                          {"userCommandShortcut_B", "\u201csum\u201d"}};
    });
    f.store.setShortcut("toggleVellicor", altSpace);
    f.store.setShortcut("userCommandShortcut_A", ctrlAltE);
    ShortcutRecorder toggle("toggleVellicor", f.store, &f.facility, "Show Vellicor shortcut");
    ShortcutRecorder sum("userCommandShortcut_B", f.store, &f.facility, "Global Shortcut");

    struct Case {
        ShortcutRecorder* recorder;
        KeyboardShortcut chord;
        const char* said;
    };
    for (const Case& test : std::vector<Case>{
             {&sum, ctrlAltE, "Ctrl+Alt+E is already used by \u201ceng\u201d."},
             {&toggle, ctrlAltE, "Ctrl+Alt+E is already used by \u201ceng\u201d."},
             {&sum, altSpace, "Alt+Space is already used by Show Vellicor."},
         }) {
        SCOPED_TRACE(test.said);
        int changes = 0;
        auto counting = QObject::connect(test.recorder, &ShortcutRecorder::changed, [&] { ++changes; });
        test.recorder->record(test.chord);
        QObject::disconnect(counting);
        EXPECT_EQ(test.recorder->problemText(), QString(test.said));
        EXPECT_TRUE(test.recorder->problemLabel()->isVisibleTo(test.recorder));
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(f.store.shortcut("toggleVellicor"), altSpace);
        EXPECT_EQ(f.store.shortcut("userCommandShortcut_A"), ctrlAltE);
        EXPECT_EQ(f.store.shortcut("userCommandShortcut_B"), std::nullopt);
    }
    sum.record(ctrlAltK);
    EXPECT_EQ(sum.problemText(), "");
    EXPECT_EQ(f.store.shortcut("userCommandShortcut_B"), ctrlAltK);

    // Stored twice before: the later name shows the chord as taken until the holder lets go.
    f.store.setShortcut("userCommandShortcut_B", ctrlAltE);
    EXPECT_EQ(sum.problemText(), "Ctrl+Alt+E is already used by \u201ceng\u201d.");
    f.store.setShortcut("userCommandShortcut_A", std::nullopt);
    EXPECT_EQ(sum.problemText(), "");
}

// While recording, the field says so in its text (a centred field with the focus shows no
// placeholder). A chord another shortcut records is refused and said so under the field, which
// goes on recording: the next chord counts.
TEST(ShortcutRecorderTest, ARefusedChordLeavesTheFieldRecordingTheNextOne) {
    Fixture f;
    f.facility.setOwners([] {
        return std::vector<ShortcutOwner>{{"toggleVellicor", "Show Vellicor"},
                                          {"userCommandShortcut_A", "\u201ceng\u201d"}};
    });
    f.store.setShortcut("userCommandShortcut_A", ctrlAltE);
    ShortcutRecorder recorder("toggleVellicor", f.store, &f.facility, "Show Vellicor shortcut");
    recorder.show();
    EXPECT_EQ(recorder.field()->text(), "");
    EXPECT_EQ(recorder.field()->placeholderText(), "Record shortcut");
    recorder.field()->setFocus();
    SettingsTestRig::pressKey(recorder.field(), Qt::Key_Space);
    ASSERT_TRUE(recorder.field()->isRecording());
    EXPECT_EQ(recorder.field()->text(), "Type shortcut");

    SettingsTestRig::pressKey(recorder.field(), Qt::Key_E, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(recorder.problemText(), "Ctrl+Alt+E is already used by \u201ceng\u201d.");
    EXPECT_TRUE(recorder.field()->isRecording());
    EXPECT_EQ(recorder.field()->text(), "Type shortcut");
    EXPECT_TRUE(f.grabs.isSuspended()) << "the keyboard stays the field's";

    SettingsTestRig::pressKey(recorder.field(), Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(recorder.field()->isRecording());
    EXPECT_EQ(recorder.field()->text(), "Ctrl+Alt+K");
    EXPECT_EQ(recorder.problemText(), "");
    EXPECT_EQ(f.store.shortcut("toggleVellicor"), ctrlAltK);
    EXPECT_EQ(f.store.shortcut("userCommandShortcut_A"), ctrlAltE);
}

// Another program lets go of the chord: the shortcut is taken again within a few seconds, with
// no new record, the log says it is active, and the words under the field go.
TEST(ShortcutRecorderTest, AShortcutHeldElsewhereWorksOnceItsHolderLetsGo) {
    Fixture f;
    int presses = 0;
    auto listening = f.facility.onKeyDown("toggleVellicor", [&] { ++presses; });
    f.grabs.holdElsewhere(altSpace.combination());
    f.store.setShortcut("toggleVellicor", altSpace);
    ShortcutRecorder recorder("toggleVellicor", f.store, &f.facility, "Show Vellicor shortcut");
    ASSERT_EQ(recorder.problemText(), "Alt+Space: Another program already uses this shortcut.");

    f.grabs.releaseElsewhere(altSpace.combination());
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return recorder.problemText().isEmpty(); },
                                                std::chrono::seconds(30)));
    EXPECT_EQ(f.logger.lines().back(), "INFO Global shortcut Alt+Space for \"toggleVellicor\" is active.");
    EXPECT_EQ(f.grabs.press(altSpace.combination()), 1);
    EXPECT_EQ(presses, 1);
}

} // namespace

namespace {

// How far the button's pixels stand out from its background: the sum, over the pixels, of each
// one's difference in lightness from the background's, weighted by its opacity.
double ink(QWidget& button) {
    const QImage image = button.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const int background = qGray(button.palette().color(QPalette::Window).rgb());
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            sum += std::abs(qGray(pixel) - background) * qAlpha(pixel) / 255.0;
        }
    }
    return sum;
}

} // namespace

// With nothing recorded there is nothing to clear: the clear button is disabled and looks it,
// drawn much fainter than while a shortcut is recorded.
TEST(ShortcutRecorderTest, TheClearButtonIsDisabledAndLooksItWithNothingRecorded) {
    Fixture f;
    ShortcutRecorder recorder("toggleVellicor", f.store, &f.facility, "Show Vellicor shortcut");
    recorder.show();
    f.store.setShortcut("toggleVellicor", KeyboardShortcut{Qt::Key_Space, Qt::AltModifier});
    ASSERT_TRUE(recorder.clearButton()->isEnabled());
    const double recorded = ink(*recorder.clearButton());
    recorder.clearButton()->click();
    EXPECT_FALSE(recorder.shortcut());
    EXPECT_FALSE(recorder.clearButton()->isEnabled());
    EXPECT_LT(ink(*recorder.clearButton()), recorded / 2) << "the disabled button looks as active";
}
