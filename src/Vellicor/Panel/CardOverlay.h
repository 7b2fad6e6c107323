#pragma once

#include <QWidget>
#include <cstdint>

namespace Vellicor {

// A transparent drawing layer over the command card: it covers its parent, follows the parent's
// size, stays above the parent's other children and takes no input. Several overlays of one
// card stack in the order they were made (the rim below the sweep).
class CardOverlay : public QWidget {
public:
    explicit CardOverlay(QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void raiseOverlays(QWidget* card);

    std::uint64_t creationOrder_;
};

} // namespace Vellicor
