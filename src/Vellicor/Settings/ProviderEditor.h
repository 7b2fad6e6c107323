#pragma once

#include "DezodiduvOdar/AIProvider.h"
#include "DezodiduvOdar/SharedModelCatalogStore.h"
#include "Vellicor/Settings/ProviderSettingsModel.h"

#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <string>

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace Vellicor {

// The link to a provider's API-key page ("Get OpenAI API Key"); empty and hidden when the catalog
// has no address for the provider. A click, Return (or Space) while it has the focus, and a
// screen reader's action on it (a link whose first action is "Press") open the page through
// openUrl. One Tab stop.
class APIKeyHelpLink final : public QLabel {
    Q_OBJECT

public:
    APIKeyHelpLink(const DezodiduvOdar::AIProvider& provider, std::function<bool(const QUrl&)> openUrl,
                   QWidget* parent = nullptr);

    QUrl url() const { return url_; }
    void open();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::function<bool(const QUrl&)> openUrl_;
    QUrl url_;
};

// The editor of one AI provider, shared by the Settings window's AI providers tab and the setup
// window's provider step. It keeps no state beyond its widgets (the model holds the drafts and
// writes every edit through), so several editors can share one model; it must not outlive it.
// providerID must be known to the model's registry; openUrl empty: the desktop's handler. Main
// thread only.
class ProviderEditor final : public QWidget {
    Q_OBJECT

public:
    // What the editor offers: everything (Settings), or only the key or account section (the
    // setup window, which leaves the model to its stored or default value).
    enum class Sections { credentialsAndModel, credentialsOnly };

    ProviderEditor(ProviderSettingsModel& model, const std::string& providerID,
                   std::function<bool(const QUrl&)> openUrl = {}, QWidget* parent = nullptr,
                   Sections sections = Sections::credentialsAndModel);
    ~ProviderEditor() override;

    const DezodiduvOdar::AIProvider& provider() const { return provider_; }

    // "gpt-5 (recommended)" for the default model, the option unchanged otherwise.
    static QString modelDisplayName(const DezodiduvOdar::AIProvider& provider, const std::string& option);
    // "Off"; "On" for the one level of an off/level pair; else the capitalised level; followed by
    // " (recommended)" for the default level.
    static QString thinkingLevelDisplayName(DezodiduvOdar::ThinkingLevel level,
                                            const DezodiduvOdar::ModelThinkingOptions& options);

    // The parts, for tests and for the views that embed the editor.
    QLineEdit* apiKeyField() const { return apiKeyField_; }
    // Under the key field while the secret store has not taken the typed key: saving, or refused.
    QLabel* keyStateLabel() const { return keyStateLabel_; }
    // Under the key field; null for the account provider.
    APIKeyHelpLink* helpLink() const { return helpLink_; }
    QComboBox* modelPicker() const { return modelPicker_; }
    QLineEdit* customModelField() const { return customModelField_; }
    QComboBox* thinkingPicker() const { return thinkingPicker_; }
    QPushButton* connectButton() const { return connectButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* disconnectButton() const { return disconnectButton_; }
    QLabel* accountLabel() const { return accountLabel_; }
    QLabel* statusLabel() const { return statusLabel_; }
    QProgressBar* progress() const { return progress_; }

signals:
    void apiKeyFocusLost(const QString& providerID);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildCredentialSection(QVBoxLayout* layout);
    void buildModelSection(QVBoxLayout* layout);
    void refreshAccount();
    void refreshKeyState();
    void refreshThinking();
    void refreshCustomModel();

    ProviderSettingsModel& model_;
    const DezodiduvOdar::AIProvider& provider_;
    std::function<bool(const QUrl&)> openUrl_;
    QLineEdit* apiKeyField_ = nullptr;
    QLabel* keyStateLabel_ = nullptr;
    APIKeyHelpLink* helpLink_ = nullptr;
    QComboBox* modelPicker_ = nullptr;
    QLineEdit* customModelField_ = nullptr;
    Sections sections_;
    QWidget* modelSection_ = nullptr;
    QWidget* thinkingSection_ = nullptr;
    QComboBox* thinkingPicker_ = nullptr;
    QLabel* accountLabel_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* disconnectButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    bool updating_ = false;
};

// A caption over a field: small text in the secondary colour.
QLabel* makeCaption(const QString& text, QWidget* parent, bool tertiary = false);

} // namespace Vellicor
