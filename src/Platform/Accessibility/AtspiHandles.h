#pragma once

#include <atspi/atspi.h>
#include <string>
#include <utility>

// Owners of what libatspi and GLib hand out; like every libatspi call, on the worker only.
namespace Platform::Atspi {

// Receives a call's error and frees it.
struct ErrorSlot {
    GError* error = nullptr;
    ~ErrorSlot() {
        if (error) {
            g_error_free(error);
        }
    }
    GError** out() {
        if (error) {
            g_error_free(error);
            error = nullptr;
        }
        return &error;
    }
    bool failed() const { return error != nullptr; }
};

// Owns one GObject reference.
template <typename T> struct Ref {
    T* object = nullptr;
    Ref() = default;
    explicit Ref(T* owned) : object(owned) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object(other.object) { other.object = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        std::swap(object, other.object);
        return *this;
    }
    ~Ref() {
        if (object) {
            g_object_unref(object);
        }
    }
    T* get() const { return object; }
    T* release() {
        T* owned = object;
        object = nullptr;
        return owned;
    }
    explicit operator bool() const { return object != nullptr; }
};

using AccessibleRef = Ref<AtspiAccessible>;

// A reference of its own to an object someone else holds (null stays null).
inline AccessibleRef referenced(AtspiAccessible* object) {
    return AccessibleRef(object ? static_cast<AtspiAccessible*>(g_object_ref(object)) : nullptr);
}

// Takes a string libatspi allocated; null reads as empty.
inline std::string takeString(gchar* text) {
    if (text == nullptr) {
        return {};
    }
    std::string result(text);
    g_free(text);
    return result;
}

} // namespace Platform::Atspi
