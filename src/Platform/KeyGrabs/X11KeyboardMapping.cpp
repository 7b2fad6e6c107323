/*
 * Reads the server's keysym table and modifier map and turns them into core modifier bits for Alt,
 * Super and the lock keys. load() must run before the other methods give useful answers: until
 * then keycodes() is empty and only Shift, Control and Caps Lock bits are known. A later load()
 * replaces everything read before.
 */
#include "Platform/KeyGrabs/X11KeyboardMapping.h"

#include "Platform/Windows/X11Reply.h"

#include <algorithm>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace Platform {

void X11KeyboardMapping::KeySymbolsDeleter::operator()(xcb_key_symbols_t* symbols) const {
    xcb_key_symbols_free(symbols);
}

X11KeyboardMapping::X11KeyboardMapping() = default;
X11KeyboardMapping::~X11KeyboardMapping() = default;

void X11KeyboardMapping::load(xcb_connection_t* connection) {
    symbols_.reset(xcb_key_symbols_alloc(connection));
    // Starts from zero on every load, so a lock key that the new mapping no longer has drops out
    // of the masks.
    Masks masks;
    std::uint16_t meta = 0;
    auto cookie = xcb_get_modifier_mapping(connection);
    XcbReply<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(connection, cookie, nullptr));
    if (reply) {
        const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
        // The reply lists perModifier keycode slots for each of the eight modifiers in turn, so
        // slot s of modifier m sits at m * perModifier + s.
        const int perModifier = reply->keycodes_per_modifier;
        // Mod1..Mod5 are modifier indices 3..7.
        for (int modifier = 3; modifier < 8; ++modifier) {
            const auto bit = static_cast<std::uint16_t>(1u << modifier);
            for (int slot = 0; slot < perModifier; ++slot) {
                xcb_keycode_t keycode = keycodes[modifier * perModifier + slot];
                // Unused slots are zero.
                if (keycode == XCB_NO_SYMBOL) {
                    continue;
                }
                for (int column = 0; column < 4; ++column) {
                    switch (xcb_key_symbols_get_keysym(symbols_.get(), keycode, column)) {
                    case 0xffe9: // Alt_L
                    case 0xffea: // Alt_R
                        // Modifiers are visited from Mod1 upward and a mask is set only while it
                        // is still zero, so the lowest modifier that carries the keysym wins.
                        masks.alt = masks.alt != 0 ? masks.alt : bit;
                        break;
                    case 0xffe7: // Meta_L
                    case 0xffe8: // Meta_R
                        meta = meta != 0 ? meta : bit;
                        break;
                    case 0xffeb: // Super_L
                    case 0xffec: // Super_R
                        masks.super = masks.super != 0 ? masks.super : bit;
                        break;
                    case 0xff7f: // Num_Lock
                        masks.numLock = masks.numLock != 0 ? masks.numLock : bit;
                        break;
                    case 0xff14: // Scroll_Lock
                        masks.scrollLock = masks.scrollLock != 0 ? masks.scrollLock : bit;
                        break;
                    default:
                        break;
                    }
                }
            }
        }
    }
    if (masks.alt == 0) {
        // Without an Alt key, a Meta key's modifier is used instead, and failing both, Mod1.
        masks.alt = meta != 0 ? meta : std::uint16_t{XCB_MOD_MASK_1};
    }
    if (masks.super == 0) {
        masks.super = XCB_MOD_MASK_4;
    }
    masks_ = masks;
}

std::vector<std::uint8_t> X11KeyboardMapping::keycodes(std::uint32_t keysym) const {
    std::vector<std::uint8_t> result;
    if (!symbols_) {
        return result;
    }
    XcbReply<xcb_keycode_t> keycodes(xcb_key_symbols_get_keycode(symbols_.get(), keysym));
    // The returned list ends at a zero keycode. A null result means no key carries the keysym.
    for (const xcb_keycode_t* keycode = keycodes.get(); keycode && *keycode != XCB_NO_SYMBOL; ++keycode) {
        result.push_back(*keycode);
    }
    return result;
}

// Other Qt flags, such as KeypadModifier, add no bits.
std::uint16_t X11KeyboardMapping::modifierBits(Qt::KeyboardModifiers modifiers) const {
    std::uint16_t bits = 0;
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        bits |= XCB_MOD_MASK_SHIFT;
    }
    if (modifiers.testFlag(Qt::ControlModifier)) {
        bits |= XCB_MOD_MASK_CONTROL;
    }
    if (modifiers.testFlag(Qt::AltModifier)) {
        bits |= masks_.alt;
    }
    if (modifiers.testFlag(Qt::MetaModifier)) {
        bits |= masks_.super;
    }
    return bits;
}

std::uint16_t X11KeyboardMapping::lockBits() const {
    return static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | masks_.numLock | masks_.scrollLock);
}

std::vector<std::uint16_t> X11KeyboardMapping::lockVariants() const {
    std::vector<std::uint16_t> variants{0};
    for (std::uint16_t lock : {std::uint16_t{XCB_MOD_MASK_LOCK}, masks_.numLock, masks_.scrollLock}) {
        if (lock == 0) {
            continue;
        }
        const std::size_t count = variants.size();
        // Iterates only over the variants that existed before this lock key, so each pass combines
        // the new bit with the earlier ones exactly once. With Num Lock on Mod2: {0}, then {0,2},
        // then {0,2,16,18}. The find step drops duplicates when two lock keys share a bit.
        for (std::size_t index = 0; index < count; ++index) {
            std::uint16_t variant = variants[index] | lock;
            if (std::find(variants.begin(), variants.end(), variant) == variants.end()) {
                variants.push_back(variant);
            }
        }
    }
    return variants;
}

} // namespace Platform
