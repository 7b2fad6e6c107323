/*
 * Keeps each overlay the size of its parent card and above the card's other children. The
 * constructor and an event filter on the parent resize the overlay on Resize and raise all
 * overlays again on ChildAdded. They are raised in creation order, so the overlay made last ends
 * on top.
 */
#include "Vellicor/Panel/CardOverlay.h"

#include <QEvent>
#include <algorithm>
#include <vector>

namespace Vellicor {

namespace {

// Gives each overlay a rising number, 1 for the first, used as its rank in the stack.
std::uint64_t nextCreationOrder() {
    static std::uint64_t counter = 0;
    return ++counter;
}

} // namespace

CardOverlay::CardOverlay(QWidget* parent) : QWidget(parent), creationOrder_(nextCreationOrder()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
        raiseOverlays(parent);
    }
}

bool CardOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        } else if (event->type() == QEvent::ChildAdded) {
            raiseOverlays(parentWidget()); // children made later would cover the overlays
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CardOverlay::raiseOverlays(QWidget* card) {
    std::vector<CardOverlay*> overlays;
    for (QObject* child : card->children()) {
        if (auto* overlay = dynamic_cast<CardOverlay*>(child)) {
            overlays.push_back(overlay);
        }
    }
    std::sort(overlays.begin(), overlays.end(), [](const CardOverlay* a, const CardOverlay* b) {
        return a->creationOrder_ < b->creationOrder_;
    });
    // Raising each in turn leaves the one raised last on top, so the overlays made first end up
    // below.
    for (CardOverlay* overlay : overlays) {
        overlay->raise();
    }
}

} // namespace Vellicor
