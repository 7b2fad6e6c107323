#include "Vellicor/Onboarding/OnboardingProvidersStep.h"

#include "Vellicor/Onboarding/OnboardingStyle.h"
#include "Vellicor/Onboarding/OnboardingSymbol.h"
#include "Vellicor/Onboarding/ProviderReadiness.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace Vellicor {

namespace {

constexpr int headerSpacing = 18;
constexpr int titleSpacing = 12;
constexpr int titlePixelSize = 30;
constexpr int subtitlePixelSize = 16;
constexpr int readyPixelSize = 13;
constexpr int notePixelSize = 12;
constexpr int readySymbolSize = 14;
const QColor symbolColor(0xf0, 0x8a, 0x00);

} // namespace

OnboardingProvidersStep::OnboardingProvidersStep(ProviderReadiness& readiness, QWidget* parent)
    : OnboardingPage(parent), readiness_(readiness) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setFocusPolicy(Qt::NoFocus); // the controls inside take the keyboard, not the area
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scrollArea_);

    auto* content = new QWidget();
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(horizontalPadding, topPadding, horizontalPadding, 0);
    stack->setSpacing(contentSpacing);

    auto* header = new QVBoxLayout();
    header->setSpacing(headerSpacing);
    header->addWidget(
        new OnboardingSymbol(OnboardingSymbol::Kind::providers, symbolSize, symbolColor, content), 0,
        Qt::AlignHCenter);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(titleSpacing);
    titles->addWidget(OnboardingStyle::makeText(QStringLiteral("AI Providers"), titlePixelSize, QFont::Bold,
                                                OnboardingStyle::primaryColor(palette()), Qt::AlignHCenter,
                                                content));
    titles->addWidget(OnboardingStyle::makeText(
        QStringLiteral("Connect one AI provider before using Vellicor."), subtitlePixelSize, QFont::Normal,
        OnboardingStyle::secondaryColor(palette()), Qt::AlignHCenter, content));
    header->addLayout(titles);
    stack->addLayout(header);

    // Left empty on purpose: the Settings window's provider editor (provider tabs, the masked key
    // field that saves on every edit, the account sign-in with its status texts) is embedded
    // here, the same editor rather than a copy. It calls refreshReadiness() after every save.
    editorHost_ = new QWidget(content);
    auto* editorLayout = new QVBoxLayout(editorHost_);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(editorHost_);

    readyLine_ = new QWidget(content);
    auto* ready = new QHBoxLayout(readyLine_);
    ready->setContentsMargins(0, 0, 0, 0);
    ready->setSpacing(6);
    ready->addWidget(new OnboardingSymbol(OnboardingSymbol::Kind::checkmark, readySymbolSize,
                                          OnboardingStyle::successColor(), readyLine_));
    QLabel* readyText = OnboardingStyle::makeText(QStringLiteral("Provider is ready to use."), readyPixelSize,
                                                  QFont::Medium, OnboardingStyle::successColor(),
                                                  Qt::AlignLeft | Qt::AlignVCenter, readyLine_);
    ready->addWidget(readyText, 1);
    stack->addWidget(readyLine_);

    stack->addWidget(OnboardingStyle::makeText(
        QStringLiteral("You can change your AI provider and model anytime in app Settings."), notePixelSize,
        QFont::Normal, OnboardingStyle::secondaryColor(palette()), Qt::AlignLeft, content));
    stack->addStretch(1);
    scrollArea_->setWidget(content);
    content->setAutoFillBackground(false); // the window's gradient shows through

    connect(&readiness_, &ProviderReadiness::changed, this, &OnboardingProvidersStep::showReadiness);
    showReadiness();
}

bool OnboardingProvidersStep::canMoveForward() const {
    return readiness_.isConfigured();
}

void OnboardingProvidersStep::pageShown() {
    readiness_.refresh();
}

void OnboardingProvidersStep::refreshReadiness() {
    readiness_.refresh();
}

bool OnboardingProvidersStep::isReadyLineShown() const {
    return !readyLine_->isHidden();
}

bool OnboardingProvidersStep::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && isVisible()) {
        readiness_.refresh();
    }
    return OnboardingPage::event(event);
}

void OnboardingProvidersStep::showReadiness() {
    readyLine_->setHidden(!readiness_.isConfigured());
    emit canMoveForwardChanged();
}

} // namespace Vellicor
