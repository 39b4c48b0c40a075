// The UI library's configuration for the library itself and every program that uses it
// (tools/setup.sh builds the library once per version of this file).
#pragma once

// 32-bit characters: code points above U+FFFF (the ideographs of U+20000-U+3FFFF, emoji
// in game titles) reach the wrap rules and the fonts as they are, not as U+FFFD.
#define IMGUI_USE_WCHAR32

// The library reports every item it adds to hooks (naro_imgui_item_hooks.cpp): the test UI
// driver finds items by label through them.  Off (no recorder) they cost one branch per item.
#define IMGUI_ENABLE_TEST_ENGINE
