/*
 * Keeps the process-wide credential provider in a function-local static guarded by its own mutex.
 * Both accessors lock it. A reader gets its own shared_ptr, so replacing the provider does not
 * destroy one still in use.
 */
#include "DezodiduvOdar/SignIn/OpenAIProPlusCredentials.h"

#include <mutex>

namespace DezodiduvOdar {

namespace {

struct RuntimeState {
    std::mutex mutex;
    std::shared_ptr<OpenAIProPlusCredentialProvider> provider;
};

RuntimeState& runtimeState() {
    static RuntimeState state;
    return state;
}

} // namespace

std::shared_ptr<OpenAIProPlusCredentialProvider> OpenAIProPlusProviderRuntime::credentialProvider() {
    auto& state = runtimeState();
    std::lock_guard lock(state.mutex);
    return state.provider;
}

void OpenAIProPlusProviderRuntime::setCredentialProvider(
    std::shared_ptr<OpenAIProPlusCredentialProvider> provider) {
    auto& state = runtimeState();
    std::lock_guard lock(state.mutex);
    state.provider = std::move(provider);
}

} // namespace DezodiduvOdar
