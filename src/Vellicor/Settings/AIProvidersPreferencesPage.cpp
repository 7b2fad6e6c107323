#include "Vellicor/Settings/AIProvidersPreferencesPage.h"

#include "Vellicor/App/NotificationCenter.h"
#include "Vellicor/Diagnostics/AppAnalytics.h"
#include "Vellicor/Widgets/AccessiblePageTabs.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace Vellicor {

namespace {
constexpr int listWidth = 200;
}

AIProvidersPreferencesPage::AIProvidersPreferencesPage(const SettingsContext& context, QWidget* parent)
    : SettingsPage(parent), context_(context),
      model_(std::make_unique<ProviderSettingsModel>(context.settings, context.analyticsOrShared(),
                                                     context.signInOrShared(), "preferences")) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    list_ = new QWidget(this);
    list_->setFixedWidth(listWidth);
    list_->setAutoFillBackground(true);
    list_->setBackgroundRole(QPalette::Base);
    // The row of the provider being edited is highlighted as a list's selection is.
    list_->setStyleSheet(
        QStringLiteral("QWidget#providerRow { border-radius: 6px; }"
                       "QWidget#providerRow[selected=\"true\"] { background: palette(highlight); }"
                       "QPushButton#providerName { border: none; background: transparent; text-align: left;"
                       " padding: 5px 0px; }"
                       "QWidget#providerRow[selected=\"true\"] QPushButton#providerName { color: "
                       "palette(highlighted-text); }"));
    auto* column = new QVBoxLayout(list_);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(2);
    std::vector<QAbstractButton*> tabs;
    for (const auto& provider : model_->registry().providers()) {
        const QString name = QString::fromStdString(provider->displayName());
        const std::string id = provider->id();
        Row row;
        row.widget = new QWidget(list_);
        row.widget->setObjectName(QStringLiteral("providerRow"));
        row.widget->setAttribute(Qt::WA_StyledBackground);
        auto* rowLayout = new QHBoxLayout(row.widget);
        rowLayout->setContentsMargins(10, 0, 10, 0);
        rowLayout->setSpacing(10);
        row.name = new QPushButton(name, row.widget);
        row.name->setObjectName(QStringLiteral("providerName"));
        row.name->setCheckable(true);
        row.name->setAutoDefault(false);
        row.name->setAccessibleName(name);
        connect(row.name, &QPushButton::clicked, this, [this, id] { selectProvider(id); });
        tabs.push_back(row.name);
        row.radio = new QRadioButton(row.widget);
        // In no group, so that every radio stays a Tab stop in the order seen: Qt leaves only the
        // focused button of a group in the Tab chain. Each radio is alone in its row, so its
        // exclusivity (which makes it a radio button to a screen reader) binds it to no other;
        // refreshRows() decides which is checked. The arrows move between the radios as in a
        // radio group (eventFilter()).
        row.radio->setFocusPolicy(Qt::StrongFocus);
        row.radio->installEventFilter(this);
        row.radio->setAccessibleName(name + QStringLiteral(" as default provider"));
        row.radio->setGraphicsEffect(new QGraphicsOpacityEffect(row.radio));
        rowLayout->addWidget(row.name, 1);
        rowLayout->addWidget(row.radio);
        column->addWidget(row.widget);
        // toggled, not clicked: a screen reader's "Toggle" only toggles. Every toggle is the user's
        // (refreshRows() blocks the signal), and only refreshRows() decides which radio is checked.
        connect(row.radio, &QRadioButton::toggled, this, [this, id] { chooseDefault(id); });
        rows_[id] = row;
    }
    column->addStretch(1);
    // A screen reader finds a page-tab list whose tabs choose the provider the editor shows.
    exposeAsPageTabs(*list_, QStringLiteral("AI providers"), tabs);
    layout->addWidget(list_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    detail_ = new QScrollArea(this);
    detail_->setWidgetResizable(true);
    detail_->setFocusPolicy(Qt::NoFocus); // Tab goes to the fields inside
    detail_->setFrameShape(QFrame::NoFrame);
    detail_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(detail_, 1);

    tip_ = new QLabel(this);
    tip_->setWordWrap(true);
    tip_->setFixedWidth(220);
    tip_->setMargin(10);
    tip_->setFrameShape(QFrame::StyledPanel);
    tip_->setAutoFillBackground(true);
    tip_->setBackgroundRole(QPalette::ToolTipBase);
    tip_->setForegroundRole(QPalette::ToolTipText);
    tip_->hide();

    connect(model_.get(), &ProviderSettingsModel::saved, this, &AIProvidersPreferencesPage::refreshRows);
    connect(model_.get(), &ProviderSettingsModel::currentProviderChanged, this,
            &AIProvidersPreferencesPage::refreshRows);
    connect(model_.get(), &ProviderSettingsModel::keyLoaded, this, &AIProvidersPreferencesPage::refreshRows);
    // A key counts once the secret store took it: the radio follows its write.
    connect(model_.get(), &ProviderSettingsModel::keyStateChanged, this,
            &AIProvidersPreferencesPage::refreshRows);
    // A session stored, removed or first read: the account row's enabled state follows.
    connect(model_.get(), &ProviderSettingsModel::accountStateChanged, this,
            &AIProvidersPreferencesPage::refreshRows);
    connect(&NotificationCenter::shared(), &NotificationCenter::preferencesWillClose, this,
            &AIProvidersPreferencesPage::save);

    refreshRows();
    selectProvider(model_->currentProviderID());
    if (!editor_) {
        showEditor();
    }
}

AIProvidersPreferencesPage::~AIProvidersPreferencesPage() {
    qApp->removeEventFilter(this);
    delete editor_.data(); // before the model it edits
}

void AIProvidersPreferencesPage::save() {
    model_->saveAll();
}

QRadioButton* AIProvidersPreferencesPage::radio(const std::string& providerID) const {
    auto it = rows_.find(providerID);
    return it == rows_.end() ? nullptr : it->second.radio;
}

QPushButton* AIProvidersPreferencesPage::rowTab(const std::string& providerID) const {
    auto it = rows_.find(providerID);
    return it == rows_.end() ? nullptr : it->second.name;
}

void AIProvidersPreferencesPage::selectProvider(const std::string& providerID) {
    if (!rows_.count(providerID)) {
        return;
    }
    selectedProviderID_ = providerID;
    for (auto& [id, row] : rows_) {
        const bool selected = id == providerID;
        row.name->setChecked(selected);
        if (row.widget->property("selected").toBool() != selected) {
            row.widget->setProperty("selected", selected);
            row.widget->style()->unpolish(row.widget);
            row.widget->style()->polish(row.widget);
            row.name->style()->unpolish(row.name);
            row.name->style()->polish(row.name);
        }
    }
    showEditor();
}

void AIProvidersPreferencesPage::showEditor() {
    const std::string shown = selectedProviderID().value_or(model_->currentProviderID());
    if (editor_ && editor_->provider().id() == shown) {
        return;
    }
    auto* editor = new ProviderEditor(
        *model_, shown, context_.openUrl ? context_.openUrl : std::function<bool(const QUrl&)>{});
    detail_->setWidget(editor); // deletes the previous editor
    editor_ = editor;
}

void AIProvidersPreferencesPage::refreshRows() {
    for (const auto& provider : model_->registry().providers()) {
        Row& row = rows_[provider->id()];
        const bool disabled = model_->isDisabled(*provider);
        const QString help = model_->defaultProviderHelpText(*provider, disabled);
        const bool current = model_->currentProviderID() == provider->id();
        const QSignalBlocker blocker(row.radio);
        // An exclusive radio refuses to be unchecked: it is not exclusive while it is set.
        row.radio->setAutoExclusive(false);
        row.radio->setChecked(current);
        row.radio->setAutoExclusive(true);
        row.radio->setToolTip(help);
        row.radio->setAccessibleDescription(help);
        row.widget->setToolTip(help);
        static_cast<QGraphicsOpacityEffect*>(row.radio->graphicsEffect())->setOpacity(disabled ? 0.4 : 1.0);
        QPalette palette = row.name->palette();
        QColor color = list_->palette().color(QPalette::Text);
        if (disabled) {
            color.setAlphaF(0.55);
        }
        palette.setColor(QPalette::ButtonText, color);
        row.name->setPalette(palette);
    }
    if (tipProviderID_) {
        if (const auto* provider = model_->registry().provider(*tipProviderID_);
            provider && !model_->isDisabled(*provider)) {
            hideTip();
        }
    }
}

void AIProvidersPreferencesPage::chooseDefault(const std::string& providerID) {
    const auto* provider = model_->registry().provider(providerID);
    if (!provider) {
        return;
    }
    if (model_->isDisabled(*provider)) {
        showTip(providerID);
    } else {
        hideTip();
        model_->setCurrentProviderID(providerID);
    }
    refreshRows(); // the radio toggled itself; it shows the model's state again
}

std::optional<std::string> AIProvidersPreferencesPage::neighbourRadio(const QObject* radio, int step) const {
    const auto& providers = model_->registry().providers();
    for (std::size_t i = 0; i < providers.size(); ++i) {
        auto found = rows_.find(providers[i]->id());
        if (found == rows_.end() || found->second.radio != radio) {
            continue;
        }
        // As in Qt's radio groups, the arrows stop at the first and the last radio.
        const auto next = static_cast<std::ptrdiff_t>(i) + step;
        if (next < 0 || next >= static_cast<std::ptrdiff_t>(providers.size())) {
            return std::nullopt;
        }
        return providers[static_cast<std::size_t>(next)]->id();
    }
    return std::nullopt;
}

// An arrow in a radio group moves the focus and chooses the radio it lands on, as a click on it
// does: a provider that cannot be the default explains why and the default stays.
void AIProvidersPreferencesPage::moveToRadio(const std::string& providerID) {
    QRadioButton* target = radio(providerID);
    if (!target) {
        return;
    }
    target->setFocus(Qt::TabFocusReason);
    if (model_->currentProviderID() != providerID) {
        chooseDefault(providerID);
    }
}

void AIProvidersPreferencesPage::showTip(const std::string& providerID) {
    const auto* provider = model_->registry().provider(providerID);
    QRadioButton* anchor = radio(providerID);
    if (!provider || !anchor) {
        return;
    }
    tipProviderID_ = providerID;
    tip_->setText(model_->defaultProviderHelpText(*provider, true));
    tip_->setAccessibleName(tip_->text());
    tip_->adjustSize();
    const QPoint below = anchor->mapTo(this, QPoint(anchor->width() / 2, anchor->height() + 4));
    tip_->move(std::max(4, below.x() - tip_->width() / 2), below.y());
    tip_->show();
    tip_->raise();
    qApp->installEventFilter(this);
    QTimer::singleShot(tipMilliseconds, Qt::PreciseTimer, this, [this, providerID] {
        if (tipProviderID_ == providerID) {
            hideTip();
        }
    });
}

void AIProvidersPreferencesPage::hideTip() {
    qApp->removeEventFilter(this);
    tipProviderID_.reset();
    tip_->hide();
}

bool AIProvidersPreferencesPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool forward = key->key() == Qt::Key_Down || key->key() == Qt::Key_Right;
        const bool backward = key->key() == Qt::Key_Up || key->key() == Qt::Key_Left;
        if ((forward || backward) && !(key->modifiers() & ~Qt::KeypadModifier)) {
            if (const auto target = neighbourRadio(watched, forward ? 1 : -1)) {
                moveToRadio(*target);
                return true;
            }
        }
    }
    if (event->type() == QEvent::MouseButtonPress && tipProviderID_ && watched != tip_ &&
        watched->isWidgetType()) {
        hideTip();
    }
    return SettingsPage::eventFilter(watched, event);
}

} // namespace Vellicor
