/*
 * Builds the Settings window's content: a bold, dimmed header naming the selected tab, a centred
 * row of checkable tool buttons with one per entry of preferencesTabs(), and the selected page
 * below them. A button click calls select(), which updates selection_, rebuilds the page through
 * showPage() and sends "Settings.tabSelected". showPage keeps each button's checked state in step
 * with selection_. It saves and deletes the previous page before makeSettingsPage creates the new
 * one. showEvent sends the same analytics signal on shows the application causes and asks the
 * shortcut facility to retry grabs that were inactive.
 */
#include "Vellicor/Settings/PreferencesRootView.h"

#include "Vellicor/Diagnostics/AppAnalytics.h"
#include "Vellicor/Shortcuts/GlobalShortcutFacility.h"
#include "Vellicor/Widgets/AccessiblePageTabs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace Vellicor {

namespace {

// Uses the theme icon when the theme has that name, and the style's standard icon otherwise.
QIcon tabIcon(PreferencesTab tab, const QStyle& style) {
    switch (tab) {
    case PreferencesTab::commands:
        return QIcon::fromTheme(QStringLiteral("format-text-bold"),
                                style.standardIcon(QStyle::SP_FileDialogDetailedView));
    case PreferencesTab::providers:
        return QIcon::fromTheme(QStringLiteral("applications-science"),
                                style.standardIcon(QStyle::SP_ComputerIcon));
    case PreferencesTab::general:
        return QIcon::fromTheme(QStringLiteral("preferences-system"),
                                style.standardIcon(QStyle::SP_FileDialogInfoView));
    }
    // Reached only for a value outside the three listed tabs, which gets an empty icon.
    return {};
}

} // namespace

PreferencesRootView::PreferencesRootView(SettingsContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)) {
    setMinimumSize(minimumContentSize);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);

    header_ = new QLabel(this);
    header_->setAlignment(Qt::AlignCenter);
    header_->setMinimumHeight(22);
    // The 64-pixel side margins keep the centred title clear of the window's corners.
    header_->setContentsMargins(64, 6, 64, 0);
    QFont headline = header_->font();
    headline.setBold(true);
    header_->setFont(headline);
    QPalette headerPalette = header_->palette();
    QColor secondary = headerPalette.color(QPalette::WindowText);
    // The header's text colour is dimmed to 70% opacity.
    secondary.setAlphaF(0.7);
    headerPalette.setColor(QPalette::WindowText, secondary);
    header_->setPalette(headerPalette);
    layout_->addWidget(header_);

    auto* tabBar = new QWidget(this);
    auto* bar = new QHBoxLayout(tabBar);
    bar->setContentsMargins(0, 4, 0, 12);
    bar->setSpacing(4);
    // Matching stretches before and after the buttons keep the row centred.
    bar->addStretch(1);
    std::vector<QAbstractButton*> tabs;
    for (const auto& info : preferencesTabs()) {
        auto* button = new QToolButton(tabBar);
        button->setText(QString::fromUtf8(info.label));
        button->setAccessibleName(QString::fromUtf8(info.label));
        button->setIcon(tabIcon(info.tab, *style()));
        button->setIconSize(QSize(16, 16));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        // Checkable so the selected tab looks pressed. A click also flips the check state, which
        // select() corrects.
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setFixedSize(80, 50);
        button->setFocusPolicy(Qt::StrongFocus); // keyboard users switch tabs too
        const PreferencesTab tab = info.tab;
        // The tab is captured by value, so each button selects its own tab.
        connect(button, &QToolButton::clicked, this, [this, tab] { select(tab); });
        buttons_[tab] = button;
        tabs.push_back(button);
        bar->addWidget(button);
    }
    bar->addStretch(1);
    // A screen reader finds a page-tab list whose tabs switch the page as a click does.
    exposeAsPageTabs(*tabBar, QStringLiteral("Settings"), tabs);
    layout_->addWidget(tabBar);
    showPage();
}

PreferencesRootView::~PreferencesRootView() = default;

QToolButton* PreferencesRootView::tabButton(PreferencesTab tab) const {
    auto it = buttons_.find(tab);
    return it == buttons_.end() ? nullptr : it->second;
}

void PreferencesRootView::select(PreferencesTab tab) {
    // Clicking the already selected button unchecks it through Qt's toggle, so it is checked again
    // and nothing else happens.
    if (tab == selection_) {
        buttons_[tab]->setChecked(true);
        return;
    }
    // selection_ must change first: showPage and sendTabSelected both read it.
    selection_ = tab;
    showPage();
    sendTabSelected();
}

void PreferencesRootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as un-minimising. Only shows the
    // application starts count as opening Settings.
    if (!event->spontaneous()) {
        sendTabSelected();
        if (context_.shortcuts) {
            // A shortcut another program held may be free now, so Settings shows how it stands.
            context_.shortcuts->retryInactiveGrabs();
        }
    }
}

void PreferencesRootView::sendTabSelected() {
    // The tab is reported by its rawValue, not its label.
    context_.analyticsOrShared().signal("Settings.tabSelected", {{"tab", tabInfo(selection_).rawValue}});
}

void PreferencesRootView::showPage() {
    for (auto& [tab, button] : buttons_) {
        button->setChecked(tab == selection_);
    }
    header_->setText(QString::fromUtf8(tabInfo(selection_).label));
    // page_ is a QPointer, so it is null if the page was already deleted. Otherwise the page saves
    // before it leaves the layout.
    if (page_) {
        page_->save();
        layout_->removeWidget(page_);
        delete page_.data();
    }
    auto page = makeSettingsPage(selection_, context_);
    // The page paints the Base colour, which is why captions on it also set their Text colour.
    page->setAutoFillBackground(true);
    page->setBackgroundRole(QPalette::Base);
    page_ = page.release();
    page_->setParent(this);
    // Stretch 1 gives the page all the height left below the header and tab row.
    layout_->addWidget(page_, 1);
    page_->show();
    // The page joins the end of the focus chain: Tab reads the tab buttons, then the page.
}

} // namespace Vellicor
