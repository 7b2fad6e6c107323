/*
 * Edits one provider's settings: either an API key field with key state and a documentation link,
 * or account sign-in controls, then a model picker with an optional custom model field and a
 * thinking-level picker. Every user edit goes to ProviderSettingsModel as a change to that
 * provider's draft. The model's keyLoaded, keyStateChanged and accountStateChanged signals come
 * back filtered by provider id and refresh the matching widgets. The refresh methods rebuild their
 * widgets from the current draft each time instead of keeping state of their own. APIKeyHelpLink
 * is a label that works as one keyboard-focusable link. A custom accessible interface gives it
 * Press and Return for screen readers.
 */
#include "Vellicor/Settings/ProviderEditor.h"

#include "DezodiduvOdar/SharedModelCatalogStore.h"
#include "Vellicor/Shortcuts/ShortcutRecorder.h"
#include "Vellicor/Widgets/AccessibleRoles.h"

#include <QAccessibleWidget>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QVBoxLayout>

namespace Vellicor {

using DezodiduvOdar::AIProvider;
using DezodiduvOdar::ThinkingLevel;

namespace {

// Providers using the OAuth account mode get the account section. Every other provider gets the
// API key field.
bool isAccountProvider(const AIProvider& provider) {
    return provider.authenticationMode() == DezodiduvOdar::ProviderAuthenticationMode::openAIProPlusOAuth;
}

// Returns a zero-margin column widget and hands its layout back through the reference, so callers
// add the widget, then fill the layout.
QWidget* column(QWidget* parent, int spacing, QVBoxLayout*& layout) {
    auto* widget = new QWidget(parent);
    layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

// Returns nullopt while the shared catalog is not configured, and refreshThinking then hides the
// thinking section.
std::optional<DezodiduvOdar::ModelThinkingOptions> thinkingOptions(const AIProvider& provider,
                                                                   const std::string& model) {
    auto& catalog = DezodiduvOdar::SharedModelCatalogStore::shared();
    if (!catalog.isConfigured()) {
        return std::nullopt;
    }
    return catalog.thinkingOptions(provider.id(), model);
}

} // namespace

// Applies the caption font and dims the text to 50% opacity for tertiary captions and 70% for the
// rest. Captions always wrap.
QLabel* makeCaption(const QString& text, QWidget* parent, bool tertiary) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font = captionFont(font);
    label->setFont(font);
    QPalette palette = label->palette();
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(tertiary ? 0.5 : 0.7);
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color); // labels on the page's base colour draw with Text
    label->setPalette(palette);
    label->setWordWrap(true);
    return label;
}

namespace {

// A link to a screen reader: its name the link's title, its first action ("Press") opening the
// page as a click and Return do, then the focus action.
class HelpLinkAccessible final : public QAccessibleWidget {
public:
    explicit HelpLinkAccessible(APIKeyHelpLink* link) : QAccessibleWidget(link, QAccessible::Link) {}

    // The Value text is the link's URL, so a screen reader can read the address. Other texts come
    // from the base class.
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) {
            return link()->url().toString();
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.linked = true;
        return state;
    }

    // Press comes first and only while the link is enabled, followed by the inherited actions such
    // as focus.
    QStringList actionNames() const override {
        QStringList names;
        if (link()->isEnabled()) {
            names << pressAction();
        }
        return names + QAccessibleWidget::actionNames();
    }

    // Press on a disabled link does nothing and is not passed to the base class.
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            if (link()->isEnabled()) {
                link()->open();
            }
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    // Advertises Return for Press, matching keyPressEvent.
    QStringList keyBindingsForAction(const QString& name) const override {
        return name == pressAction() ? QStringList{QStringLiteral("Return")}
                                     : QAccessibleWidget::keyBindingsForAction(name);
    }

private:
    APIKeyHelpLink* link() const { return static_cast<APIKeyHelpLink*>(widget()); }
};

// Returning nullptr for any other object leaves it to Qt's other factories and defaults.
QAccessibleInterface* helpLinkFactory(const QString&, QObject* object) {
    if (auto* link = qobject_cast<APIKeyHelpLink*>(object)) {
        return new HelpLinkAccessible(link);
    }
    return nullptr;
}

} // namespace

APIKeyHelpLink::APIKeyHelpLink(const AIProvider& provider, std::function<bool(const QUrl&)> openUrl,
                               QWidget* parent)
    : QLabel(parent), openUrl_(std::move(openUrl)) {
    // The static local installs the factory once per process, when the first link is built.
    static const bool installed = [] {
        QAccessible::installFactory(helpLinkFactory);
        return true;
    }();
    (void)installed;
    // Without a docs address the label is hidden and url_ stays empty, so open() does nothing.
    const auto address = provider.apiKeyDocsURL();
    if (!address) {
        hide();
        return;
    }
    url_ = QUrl(QString::fromStdString(*address));
    const QString title = QString::fromStdString(provider.apiKeyDocsTitle());
    // Both address and title are HTML-escaped, so characters such as & or < in them cannot break
    // the link markup.
    setText(QStringLiteral("<a href=\"%1\" style=\"color:#2060d0;\">%2</a>")
                .arg(QString::fromStdString(*address).toHtmlEscaped(), title.toHtmlEscaped()));
    setTextFormat(Qt::RichText);
    // The whole label is one Tab stop that Return opens (keyPressEvent()); Qt's keyboard links
    // inside a label answer neither Return nor a screen reader.
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    setToolTip(QString::fromStdString(*address));
    QFont font = this->font();
    font = captionFont(font);
    setFont(font);
    // Link clicks arrive through linkActivated at open(), which can use the injected opener
    // instead of the desktop.
    setOpenExternalLinks(false);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred); // the focus frame hugs the title
    connect(this, &QLabel::linkActivated, this, &APIKeyHelpLink::open);
}

void APIKeyHelpLink::open() {
    if (url_.isEmpty()) {
        return;
    }
    // An injected opener takes precedence over QDesktopServices. Its returned bool is not used
    // here.
    if (openUrl_) {
        openUrl_(url_);
    } else {
        QDesktopServices::openUrl(url_);
    }
}

void APIKeyHelpLink::keyPressEvent(QKeyEvent* event) {
    // Return, Enter and Space open the link when no modifier other than the keypad one is held,
    // since keypad Enter carries KeypadModifier. Shift+Return goes to QLabel.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        open();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void APIKeyHelpLink::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    // The focus frame is drawn after the label, over its contents rectangle.
    if (hasFocus()) {
        // The keyboard's place, drawn as the style draws it on any focused control.
        QStylePainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = contentsRect();
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
    }
}

void APIKeyHelpLink::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    // Repaint so the focus frame appears at once.
    update();
}

void APIKeyHelpLink::focusOutEvent(QFocusEvent* event) {
    QLabel::focusOutEvent(event);
    // Repaint so the focus frame goes away.
    update();
}

// An unknown providerID falls back to the registry's default provider.
ProviderEditor::ProviderEditor(ProviderSettingsModel& model, const std::string& providerID,
                               std::function<bool(const QUrl&)> openUrl, QWidget* parent,
                               Sections shownSections)
    : QWidget(parent), model_(model),
      provider_(model.registry().provider(providerID) ? *model.registry().provider(providerID)
                                                      : model.registry().defaultProvider()),
      openUrl_(std::move(openUrl)), sections_(shownSections) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    auto* title = new QLabel(QString::fromStdString(provider_.displayName()), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    title->setAccessibleName(title->text());
    layout->addWidget(title);

    QVBoxLayout* sections = nullptr;
    layout->addWidget(column(this, 12, sections));
    buildCredentialSection(sections);
    buildModelSection(sections);
    // The thinking section follows the same Sections rule in refreshThinking.
    modelSection_->setVisible(sections_ == Sections::credentialsAndModel);
    layout->addStretch(1);

    // A loaded key replaces the field's text only for this provider and only while the user has
    // not edited the draft. The field is null for account providers.
    connect(&model_, &ProviderSettingsModel::keyLoaded, this, [this](const QString& id) {
        if (apiKeyField_ && id.toStdString() == provider_.id() && !model_.draft(provider_).apiKeyEdited) {
            apiKeyField_->setText(QString::fromStdString(model_.draft(provider_).apiKeyDraft));
        }
    });
    connect(&model_, &ProviderSettingsModel::accountStateChanged, this, [this](const QString& id) {
        if (id.toStdString() == provider_.id()) {
            refreshAccount();
        }
    });
    // For key providers this returns at once, because accountLabel_ is null.
    refreshAccount();
}

// Child widgets are destroyed after this body, and a focus-out from the field would otherwise
// reach eventFilter on an editor that is partly gone.
ProviderEditor::~ProviderEditor() {
    if (apiKeyField_) {
        apiKeyField_->removeEventFilter(this); // no save from a half-destroyed editor
    }
}

// Builds either the key column or the account column, never both.
void ProviderEditor::buildCredentialSection(QVBoxLayout* sections) {
    if (!isAccountProvider(provider_)) {
        QVBoxLayout* part = nullptr;
        sections->addWidget(column(this, 6, part));
        QLabel* keyCaption = makeCaption(QStringLiteral("API Key"), this);
        part->addWidget(keyCaption);
        apiKeyField_ = new QLineEdit(this);
        keyCaption->setBuddy(apiKeyField_);
        apiKeyField_->setEchoMode(QLineEdit::Password);
        apiKeyField_->setPlaceholderText(QStringLiteral("API key"));
        apiKeyField_->setAccessibleName(QStringLiteral("API Key"));
        apiKeyField_->setText(QString::fromStdString(model_.draft(provider_).apiKeyDraft));
        // The filter catches the field's focus-out, which saves the provider (eventFilter).
        apiKeyField_->installEventFilter(this);
        // textEdited fires only for user typing, so setText from keyLoaded does not mark the draft
        // as edited.
        connect(apiKeyField_, &QLineEdit::textEdited, this,
                [this](const QString& text) { model_.setApiKey(provider_, text.toStdString()); });
        // Return is the user's retry: the same key is written again.
        connect(apiKeyField_, &QLineEdit::returnPressed, this,
                [this] { model_.saveProvider(provider_, true); });
        part->addWidget(apiKeyField_);
        keyStateLabel_ = makeCaption(QString(), this);
        part->addWidget(keyStateLabel_);
        // Key state messages for other providers are ignored.
        connect(&model_, &ProviderSettingsModel::keyStateChanged, this, [this](const QString& id) {
            if (id.toStdString() == provider_.id()) {
                refreshKeyState();
            }
        });
        refreshKeyState();
        helpLink_ = new APIKeyHelpLink(provider_, openUrl_, this);
        part->addWidget(helpLink_);
        return;
    }
    // Account providers: the button texts and visibility are filled in by refreshAccount.
    QVBoxLayout* part = nullptr;
    sections->addWidget(column(this, 8, part));
    part->addWidget(makeCaption(QStringLiteral("Account"), this));
    accountLabel_ = new QLabel(this);
    accountLabel_->setWordWrap(true);
    part->addWidget(accountLabel_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    connectButton_ = new QPushButton(this);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    disconnectButton_ = new QPushButton(QStringLiteral("Disconnect"), this);
    cancelButton_->setAccessibleName(QStringLiteral("Cancel"));
    disconnectButton_->setAccessibleName(QStringLiteral("Disconnect"));
    buttons->addWidget(connectButton_);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(disconnectButton_);
    buttons->addStretch(1);
    part->addLayout(buttons);
    progress_ = new QProgressBar(this);
    // A 0 to 0 range makes the bar a busy indicator with no percentage.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setMaximumSize(120, 8);
    progress_->setAccessibleName(QStringLiteral("Signing in"));
    part->addWidget(progress_);
    statusLabel_ = makeCaption(QString(), this);
    statusLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse); // a device code can be copied
    part->addWidget(statusLabel_);
    // The buttons only ask the model. The widgets update when accountStateChanged reaches
    // refreshAccount.
    connect(connectButton_, &QPushButton::clicked, this, [this] { model_.connectAccount(provider_); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { model_.cancelConnection(provider_); });
    connect(disconnectButton_, &QPushButton::clicked, this, [this] { model_.disconnectAccount(provider_); });
}

void ProviderEditor::buildModelSection(QVBoxLayout* sections) {
    QVBoxLayout* part = nullptr;
    modelSection_ = column(this, 6, part);
    sections->addWidget(modelSection_);
    QLabel* modelCaption = makeCaption(QStringLiteral("Model"), this);
    part->addWidget(modelCaption);
    modelPicker_ = new QComboBox(this);
    modelPicker_->setAccessibleName(QStringLiteral("Model"));
    modelCaption->setBuddy(modelPicker_); // a screen reader's "labelled by"
    exposeComboBoxByName(*modelPicker_);
    modelPicker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    modelPicker_->setMinimumContentsLength(12);
    for (const auto& option : provider_.modelOptions()) {
        modelPicker_->addItem(modelDisplayName(provider_, option), QString::fromStdString(option));
    }
    // The custom entry is appended last, with its label as its data.
    modelPicker_->addItem(QString::fromUtf8(ProviderSettingsModel::customModelEntry),
                          QString::fromUtf8(ProviderSettingsModel::customModelEntry));
    const ProviderDraft draft = model_.draft(provider_);
    int index = modelPicker_->findData(QString::fromStdString(draft.modelSelection));
    // A selection missing from the list picks the last row, the custom entry. Example: draft
    // selection "x" with no such option gives findData -1, so count-1 is used.
    modelPicker_->setCurrentIndex(index >= 0 ? index : modelPicker_->count() - 1);
    part->addWidget(modelPicker_);
    customModelField_ = new QLineEdit(this);
    customModelField_->setPlaceholderText(QStringLiteral("Custom model"));
    customModelField_->setAccessibleName(QStringLiteral("Custom model"));
    customModelField_->setText(QString::fromStdString(draft.customModel));
    part->addWidget(customModelField_);
    // activated fires only on a user choice. The model is updated first because both refreshes
    // read the draft.
    connect(modelPicker_, &QComboBox::activated, this, [this](int row) {
        model_.selectModel(provider_, modelPicker_->itemData(row).toString().toStdString());
        refreshCustomModel();
        refreshThinking();
    });
    connect(customModelField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setCustomModel(provider_, text.toStdString()); });

    QVBoxLayout* thinking = nullptr;
    thinkingSection_ = column(this, 6, thinking);
    QLabel* thinkingCaption = makeCaption(QStringLiteral("Thinking"), thinkingSection_);
    thinking->addWidget(thinkingCaption);
    thinkingPicker_ = new QComboBox(thinkingSection_);
    thinkingPicker_->setAccessibleName(QStringLiteral("Thinking"));
    thinkingCaption->setBuddy(thinkingPicker_);
    exposeComboBoxByName(*thinkingPicker_);
    thinking->addWidget(thinkingPicker_);
    sections->addWidget(thinkingSection_);
    // Item data is the level's string form. Text that does not parse is ignored.
    connect(thinkingPicker_, &QComboBox::activated, this, [this](int row) {
        auto level =
            DezodiduvOdar::thinkingLevelFromString(thinkingPicker_->itemData(row).toString().toStdString());
        if (level) {
            model_.setThinkingLevel(provider_, *level);
        }
    });
    refreshCustomModel();
    refreshThinking();
}

void ProviderEditor::refreshCustomModel() {
    // Visible only while the custom entry is the draft's selection.
    customModelField_->setVisible(model_.draft(provider_).modelSelection ==
                                  ProviderSettingsModel::customModelEntry);
}

// Cleared and refilled on every call, so each model gets its own level list.
void ProviderEditor::refreshThinking() {
    const ProviderDraft draft = model_.draft(provider_);
    thinkingPicker_->clear();
    std::optional<DezodiduvOdar::ModelThinkingOptions> options;
    // A custom model is never looked up, so its thinking section stays hidden.
    if (draft.modelSelection != ProviderSettingsModel::customModelEntry) {
        options = thinkingOptions(provider_, draft.modelSelection);
    }
    thinkingSection_->setVisible(sections_ == Sections::credentialsAndModel && options.has_value());
    if (!options) {
        return;
    }
    // Item data is the level's toString text, which setCurrentIndex below and the activated
    // handler both match on.
    for (ThinkingLevel level : options->levels) {
        thinkingPicker_->addItem(thinkingLevelDisplayName(level, *options),
                                 QString::fromUtf8(std::string(DezodiduvOdar::toString(level)).c_str()));
    }
    // resolvedLevel maps the draft's level to one this model offers. If findData finds no row, it
    // returns -1 and nothing is selected.
    const ThinkingLevel shown = options->resolvedLevel(draft.thinkingLevel);
    thinkingPicker_->setCurrentIndex(
        thinkingPicker_->findData(QString::fromUtf8(std::string(DezodiduvOdar::toString(shown)).c_str())));
}

// No text from the model hides the label.
void ProviderEditor::refreshKeyState() {
    const auto text = model_.keyStateText(provider_);
    keyStateLabel_->setText(text.value_or(QString()));
    keyStateLabel_->setAccessibleName(keyStateLabel_->text());
    keyStateLabel_->setVisible(text.has_value());
}

// Returns for key providers, which have no account widgets.
void ProviderEditor::refreshAccount() {
    if (!accountLabel_) {
        return;
    }
    const bool signingIn = model_.isSigningIn(provider_.id());
    // Connected needs a non-empty summary, while Reconnect and Disconnect only need a summary.
    // Example: an empty summary shows the invitation text, dimmed, beside Reconnect and a visible
    // Disconnect.
    const auto summary = model_.signIn().connectionSummary();
    const bool connected = summary && !summary->empty();
    // Starts from the editor's own palette each time, so a connected account goes back to normal
    // colour instead of keeping an earlier dimming.
    QPalette palette = this->palette();
    if (connected) {
        accountLabel_->setText(QStringLiteral("Connected as ") + QString::fromStdString(*summary));
    } else {
        accountLabel_->setText(
            QStringLiteral("Use your existing ChatGPT Pro or Plus subscription in Vellicor."));
        QColor color = palette.color(QPalette::WindowText);
        color.setAlphaF(0.7);
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::Text, color); // labels on the page's base colour draw with Text
    }
    accountLabel_->setPalette(palette);
    accountLabel_->setAccessibleName(accountLabel_->text());
    const QString connectText = summary ? QStringLiteral("Reconnect") : QStringLiteral("Connect in Browser");
    connectButton_->setText(connectText);
    connectButton_->setAccessibleName(connectText);
    // One account act at a time: a Disconnect waiting for the store (an unlock prompt) ends first.
    const bool disconnecting = model_.isDisconnecting(provider_.id());
    // Connect and Disconnect stay disabled while either a sign-in or a disconnect is running.
    connectButton_->setEnabled(!signingIn && !disconnecting);
    cancelButton_->setVisible(signingIn);
    disconnectButton_->setVisible(summary.has_value());
    disconnectButton_->setEnabled(!signingIn && !disconnecting);
    // The busy bar and Cancel show only during sign-in.
    progress_->setVisible(signingIn);
    const auto status = model_.statusMessage(provider_.id());
    statusLabel_->setText(status.value_or(QString()));
    statusLabel_->setAccessibleName(statusLabel_->text());
    // No status message from the model hides the label.
    statusLabel_->setVisible(status.has_value());
}

// On the key field's focus-out the provider is saved and apiKeyFocusLost is emitted with its id.
// The event still goes on, so the field handles focus-out as usual.
bool ProviderEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == apiKeyField_ && event->type() == QEvent::FocusOut) {
        model_.saveProvider(provider_);
        emit apiKeyFocusLost(QString::fromStdString(provider_.id()));
    }
    return QWidget::eventFilter(watched, event);
}

QString ProviderEditor::modelDisplayName(const AIProvider& provider, const std::string& option) {
    QString label = QString::fromStdString(option);
    // Example: with default model "m", the option "m" reads "m (recommended)".
    if (option == provider.defaultModel()) {
        label += QStringLiteral(" (recommended)");
    }
    return label;
}

// Off always reads Off. If the model offers exactly {off, X}, X reads On. Otherwise a level shows
// its toString text with a capital first letter. The default level also gets " (recommended)".
QString ProviderEditor::thinkingLevelDisplayName(ThinkingLevel level,
                                                 const DezodiduvOdar::ModelThinkingOptions& options) {
    QString label;
    if (level == ThinkingLevel::off) {
        label = QStringLiteral("Off");
    } else if (options.levels.size() == 2 && options.levels[0] == ThinkingLevel::off &&
               options.levels[1] == level) {
        label = QStringLiteral("On");
    } else {
        label = QString::fromUtf8(std::string(DezodiduvOdar::toString(level)).c_str());
        // Guards the capitalisation against an empty toString text.
        if (!label.isEmpty()) {
            label[0] = label[0].toUpper();
        }
    }
    if (level == options.defaultLevel) {
        label += QStringLiteral(" (recommended)");
    }
    return label;
}

} // namespace Vellicor
