#include "Vellicor/Onboarding/OnboardingProvidersStep.h"

#include "Vellicor/App/ControllerWindow.h"
#include "Vellicor/Diagnostics/AppAnalytics.h"
#include "Vellicor/Onboarding/OnboardingStyle.h"
#include "Vellicor/Onboarding/OnboardingSymbol.h"
#include "Vellicor/Onboarding/ProviderReadiness.h"
#include "Vellicor/Settings/ProviderEditor.h"
#include "Vellicor/Settings/ProviderSettingsModel.h"
#include "Vellicor/Widgets/AccessiblePageTabs.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace Vellicor {

namespace {

constexpr int headerSpacing = 18;
constexpr int titleSpacing = 12;
constexpr int titlePixelSize = 30;
constexpr int subtitlePixelSize = 16;
constexpr int readyPixelSize = 13;
constexpr int notePixelSize = 12;
constexpr int readySymbolSize = 14;
constexpr int tabSpacing = 10;
constexpr int cardPadding = 22;
constexpr int cardRadius = 20;
constexpr int statusSpacing = 8;
const QColor symbolColor(0xf0, 0x8a, 0x00);

} // namespace

OnboardingProvidersStep::OnboardingProvidersStep(ProviderReadiness& readiness,
                                                 ProviderSettingsModel& providers, QWidget* parent)
    : OnboardingPage(parent), readiness_(readiness), providers_(providers) {
    // The current provider (or the registry's default) becomes the stored choice at once.
    SettingsStore& settings = providers_.settings();
    selectedProviderID_ = settings.currentProvider().id();
    settings.defaults().setString(SettingsKeys::currentProvider, selectedProviderID_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setFocusPolicy(Qt::NoFocus); // the controls inside take the keyboard, not the area
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scrollArea_, 1);

    auto* content = new QWidget();
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(horizontalPadding, topPadding, horizontalPadding, contentSpacing);
    stack->setSpacing(contentSpacing);

    // The symbol beside the titles rather than above them: stacked, the header took the height
    // the step's lines need, and at the window's own size the page scrolled (cutting the symbol)
    // as soon as the ready line or the shortcut notice showed.
    symbol_ = new OnboardingSymbol(OnboardingSymbol::Kind::providers, symbolSize, symbolColor, content);
    auto* header = new QHBoxLayout();
    header->setSpacing(headerSpacing);
    header->addStretch(1);
    header->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(titleSpacing);
    QLabel* title =
        OnboardingStyle::makeText(QStringLiteral("AI Providers"), titlePixelSize, QFont::Bold,
                                  OnboardingStyle::primaryColor(palette()), Qt::AlignLeft, content);
    QLabel* subtitle = OnboardingStyle::makeText(
        QStringLiteral("Connect one AI provider before using Vellicor."), subtitlePixelSize, QFont::Normal,
        OnboardingStyle::secondaryColor(palette()), Qt::AlignLeft, content);
    // One line each beside the symbol: a wrapping label in a row asks for too little width.
    title->setWordWrap(false);
    subtitle->setWordWrap(false);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles);
    header->addStretch(1);
    stack->addLayout(header);

    editorHost_ = new QWidget(content);
    auto* editorLayout = new QVBoxLayout(editorHost_);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorLayout->setSpacing(contentSpacing);
    auto* tabList = new QWidget(editorHost_);
    auto* tabRow = new QHBoxLayout(tabList);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(tabSpacing);
    tabRow->addStretch(1);
    std::vector<QAbstractButton*> tabButtons;
    for (const auto& provider : providers_.registry().providers()) {
        const QString name = QString::fromStdString(provider->displayName());
        auto* tab = new QPushButton(name, tabList);
        tab->setCheckable(true);
        tab->setAccessibleName(name);
        tab->setCursor(Qt::PointingHandCursor);
        connect(tab, &QPushButton::clicked, this, [this, id = provider->id()] { selectProvider(id); });
        tab->installEventFilter(this);
        tabs_[provider->id()] = tab;
        tabOrder_.push_back(tab);
        tabButtons.push_back(tab);
        tabRow->addWidget(tab);
    }
    tabRow->addStretch(1);
    // A screen reader finds a page-tab list whose tabs choose the provider as a click does.
    exposeAsPageTabs(*tabList, QStringLiteral("AI providers"), tabButtons);
    editorLayout->addWidget(tabList);
    editorCard_ = new QFrame(editorHost_);
    editorCard_->setObjectName(QStringLiteral("providerCard"));
    editorCard_->setStyleSheet(
        QStringLiteral("QFrame#providerCard { background: palette(base); border-radius: %1px; }")
            .arg(cardRadius));
    auto* cardLayout = new QVBoxLayout(editorCard_);
    cardLayout->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    editorLayout->addWidget(editorCard_);
    stack->addWidget(editorHost_);

    stack->addStretch(1);
    scrollArea_->setWidget(content);
    content->setAutoFillBackground(false); // the window's gradient shows through
    // When the page is too low for the header, the tabs and the card, a scroll bar appears: it
    // takes its width from the right padding, so nothing on the page moves sideways; and the view
    // keeps to the bottom, where the card is, letting the header go first.
    scrollArea_->verticalScrollBar()->installEventFilter(this);
    connect(scrollArea_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { scrollArea_->verticalScrollBar()->setValue(maximum); });

    // The lines that tell how the step stands stay in view under the scrolled part, above the
    // controls bar, whatever the height of the window.
    auto* status = new QWidget(this);
    auto* lines = new QVBoxLayout(status);
    lines->setContentsMargins(horizontalPadding, statusSpacing, horizontalPadding, statusSpacing);
    lines->setSpacing(statusSpacing);
    readyLine_ = new QWidget(status);
    auto* ready = new QHBoxLayout(readyLine_);
    ready->setContentsMargins(0, 0, 0, 0);
    ready->setSpacing(6);
    ready->addWidget(new OnboardingSymbol(OnboardingSymbol::Kind::checkmark, readySymbolSize,
                                          OnboardingStyle::successColor(), readyLine_));
    QLabel* readyText = OnboardingStyle::makeText(QStringLiteral("Provider is ready to use."), readyPixelSize,
                                                  QFont::Medium, OnboardingStyle::successColor(),
                                                  Qt::AlignLeft | Qt::AlignVCenter, readyLine_);
    ready->addWidget(readyText, 1);
    lines->addWidget(readyLine_);

    // Why "Complete" stays off when no provider could be read; a screen reader finds it by its name.
    const QString silence = QString::fromUtf8(SettingsStore::secretStoreSilentMessage);
    silenceNotice_ = OnboardingStyle::makeText(silence, readyPixelSize, QFont::Medium,
                                               OnboardingStyle::primaryColor(palette()),
                                               Qt::AlignLeft | Qt::AlignVCenter, status);
    silenceNotice_->setAccessibleName(silence);
    lines->addWidget(silenceNotice_);

    // The shortcut the first step taught does not work: said before the user leaves the setup.
    shortcutNotice_ =
        OnboardingStyle::makeText(QString(), readyPixelSize, QFont::Medium,
                                  OnboardingStyle::primaryColor(palette()), Qt::AlignLeft, status);
    shortcutNotice_->hide();
    lines->addWidget(shortcutNotice_);

    lines->addWidget(OnboardingStyle::makeText(
        QStringLiteral("You can change your AI provider and model anytime in app Settings."), notePixelSize,
        QFont::Normal, OnboardingStyle::secondaryColor(palette()), Qt::AlignLeft, status));
    outer->addWidget(status);

    connect(&readiness_, &ProviderReadiness::changed, this, &OnboardingProvidersStep::showReadiness);
    // A key the user saved makes its provider the current one; any save, key read or sign-in may
    // change readiness.
    connect(&providers_, &ProviderSettingsModel::saved, this, [this](const QString& providerID) {
        providers_.settings().defaults().setString(SettingsKeys::currentProvider, providerID.toStdString());
        readiness_.refresh();
    });
    connect(&providers_, &ProviderSettingsModel::keyLoaded, this, [this] { readiness_.refresh(); });
    // A write asked or answered: the ready line and "Complete" follow at once, the check after.
    connect(&providers_, &ProviderSettingsModel::keyStateChanged, this, [this] {
        showReadiness();
        readiness_.refresh();
    });
    connect(&providers_, &ProviderSettingsModel::accountStateChanged, this, [this] { readiness_.refresh(); });
    // Only this page's own latest attempt may bring the window back, not one started in Settings.
    connect(
        &providers_.signIn(), &AccountSignIn::finished, this,
        [this](const QString& providerID, AccountSignIn::Outcome outcome, const QString&, quint64 attemptID) {
            readiness_.refresh();
            if (outcome == AccountSignIn::Outcome::succeeded && attemptID == providers_.authAttemptID() &&
                providerID.toStdString() == selectedProviderID_ &&
                !providers_.settings()
                     .defaults()
                     .boolean(SettingsKeys::didCompleteOnboarding)
                     .value_or(false)) {
                bringWindowBack();
            }
        });
    showEditor();
    showReadiness();
}

void OnboardingProvidersStep::selectProvider(const std::string& providerID) {
    if (!providers_.registry().provider(providerID)) {
        return;
    }
    selectedProviderID_ = providerID;
    providers_.settings().defaults().setString(SettingsKeys::currentProvider, providerID);
    providers_.analytics().signal("Provider.selected",
                                  {{"providerID", providerID}, {"location", "onboarding"}});
    providers_.clearNotices();
    providers_.settings().noteUserAction();
    showEditor();
    showReadiness(); // the last answer for this tab at once; the check below may correct it
    readiness_.refresh();
}

QPushButton* OnboardingProvidersStep::tab(const std::string& providerID) const {
    auto found = tabs_.find(providerID);
    return found == tabs_.end() ? nullptr : found->second;
}

void OnboardingProvidersStep::showEditor() {
    for (const auto& [id, tab] : tabs_) {
        const bool chosen = id == selectedProviderID_;
        tab->setChecked(chosen);
        // Tab reaches the chosen tab alone; a click still focuses any.
        tab->setFocusPolicy(chosen ? Qt::StrongFocus : Qt::ClickFocus);
    }
    if (editor_ && editor_->provider().id() == selectedProviderID_) {
        return;
    }
    delete editor_;
    editor_ = new ProviderEditor(providers_, selectedProviderID_, {}, editorCard_,
                                 ProviderEditor::Sections::credentialsOnly);
    editorCard_->layout()->addWidget(editor_);
    // The editor keeps margins of its own (it is the Settings window's too): the card pads only
    // what they leave of its padding.
    const QMargins inner = editor_->layout() ? editor_->layout()->contentsMargins() : QMargins();
    editorCard_->layout()->setContentsMargins(
        std::max(0, cardPadding - inner.left()), std::max(0, cardPadding - inner.top()),
        std::max(0, cardPadding - inner.right()), std::max(0, cardPadding - inner.bottom()));
    // The new editor's controls come after the tabs, before the controls bar (made later, they
    // joined the end of the window's Tab order). Gathered first: each move changes the chain.
    std::vector<QWidget*> controls;
    for (QWidget* widget = editor_->nextInFocusChain(); widget != editor_;
         widget = widget->nextInFocusChain()) {
        if (editor_->isAncestorOf(widget)) {
            controls.push_back(widget);
        }
    }
    QWidget* previous = tab(selectedProviderID_);
    for (QWidget* widget : controls) {
        QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
    emit controlsReplaced();
}

bool OnboardingProvidersStep::chooseTabByKey(QPushButton& from, int key) {
    const auto at = std::find(tabOrder_.begin(), tabOrder_.end(), &from);
    if (at == tabOrder_.end()) {
        return false;
    }
    const auto index = at - tabOrder_.begin();
    const auto last = static_cast<std::ptrdiff_t>(tabOrder_.size()) - 1;
    std::ptrdiff_t target = index;
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        target = std::max<std::ptrdiff_t>(0, index - 1);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        target = std::min(last, index + 1);
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = last;
        break;
    default:
        return false;
    }
    QPushButton* chosen = tabOrder_[static_cast<std::size_t>(target)];
    if (chosen != &from) {
        chosen->setFocus(Qt::TabFocusReason);
        chosen->click(); // as the pointer chooses it
    }
    return true;
}

void OnboardingProvidersStep::bringWindowBack() {
    if (auto* controllerWindow = qobject_cast<ControllerWindow*>(window())) {
        controllerWindow->present();
    } else {
        window()->showNormal();
        window()->raise();
        window()->activateWindow();
    }
}

bool OnboardingProvidersStep::isReady(const std::string& providerID) const {
    // The last check's answer, unless a key written since waits for the store or was refused.
    const auto* provider = providers_.registry().provider(providerID);
    return provider && readiness_.isConfigured(providerID) && !providers_.keyStateText(*provider);
}

bool OnboardingProvidersStep::canMoveForward() const {
    // Completing stores the chosen tab as the default provider: it must be one that works.
    return isReady(selectedProviderID_);
}

void OnboardingProvidersStep::pageShown() {
    providers_.settings().noteUserAction(); // the step opened: a store that refused may be asked again
    readiness_.refresh();
    showToggleShortcutNotice();
}

void OnboardingProvidersStep::setToggleShortcutNotice(std::function<QString()> notice) {
    toggleShortcutNotice_ = std::move(notice);
    showToggleShortcutNotice();
}

void OnboardingProvidersStep::showToggleShortcutNotice() {
    const QString text = toggleShortcutNotice_ ? toggleShortcutNotice_() : QString();
    shortcutNotice_->setText(text);
    shortcutNotice_->setAccessibleName(text);
    shortcutNotice_->setHidden(text.isEmpty());
}

void OnboardingProvidersStep::refreshReadiness() {
    providers_.settings().noteUserAction();
    readiness_.refresh();
}

bool OnboardingProvidersStep::isReadyLineShown() const {
    return !readyLine_->isHidden();
}

bool OnboardingProvidersStep::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* button = qobject_cast<QPushButton*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (button && modifiers == Qt::NoModifier && chooseTabByKey(*button, key->key())) {
            return true;
        }
    }
    if (watched == scrollArea_->verticalScrollBar() &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        const int bar =
            event->type() == QEvent::Show ? scrollArea_->verticalScrollBar()->sizeHint().width() : 0;
        scrollArea_->widget()->layout()->setContentsMargins(
            horizontalPadding, topPadding, std::max(0, horizontalPadding - bar), contentSpacing);
    }
    return OnboardingPage::eventFilter(watched, event);
}

bool OnboardingProvidersStep::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && isVisible()) {
        readiness_.refresh();
        showToggleShortcutNotice(); // another program may have let go of the shortcut meanwhile
    }
    return OnboardingPage::event(event);
}

void OnboardingProvidersStep::showReadiness() {
    readyLine_->setHidden(!isReady(selectedProviderID_));
    // A key the store has not taken is told under its field; this line is for what could not be read.
    const auto* selected = providers_.registry().provider(selectedProviderID_);
    const bool keyUnsettled = selected && providers_.keyStateText(*selected);
    silenceNotice_->setHidden(canMoveForward() || keyUnsettled || !readiness_.secretStoreSilent());
    emit canMoveForwardChanged();
}

} // namespace Vellicor
