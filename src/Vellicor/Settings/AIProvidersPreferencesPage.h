#pragma once

#include "Vellicor/Settings/ProviderEditor.h"
#include "Vellicor/Settings/ProviderSettingsModel.h"
#include "Vellicor/Settings/SettingsPage.h"

#include <QPointer>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;

namespace Vellicor {

// The "AI Providers" tab: on the left the six providers, each with a radio that marks the
// default provider (dimmed, and explaining for 2 s what is missing, while the provider lacks a
// key, a session or a model); on the right the editor of the selected provider. Leaving the tab
// and closing the window save every provider. Every row is made of plain widgets, so a screen
// reader finds each provider as a page tab that chooses what the editor shows and, beside it, a
// radio button with its checked state whose action chooses the default provider as a click does.
// From the keyboard Tab reaches each provider's tab and then its radio, in the order seen, and the
// arrows move between the radios and choose the one they land on, as in a radio group.
class AIProvidersPreferencesPage final : public SettingsPage {
    Q_OBJECT

public:
    static constexpr int tipMilliseconds = 2000;

    explicit AIProvidersPreferencesPage(const SettingsContext& context, QWidget* parent = nullptr);
    ~AIProvidersPreferencesPage() override;

    PreferencesTab tab() const override { return PreferencesTab::providers; }
    void save() override;

    ProviderSettingsModel& model() { return *model_; }
    // The providers' list: one page tab per provider, in the registry's order.
    QWidget* list() const { return list_; }
    ProviderEditor* editor() const { return editor_; }
    QPushButton* rowTab(const std::string& providerID) const;
    QRadioButton* radio(const std::string& providerID) const;
    std::optional<std::string> selectedProviderID() const { return selectedProviderID_; }
    void selectProvider(const std::string& providerID);
    // The provider whose explanation is open, and the explanation.
    const std::optional<std::string>& tipProviderID() const { return tipProviderID_; }
    QLabel* tip() const { return tip_; }

    // The radio's action on a row.
    void chooseDefault(const std::string& providerID);

protected:
    // While the explanation is open, a press anywhere else closes it; the arrows on a radio move
    // to the next or previous radio and choose it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        QWidget* widget = nullptr;
        QPushButton* name = nullptr;
        QRadioButton* radio = nullptr;
    };

    void refreshRows();
    void showEditor();
    // The provider of the radio step rows away from radio, in the list's order; none past either end.
    std::optional<std::string> neighbourRadio(const QObject* radio, int step) const;
    void moveToRadio(const std::string& providerID);
    void showTip(const std::string& providerID);
    void hideTip();

    SettingsContext context_;
    std::unique_ptr<ProviderSettingsModel> model_;
    QWidget* list_ = nullptr;
    std::optional<std::string> selectedProviderID_;
    QScrollArea* detail_ = nullptr;
    QPointer<ProviderEditor> editor_;
    std::map<std::string, Row> rows_;
    QLabel* tip_ = nullptr;
    std::optional<std::string> tipProviderID_;
};

} // namespace Vellicor
