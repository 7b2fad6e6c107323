#pragma once

#include "Vellicor/Settings/SettingsPage.h"
#include "Vellicor/Settings/UserCommand.h"

#include <QMessageBox>
#include <QPointer>
#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;
class QListWidget;

class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace Vellicor {

class ShortcutRecorder;

// The editor of one saved command: shorthand, instruction, its global shortcut and the action
// picker (enabled only while a shortcut is recorded). Every keystroke is written through by the
// page (edited()); the recorder stores its shortcut itself.
class CommandDetailEditor final : public QWidget {
    Q_OBJECT

public:
    CommandDetailEditor(const UserCommand& command, const SettingsContext& context,
                        QWidget* parent = nullptr);

    QLineEdit* shorthandField() const { return shorthand_; }
    QPlainTextEdit* instructionField() const { return instruction_; }
    QComboBox* actionPicker() const { return action_; }
    ShortcutRecorder* recorder() const { return recorder_; }
    bool hasShortcut() const;

signals:
    void edited(const Vellicor::UserCommand& command);

private:
    void refreshShortcutState();

    UserCommand command_;
    SettingsContext context_;
    QLineEdit* shorthand_ = nullptr;
    QPlainTextEdit* instruction_ = nullptr;
    ShortcutRecorder* recorder_ = nullptr;
    QComboBox* action_ = nullptr;
};

// The "Commands" tab: the saved commands on the left with add and remove (after a
// confirmation), the selected command's editor on the right. The list is read when the page is
// made; with nothing stored the two default commands are written with their shortcuts.
class CommandsPreferencesPage final : public SettingsPage {
    Q_OBJECT

public:
    static constexpr int focusDelayMilliseconds = 100;

    explicit CommandsPreferencesPage(const SettingsContext& context, QWidget* parent = nullptr);
    ~CommandsPreferencesPage() override;

    PreferencesTab tab() const override { return PreferencesTab::commands; }

    const std::vector<UserCommand>& commands() const { return commands_; }
    std::optional<DezodiduvOdar::Uuid> selectedCommandID() const { return selectedCommandID_; }
    void select(const std::optional<DezodiduvOdar::Uuid>& id);

    void addCommand();
    // The remove button: asks for the confirmation.
    void requestDelete();
    void confirmDelete();
    void cancelDelete();

    QListWidget* list() const { return list_; }
    QToolButton* addButton() const { return add_; }
    QToolButton* removeButton() const { return remove_; }
    CommandDetailEditor* editor() const { return editor_; }
    QMessageBox* deleteAlert() const { return deleteAlert_; }
    QWidget* emptyState() const { return empty_; }

    // "Untitled" / "No instruction" for blank texts.
    static QString rowTitle(const UserCommand& command);
    static QString rowSubtitle(const UserCommand& command);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<DezodiduvOdar::Uuid> commandAt(int row) const;
    void followListFocus();
    void rebuildList();
    void refreshRow(int row);
    void showDetail();
    void commandEdited(const UserCommand& command);

    SettingsContext context_;
    std::vector<UserCommand> commands_;
    std::optional<DezodiduvOdar::Uuid> selectedCommandID_;
    std::optional<DezodiduvOdar::Uuid> commandToDelete_;
    std::optional<DezodiduvOdar::Uuid> focusNewCommandID_;
    QListWidget* list_ = nullptr;
    QToolButton* add_ = nullptr;
    QToolButton* remove_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    QScrollArea* editorArea_ = nullptr;
    QWidget* empty_ = nullptr;
    QPointer<CommandDetailEditor> editor_;
    QPointer<QMessageBox> deleteAlert_;
    bool updatingList_ = false;
};

} // namespace Vellicor
