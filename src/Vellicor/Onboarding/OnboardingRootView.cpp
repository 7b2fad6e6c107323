/*
 * Builds the setup window's content: a stack of three step pages inside a scroll area, a divider,
 * and a controls bar holding "Back", the step indicator and the forward button. The constructor
 * fills in defaults for the optional services and creates the permission monitor, the readiness
 * and the settings model that the pages use. It then wires each page's signals so that only the
 * current page affects the bar. Every change of step goes through changeStep, which sets step_ and
 * calls showStep to bring the stack, buttons, indicator and Tab order in line, then signals
 * analytics and the page. The destructor deletes the pages before the owned models they refer to.
 */
#include "Vellicor/Onboarding/OnboardingRootView.h"

#include "DezodiduvOdar/Fatal.h"
#include "Vellicor/Onboarding/AccessibilityPermissionMonitor.h"
#include "Vellicor/Onboarding/OnboardingIntroStep.h"
#include "Vellicor/Onboarding/OnboardingPermissionsStep.h"
#include "Vellicor/Onboarding/OnboardingProvidersStep.h"
#include "Vellicor/Onboarding/OnboardingStepIndicator.h"
#include "Vellicor/Onboarding/OnboardingStyle.h"
#include "Vellicor/Onboarding/ProviderReadiness.h"
#include "Vellicor/Settings/AccountSignIn.h"
#include "Vellicor/Settings/ProviderSettingsModel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace Vellicor {

namespace {

// Alpha applied to the bar's window colour, so paintEvent's gradient shows partly through the bar.
constexpr qreal barOpacity = 0.55;
// Alpha of the divider, which is drawn in the palette's text colour.
constexpr qreal dividerOpacity = 0.12;

// Turns the required analytics pointer into the reference the view keeps; a null pointer goes to
// fatalError before any dereference.
AppAnalytics& requiredAnalytics(AppAnalytics* analytics) {
    if (!analytics) {
        DezodiduvOdar::fatalError("The setup view was created without analytics.");
    }
    return *analytics;
}

// The single parameter the step signals carry, e.g. {"step", "permissions"} while on the
// permissions step.
AppAnalytics::Parameters stepParameter(OnboardingStep step) {
    return {{"step", std::string(analyticsName(step))}};
}

// A fixed-width slot of the controls bar whose content keeps to one side.
QWidget* controlSlot(QPushButton* button, Qt::Alignment side, QWidget* parent) {
    // Both slots have the same fixed width, so the stretches on either side keep the indicator
    // centred even while "Back" is hidden on the intro step.
    auto* slot = new QWidget(parent);
    slot->setFixedWidth(OnboardingRootView::controlSlotWidth);
    auto* layout = new QHBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    // The buttons are made without a parent in makeControls; the slot takes them over here.
    button->setParent(slot);
    layout->addWidget(button, 0, side | Qt::AlignVCenter);
    return slot;
}

} // namespace

// analytics_ is initialised from services_ after services_ has been moved in, which works only
// while services_ stays declared before analytics_ in the header.
OnboardingRootView::OnboardingRootView(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), analytics_(requiredAnalytics(services_.analytics)) {
    // goForward calls this callback unconditionally on the last step, so it must be set.
    if (!services_.completeOnboarding) {
        DezodiduvOdar::fatalError("The setup view was created without its completion.");
    }
    // A null permission is replaced by the accessibility bus one; the monitor shares ownership of
    // whichever is used.
    if (!services_.permission) {
        services_.permission = std::make_shared<AccessibilityBusPermission>();
    }
    permissionMonitor_ = std::make_unique<AccessibilityPermissionMonitor>(services_.permission, analytics_);
    // Without a store, a default-constructed SettingsStore is used; the readiness and the settings
    // model are both built from this one value.
    const SettingsStore settings = services_.settingsStore ? *services_.settingsStore : SettingsStore();
    providerReadiness_ = std::make_unique<ProviderReadiness>(settings);
    providerSettings_ = std::make_unique<ProviderSettingsModel>(
        settings, analytics_, services_.signIn ? *services_.signIn : AccountSignIn::shared(), "onboarding");

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    pages_ = new QStackedWidget(this);
    // Pages are indexed by the step's raw value (0 to 2), so the loop below adds them to the stack
    // in step order.
    pageOfStep_[rawValue(OnboardingStep::intro)] = new OnboardingIntroStep(pages_);
    pageOfStep_[rawValue(OnboardingStep::permissions)] =
        new OnboardingPermissionsStep(*permissionMonitor_, analytics_, pages_);
    auto* providersStep = new OnboardingProvidersStep(*providerReadiness_, *providerSettings_, pages_);
    providersStep->setToggleShortcutNotice(services_.toggleShortcutNotice);
    pageOfStep_[rawValue(OnboardingStep::providers)] = providersStep;
    for (OnboardingPage* page : pageOfStep_) {
        pages_->addWidget(page);
        connect(page, &OnboardingPage::canMoveForwardChanged, this, [this, page] {
            // Changes from a page that isn't on screen are ignored; showStep calls updateControls
            // when that page becomes current.
            if (page == this->page(step_)) {
                updateControls();
            }
        });
        // Controls made later join the end of the window's Tab order, after the controls bar.
        connect(page, &OnboardingPage::controlsReplaced, this, [this, page] {
            // As above, a page off screen is reordered by showStep when it becomes current.
            if (page == this->page(step_)) {
                orderControlsAfterPage();
            }
        });
    }
    // On a screen too low for the whole window the page scrolls; the controls bar stays in view.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus); // the controls inside take the keyboard, not the area
    // Resizable with no horizontal bar, the pages follow the viewport's width and scroll only
    // vertically.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false); // the window's gradient shows through
    scroll->setWidget(pages_);
    // The stack is transparent as well, so the gradient reaches the page contents.
    pages_->setAutoFillBackground(false);
    // Stretch 1 gives the scroll area all the height left after the one-pixel divider and the
    // fixed-height bar.
    column->addWidget(scroll, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    QPalette dividerPalette = divider->palette();
    // A plain HLine is drawn in the WindowText role, so setting that role colours the divider.
    dividerPalette.setColor(QPalette::WindowText, OnboardingStyle::primaryColor(palette(), dividerOpacity));
    divider->setPalette(dividerPalette);
    column->addWidget(divider);
    column->addWidget(makeControls());

    // Must run after makeControls because showStep uses the buttons and the indicator. It sends no
    // analytics; the first "Onboarding.stepViewed" comes from showEvent.
    showStep();
}

// After this body, the unique_ptr members are destroyed in reverse order: settings model,
// readiness, then monitor.
OnboardingRootView::~OnboardingRootView() {
    // The pages refer to the monitor, the readiness and the editing model: they go first.
    delete pages_;
    // Key reads still running hold the secret store (only tests destroy this view).
    ProviderSettingsModel::waitForKeyReads(std::chrono::seconds(5));
}

QWidget* OnboardingRootView::makeControls() {
    auto* bar = new QWidget(this);
    bar->setFixedHeight(controlBarHeight);
    // The window colour with barOpacity alpha fills the bar, which lets the gradient beneath show
    // through.
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    QColor material = barPalette.color(QPalette::Window);
    material.setAlphaF(static_cast<float>(barOpacity));
    barPalette.setColor(QPalette::Window, material);
    bar->setPalette(barPalette);

    auto* row = new QHBoxLayout(bar);
    // Padding is horizontal only; the fixed height and the slots' vertical centring place the
    // buttons.
    row->setContentsMargins(controlBarPadding, 0, controlBarPadding, 0);
    backButton_ = new QPushButton(QStringLiteral("Back"));
    // Neither button becomes a default button when it takes focus.
    backButton_->setAutoDefault(false);
    connect(backButton_, &QPushButton::clicked, this, &OnboardingRootView::goBack);
    row->addWidget(controlSlot(backButton_, Qt::AlignLeft, bar));
    row->addStretch(1);
    // step_ is still intro here because makeControls runs inside the constructor.
    indicator_ = new OnboardingStepIndicator(step_, bar);
    row->addWidget(indicator_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    forwardButton_ = new QPushButton(QStringLiteral("Next"));
    forwardButton_->setAutoDefault(false);
    connect(forwardButton_, &QPushButton::clicked, this, &OnboardingRootView::goForward);
    row->addWidget(controlSlot(forwardButton_, Qt::AlignRight, bar));
    return bar;
}

// Every step has a page once the constructor has run, so the result is never null after
// construction.
OnboardingPage* OnboardingRootView::page(OnboardingStep step) const {
    return pageOfStep_[rawValue(step)];
}

OnboardingProvidersStep* OnboardingRootView::providersStep() const {
    // The providers slot always holds the OnboardingProvidersStep made in the constructor, which
    // is why the static_cast holds.
    return static_cast<OnboardingProvidersStep*>(page(OnboardingStep::providers));
}

bool OnboardingRootView::canMoveForward() const {
    // The view itself imposes no condition; the current page decides.
    return page(step_)->canMoveForward();
}

void OnboardingRootView::goBack() {
    // On intro, onboardingStep(-1) is empty and nothing happens; from permissions (1) it moves to
    // intro (0).
    if (const auto previous = onboardingStep(rawValue(step_) - 1)) {
        changeStep(*previous);
    }
}

void OnboardingRootView::goForward() {
    // Sent before the step changes, so it names the step being left. Moving from intro sends
    // "intro" and then changes to permissions.
    analytics_.signal("Onboarding.stepCompleted", stepParameter(step_));
    // On the last step the completion callback runs and step_ stays at providers.
    if (step_ == OnboardingStep::providers) {
        services_.completeOnboarding();
        return;
    }
    // Because providers returns above, raw + 1 is at most 2 here.
    if (const auto next = onboardingStep(rawValue(step_) + 1)) {
        changeStep(*next);
    }
}

void OnboardingRootView::changeStep(OnboardingStep step) {
    // step_ is set first because showStep and page() read it.
    step_ = step;
    showStep();
    analytics_.signal("Onboarding.stepViewed", stepParameter(step_));
    // While hidden, the page is told later by showEvent, so a single appearance does not produce
    // two pageShown calls.
    if (isVisible()) {
        page(step_)->pageShown();
    }
    // Emitted last, so listeners see the bar and stack already updated.
    emit stepChanged(step_);
}

void OnboardingRootView::showStep() {
    // A focused button that disappears would leave the keyboard nowhere: hand it on first.
    const bool backHadFocus = backButton_->hasFocus();
    // Focus is recorded before this line because switching pages and hiding "Back" can take focus
    // away.
    pages_->setCurrentWidget(page(step_));
    // "Back" is hidden only on intro.
    backButton_->setVisible(step_ != OnboardingStep::intro);
    // The label is a string_view, so its size is passed explicitly instead of relying on a
    // terminating null.
    forwardButton_->setText(QString::fromUtf8(forwardButtonLabel(step_).data(),
                                              static_cast<qsizetype>(forwardButtonLabel(step_).size())));
    indicator_->setCurrentStep(step_);
    // Only a move to intro hides "Back", so focus moves on only in that case.
    if (backHadFocus && backButton_->isHidden()) {
        forwardButton_->setFocus(Qt::TabFocusReason);
    }
    // Runs after the stack switches, so the enabled state comes from the new page.
    updateControls();
    orderControlsAfterPage();
}

void OnboardingRootView::updateControls() {
    // Called from showStep and whenever the current page emits canMoveForwardChanged.
    forwardButton_->setEnabled(canMoveForward());
}

// The page's own controls come first in the Tab order, whenever they were made (an editor
// embedded later included), then "Back" and the forward button.
void OnboardingRootView::orderControlsAfterPage() {
    // Ends as the Tab-focusable descendant of the page that comes latest in the focus chain.
    QWidget* last = nullptr;
    // findChildren searches recursively, so controls nested at any depth count.
    const auto children = page(step_)->findChildren<QWidget*>();
    // The window's focus chain is circular; starting just after the page, the walk visits every
    // widget until it reaches the page again.
    for (QWidget* widget = page(step_)->nextInFocusChain(); widget && widget != page(step_);
         widget = widget->nextInFocusChain()) {
        // Only policies that include the TabFocus bit (TabFocus, StrongFocus, WheelFocus) count;
        // ClickFocus and NoFocus controls are skipped.
        if (children.contains(widget) && (widget->focusPolicy() & Qt::TabFocus)) {
            last = widget;
        }
    }
    // A page with no Tab-focusable control only gets "Back" ordered before the forward button.
    if (last) {
        QWidget::setTabOrder(last, backButton_);
    }
    QWidget::setTabOrder(backButton_, forwardButton_);
}

void OnboardingRootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show that comes from the window system, not from the program, neither refreshes the
    // monitor nor counts as a view.
    if (event->spontaneous()) {
        return;
    }
    // The refresh comes before pageShown, so the permissions page reads the current state.
    permissionMonitor_->refresh();
    analytics_.signal("Onboarding.stepViewed", stepParameter(step_));
    page(step_)->pageShown();
}

void OnboardingRootView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Goes diagonally from the Window colour at the top left to the Base colour at the bottom
    // right, beneath the transparent scroll area, pages and translucent bar.
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, palette().color(QPalette::Window));
    gradient.setColorAt(1, palette().color(QPalette::Base));
    painter.fillRect(rect(), gradient);
}

} // namespace Vellicor
