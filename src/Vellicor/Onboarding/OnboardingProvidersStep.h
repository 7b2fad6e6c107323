#pragma once

#include "Vellicor/Onboarding/OnboardingPage.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace Vellicor {

class ProviderReadiness;

// The last page: makes one AI provider usable before the setup can be completed. Under its
// header sits the provider editor (see editorHost()); below it the ready line "Provider is
// ready to use." while some provider is configured, and a note that Settings can change it
// later. "Complete" is enabled exactly while some provider is configured. The readiness is
// checked again when the page comes on screen, when its window is activated (the user may have
// stored a key with another program meanwhile) and when refreshReadiness() is called.
class OnboardingProvidersStep final : public OnboardingPage {
    Q_OBJECT

public:
    static constexpr int horizontalPadding = 32;
    static constexpr int topPadding = 32;
    static constexpr int contentSpacing = 22;
    static constexpr int symbolSize = 72;

    // The readiness is owned by the root view and outlives the page.
    explicit OnboardingProvidersStep(ProviderReadiness& readiness, QWidget* parent = nullptr);

    bool canMoveForward() const override;
    void pageShown() override;

    // The place of the provider editor (the Settings window's editor, embedded rather than
    // copied): its tabs, key field, account sign-in and status texts go into this widget's
    // vertical layout. Empty until that editor is embedded. Whenever the page is shown, the root
    // view puts "Back" and "Complete" after the editor's controls in the Tab order.
    QWidget* editorHost() const { return editorHost_; }
    bool isReadyLineShown() const;
    QScrollArea* scrollArea() const { return scrollArea_; }

public slots:
    // A key or session was stored or removed; the editor calls this after every save.
    void refreshReadiness();

protected:
    bool event(QEvent* event) override;

private:
    void showReadiness();

    ProviderReadiness& readiness_;
    QScrollArea* scrollArea_ = nullptr;
    QWidget* editorHost_ = nullptr;
    QWidget* readyLine_ = nullptr;
};

} // namespace Vellicor
