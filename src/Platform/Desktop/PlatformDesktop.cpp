// The desktop services of the platform layer are added beside this file.
namespace Platform {
void linkDesktopPlatform() {}
} // namespace Platform
