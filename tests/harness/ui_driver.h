// A UI driver for drawn tests: runs frames of the real draw functions under the product's
// UI configuration and fonts, records every item the UI library adds, finds items by
// label path and acts on them only through the library's input queue, as a user would.
//
// Paths: the item's visible label (the part before "##"; an item without a visible
// label is found by its whole label, e.g. "##selectall") after the names of the windows
// it lies in, outermost first, each separated by '/'.  A window's name is its title
// without "##..." (a child window's or a table's, the name it was begun with); one with
// no visible title goes by its id without the '#'s ("###Summary" is "Summary").  A path
// need not name every window: "Local Installs/Cancel" finds the Cancel button of a popup
// opened inside "Local Installs".  No match or several matches fail, listing what was seen.
//
// The clock: every frame advances NARO_CurrentTimeMs by FrameMs (from Now (), which a
// test may set, e.g. just below the 32-bit wrap).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "harness/ui_harness.h"

namespace ovtest
{
  // One item as the library added it in a frame.
  struct UiItem_s
  {
    ImGuiID                  id        = 0;
    std::string              label;       // as given, with any "##" part
    std::string              visible;     // before "##"
    std::vector<std::string> windows;     // outermost first
    ImRect                   rect;
    ImGuiItemStatusFlags     status    = 0;
    ImGuiItemFlags           itemFlags = 0;
    bool                     flagsKnown = false;  // added with item data
    bool                     infoKnown  = false;  // the widget reported its label and status
    bool                     hovered    = false;  // the library's hovered item at the end of the frame

    bool disabled  (void) const { return (itemFlags & ImGuiItemFlags_Disabled) != 0; }
    bool readOnly  (void) const { return (itemFlags & ImGuiItemFlags_ReadOnly) != 0; }
    bool checkable (void) const { return (status & ImGuiItemStatusFlags_Checkable) != 0; }
    bool checked   (void) const { return (status & ImGuiItemStatusFlags_Checked) != 0; }
    bool openable  (void) const { return (status & ImGuiItemStatusFlags_Openable) != 0; }
    bool opened    (void) const { return (status & ImGuiItemStatusFlags_Opened) != 0; }
    bool edited    (void) const { return (status & ImGuiItemStatusFlags_Edited) != 0; }
    bool toggled   (void) const { return (status & ImGuiItemStatusFlags_ToggledSelection) != 0; }
    bool inputable (void) const { return (status & ImGuiItemStatusFlags_Inputable) != 0; }
    ImVec2 centre  (void) const { return rect.GetCenter (); }
    // "window/.../label" as a path would name it in full.
    std::string path (void) const;
  };

  class UiDriver
  {
  public:
    static constexpr uint32_t FrameMs = 16;

    explicit UiDriver (ImVec2 displaySize = ImVec2 (1000.0f, 975.0f));
    ~UiDriver (void);
    UiDriver (const UiDriver&) = delete;
    UiDriver& operator= (const UiDriver&) = delete;

    // What each frame draws.
    void SetBody (std::function<void ()> body) { m_body = std::move (body); }
    // A tab's draw function inside a host window filling the display, as the frame lays
    // out the selected tab.
    void SetTabBody (std::function<void ()> tab, const char* host = "NARO");

    // Frames of the body; the clock advances by FrameMs each.
    void Frame (int count = 1);
    // Frames until the clock has advanced by at least ms.
    void Wait (uint32_t ms);

    uint32_t Now (void) const { return m_now; }
    void     SetNow (uint32_t now);

    // The items of the last frame.
    const std::vector<UiItem_s>& Items (void) const { return m_items; }
    // The one item the path names in the last frame (a frame is run first when none ran).
    ::testing::AssertionResult Find (const std::string& path, UiItem_s* item = nullptr);
    // Whether exactly one item matches (no failure either way when none does).
    bool                       Has  (const std::string& path);
    // The item, or a test failure listing the candidates and an empty optional.
    std::optional<UiItem_s>    Item (const std::string& path);

    // ---- Mouse -------------------------------------------------------------------------
    // Each moves the mouse to the item's centre first (one frame), then acts; the action
    // lands in the frames run here.
    ::testing::AssertionResult Click       (const std::string& path, ImGuiMouseButton button = ImGuiMouseButton_Left);
    ::testing::AssertionResult RightClick  (const std::string& path) { return Click (path, ImGuiMouseButton_Right); }
    ::testing::AssertionResult DoubleClick (const std::string& path);
    // The button held over the item for ms on the program's clock.
    ::testing::AssertionResult Hold        (const std::string& path, uint32_t ms, ImGuiMouseButton button = ImGuiMouseButton_Left);
    // The mouse over the item until ms have passed on the program's clock.
    ::testing::AssertionResult Hover       (const std::string& path, uint32_t ms = 0);
    // Press on the item, move to to in steps, release.
    ::testing::AssertionResult Drag        (const std::string& path, ImVec2 to, int steps = 4);
    void MoveMouse   (ImVec2 pos);   // one frame
    void ClickAt     (ImVec2 pos, ImGuiMouseButton button = ImGuiMouseButton_Left);
    void Wheel       (float y, float x = 0.0f);   // one frame

    // ---- Keyboard and gamepad ----------------------------------------------------------
    // A key pressed and released with modifiers (ImGuiMod_Ctrl, ...), a frame each.
    void Key      (ImGuiKey key, ImGuiKeyChord modifiers = 0);
    void KeyDown  (ImGuiKey key);       // one frame
    void KeyUp    (ImGuiKey key);       // one frame
    // A key held for ms on the program's clock (gamepad keys included), then released.
    void HoldKey  (ImGuiKey key, uint32_t ms);
    // UTF-8 text typed into the focused field, one frame.
    void Type     (const char* utf8);

    // ---- Text ----------------------------------------------------------------------------
    // While on, each frame's rendered text (every window, tooltips included) is kept, as
    // the UI library's text log writes it.  Off by default: logging leaves items unclipped.
    void               CaptureText (bool on) { m_captureText = on; }
    const std::string& Text (void) const { return m_text; }

    UiHarness& harness (void) { return *m_ui; }

  private:
    class Recorder;
    std::vector<const UiItem_s*> _Matches (const std::string& path) const;
    std::string                  _Candidates (const std::string& path, const std::vector<const UiItem_s*>& matches) const;
    void                         _SetMods (ImGuiKeyChord modifiers, bool down);

    std::unique_ptr<UiHarness> m_ui;
    std::unique_ptr<Recorder>  m_recorder;
    std::function<void ()>     m_body;
    std::vector<UiItem_s>      m_items;
    std::string                m_text;
    bool                       m_captureText = false;
    uint32_t                   m_now     = 0x10000;
    int                        m_frames  = 0;
  };

  // Whether the path names the item (exposed for the driver's own tests).
  bool UiPathMatches (const std::string& path, const UiItem_s& item);
  // The product's font atlas, built once per test program.
  ImFontAtlas* UiProductFonts (void);
}
