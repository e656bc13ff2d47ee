#include "host/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <set>

namespace karomix::host {
namespace {

TEST(WindowKeys, EveryPcKeyHasExactlyOneScancode) {
    std::multiset<machine::HostKey> mapped;
    for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode) {
        if (const auto key = host_key_for_scancode(scancode)) mapped.insert(*key);
    }
    for (std::size_t i = 0; i < machine::host_key_count; ++i) {
        const auto key = static_cast<machine::HostKey>(i);
        EXPECT_EQ(mapped.count(key), 1u) << machine::host_key_name(key);
    }
}

TEST(WindowKeys, KeysGoByTheirPlaceOnTheKeyboard) {
    EXPECT_EQ(host_key_for_scancode(SDL_SCANCODE_Q), machine::HostKey::q);
    EXPECT_EQ(host_key_for_scancode(SDL_SCANCODE_1), machine::HostKey::digit1);
    EXPECT_EQ(host_key_for_scancode(SDL_SCANCODE_KP_ENTER), machine::HostKey::kpenter);
    EXPECT_EQ(host_key_for_scancode(SDL_SCANCODE_RETURN), machine::HostKey::enter);
    EXPECT_FALSE(host_key_for_scancode(SDL_SCANCODE_APPLICATION).has_value());
}

}  // namespace
}  // namespace karomix::host
