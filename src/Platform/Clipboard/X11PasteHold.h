#pragma once

#include "Platform/Clipboard/PasteHold.h"

#include <memory>
#include <mutex>

namespace Platform {

// The hold on an X connection of its own, served by a thread of its own: a busy GUI thread never
// keeps a requestor waiting. Large formats go through INCR as the clipboard keeper sends them.
class X11PasteHold final : public PasteHold {
public:
    X11PasteHold();
    ~X11PasteHold() override;
    X11PasteHold(const X11PasteHold&) = delete;
    X11PasteHold& operator=(const X11PasteHold&) = delete;

    bool hold(std::int32_t targetPid, const std::string& answer, const ClipboardSnapshot& user) override;
    void refuseTarget() override;
    State state() override;
    std::int64_t targetAsks() override;
    void release() override;

private:
    struct Serving;
    std::mutex mutex_;
    std::unique_ptr<Serving> serving_;
};

} // namespace Platform
