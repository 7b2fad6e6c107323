#pragma once

#include <QWidget>

namespace Vellicor {

// One page of the setup window. The root view shows one page per step and asks the current
// page whether the user may move on; a page announces every change of that answer, and every
// replacement of its controls (the Tab order is set anew then).
class OnboardingPage : public QWidget {
    Q_OBJECT

public:
    explicit OnboardingPage(QWidget* parent = nullptr) : QWidget(parent) {}
    ~OnboardingPage() override;

    // Whether the forward button is enabled while this page is shown.
    virtual bool canMoveForward() const { return true; }
    // The page came on screen: its step became current, or the window showed again with it.
    virtual void pageShown() {}

signals:
    void canMoveForwardChanged();
    // The page replaced some of its controls: the root view puts its own after them again.
    void controlsReplaced();
};

} // namespace Vellicor
