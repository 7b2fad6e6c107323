#include "Vellicor/Shortcuts/ShortcutRecorder.h"

#include "Vellicor/Shortcuts/GlobalShortcutFacility.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace Vellicor {

namespace {

constexpr const char* recordingPrompt = "Type shortcut";
constexpr const char* emptyPrompt = "Record shortcut";

bool isModifierKey(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_Super_L || key == Qt::Key_Super_R || key == Qt::Key_AltGr ||
           key == Qt::Key_Hyper_L || key == Qt::Key_Hyper_R || key == Qt::Key_CapsLock ||
           key == Qt::Key_NumLock;
}

} // namespace

QFont captionFont(QFont font) {
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * 11 / 13);
    } else if (font.pixelSize() > 0) {
        font.setPixelSize(std::max(9, font.pixelSize() * 11 / 13));
    }
    return font;
}

ShortcutRecorderField::ShortcutRecorderField(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
    setFocusPolicy(Qt::StrongFocus);
    setAlignment(Qt::AlignCenter);
    setPlaceholderText(QString::fromUtf8(emptyPrompt));
    setContextMenuPolicy(Qt::NoContextMenu);
}

std::optional<Platform::KeyboardShortcut>
ShortcutRecorderField::chordFromKeyPress(int key, Qt::KeyboardModifiers modifiers) {
    if (key == 0 || key == Qt::Key_unknown || isModifierKey(key)) {
        return std::nullopt;
    }
    modifiers &= (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool functionKey = key >= Qt::Key_F1 && key <= Qt::Key_F35;
    const bool hasCommandModifier = modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!functionKey && !hasCommandModifier) {
        return std::nullopt; // a plain letter would take that letter from every application
    }
    if (key == Qt::Key_Backtab) {
        key = Qt::Key_Tab;
    }
    return Platform::KeyboardShortcut{static_cast<Qt::Key>(key), modifiers};
}

QString ShortcutRecorderField::displayText(const Platform::KeyboardShortcut& shortcut) {
    return QKeySequence(shortcut.combination()).toString(QKeySequence::NativeText);
}

void ShortcutRecorderField::setRecording(bool recording) {
    if (recording_ == recording) {
        return;
    }
    recording_ = recording;
    setPlaceholderText(QString::fromUtf8(recording ? recordingPrompt : emptyPrompt));
    showShortcut(shown_);
    emit recordingChanged(recording);
}

void ShortcutRecorderField::showShortcut(const std::optional<Platform::KeyboardShortcut>& shortcut) {
    shown_ = shortcut;
    // The prompt is the text while recording: Qt hides the placeholder of a centred field that
    // has the focus, and the field has it whenever it records.
    setText(recording_ ? QString::fromUtf8(recordingPrompt) : shortcut ? displayText(*shortcut) : QString());
    refreshDescription();
}

void ShortcutRecorderField::setProblem(const QString& problem) {
    problem_ = problem;
    refreshDescription();
}

// The warning under the field is what a screen reader says of the field after its name and value.
void ShortcutRecorderField::refreshDescription() {
    setAccessibleDescription(!problem_.isEmpty() ? problem_
                             : shown_            ? displayText(*shown_)
                                                 : QStringLiteral("No shortcut"));
}

bool ShortcutRecorderField::event(QEvent* event) {
    // While recording every chord is the field's, also one a window or menu uses (Ctrl+W, Escape).
    if (recording_ && event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    // While recording, Tab with a modifier is a chord like any other; a plain Tab moves on.
    if (recording_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            keyPressEvent(key);
            return true;
        }
    }
    return QLineEdit::event(event);
}

void ShortcutRecorderField::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (!recording_) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            setRecording(true);
            event->accept();
            return;
        }
        if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && event->modifiers() == Qt::NoModifier) {
            emit clearRequested();
            event->accept();
            return;
        }
        event->ignore();
        return;
    }
    event->accept();
    if (event->isAutoRepeat()) {
        return;
    }
    if (event->modifiers() == Qt::NoModifier) {
        if (key == Qt::Key_Escape) {
            setRecording(false);
            return;
        }
        if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
            setRecording(false);
            emit clearRequested();
            return;
        }
    }
    if (auto chord = chordFromKeyPress(key, event->modifiers())) {
        // The recorder ends recording with the first chord it takes; one it refuses leaves the
        // field recording, so the user's next chord counts.
        emit chordRecorded(*chord);
    }
}

void ShortcutRecorderField::mousePressEvent(QMouseEvent* event) {
    QLineEdit::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    setRecording(!recording_);
}

void ShortcutRecorderField::focusOutEvent(QFocusEvent* event) {
    setRecording(false);
    QLineEdit::focusOutEvent(event);
}

namespace {

// The style's clear icon, drawn faint while disabled: the style's own disabled form only turns it
// grey, which a grey icon already is, so a button with nothing to clear looked ready to click.
QIcon clearIcon(const QStyle& style) {
    const QIcon source = style.standardIcon(QStyle::SP_LineEditClearButton);
    QIcon icon;
    for (const int size : {16, 24, 32}) {
        const QPixmap normal = source.pixmap(QSize(size, size));
        QPixmap faint(normal.size());
        faint.setDevicePixelRatio(normal.devicePixelRatio());
        faint.fill(Qt::transparent);
        QPainter painter(&faint);
        painter.setOpacity(0.3);
        painter.drawPixmap(0, 0, normal);
        painter.end();
        icon.addPixmap(normal, QIcon::Normal);
        icon.addPixmap(faint, QIcon::Disabled);
    }
    return icon;
}

} // namespace

ShortcutRecorder::ShortcutRecorder(std::string name, Platform::ShortcutStore& store,
                                   GlobalShortcutFacility* facility, const QString& accessibleTitle,
                                   QWidget* parent)
    : QWidget(parent), name_(std::move(name)), store_(store), facility_(facility) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout();
    row->setSpacing(4);
    field_ = new ShortcutRecorderField(this);
    field_->setAccessibleName(accessibleTitle);
    field_->setToolTip(QStringLiteral("Click, then press the new shortcut"));
    clear_ = new QToolButton(this);
    clear_->setIcon(clearIcon(*style()));
    clear_->setAutoRaise(true);
    clear_->setFocusPolicy(Qt::StrongFocus);
    clear_->setToolTip(QStringLiteral("Clear shortcut"));
    clear_->setAccessibleName(QStringLiteral("Clear ") + accessibleTitle);
    row->addWidget(field_, 1);
    row->addWidget(clear_);
    column->addLayout(row);
    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    QPalette palette = problem_->palette();
    palette.setColor(QPalette::WindowText, QColor(0xb0, 0x20, 0x20));
    palette.setColor(QPalette::Text,
                     QColor(0xb0, 0x20, 0x20)); // labels on the page's base colour draw with Text
    problem_->setPalette(palette);
    QFont small = problem_->font();
    small = captionFont(small);
    problem_->setFont(small);
    problem_->hide();
    column->addWidget(problem_);

    connect(field_, &ShortcutRecorderField::recordingChanged, this, &ShortcutRecorder::followRecording);
    connect(field_, &ShortcutRecorderField::chordRecorded, this, &ShortcutRecorder::record);
    connect(field_, &ShortcutRecorderField::clearRequested, this, &ShortcutRecorder::clear);
    connect(clear_, &QToolButton::clicked, this, &ShortcutRecorder::clear);
    connect(&store_, &Platform::ShortcutStore::shortcutChanged, this, [this](const QString& changed) {
        if (changed.toStdString() == name_) {
            refresh();
        } else {
            refreshProblem(); // another record may have taken this chord or let go of it
        }
    });
    if (facility_) {
        connect(facility_, &GlobalShortcutFacility::grabStatusChanged, this, [this](const QString& changed) {
            if (changed.toStdString() == name_) {
                refreshProblem();
            }
        });
        connect(facility_, &GlobalShortcutFacility::takenChanged, this, [this](const QString& changed) {
            if (changed.toStdString() == name_) {
                refreshProblem();
            }
        });
    }
    refresh();
}

ShortcutRecorder::~ShortcutRecorder() {
    followRecording(false); // a recorder that goes away while recording gives the keys back
}

std::optional<Platform::KeyboardShortcut> ShortcutRecorder::shortcut() const {
    return store_.shortcut(name_);
}

QString ShortcutRecorder::takenText(const Platform::KeyboardShortcut& shortcut, const QString& ownerTitle) {
    return ShortcutRecorderField::displayText(shortcut) + QStringLiteral(" is already used by ") +
           ownerTitle + QStringLiteral(".");
}

void ShortcutRecorder::record(const Platform::KeyboardShortcut& shortcut) {
    refusal_.clear();
    if (facility_) {
        // One press runs one action: a chord that already runs another of our actions stays its.
        // The field goes on recording for the next chord.
        if (auto owner = facility_->otherOwner(name_, shortcut)) {
            refusal_ = takenText(shortcut, owner->title);
            refresh();
            return;
        }
    }
    field_->setRecording(false);
    if (facility_) {
        facility_->setShortcut(name_, shortcut);
        facility_->retryInactiveGrabs();
    } else {
        store_.setShortcut(name_, shortcut);
    }
    refresh();
    emit changed(shortcut);
}

void ShortcutRecorder::clear() {
    field_->setRecording(false);
    refusal_.clear();
    if (facility_) {
        facility_->setShortcut(name_, std::nullopt);
        facility_->retryInactiveGrabs();
    } else {
        store_.clearShortcut(name_);
    }
    refresh();
    emit cleared();
}

void ShortcutRecorder::refresh() {
    const auto recorded = shortcut();
    field_->showShortcut(recorded);
    clear_->setEnabled(recorded.has_value());
    refreshProblem();
}

void ShortcutRecorder::refreshProblem() {
    QString text = refusal_;
    const auto recorded = shortcut();
    if (text.isEmpty() && facility_ && recorded) {
        const auto status = facility_->grabStatus(name_);
        if (auto holder = facility_->takenBy(name_)) {
            text = takenText(*recorded, holder->title);
        } else if (status && *status != Platform::KeyGrabStatus::active &&
                   *status != Platform::KeyGrabStatus::suspended) {
            text = ShortcutRecorderField::displayText(*recorded) + QStringLiteral(": ") +
                   Platform::describeKeyGrabStatus(*status);
        }
    }
    problem_->setText(text);
    problem_->setAccessibleName(text);
    problem_->setVisible(!text.isEmpty());
    field_->setProblem(text);
}

void ShortcutRecorder::followRecording(bool recording) {
    if (recordingBegun_ == recording) {
        return;
    }
    recordingBegun_ = recording;
    if (recording) {
        refusal_.clear(); // the user tries again
    }
    if (facility_ && recording) {
        // A chord another program holds as its shortcut would otherwise go to that program.
        facility_->beginRecording(field_->window()->winId());
    } else if (facility_) {
        facility_->endRecording();
        facility_->retryInactiveGrabs();
    }
    refreshProblem();
}

} // namespace Vellicor
