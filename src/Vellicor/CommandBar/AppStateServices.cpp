/*
 * Implements the Qt clipboard writer and a single-shot timer holding one pending piece of work;
 * scheduling again stops the timer and replaces that work.
 */
#include "Vellicor/CommandBar/AppStateServices.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

namespace Vellicor {

void QtClipboardWriter::writeText(const std::string& text) {
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(QString::fromStdString(text));
    }
}

TimerDeferredWork::TimerDeferredWork() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        // The work is taken out and cleared before it runs, so a schedule made from inside it
        // keeps its new work.
        auto work = std::move(work_);
        work_ = nullptr;
        if (work) {
            work();
        }
    });
}

void TimerDeferredWork::schedule(std::chrono::milliseconds delay, std::function<void()> work) {
    timer_.stop();
    work_ = std::move(work);
    timer_.start(delay);
}

void TimerDeferredWork::cancel() {
    timer_.stop();
    work_ = nullptr;
}

} // namespace Vellicor
