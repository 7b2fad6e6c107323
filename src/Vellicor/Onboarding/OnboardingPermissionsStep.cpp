/*
 * Builds the accessibility permission page and keeps it in step with the monitor it is given. The
 * constructor lays out a symbol, the titles and a centered fixed-width column holding the grant
 * button, two status widgets and a hint. It wires the button to the monitor's request and the
 * monitor's changed signal to showMonitorState, which it also calls once to set the first state.
 * showMonitorState picks the status, the button's text and icon, starts or stops the spinner timer
 * and announces the forward answer; turnSpinner redraws the icon on each tick.
 */
#include "Vellicor/Onboarding/OnboardingPermissionsStep.h"

#include "Vellicor/Onboarding/AccessibilityPermissionMonitor.h"
#include "Vellicor/Onboarding/OnboardingStyle.h"
#include "Vellicor/Onboarding/OnboardingSymbol.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace Vellicor {

namespace {

constexpr int pagePadding = 32;
constexpr int pageSpacing = 24;
constexpr int titleSpacing = 12;
constexpr int columnSpacing = 14;
constexpr int rowSpacing = 12;
constexpr int titlePixelSize = 30;
constexpr int descriptionPixelSize = 16;
constexpr int hintPixelSize = 13;
constexpr int statusPixelSize = 13;
constexpr int statusSymbolSize = 14;
constexpr int spinnerSize = 14;
// 30 degrees per 80 ms frame: 12 frames, 960 ms, per full turn.
constexpr int spinnerStepDegrees = 30;
constexpr std::chrono::milliseconds spinnerFrame{80};
const QColor symbolColor(0x1f, 0x6f, 0xeb);

// Draws one spinner frame: a ring open for its last quarter, 14 points square at twice the pixel
// density. Qt counts arcs in sixteenths of a degree, positive counter-clockwise, so a start of
// -angle turns the gap clockwise as angle grows; angle 30 starts the arc at -480.
QIcon spinnerIcon(int angle, const QColor& color) {
    QPixmap pixmap(spinnerSize * 2, spinnerSize * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    // Inset by 1.5 so the 2-pixel round-capped pen stays inside the square instead of being
    // clipped at its edges.
    const QRectF ring(1.5, 1.5, spinnerSize - 3, spinnerSize - 3);
    painter.drawArc(ring, -angle * 16, 270 * 16);
    return QIcon(pixmap);
}

} // namespace

OnboardingPermissionsStep::OnboardingPermissionsStep(AccessibilityPermissionMonitor& monitor,
                                                     AppAnalytics& analytics, QWidget* parent)
    : OnboardingPage(parent), monitor_(monitor), analytics_(analytics) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(pagePadding, pagePadding, pagePadding, pagePadding);
    page->setSpacing(pageSpacing);
    // This stretch and the one after the column center the content vertically.
    page->addStretch(1);
    page->addWidget(
        new OnboardingSymbol(OnboardingSymbol::Kind::accessibility, symbolSize, symbolColor, this), 0,
        Qt::AlignHCenter);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(titleSpacing);
    titles->addWidget(OnboardingStyle::makeText(QStringLiteral("Accessibility Permissions"), titlePixelSize,
                                                QFont::Bold, OnboardingStyle::primaryColor(palette()),
                                                Qt::AlignHCenter, this));
    titles->addWidget(OnboardingStyle::makeText(
        QStringLiteral("Vellicor needs permission to copy and replace selected text. Please, grant it."),
        descriptionPixelSize, QFont::Normal, OnboardingStyle::secondaryColor(palette()), Qt::AlignHCenter,
        this));
    page->addLayout(titles);

    auto* column = new QWidget(this);
    column->setFixedWidth(columnWidth);
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(columnSpacing);
    auto* row = new QHBoxLayout();
    row->setSpacing(rowSpacing);
    // Stretches on both sides center the button and whichever status shows beside it.
    row->addStretch(1);
    grantButton_ = new QPushButton(QStringLiteral("Grant Permission"), column);
    grantButton_->setIconSize(QSize(spinnerSize, spinnerSize));
    connect(grantButton_, &QPushButton::clicked, &monitor_,
            &AccessibilityPermissionMonitor::requestPermission);
    row->addWidget(grantButton_);

    grantedStatus_ = new QWidget(column);
    auto* granted = new QHBoxLayout(grantedStatus_);
    granted->setContentsMargins(0, 0, 0, 0);
    granted->setSpacing(6);
    granted->addWidget(new OnboardingSymbol(OnboardingSymbol::Kind::checkmark, statusSymbolSize,
                                            OnboardingStyle::successColor(), grantedStatus_));
    QLabel* grantedText = OnboardingStyle::makeText(QStringLiteral("Permission granted!"), statusPixelSize,
                                                    QFont::Medium, OnboardingStyle::successColor(),
                                                    Qt::AlignLeft | Qt::AlignVCenter, grantedStatus_);
    grantedText->setWordWrap(false);
    granted->addWidget(grantedText);
    // Both status widgets sit in the row; showMonitorState hides those that do not apply, and may
    // hide both.
    row->addWidget(grantedStatus_);
    waitingStatus_ = OnboardingStyle::makeText(QStringLiteral("Waiting for permissions..."), statusPixelSize,
                                               QFont::Normal, OnboardingStyle::secondaryColor(palette()),
                                               Qt::AlignLeft | Qt::AlignVCenter, column);
    waitingStatus_->setWordWrap(false);
    row->addWidget(waitingStatus_);
    row->addStretch(1);
    rows->addLayout(row);
    // There is no settings prompt here: the click itself switches the desktop's support on.
    hint_ = OnboardingStyle::makeText(QString::fromUtf8(missingHint), hintPixelSize, QFont::Normal,
                                      OnboardingStyle::secondaryColor(palette()), Qt::AlignHCenter, column);
    rows->addWidget(hint_);
    page->addLayout(OnboardingStyle::centered(column));
    page->addStretch(1);

    spinnerTimer_.setInterval(spinnerFrame);
    connect(&spinnerTimer_, &QTimer::timeout, this, &OnboardingPermissionsStep::turnSpinner);
    connect(&monitor_, &AccessibilityPermissionMonitor::changed, this,
            &OnboardingPermissionsStep::showMonitorState);
    // Sets the first state before the page is shown; isVisible is false then, so no analytics
    // signal can go out.
    showMonitorState();
}

bool OnboardingPermissionsStep::canMoveForward() const {
    // Reads the monitor directly; showMonitorState announces after each monitor change, so the
    // root view asks again.
    return monitor_.isGranted();
}

void OnboardingPermissionsStep::pageShown() {
    monitor_.refresh();
}

QString OnboardingPermissionsStep::statusText() const {
    // Tests isHidden rather than isVisible so the answer holds while the page is off screen.
    // Granted wins, though waiting never shows with it, since waiting requires not granted.
    if (!grantedStatus_->isHidden()) {
        return QStringLiteral("Permission granted!");
    }
    if (!waitingStatus_->isHidden()) {
        return waitingStatus_->text();
    }
    return {};
}

void OnboardingPermissionsStep::showMonitorState() {
    const bool granted = monitor_.isGranted();
    const bool waiting = monitor_.isRequesting() && !granted;
    // An empty optional compares unequal to false, so the signal goes only on a change from an
    // answered false to true; a permission already granted at the monitor's first answer sends
    // nothing.
    if (lastGranted_ == false && granted && isVisible()) {
        analytics_.signal("Accessibility.permissionGranted");
    }
    // Remembered only once the monitor has checked, so the state before any check does not count
    // as missing.
    if (monitor_.hasChecked()) {
        lastGranted_ = granted;
    }

    grantButton_->setText(granted ? QStringLiteral("Granted") : QStringLiteral("Grant Permission"));
    grantButton_->setEnabled(!granted);
    grantedStatus_->setHidden(!granted);
    hint_->setText(QString::fromUtf8(granted ? grantedHint : missingHint));
    waitingStatus_->setHidden(!waiting);
    if (waiting) {
        // The spinner restarts at angle 0 on every monitor change while waiting.
        spinnerAngle_ = 0;
        grantButton_->setIcon(spinnerIcon(spinnerAngle_, OnboardingStyle::primaryColor(palette(), 0.7)));
        spinnerTimer_.start();
    } else {
        spinnerTimer_.stop();
        grantButton_->setIcon(QIcon());
    }
    emit canMoveForwardChanged();
}

void OnboardingPermissionsStep::turnSpinner() {
    // The timer keeps running while hidden; its frames are skipped, not drawn.
    if (!isVisible()) {
        return;
    }
    // Wraps at a full turn: 330 becomes 0.
    spinnerAngle_ = (spinnerAngle_ + spinnerStepDegrees) % 360;
    grantButton_->setIcon(spinnerIcon(spinnerAngle_, OnboardingStyle::primaryColor(palette(), 0.7)));
}

} // namespace Vellicor
