#pragma once

namespace Vellicor::SettingsKeys {

// Every key the application keeps in the user defaults, and the default of those that have one.
// The per-provider keys are formed from these pieces: the model under the provider's model key
// (its descriptor names it), a thinking level under "<provider><thinkingLevelInfix><model>".

inline constexpr const char* currentProvider = "ai_provider_current";
inline constexpr const char* didCompleteOnboarding = "did_complete_onboarding";
inline constexpr const char* keyboardShortcutsInitialized = "keyboard_shortcuts_initialized";
inline constexpr const char* userCommands = "user_commands";
// Where unreadable saved commands are set aside ("_2", "_3"... when taken).
inline constexpr const char* userCommandsBackup = "user_commands_backup";
inline constexpr const char* launchAtLoginEnabled = "launch_at_login_enabled";
inline constexpr bool launchAtLoginEnabledDefault = true;
inline constexpr const char* thinkingLevelInfix = "_thinking_level.";
// The account sign-in's server, client id and claim key; unset or blank means the shipped value
// (the defaults of OpenAIProPlusAuthConfiguration).
inline constexpr const char* openAIProPlusIssuer = "openai_pro_plus_issuer";
inline constexpr const char* openAIProPlusClientID = "openai_pro_plus_client_id";
inline constexpr const char* openAIProPlusClaimKey = "openai_pro_plus_claim_key";
// Usage analytics stay off while either is empty (the shipped state).
inline constexpr const char* analyticsAppID = "analytics_app_id";
inline constexpr const char* analyticsEndpoint = "analytics_endpoint";

} // namespace Vellicor::SettingsKeys
