#pragma once

#include "Platform/Shortcuts/KeyboardShortcut.h"
#include "Platform/Shortcuts/ShortcutStore.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <optional>
#include <string>

namespace Vellicor {

class GlobalShortcutFacility;

// The caption size of a font, whether it was given in points or in pixels.
QFont captionFont(QFont font);

// The recorder's field: a read-only line edit that shows the recorded shortcut and, while
// recording, shows "Type shortcut" and takes every chord, the window's and the application's own
// included. Recording ends with the chord the recorder takes, Escape, or when the field loses the
// focus, so a plain Tab never gets caught.
class ShortcutRecorderField final : public QLineEdit {
    Q_OBJECT

public:
    explicit ShortcutRecorderField(QWidget* parent = nullptr);

    bool isRecording() const { return recording_; }
    void setRecording(bool recording);
    void showShortcut(const std::optional<Platform::KeyboardShortcut>& shortcut);
    // Why the shortcut does not work (empty when it does): the field's accessible description
    // then, so a screen reader tells it with the field; the shortcut's words otherwise.
    void setProblem(const QString& problem);

    // Whether a key press makes a chord worth recording as a global shortcut.
    static std::optional<Platform::KeyboardShortcut> chordFromKeyPress(int key,
                                                                       Qt::KeyboardModifiers modifiers);
    // "Ctrl+Alt+E", "Alt+Space": the words of this desktop.
    static QString displayText(const Platform::KeyboardShortcut& shortcut);

signals:
    void recordingChanged(bool recording);
    void chordRecorded(const Platform::KeyboardShortcut& shortcut);
    void clearRequested();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void refreshDescription();

    std::optional<Platform::KeyboardShortcut> shown_;
    QString problem_;
    bool recording_ = false;
};

// A recorder for one named global shortcut: the field, a clear button, and under them why the
// shortcut does not work. A new record is grabbed at once, so the user learns of a conflict
// while still looking at the field. A chord another of Vellicor's shortcuts records is refused,
// and both keep theirs. Main thread only.
class ShortcutRecorder final : public QWidget {
    Q_OBJECT

public:
    // accessibleTitle names the shortcut for screen readers ("Show Vellicor shortcut"). The
    // store and the facility must outlive the recorder; the facility may be null (no grabs).
    ShortcutRecorder(std::string name, Platform::ShortcutStore& store, GlobalShortcutFacility* facility,
                     const QString& accessibleTitle, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    const std::string& name() const { return name_; }
    std::optional<Platform::KeyboardShortcut> shortcut() const;
    // The words under the field; empty while the shortcut works or none is recorded.
    QString problemText() const { return problem_->text(); }
    // "Ctrl+Alt+E is already used by “eng”."
    static QString takenText(const Platform::KeyboardShortcut& shortcut, const QString& ownerTitle);

    ShortcutRecorderField* field() const { return field_; }
    QToolButton* clearButton() const { return clear_; }
    QLabel* problemLabel() const { return problem_; }

    // Records a chord as the user would (tests, and the field's own signal); a chord another
    // shortcut records is refused and said so under the field.
    void record(const Platform::KeyboardShortcut& shortcut);
    void clear();

signals:
    void changed(const Platform::KeyboardShortcut& shortcut);
    void cleared();

private:
    void refresh();
    void refreshProblem();
    void followRecording(bool recording);

    std::string name_;
    Platform::ShortcutStore& store_;
    QPointer<GlobalShortcutFacility> facility_;
    ShortcutRecorderField* field_ = nullptr;
    QToolButton* clear_ = nullptr;
    QLabel* problem_ = nullptr;
    bool recordingBegun_ = false; // the facility was told that the field records
    QString refusal_;             // why the last chord was refused, until the user acts again
};

} // namespace Vellicor
