/*
 * The Commands settings tab. It shows a list of saved commands, painted two lines per row by a
 * delegate, beside a stacked detail area that holds either the selected command's editor or an
 * empty-state panel. The page keeps its own copy of the commands, loaded once in the constructor;
 * every edit, add and confirmed delete updates that copy and saves the whole vector through the
 * settings store. select() is the single path that changes the shown command, and updatingList_
 * stops the list's own signals from calling back into it meanwhile. Deletion goes through one
 * reused window-modal message box, and commandToDelete_ holds the target id until the box
 * finishes.
 */
#include "Vellicor/Settings/CommandsPreferencesPage.h"

#include "DezodiduvOdar/TextUtilities.h"
#include "Vellicor/Settings/ProviderEditor.h"
#include "Vellicor/Shortcuts/ShortcutRecorder.h"
#include "Vellicor/Widgets/AccessibleRoles.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <utility>

namespace Vellicor {

namespace {

// Item data roles that the delegate reads and refreshRow() writes; they start above Qt::UserRole
// so they cannot clash with Qt's own roles.
constexpr int subtitleRole = Qt::UserRole + 1;
constexpr int untitledRole = Qt::UserRole + 2;
// The width in pixels of the spacer row that requestDelete() adds to the alert's grid.
constexpr int deleteAlertWidth = 460;

// Two lines per command: the shorthand (or "Untitled", dimmed) over the instruction, smaller.
class CommandRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Lets the style paint the row's background, selection and focus, then draws the title and
    // subtitle itself so each line can have its own font and colour.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // The text is cleared so the style draws no title of its own under the two lines painted
        // below.
        background.text.clear();
        const QWidget* widget = option.widget;
        // Without a widget there is no style and no background, but the text is still drawn.
        QStyle* style = widget ? widget->style() : nullptr;
        if (style) {
            style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
        }
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorRole textRole = selected ? QPalette::HighlightedText : QPalette::Text;
        QColor titleColor = option.palette.color(textRole);
        // A blank shorthand's "Untitled" is dimmed to 60% only when the row is unselected, so it
        // stays legible on the highlight.
        if (index.data(untitledRole).toBool() && !selected) {
            titleColor.setAlphaF(0.6);
        }
        QColor subtitleColor = option.palette.color(textRole);
        // On the highlight the subtitle keeps 85% opacity; elsewhere it drops to 60%.
        subtitleColor.setAlphaF(selected ? 0.85 : 0.6);
        // The 4 px top and bottom insets plus the 2 px gap between the lines use 10 of the 12 px
        // that sizeHint() adds to the two line heights.
        const QRect area = option.rect.adjusted(10, 4, -10, -4);
        QFont titleFont = option.font;
        QFont subtitleFont = option.font;
        subtitleFont = captionFont(subtitleFont);
        const int titleHeight = QFontMetrics(titleFont).height();
        painter->save();
        painter->setFont(titleFont);
        painter->setPen(titleColor);
        // The title fills one title-font line at the top of the inset area and is elided at the
        // right to the area's width.
        painter->drawText(QRect(area.left(), area.top(), area.width(), titleHeight),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(titleFont).elidedText(index.data(Qt::DisplayRole).toString(),
                                                             Qt::ElideRight, area.width()));
        painter->setFont(subtitleFont);
        painter->setPen(subtitleColor);
        // The subtitle sits 2 px below the title line, in the caption font, and is elided the same
        // way.
        painter->drawText(QRect(area.left(), area.top() + titleHeight + 2, area.width(),
                                QFontMetrics(subtitleFont).height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(subtitleFont)
                              .elidedText(index.data(subtitleRole).toString(), Qt::ElideRight, area.width()));
        painter->restore();
    }

    // A width of 0 leaves the width to the list. The height is one line of each font plus 12 px;
    // for example, line heights of 16 and 13 give 41.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        QFont subtitleFont = option.font;
        subtitleFont = captionFont(subtitleFont);
        return {0, QFontMetrics(option.font).height() + QFontMetrics(subtitleFont).height() + 12};
    }
};

// Stacks a caption label, the content, and an optional caption below it; a null caption is left
// out.
QWidget* fieldSection(const QString& label, QWidget* content, QWidget* caption, QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(makeCaption(label, section));
    layout->addWidget(content);
    if (caption) {
        layout->addWidget(caption);
    }
    return section;
}

// A small bold text button for the bar under the list. The tip also becomes the accessible name,
// because the visible text is only a sign. StrongFocus lets both Tab and a click focus it.
QToolButton* barButton(const QString& text, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setFixedSize(28, 22);
    button->setFocusPolicy(Qt::StrongFocus);
    QFont font = button->font();
    font.setBold(true);
    button->setFont(font);
    return button;
}

} // namespace

// Works on a copy of the command. Each field's handler updates that copy and emits edited() with
// all of it, so the page receives whole commands rather than single field changes.
CommandDetailEditor::CommandDetailEditor(const UserCommand& command, const SettingsContext& context,
                                         QWidget* parent)
    : QWidget(parent), command_(command), context_(context) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    shorthand_ = new QLineEdit(QString::fromStdString(command.command), this);
    shorthand_->setPlaceholderText(QStringLiteral("e.g. eng"));
    shorthand_->setMaximumWidth(160);
    shorthand_->setAccessibleName(QStringLiteral("Shorthand"));
    layout->addWidget(fieldSection(
        QStringLiteral("Shorthand"), shorthand_,
        makeCaption(
            QStringLiteral("A short keyword you type in the command bar instead of the full instruction."),
            this, true),
        this));

    instruction_ = new QPlainTextEdit(this);
    instruction_->setPlainText(QString::fromStdString(command.instruction));
    instruction_->setPlaceholderText(QStringLiteral("e.g. translate into English"));
    instruction_->setAccessibleName(QStringLiteral("Instruction"));
    instruction_->setTabChangesFocus(true);
    instruction_->setMinimumHeight(60);
    instruction_->setMaximumHeight(120);
    layout->addWidget(fieldSection(
        QStringLiteral("Instruction"), instruction_,
        makeCaption(QStringLiteral("The full prompt sent to the AI when the shorthand is used."), this, true),
        this));

    auto* optional = makeCaption(QStringLiteral("OPTIONAL"), this);
    optional->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(optional);

    auto* shortcutRow = new QWidget(this);
    auto* row = new QHBoxLayout(shortcutRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // The recorder is keyed by the command's shortcut name and reads and writes the shared
    // shortcut store directly.
    recorder_ = new ShortcutRecorder(command.shortcutName(), context_.settings.shortcuts(),
                                     context_.shortcuts, QStringLiteral("Global Shortcut"), shortcutRow);
    recorder_->setFixedWidth(200);
    action_ = new QComboBox(shortcutRow);
    action_->setAccessibleName(QStringLiteral("Action"));
    exposeComboBoxByName(*action_);
    action_->setMaximumWidth(160);
    // One item per CommandAction, with the display label as text and the raw value as item data;
    // the activated handler maps that data back with commandActionFromRawValue().
    for (CommandAction action : allCommandActions) {
        action_->addItem(QString::fromUtf8(std::string(displayLabel(action)).c_str()),
                         QString::fromUtf8(std::string(rawValue(action)).c_str()));
    }
    // The index is tied to the order of allCommandActions: 0 for showOutput, 1 for any other
    // action.
    action_->setCurrentIndex(command.action == CommandAction::showOutput ? 0 : 1);
    row->addWidget(recorder_, 0, Qt::AlignTop);
    row->addStretch(1);
    row->addWidget(action_, 0, Qt::AlignTop);
    layout->addWidget(fieldSection(
        QStringLiteral("Global Shortcut"), shortcutRow,
        makeCaption(
            QStringLiteral("Triggers this command from anywhere. Choose whether to show the response or "
                           "replace the selected text."),
            this, true),
        this));
    layout->addStretch(1);

    // textEdited fires only on user edits, not on the text set at construction, so building the
    // editor emits nothing.
    connect(shorthand_, &QLineEdit::textEdited, this, [this](const QString& text) {
        command_.command = text.toStdString();
        emit edited(command_);
    });
    // textChanged also fires for programmatic changes, so comparing against the stored instruction
    // keeps unchanged text from emitting edited().
    connect(instruction_, &QPlainTextEdit::textChanged, this, [this] {
        const std::string text = instruction_->toPlainText().toStdString();
        if (text != command_.instruction) {
            command_.instruction = text;
            emit edited(command_);
        }
    });
    // activated fires only on a user's choice; an unknown raw value or the action already set
    // emits nothing.
    connect(action_, &QComboBox::activated, this, [this](int index) {
        if (auto action = commandActionFromRawValue(action_->itemData(index).toString().toStdString());
            action && *action != command_.action) {
            command_.action = *action;
            emit edited(command_);
        }
    });
    // The picker is refreshed when the recorder records or clears a shortcut, and on any change in
    // the shortcut store, so it also follows shortcuts changed outside this editor.
    connect(recorder_, &ShortcutRecorder::changed, this, &CommandDetailEditor::refreshShortcutState);
    connect(recorder_, &ShortcutRecorder::cleared, this, &CommandDetailEditor::refreshShortcutState);
    connect(&context_.settings.shortcuts(), &Platform::ShortcutStore::shortcutChanged, this,
            &CommandDetailEditor::refreshShortcutState);
    // The explicit chain runs shorthand, instruction, shortcut field, clear button, action picker.
    setTabOrder(shorthand_, instruction_);
    setTabOrder(instruction_, recorder_->field());
    setTabOrder(recorder_->field(), recorder_->clearButton());
    setTabOrder(recorder_->clearButton(), action_);
    // Sets the picker's initial enabled state from the store.
    refreshShortcutState();
}

// Asks the store each time rather than caching, so the answer follows the store's current state.
bool CommandDetailEditor::hasShortcut() const {
    return context_.settings.shortcuts().shortcut(command_.shortcutName()).has_value();
}

void CommandDetailEditor::refreshShortcutState() {
    // The action describes what the global shortcut does, so it can be chosen only while one is
    // recorded.
    action_->setEnabled(hasShortcut());
}

CommandsPreferencesPage::CommandsPreferencesPage(const SettingsContext& context, QWidget* parent)
    : SettingsPage(parent), context_(context) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* left = new QWidget(this);
    left->setFixedWidth(200);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    list_ = new QListWidget(left);
    list_->setAccessibleName(QStringLiteral("Commands"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setItemDelegate(new CommandRowDelegate(list_));
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    leftLayout->addWidget(list_, 1);
    auto* line = new QFrame(left);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    leftLayout->addWidget(line);
    auto* bar = new QWidget(left);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 2, 4, 2);
    barLayout->setSpacing(0);
    add_ = barButton(QStringLiteral("+"), QStringLiteral("Add command"), bar);
    // U+2212, the minus sign, as the remove button's text; the tooltip gives it its accessible
    // name.
    remove_ = barButton(QStringLiteral("\u2212"), QStringLiteral("Remove command"), bar);
    auto* separator = new QFrame(bar);
    separator->setFrameShape(QFrame::VLine);
    separator->setFixedHeight(16);
    barLayout->addWidget(add_);
    barLayout->addWidget(separator);
    barLayout->addWidget(remove_);
    barLayout->addStretch(1);
    leftLayout->addWidget(bar);
    layout->addWidget(left);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    // The editor area is page 0 and the empty state page 1; showDetail() switches between them
    // with setCurrentWidget().
    detail_ = new QStackedWidget(this);
    editorArea_ = new QScrollArea(detail_);
    editorArea_->setWidgetResizable(true);
    editorArea_->setFocusPolicy(Qt::NoFocus); // Tab goes to the fields inside
    editorArea_->setFrameShape(QFrame::NoFrame);
    editorArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    empty_ = new QWidget(detail_);
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->setSpacing(8);
    emptyLayout->addStretch(1);
    auto* emptyIcon = new QLabel(empty_);
    emptyIcon->setPixmap(style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(32, 32));
    emptyIcon->setAlignment(Qt::AlignCenter);
    auto* emptyTitle = new QLabel(QStringLiteral("Add your first command"), empty_);
    emptyTitle->setAlignment(Qt::AlignCenter);
    auto* emptyCaption = makeCaption(
        QStringLiteral("Commands let you type a shorthand like \"eng\" instead of \"translate to English\"."),
        empty_, true);
    emptyCaption->setAlignment(Qt::AlignCenter);
    emptyCaption->setMaximumWidth(260);
    emptyLayout->addWidget(emptyIcon);
    emptyLayout->addWidget(emptyTitle);
    emptyLayout->addWidget(emptyCaption, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    detail_->addWidget(editorArea_);
    detail_->addWidget(empty_);
    layout->addWidget(detail_, 1);

    connect(add_, &QToolButton::clicked, this, &CommandsPreferencesPage::addCommand);
    connect(remove_, &QToolButton::clicked, this, &CommandsPreferencesPage::requestDelete);
    // Programmatic row changes arrive while updatingList_ is set and are ignored, because select()
    // already handled them.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (updatingList_) {
            return;
        }
        select(commandAt(row));
    });
    // A screen reader's action on a row selects it without making it current (it clears the
    // selection, then adds the row): the selection decides too. One command is always shown, so
    // an action that leaves no row selected selects the shown one again, once the action is over.
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        if (updatingList_) {
            return;
        }
        // The first selected row that names a command other than the shown one wins.
        for (QListWidgetItem* item : list_->selectedItems()) {
            if (const auto id = commandAt(list_->row(item)); id && id != selectedCommandID_) {
                select(id);
                return;
            }
        }
        if (list_->selectedItems().isEmpty()) {
            // The call is queued so it runs after the screen reader's clear-then-add. Rechecking
            // inside skips the reselect if a row was selected by then or nothing is shown.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (list_->selectedItems().isEmpty() && selectedCommandID_) {
                        select(selectedCommandID_);
                    }
                },
                Qt::QueuedConnection);
        }
    });
    // Watches the list's focus changes so its current row can follow followListFocus()'s rule.
    list_->installEventFilter(this);

    // With nothing stored the defaults are written and get their shortcuts; a stored empty list
    // stays empty.
    commands_ = context_.settings.loadCommands();
    rebuildList();
    // Selects the first command, or none, which shows the empty state.
    select(commands_.empty() ? std::nullopt : std::optional<DezodiduvOdar::Uuid>(commands_.front().id));
}

// deleteAlert_ is a QPointer, so it is null when the box is already gone; otherwise it is deleted
// here.
CommandsPreferencesPage::~CommandsPreferencesPage() {
    if (deleteAlert_) {
        delete deleteAlert_.data();
    }
}

// The shorthand is trimmed first, so a shorthand of only spaces also shows "Untitled".
QString CommandsPreferencesPage::rowTitle(const UserCommand& command) {
    const std::string title = DezodiduvOdar::trimmedText(command.command);
    return title.empty() ? QStringLiteral("Untitled") : QString::fromStdString(title);
}

QString CommandsPreferencesPage::rowSubtitle(const UserCommand& command) {
    const std::string subtitle = DezodiduvOdar::trimmedText(command.instruction);
    return subtitle.empty() ? QStringLiteral("No instruction") : QString::fromStdString(subtitle);
}

// Row i always shows commands_[i]. The guard keeps clear() and addItem() from triggering select()
// through the list's signals.
void CommandsPreferencesPage::rebuildList() {
    updatingList_ = true;
    list_->clear();
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        list_->addItem(new QListWidgetItem());
        refreshRow(static_cast<int>(i));
    }
    updatingList_ = false;
}

// A row with no item, such as -1 or one past the end, is ignored; otherwise the row index must
// also be valid in commands_.
void CommandsPreferencesPage::refreshRow(int row) {
    QListWidgetItem* item = list_->item(row);
    if (!item) {
        return;
    }
    const UserCommand& command = commands_[static_cast<std::size_t>(row)];
    const QString title = rowTitle(command);
    const QString subtitle = rowSubtitle(command);
    item->setData(Qt::DisplayRole, title);
    item->setData(subtitleRole, subtitle);
    // True for a blank or whitespace-only shorthand; the delegate dims the title for such rows.
    item->setData(untitledRole, DezodiduvOdar::trimmedText(command.command).empty());
    // The delegate paints the text itself, so the accessible name and description are set to match
    // what is painted.
    item->setData(Qt::AccessibleTextRole, title);
    item->setData(Qt::AccessibleDescriptionRole, subtitle);
    item->setToolTip(subtitle);
}

// The id is stored first because showDetail() reads it. An id that matches no command leaves row
// -1, which clears the selection and shows the empty state.
void CommandsPreferencesPage::select(const std::optional<DezodiduvOdar::Uuid>& id) {
    selectedCommandID_ = id;
    updatingList_ = true;
    int row = -1;
    for (std::size_t i = 0; id && i < commands_.size(); ++i) {
        if (commands_[i].id == *id) {
            row = static_cast<int>(i);
        }
    }
    // This runs under the guard so currentRowChanged does not call select() again.
    list_->setCurrentRow(row);
    if (row < 0) {
        list_->clearSelection();
    }
    followListFocus();
    updatingList_ = false;
    // The button follows whether an id is set, not whether that id was found.
    remove_->setEnabled(selectedCommandID_.has_value());
    showDetail();
}

// Out-of-range rows, including -1 for no current row, give no id.
std::optional<DezodiduvOdar::Uuid> CommandsPreferencesPage::commandAt(int row) const {
    return row >= 0 && row < static_cast<int>(commands_.size())
               ? std::optional<DezodiduvOdar::Uuid>(commands_[static_cast<std::size_t>(row)].id)
               : std::nullopt;
}

// A list's current row is what a screen reader reports as focused, whether the list has the focus
// or not: it is the selected row while the list has the focus, and none while it does not.
void CommandsPreferencesPage::followListFocus() {
    // The earlier guard value is kept, so a call from select(), which already holds the guard,
    // leaves it set on return.
    const bool wasUpdating = std::exchange(updatingList_, true);
    QItemSelectionModel* selection = list_->selectionModel();
    const QModelIndexList selected = selection->selectedIndexes();
    const QModelIndex current = list_->hasFocus() && !selected.isEmpty() ? selected.front() : QModelIndex();
    if (selection->currentIndex() != current) {
        // NoUpdate moves only the current index and leaves the selection untouched.
        selection->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    }
    updatingList_ = wasUpdating;
}

bool CommandsPreferencesPage::eventFilter(QObject* watched, QEvent* event) {
    // Before the list's own handling: it makes its first row current when none is.
    if (watched == list_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        followListFocus();
    }
    return SettingsPage::eventFilter(watched, event);
}

// The editor for the selected command is kept when it is already shown, so typing in it is not
// interrupted. A different command gets a new editor, and no command shows the empty state.
void CommandsPreferencesPage::showDetail() {
    const auto found = std::find_if(commands_.begin(), commands_.end(), [&](const UserCommand& command) {
        return selectedCommandID_ && command.id == *selectedCommandID_;
    });
    if (found == commands_.end()) {
        if (editor_) {
            // takeWidget() hands ownership back, and deleting the editor nulls the editor_
            // QPointer.
            delete editorArea_->takeWidget();
        }
        detail_->setCurrentWidget(empty_);
        return;
    }
    if (editor_ && editorArea_->widget() == editor_ &&
        editor_->property("commandID").toString() == QString::fromStdString(found->id.uppercaseString())) {
        return;
    }
    auto* editor = new CommandDetailEditor(*found, context_);
    editor->setProperty("commandID", QString::fromStdString(found->id.uppercaseString()));
    connect(editor, &CommandDetailEditor::edited, this, &CommandsPreferencesPage::commandEdited);
    editorArea_->setWidget(editor); // the previous editor goes
    editor_ = editor;
    detail_->setCurrentWidget(editorArea_);
    // Only a just-added command gets focus, after focusDelayMilliseconds. The QPointer guards
    // against the editor being replaced meanwhile, and the pending id is cleared either way.
    if (focusNewCommandID_ && *focusNewCommandID_ == found->id) {
        QPointer<CommandDetailEditor> weak(editor);
        QTimer::singleShot(focusDelayMilliseconds, this, [this, weak] {
            if (weak) {
                weak->shorthandField()->setFocus(Qt::OtherFocusReason);
            }
            focusNewCommandID_.reset();
        });
    }
}

// Replaces every entry with the edited command's id and repaints its row.
void CommandsPreferencesPage::commandEdited(const UserCommand& command) {
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        if (commands_[i].id == command.id) {
            commands_[i] = command;
            refreshRow(static_cast<int>(i));
        }
    }
    // Every keystroke writes the whole list, untrimmed.
    context_.settings.saveCommands(commands_);
}

void CommandsPreferencesPage::addCommand() {
    // A new command has an empty shorthand and instruction, the showOutput action, and goes to the
    // end of the list.
    UserCommand command{DezodiduvOdar::Uuid::generate(), "", "", CommandAction::showOutput};
    commands_.push_back(command);
    rebuildList();
    // Set before select() so that showDetail() schedules the focus on the new shorthand field.
    focusNewCommandID_ = command.id;
    select(command.id);
    context_.settings.saveCommands(commands_);
}

void CommandsPreferencesPage::requestDelete() {
    if (!selectedCommandID_) {
        return;
    }
    // The target is fixed now, so a selection change while the alert is open does not change what
    // gets deleted.
    commandToDelete_ = selectedCommandID_;
    // The box and its finished connection are made once and reused for every request.
    if (!deleteAlert_) {
        auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete Command"),
                                      QStringLiteral("Delete Command"), QMessageBox::NoButton, this);
        alert->setInformativeText(
            QStringLiteral("Are you sure you want to delete this command? This action cannot be undone."));
        // Window-modal and shown with open(), so the call returns at once and the answer arrives
        // through finished.
        alert->setWindowModality(Qt::WindowModal);
        // QMessageBox sizes itself to its short title, which leaves the window too narrow for
        // its title bar and wraps the message onto four lines; a row of this width in its grid
        // keeps the message to two.
        if (auto* grid = qobject_cast<QGridLayout*>(alert->layout())) {
            grid->addItem(new QSpacerItem(deleteAlertWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                          grid->rowCount(), 0, 1, grid->columnCount());
        }
        auto* deleteButton = alert->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
        auto* cancelButton = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        // Cancel is both the default and the escape button, so neither Return nor Escape deletes.
        alert->setDefaultButton(cancelButton);
        alert->setEscapeButton(cancelButton);
        connect(alert, &QMessageBox::finished, this, [this, alert, deleteButton] {
            if (alert->clickedButton() == deleteButton) {
                confirmDelete();
            } else {
                cancelDelete();
            }
        });
        deleteAlert_ = alert;
    }
    deleteAlert_->open();
}

void CommandsPreferencesPage::cancelDelete() {
    commandToDelete_.reset();
}

// The next selection is the command that takes the deleted one's index, else the new last one. For
// example, deleting B from A, B, C (index 1) leaves A, C and selects C; deleting C (index 2)
// selects B; deleting the only command selects nothing.
void CommandsPreferencesPage::confirmDelete() {
    // Nothing is pending after a cancel, or when the call did not come through requestDelete().
    if (!commandToDelete_) {
        return;
    }
    const DezodiduvOdar::Uuid id = *commandToDelete_;
    // Cleared before the removal so a repeated call does nothing.
    commandToDelete_.reset();
    const auto position = std::find_if(commands_.begin(), commands_.end(),
                                       [&](const UserCommand& command) { return command.id == id; });
    std::optional<DezodiduvOdar::Uuid> next;
    if (position != commands_.end()) {
        const auto p = static_cast<std::size_t>(position - commands_.begin());
        std::vector<UserCommand> rest;
        std::copy_if(commands_.begin(), commands_.end(), std::back_inserter(rest),
                     [&](const UserCommand& command) { return command.id != id; });
        if (p < rest.size()) {
            next = rest[p].id;
        } else if (!rest.empty()) {
            next = rest.back().id;
        }
    }
    // Nothing is selected while the list shrinks, so no editor is bound to a removed command.
    select(std::nullopt);
    std::erase_if(commands_, [&](const UserCommand& command) { return command.id == id; });
    rebuildList();
    context_.settings.saveCommands(commands_);
    // The list is rebuilt and saved before the next command is selected, so select() finds its
    // row.
    select(next);
}

} // namespace Vellicor
