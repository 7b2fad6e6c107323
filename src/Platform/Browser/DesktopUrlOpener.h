#pragma once

#include "Platform/Browser/UrlOpener.h"

namespace Platform {

// QDesktopServices::openUrl (xdg-open through the desktop's handler), always run on the GUI
// thread: calls from other threads are queued there. The address reaches the handler's command
// line, so callers never pass one that carries a secret.
class DesktopUrlOpener final : public UrlOpener {
public:
    void open(const std::string& url) override;
};

} // namespace Platform
