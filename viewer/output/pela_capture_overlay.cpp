// The capture overlay and the snipping toolbar (see pela_capture_overlay.h).
#include "pela_capture_overlay.h"

#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "shell/pela_log.h"
#include "shell/pela_paths.h"
#include "shell/pela_renderer.h"
#include "shell/pela_settings.h"
#include "shell/pela_state.h"
#include "shell/pela_window.h"
#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/naro_imgui/naro_imgui_impl_dx11.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_process_state.h>

namespace
{
  // Icons of the icon font (UTF-8).
  constexpr const char* _ICON_SCISSORS = "\xef\x83\x84";  // U+F0C4
  constexpr const char* _ICON_DISK     = "\xef\x83\x87";  // U+F0C7
  constexpr const char* _ICON_FOLDER   = "\xef\x81\xbc";  // U+F07C
  constexpr const char* _ICON_BRAND    = "\xef\x8e\x92";  // U+F392
  constexpr const char* _ICON_CLOSE    = "\xef\x80\x8d";  // U+F00D

  const ImVec4 _YELLOW (255.0f / 255.0f, 207.0f / 255.0f, 72.0f / 255.0f, 1.0f);
  const ImVec4 _COMPAT (88.0f / 255.0f, 101.0f / 255.0f, 242.0f / 255.0f, 1.0f);

  // ---- The platform's facts -------------------------------------------------------------

  HWND _GetForeground (void) { return GetForegroundWindow (); }
  void _SetForeground (HWND window) { SetForegroundWindow (window); }
  bool _WindowExists (HWND window) { return window != nullptr && IsWindow (window) != FALSE; }
  BOOL _GetCursorPos (POINT* point) { return GetCursorPos (point); }

  // EnumWindows runs this once for each top-level window before it returns, so a pointer to the
  // caller's vector is enough. Returning FALSE would end the enumeration after the first window.
  BOOL CALLBACK _EnumTopLevel (HWND window, LPARAM param)
  {
    reinterpret_cast<std::vector<HWND>*> (param)->push_back (window);
    return TRUE;
  }
  void _ListWindows (std::vector<HWND>& zOrder)
  {
    zOrder.reserve (PELA_SNIP_MAX_WINDOWS);
    EnumWindows (_EnumTopLevel, reinterpret_cast<LPARAM> (&zOrder));
  }
  // Fills the facts for one window and returns false when its rectangle can't be read, as happens
  // once the window has been closed. The buffers start zeroed, so a failed class or title query
  // gives an empty string; longer names are cut to the buffer.
  bool _DescribeWindow (HWND window, PELA_WindowFacts_s* facts)
  {
    wchar_t cls [PELA_SNIP_NAME_CHARS] = { }, title [PELA_SNIP_NAME_CHARS] = { };
    RealGetWindowClassW (window, cls, static_cast<UINT> (PELA_SNIP_NAME_CHARS));
    GetWindowTextW (window, title, static_cast<int> (PELA_SNIP_NAME_CHARS));
    facts->className = cls;
    facts->title     = title;
    facts->style     = static_cast<DWORD> (GetWindowLongW (window, GWL_STYLE));
    facts->exStyle   = static_cast<DWORD> (GetWindowLongW (window, GWL_EXSTYLE));
    facts->visible   = IsWindowVisible (window) != FALSE;
    return GetWindowRect (window, &facts->rect) != FALSE;
  }
  void _RecreateSwapChains (void) { PELA_MainWindow_RequestSwapChainRebuild (); }
  void _CaptureRegion (const PELA_CaptureData& request) { PELA_Image_CaptureRegion (request); }

  // The entries are matched to the members by position, so their order must follow the declaration
  // of the struct.
  const PELA_CaptureOverlaySystem_s _platform = {
    _GetForeground, _SetForeground, _WindowExists, _GetCursorPos, _ListWindows, _DescribeWindow,
    PELA_ImGui_IsViewportHDR, PELA_ImGui_IsViewportHDRCapable, _RecreateSwapChains,
    PELA_Capture_PreviousForeground, _CaptureRegion,
  };
  // Never null: PELA_Capture_SetOverlaySystem puts the platform's table back when it is given
  // null. Only the pointer is kept, so a replacement table must outlive its use.
  const PELA_CaptureOverlaySystem_s* _sys = &_platform;

  // ---- Helpers --------------------------------------------------------------------------

  bool _IsOverlayWindow (const PELA_SnipOverlayState_s& o, HWND window)
  {
    // The null test matters because PELA_Capture_DrawOverlay stores the main window's handle
    // unchecked and GetForegroundWindow can return null; two nulls would otherwise count as a
    // match.
    return window != nullptr && std::find (o.windows.begin (), o.windows.end (), window) != o.windows.end ();
  }

  // Desktop pixels to the UI's coordinates: the main window's client area starts at the
  // bounds' top-left while the overlay runs.
  ImVec2 _ToUI (const PELA_SnipOverlayState_s& o, float x, float y)
  {
    // With a display to the left of the primary one, bounds.left is negative: for -1920, desktop x
    // -1900 becomes 20. _Mouse adds the same offsets to turn a selection back into desktop pixels.
    return ImVec2 (x - static_cast<float> (o.bounds.left), y - static_cast<float> (o.bounds.top));
  }

  void _Tooltip (std::initializer_list<const char*> lines, bool allowWhenDisabled = false)
  {
    std::string text;
    for (const char* line : lines)
    {
      if (!text.empty ())
        text += "\n";
      text += line;
    }
    NARO_ImGui_SetHoverTip (text, false, allowWhenDisabled);
  }

  // The request goes to the region cut when it has an area.
  void _Deliver (PELA_SnipOverlayState_s& o, PELA_CaptureData request)
  {
    // The callers have requested the end of the overlay before they come here, so an empty region
    // still closes it, just without a capture.
    if (!PELA_Capture_RegionHasArea (request.region))
    {
      LOG_VERBOSE << "[Capture] The chosen region is empty; nothing is captured.";
      return;
    }
    // The request is this function's own copy, so the toggles and names written here don't reach
    // o.region or o.hovered.
    request.saveToDisk   = o.saveToDisk ? 1u : 0u;
    request.showInFolder = o.openFolder;
    const PELA_ApplicationNames names = PELA_GetApplicationNames (request.window);
    request.customName     = names.customName;
    request.productName    = names.productName;
    request.executableName = names.executableName;
    request.windowTitle    = names.windowTitle;
    o.rejected.clear ();
    LOG_VERBOSE << "Attempting to capture region...";
    // The cut needs the frozen displays, so it has to run before PELA_Capture_RestoreForeground
    // releases them at the end of the frame.
    _sys->captureRegion (request);
  }

  // Draws the toolbar as a child of the current window, so it must be called between Begin and
  // End. It must also come before _Mouse, which reads the toolbarHovered value set here to keep
  // clicks on the toolbar from starting a selection.
  void _DrawToolbar (PELA_SnipOverlayState_s& o, bool hdrControls)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    const ImGuiIO& io = ImGui::GetIO ();
    const ImGuiStyle& style = ImGui::GetStyle ();
    const float scale = NARO_ImGui_UIScale > 0.0f ? NARO_ImGui_UIScale : 1.0f;
    ImGuiWindow* window = ImGui::GetCurrentWindow ();

    // The size is the one measured at the end of the previous call, because the child's size is
    // known only after its contents are laid out. A change in width, such as the HDR controls
    // appearing, is therefore corrected one frame later.
    ImGui::SetNextWindowPos (PELA_Capture_ToolbarPos (window->Pos, window->Size.x, o.toolbarSize, style.ItemSpacing.y));
    const ImVec4 background = ImGui::GetStyleColorVec4 (ImGuiCol_WindowBg);
    ImGui::PushStyleColor (ImGuiCol_ChildBg, background);
    ImGui::PushStyleColor (ImGuiCol_FrameBg, background);
    const int childFlags = s.bBorders ? PELA_SNIP_TOOLBAR_CHILD_BORDERS : PELA_SNIP_TOOLBAR_CHILD_FRAMED;
    ImGui::BeginChild (PELA_SNIP_TOOLBAR_LABEL, ImVec2 (0.0f, 0.0f), static_cast<ImGuiChildFlags> (childFlags),
                       static_cast<ImGuiWindowFlags> (PELA_SNIP_TOOLBAR_WINDOW_FLAGS));
    // BeginChild has used both colours by now. Popping them here gives the checkboxes inside their
    // normal frame background again.
    ImGui::PopStyleColor (2);
    o.toolbarHovered = ImGui::IsWindowHovered (ImGuiHoveredFlags_ChildWindows);

    ImGui::PushStyleColor (ImGuiCol_Text, ImVec4 (1.0f, 1.0f, 1.0f, 1.0f));
    ImGui::Text ("%s Snipping Tool", _ICON_SCISSORS);
    ImGui::PopStyleColor ();

    // Save to disk, Ctrl+S.
    ImGui::SameLine ();
    // Only the part from ### on makes up the widget's ID, so the icon can change without the
    // checkbox losing its state.
    const std::string saveLabel = std::string (" ") + _ICON_DISK + "###ToolbarSaveToDisk";
    ImGui::PushStyleColor (ImGuiCol_Text, NARO_ImGui_GetStyleColorVec4 (NARO_Info));
    ImGui::Checkbox (saveLabel.c_str (), &o.saveToDisk);
    ImGui::PopStyleColor ();
    const std::string folder = "Folder: " + PELA_Paths::GetInstance ().screenshotsUTF8;
    _Tooltip ({ "Save captured screenshot?", "Ctrl+S", folder.c_str () });
    // The false argument turns key repeat off, so holding Ctrl+S flips the toggle once and not
    // again and again.
    if (io.KeyCtrl && ImGui::IsKeyPressed (ImGuiKey_S, false))
      o.saveToDisk = !o.saveToDisk;

    // Open the folder after the capture, Ctrl+E; only while saving.
    ImGui::SameLine ();
    const std::string folderLabel = std::string (" ") + _ICON_FOLDER + "###ToolbarOpenFolder";
    ImGui::BeginDisabled (!o.saveToDisk);
    ImGui::PushStyleColor (ImGuiCol_Text, _YELLOW);
    ImGui::Checkbox (folderLabel.c_str (), &o.openFolder);
    ImGui::PopStyleColor ();
    ImGui::EndDisabled ();
    _Tooltip ({ "Open folder after capture?", "Ctrl+E" });
    // BeginDisabled blocks the checkbox but not a key test, so the shortcut has to check
    // saveToDisk itself.
    if (o.saveToDisk && io.KeyCtrl && ImGui::IsKeyPressed (ImGuiKey_E, false))
      o.openFolder = !o.openFolder;

    if (hdrControls)
    {
      ImGui::SameLine ();
      ImGui::SeparatorEx (ImGuiSeparatorFlags_Vertical);
      ImGui::SameLine ();
      ImGui::TextUnformatted ("HDR:");
      ImGui::SameLine ();
      // The three buttons share one setting: 0 keeps HDR, 1 tone-maps to SDR and 2 decides by the
      // content.
      ImGui::RadioButton ("Keep HDR", &s.iSnipHDRMode, 0);
      _Tooltip ({ "HDR PNG may have Compatibility Issues",
                  "Generally the clipboard contents can only be pasted into browser-derived software (i.e. built using Chromium, Electron) and PELA.",
                  "Some browsers cannot interpret HDR10 PNG correctly and the image will not render in HDR when pasted." });
      ImGui::SameLine ();
      ImGui::RadioButton ("Tone-map to SDR", &s.iSnipHDRMode, 1);
      _Tooltip ({ "High Quality HDR to SDR Tone Map",
                  "Stored in the clipboard as a Bitmap for maximum compatibility with SDR software." });
      ImGui::SameLine ();
      ImGui::RadioButton ("Auto", &s.iSnipHDRMode, 2);
      _Tooltip ({ "Use SDR for Snips at or Below Windows SDR Desktop Luminance",
                  "For HDR range content, captures an unaltered HDR image" });
      ImGui::SameLine ();
      const std::string compatLabel = std::string (" ") + _ICON_BRAND + "###ToolbarDiscordCompat";
      // A tone-mapped snip goes to the clipboard as a bitmap, so an option about a PNG chunk has
      // no effect in mode 1. The tooltip below is still allowed while the box is disabled.
      ImGui::BeginDisabled (s.iSnipHDRMode == 1);
      ImGui::PushStyleColor (ImGuiCol_Text, _COMPAT);
      // Checkbox returns true only in the frame the value changes, so the registry is written once
      // per click and not every frame.
      if (ImGui::Checkbox (compatLabel.c_str (), &s.PNG.bDiscordCompatibility))
        s.regKVPNGDiscordCompatibility.putValue (s.PNG.bDiscordCompatibility);
      ImGui::PopStyleColor ();
      ImGui::EndDisabled ();
      _Tooltip ({ "Discord Compatible HDR PNG",
                  "Omits the cICP chunk so Discord uses the embedded ICC profile for its thumbnail.",
                  "Without this, Discord's thumbnail appears in SDR without tone mapping." }, true);
    }

    // Close.
    ImGui::SameLine ();
    ImGui::SeparatorEx (ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine ();
    const ImVec4 close = NARO_ImGui_GetStyleColorVec4 (NARO_Failure);
    // Each colour channel is capped at 1.0 after brightening, and the alpha is taken over
    // unchanged.
    const ImVec4 active (std::min (close.x * PELA_SNIP_ACTIVE_BRIGHTEN, 1.0f), std::min (close.y * PELA_SNIP_ACTIVE_BRIGHTEN, 1.0f),
                         std::min (close.z * PELA_SNIP_ACTIVE_BRIGHTEN, 1.0f), close.w);
    ImGui::PushStyleColor (ImGuiCol_ButtonHovered, close);
    ImGui::PushStyleColor (ImGuiCol_ButtonActive, active);
    // The text colour must be chosen before the button is drawn, so this uses the previous frame's
    // hover state. The result is kept in a constant because closeHovered is updated between the
    // push and the pop; testing it again there could leave the style stack unbalanced.
    const bool lightHovered = s._lightStyle && o.closeHovered;
    if (lightHovered)
      ImGui::PushStyleColor (ImGuiCol_Text, background);
    const std::string closeLabel = std::string (_ICON_CLOSE) + "###ToolbarClose";
    o.closeClicked = ImGui::Button (closeLabel.c_str (), ImVec2 (PELA_SNIP_CLOSE_BUTTON_WIDTH * scale, 0.0f));
    o.closeHovered = ImGui::IsItemHovered ();
    if (lightHovered)
      ImGui::PopStyleColor ();
    ImGui::PopStyleColor (2);
    // This only asks for the end. PELA_Capture_EndOfFrame acts on it, so the rest of the frame can
    // still use the overlay's state.
    if (o.closeClicked)
      s._snipEndRequested = true;

    ImGui::EndChild ();
    // After EndChild the whole child counts as the last item, so this test covers its full
    // rectangle, and GetItemRectSize gives the size for the next frame's placement.
    o.toolbarHovered = o.toolbarHovered || ImGui::IsItemHovered ();
    o.toolbarSize = ImGui::GetItemRectSize ();
  }

  // The mouse: right click, rubber band, then the window under the cursor.
  void _Mouse (PELA_SnipOverlayState_s& o)
  {
    // Gathers the frame's mouse state, lets PELA_Capture_MouseStep decide, and carries out the
    // answer. Cancel is handled first, then a finished rubber band, then the window under the
    // cursor; the first two return early, so a frame delivers at most one capture.
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    PELA_SnipMouseIn_s in;
    in.rightClicked   = ImGui::IsMouseClicked (ImGuiMouseButton_Right);
    in.toolbarHovered = o.toolbarHovered;
    in.windowPress    = o.windowPress;
    // The band stands still during a right click, over the toolbar and while windowPress is set, a
    // flag that MouseStep returned in the previous frame. This keeps such presses from starting or
    // stretching a selection.
    if (!in.rightClicked && !in.toolbarHovered && !o.windowPress)
    {
      // The selection limit in UI coordinates: it starts at 0,0 because the bounds' top-left
      // corner is the origin there.
      const ImRect bounds (ImVec2 (0.0f, 0.0f), _ToUI (o, static_cast<float> (o.bounds.right), static_cast<float> (o.bounds.bottom)));
      const ImVec2 end = o.selection.end;
      in.selectionDone = NARO_ImGui_SelectionRect (&o.selection, &bounds, nullptr, PELA_SNIP_SELECTION_FLAGS);
      // Logged only when the end point moves or the button is released, so a resting mouse doesn't
      // add a line every frame.
      if (end.x != o.selection.end.x || end.y != o.selection.end.y || in.selectionDone)
        LOG_DEBUG << "[Capture] The band's end is " << o.selection.end.x << "," << o.selection.end.y
                  << " (mouse " << ImGui::GetIO ().MousePos.x << "," << ImGui::GetIO ().MousePos.y
                  << ", frame " << ImGui::GetFrameCount () << (GImGui->NavCursorVisible ? ", keyboard cursor shown" : "")
                  << (in.selectionDone ? ", released" : "") << ")";
    }
    in.leftDown     = ImGui::IsMouseDown (ImGuiMouseButton_Left);
    in.leftClicked  = ImGui::IsMouseClicked (ImGuiMouseButton_Left);
    in.leftReleased = ImGui::IsMouseReleased (ImGuiMouseButton_Left);
    in.dragging     = ImGui::IsMouseDragging (ImGuiMouseButton_Left);
    const PELA_SnipMouseOut_s out = PELA_Capture_MouseStep (in);
    o.windowPress = out.windowPress;
    // A null entry stands for the viewport of the current window; PELA_Capture_DrawSelectionFrame
    // resolves it.
    const std::vector<ImGuiViewport*> here = { nullptr };

    if (out.cancel)
    {
      s._snipEndRequested = true;
      PELA_State ().rightClickUsedFrame = ImGui::GetFrameCount ();
      // Both the rectangle and the band are cleared, so nothing of the cancelled selection is left
      // in the state.
      o.region.region = { };
      o.selection = { };
      return;
    }
    if (out.drawSelection)
      PELA_Capture_DrawSelectionFrame (here, o.selection.start, o.selection.end, true);
    if (out.captureRegion)
    {
      s._snipEndRequested = true;
      // The band may be dragged in any direction, so the corners are sorted first. A drag from
      // (300, 200) to (100, 50) gives 100 to 300 and 50 to 200; with bounds starting at (-1920, 0)
      // the desktop region is (-1820, 50) to (-1620, 200).
      const float x0 = std::min (o.selection.start.x, o.selection.end.x), x1 = std::max (o.selection.start.x, o.selection.end.x);
      const float y0 = std::min (o.selection.start.y, o.selection.end.y), y1 = std::max (o.selection.start.y, o.selection.end.y);
      const float left = static_cast<float> (o.bounds.left), top = static_cast<float> (o.bounds.top);
      o.region.region = { x0 + left, y0 + top, x1 + left, y1 + top };
      // The window under the cursor names the file; a window found by an earlier
      // capture must not.
      o.region.window = nullptr;
      // With takeRect false only the window handle is filled in, and the dragged rectangle stays
      // as it is. If no window is found, the handle remains null.
      PELA_Capture_WindowUnderCursor (o.region, false);
      _Deliver (o, o.region);
      return;
    }
    if (!out.lookUpWindow)
      return;
    // Looked up afresh every frame, so a click where no window is leaves an empty
    // rectangle rather than the last window hovered.
    o.hovered = PELA_CaptureData ();
    PELA_Capture_WindowUnderCursor (o.hovered, true);
    const RECT found = { static_cast<LONG> (o.hovered.region.left), static_cast<LONG> (o.hovered.region.top),
                         static_cast<LONG> (o.hovered.region.right), static_cast<LONG> (o.hovered.region.bottom) };
    // A window may reach past the displays, so its rectangle is cut to the overlay's bounds before
    // it is outlined or captured.
    const RECT clipped = PELA_Capture_ClipRect (found, o.bounds);
    o.hovered.region = { static_cast<float> (clipped.left), static_cast<float> (clipped.top),
                         static_cast<float> (clipped.right), static_cast<float> (clipped.bottom) };
    if (out.captureWindow)
    {
      s._snipEndRequested = true;
      _Deliver (o, o.hovered);
    }
    else if (!in.leftClicked && PELA_Capture_RegionHasArea (o.hovered.region))
      PELA_Capture_DrawSelectionFrame (here, _ToUI (o, o.hovered.region.left, o.hovered.region.top),
                                       _ToUI (o, o.hovered.region.right, o.hovered.region.bottom), false);
  }
}

const PELA_CaptureOverlaySystem_s& PELA_Capture_PlatformOverlaySystem (void) { return _platform; }
void PELA_Capture_SetOverlaySystem (const PELA_CaptureOverlaySystem_s* system) { _sys = system != nullptr ? system : &_platform; }

PELA_SnipOverlayState_s& PELA_SnipOverlay (void)
{
  // One state for the whole program, created at the first call and kept between captures.
  // PELA_Capture_BeginOverlay therefore has to reset what must not carry over.
  static PELA_SnipOverlayState_s state;
  return state;
}

// Reads the vertical DPI from the screen's device context, for example 144 at 150 % scaling. It
// falls back to 96, the value for 100 %, when there is no context or the reported number isn't
// positive.
float PELA_Capture_GetScreenDpi (void)
{
  HDC dc = GetDC (nullptr);
  if (dc == nullptr)
    return 96.0f;
  const int dpi = GetDeviceCaps (dc, LOGPIXELSY);
  ReleaseDC (nullptr, dc);
  return dpi > 0 ? static_cast<float> (dpi) : 96.0f;
}

// Finds the window under the cursor and stores it in the request, with its rectangle if takeRect
// is set. When the cursor can't be read or no window qualifies, the request is left untouched, so
// callers must clear old values first.
void PELA_Capture_WindowUnderCursor (PELA_CaptureData& request, bool takeRect)
{
  PELA_SnipOverlayState_s& o = PELA_SnipOverlay ();
  POINT point = { };
  if (!_sys->getCursorPos (&point))
    return;
  std::vector<HWND> zOrder;
  _sys->listWindows (zOrder);
  RECT rect = { };
  const PELA_DescribeWindow_fn describe = [] (HWND window, PELA_WindowFacts_s& facts) { return _sys->describeWindow (window, &facts); };
  // The overlay's own windows are passed along because the main window covers the displays and is
  // itself under the cursor. The search needs to know them to reach the windows beneath.
  HWND window = PELA_Capture_PickWindow (zOrder, point, o.windows, o.rejected, describe, &rect);
  if (window == nullptr)
    return;
  request.window = window;
  if (takeRect)
    request.region = { static_cast<float> (rect.left), static_cast<float> (rect.top),
                       static_cast<float> (rect.right), static_cast<float> (rect.bottom) };
}

// Draws the outline, and the fill if asked, between two opposite corners given in any order in UI
// coordinates. A null viewport needs a current window, so such a call must lie between Begin and
// End.
void PELA_Capture_DrawSelectionFrame (const std::vector<ImGuiViewport*>& viewports, ImVec2 a, ImVec2 b, bool filled)
{
  const ImVec2 lo (std::min (a.x, b.x), std::min (a.y, b.y)), hi (std::max (a.x, b.x), std::max (a.y, b.y));
  // The style's alpha is limited to 1 so that the scaled value can't exceed the constant's and
  // spill into the other channels of the packed colour.
  const float alpha = std::min (ImGui::GetStyle ().Alpha, 1.0f);
  const ImU32 outline = IM_COL32 (PELA_SNIP_FRAME_RGB [0], PELA_SNIP_FRAME_RGB [1], PELA_SNIP_FRAME_RGB [2],
                                  static_cast<int> (PELA_SNIP_FRAME_ALPHA * alpha));
  const ImU32 fill = IM_COL32 (PELA_SNIP_FRAME_RGB [0], PELA_SNIP_FRAME_RGB [1], PELA_SNIP_FRAME_RGB [2],
                               static_cast<int> (PELA_SNIP_FILL_ALPHA * alpha));
  for (ImGuiViewport* vp : viewports)
  {
    // The foreground list is rendered after all windows, which keeps the frame above the frozen
    // pictures and their darkening.
    ImDrawList* list = ImGui::GetForegroundDrawList (vp != nullptr ? vp : ImGui::GetCurrentWindow ()->Viewport);
    list->AddRect (lo, hi, outline, 0.0f, 0, PELA_SNIP_FRAME_THICKNESS);
    if (filled)
      list->AddRectFilled (lo, hi, fill);
  }
}

// Resets the overlay state, records how the main window looks now, and then turns that window into
// a topmost popup over all frozen displays. The displays must be frozen already, since the bounds
// come from them. PELA_Capture_RestoreForeground undoes the window changes from the saved record.
void PELA_Capture_BeginOverlay (void)
{
  PELA_SnipOverlayState_s& o = PELA_SnipOverlay ();
  o.windows.clear ();
  o.hadForeground = o.windowPress = o.toolbarHovered = o.closeClicked = o.closeHovered = false;
  o.region = PELA_CaptureData ();
  o.hovered = PELA_CaptureData ();
  o.selection = { };
  o.bounds = PELA_Capture_DisplayBounds (PELA_Capture_FreezeDisplays ());
  // Cleared before the early return below, so that without a main window valid stays false and no
  // older record is restored later.
  o.saved = { };

  HWND hWnd = NARO_ImGui_hWnd;
  if (hWnd == nullptr || !IsWindow (hWnd))
    return;
  PELA_SnipSavedWindow_s& saved = o.saved;
  saved.valid        = true;
  saved.window       = hWnd;
  saved.visible      = IsWindowVisible (hWnd) != FALSE;
  saved.hiddenToTray = PELA_State ().hiddenToTray;
  saved.minimised    = IsIconic (hWnd) != FALSE;
  saved.maximised    = IsZoomed (hWnd) != FALSE;
  saved.style        = GetWindowLongW (hWnd, GWL_STYLE);
  saved.exStyle      = GetWindowLongW (hWnd, GWL_EXSTYLE);
  saved.topmost      = (static_cast<DWORD> (saved.exStyle) & WS_EX_TOPMOST) != 0;
  saved.fullscreen   = PELA_MainWindow_SetFullscreen (-1, nullptr);
  // GetWindowPlacement requires the length to be set beforehand. The record must also be taken
  // before ShowWindow below, which changes the window's state.
  saved.placement.length = sizeof (saved.placement);
  GetWindowPlacement (hWnd, &saved.placement);

  // A minimised or maximised window is made normal first, so that the popup's rectangle
  // is its own and not the system's maximised or iconic one.
  if (saved.minimised || saved.maximised)
    ShowWindow (hWnd, SW_SHOWNOACTIVATE);
  LONG style = 0, exStyle = 0;
  // The style is read again because ShowWindow may just have removed the minimised or maximised
  // bit; the saved copy still has it for the restore.
  PELA_Capture_OverlayStyles (GetWindowLongW (hWnd, GWL_STYLE), saved.exStyle, style, exStyle);
  SetWindowLongW (hWnd, GWL_STYLE, style);
  SetWindowLongW (hWnd, GWL_EXSTYLE, exStyle);
  const RECT& b = o.bounds;
  // SWP_FRAMECHANGED makes the new styles take effect, and SWP_NOSENDCHANGING skips the message
  // through which the window procedure could alter the requested rectangle.
  SetWindowPos (hWnd, HWND_TOPMOST, b.left, b.top, b.right - b.left, b.bottom - b.top,
                SWP_FRAMECHANGED | SWP_SHOWWINDOW | SWP_NOSENDCHANGING | SWP_ASYNCWINDOWPOS);
  LOG_DEBUG << "[Capture] The overlay covers " << b.left << "," << b.top << " - " << b.right << "," << b.bottom << ".";
  PELA_State ().extraFrames += PELA_FRAMES_AFTER_ACTIVITY;
}

// Ends the overlay: clears the flags, gives the main window its old styles, placement and
// visibility, returns the foreground to the earlier window and releases the frozen displays.
// _snipFinished tells the next overlay to load its toggles from the settings again.
void PELA_Capture_RestoreForeground (void)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  PELA_SnipOverlayState_s& o = PELA_SnipOverlay ();
  s._snipping = false;
  s._snipFinished = true;
  s._snipEndRequested = false;

  // The record is moved out and cleared, so a second call finds valid false and doesn't change the
  // window again.
  const PELA_SnipSavedWindow_s saved = o.saved;
  o.saved = { };
  if (saved.valid && saved.window != nullptr && IsWindow (saved.window))
  {
    HWND hWnd = saved.window;
    // The visible bit is kept as it is now, and the minimised and maximised bits are left out.
    // Those states belong to SetWindowPlacement and ShowWindow below; writing the bits directly
    // would change the flags without the window following.
    const DWORD visible = static_cast<DWORD> (GetWindowLongW (hWnd, GWL_STYLE)) & WS_VISIBLE;
    SetWindowLongW (hWnd, GWL_STYLE,
                    static_cast<LONG> ((static_cast<DWORD> (saved.style) & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE)) | visible));
    SetWindowLongW (hWnd, GWL_EXSTYLE, saved.exStyle);
    // Topmost order can't be changed by writing the extended style, so it is set through the
    // insert-after handle. SWP_FRAMECHANGED applies the styles written above.
    SetWindowPos (hWnd, saved.topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                  SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    WINDOWPLACEMENT placement = saved.placement;
    placement.length  = sizeof (placement);
    placement.showCmd = static_cast<UINT> (PELA_Capture_RestoreShowCommand (saved));
    SetWindowPlacement (hWnd, &placement);
    // This comes after SetWindowPlacement because its show command may make the window visible,
    // and a window that was hidden or in the tray has to end up hidden.
    if (saved.hiddenToTray || !saved.visible)
      ShowWindow (hWnd, SW_HIDE);
    PELA_State ().hiddenToTray = saved.hiddenToTray;
  }
  o.windows.clear ();
  o.hadForeground = false;
  o.windowPress = false;

  // The earlier window may have been closed while the overlay was up, so it is checked before it
  // gets the foreground.
  HWND previous = _sys->previousForeground ();
  if (previous != nullptr && _sys->windowExists (previous))
    _sys->setForeground (previous);

  // The release that ended the overlay is not the viewer's.
  if (ImGui::GetCurrentContext () != nullptr)
  {
    ImGuiIO& io = ImGui::GetIO ();
    // With the button marked as up and a negative duration, the UI library sees no held button at
    // the next frame and so reports no release.
    io.MouseDown [ImGuiMouseButton_Left] = false;
    io.MouseDownDuration [ImGuiMouseButton_Left] = -1.0f;
  }
  // This frame's draw lists still show the frozen pictures: they are let go at the next
  // frame, once this one was rendered.
  o.retired = PELA_Capture_FreezeDisplays ();
  // o.retired holds its own references, so the textures used by this frame's draw lists outlive
  // this release. PELA_Capture_DrawOverlay drops them at its next call.
  PELA_Capture_ReleaseDisplays ();
  PELA_State ().extraFrames += PELA_FRAMES_AFTER_ACTIVITY;
}

// Must run after the overlay was drawn, since closing, cancelling and capturing only set
// _snipEndRequested. The restore comes first because it clears _snipping; a forced HDR output can
// then be switched back in the same frame.
void PELA_Capture_EndOfFrame (void)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  if (s._snipEndRequested)
    PELA_Capture_RestoreForeground ();
  if (s._snipForcedHDR && !s._snipping)
  {
    s._snipForcedHDR = false;
    s.iHDRMode = 0;
    _sys->recreateSwapChains ();
  }
}

// Meant to be called every frame, also without an overlay, because it lets go of the pictures
// retired by the last one. While snipping it draws one window per frozen display, holds the
// foreground, runs the toolbar and the mouse in the first window, and finally locks the keys.
void PELA_Capture_DrawOverlay (void)
{
  PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  PELA_SnipOverlayState_s& o = PELA_SnipOverlay ();
  o.retired.clear ();

  // 1. Another application took the foreground from the overlay: cancelled.
  if (s._snipping && o.hadForeground && !_IsOverlayWindow (o, _sys->getForeground ()))
  {
    LOG_VERBOSE << "[Capture] Another window took the foreground; the overlay is cancelled.";
    // Clearing _snipping stops the drawing at once, while the end request leaves restoring the
    // window to PELA_Capture_EndOfFrame.
    s._snipping = false;
    s._snipEndRequested = true;
  }
  if (!s._snipping)
    return;

  ImGuiIO& io = ImGui::GetIO ();
  if (o.inputOwner == 0)
    o.inputOwner = ImHashStr (PELA_SNIP_INPUT_ID);
  // 2. The keys claimed last frame are free again for the overlay's own widgets.
  for (int k = ImGuiKey_NamedKey_BEGIN; k < ImGuiKey_NamedKey_END; ++k)
    if (ImGui::GetKeyOwner (static_cast<ImGuiKey> (k)) == o.inputOwner)
      ImGui::SetKeyOwner (static_cast<ImGuiKey> (k), ImGuiKeyOwner_NoOwner);

  // 3. The displays, the cursor's first, and their bounds.
  const std::vector<PELA_FrozenDisplay_s> displays = PELA_Capture_FreezeDisplays ();
  o.bounds = PELA_Capture_DisplayBounds (displays);

  // 4. One window per display, above the main window.
  HWND main = NARO_ImGui_hWnd;
  o.windows.clear ();
  for (size_t j = 0; j < displays.size (); ++j)
  {
    const PELA_FrozenDisplay_s& d = displays [j];
    const ImVec2 pos = _ToUI (o, static_cast<float> (d.desktopRect.left), static_cast<float> (d.desktopRect.top));
    const ImVec2 size (static_cast<float> (d.desktopRect.right - d.desktopRect.left),
                       static_cast<float> (d.desktopRect.bottom - d.desktopRect.top));
    ImGui::SetNextWindowPos (pos);
    ImGui::SetNextWindowSize (size);
    ImGui::PushStyleVar (ImGuiStyleVar_WindowPadding, ImVec2 (0.0f, 0.0f));
    ImGui::PushStyleVar (ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar (ImGuiStyleVar_WindowRounding, 0.0f);
    const std::string name = PELA_SNIP_WINDOW_PREFIX + std::to_string (j);
    ImGui::Begin (name.c_str (), nullptr, static_cast<ImGuiWindowFlags> (PELA_SNIP_OVERLAY_WINDOW_FLAGS));
    // Begin has read the padding, border and rounding by now, so the overrides end here and don't
    // affect the toolbar.
    ImGui::PopStyleVar (3);
    ImGui::BringWindowToDisplayFront (ImGui::GetCurrentWindow ());
    // The same main window handle is added once per display, since all these UI windows live
    // inside it. It may be null, which the foreground code below checks for.
    o.windows.push_back (main);
    const bool swapChainHDR = main != nullptr && _sys->swapChainHDR (main);
    if (main != nullptr &&
        PELA_Capture_ShouldForceHDR (d.HDR, swapChainHDR, _sys->outputCanShowHDR (main), s._snipForcedHDR))
    {
      LOG_VERBOSE << "[Capture] Switching the output to scRGB for an HDR display's overlay.";
      s.iHDRMode = 2;
      // Passed to PELA_Capture_ShouldForceHDR in later checks, and it tells
      // PELA_Capture_EndOfFrame to set the mode to 0 and rebuild the swap chains after the
      // overlay.
      s._snipForcedHDR = true;
      _sys->recreateSwapChains ();
    }
    const ImVec2 at = ImGui::GetCurrentWindow ()->Pos;
    if (d.view)
    {
      ImVec2 uv0, uv1;
      PELA_Capture_OverlayUVs (d.HDR, swapChainHDR, uv0, uv1);
      ImGui::SetCursorScreenPos (at);
      // The picture brings its own light block, and the frame's comes back after it: the
      // constants of the image the viewer shows beneath would draw the desktop as that
      // image (an HDR one's as absolute light, with its visualisation).
      PELA_ImageLightInfo light = PELA_Capture_OverlayLight (d.HDR, d.maxLuminance);
      ImDrawList* list = ImGui::GetWindowDrawList ();
      // The callback runs only when the draw list is rendered, after this local is gone. Passing
      // its size makes the list store a copy; with size 0 it would keep just the pointer.
      list->AddCallback (ImGui_ImplDX11_Callback_ImageConstants, &light, sizeof (light));
      // The size is the display's desktop size while the texture is in native orientation, so the
      // rotation is passed along. The draw list keeps only the raw view pointer, so the frozen
      // copy must stay alive until the frame is rendered.
      NARO_ImGui_ImageOrPlaceholder (static_cast<ImTextureID> (reinterpret_cast<uintptr_t> (d.view.Get ())), size, uv0, uv1,
                                     ImVec4 (1.0f, 1.0f, 1.0f, 1.0f), ImVec4 (0.0f, 0.0f, 0.0f, 0.0f), static_cast<int> (d.rotation));
      list->AddCallback (ImGui_ImplDX11_Callback_FrameConstants, nullptr);
    }
    // Added after the picture in the same list, so it lies on top of it. A display without a
    // picture is darkened too.
    ImGui::GetWindowDrawList ()->AddRectFilled (at, ImVec2 (at.x + size.x, at.y + size.y), PELA_SNIP_DARKENING);
    ImGui::End ();
  }

  // 5. The overlay holds the foreground.
  HWND first = o.windows.empty () ? nullptr : o.windows [0];
  if (first != nullptr)
  {
    // hadForeground is set only once the overlay is seen in front, so a new overlay isn't
    // cancelled by the window that was active before it. Windows may refuse a foreground request,
    // and it is therefore repeated each frame until it succeeds.
    if (_IsOverlayWindow (o, _sys->getForeground ()))
      o.hadForeground = true;
    else
      _sys->setForeground (first);
  }

  // 6. A new overlay starts with the toggles from the settings.
  if (s._snipFinished)
  {
    s._snipFinished = false;
    o.saveToDisk = PELA_Capture_SaveToggleFromAutosave (s.iScreenshotsAutosave);
    o.openFolder = false;
  }

  // 7.-8. The toolbar and the mouse, in the first display's window.
  if (!displays.empty ())
  {
    const std::string name = std::string (PELA_SNIP_WINDOW_PREFIX) + "0";
    // A second Begin with the same name in one frame appends to the first display's window, so the
    // toolbar is drawn over its picture and darkening.
    ImGui::Begin (name.c_str (), nullptr, static_cast<ImGuiWindowFlags> (PELA_SNIP_OVERLAY_WINDOW_FLAGS));
    _DrawToolbar (o, displays [0].HDR && first != nullptr && _sys->swapChainHDR (first));
    _Mouse (o);
    ImGui::End ();
  }

  // Nothing else sees the keys or the wheel this frame.  The four modifier keys stay
  // free: the UI library derives Ctrl, Shift, Alt and Super of the next frame before it
  // clears this frame's locks, so a locked modifier would be lost to the toolbar's own
  // Ctrl+S and Ctrl+E; without a locked letter a modifier reaches no shortcut.
  for (int k = ImGuiKey_NamedKey_BEGIN; k < ImGuiKey_NamedKey_END; ++k)
    if (k < ImGuiKey_ReservedForModCtrl || k > ImGuiKey_ReservedForModSuper)
      ImGui::SetKeyOwner (static_cast<ImGuiKey> (k), o.inputOwner, ImGuiInputFlags_LockThisFrame);
  io.MouseWheel = 0.0f;
  io.MouseWheelH = 0.0f;
}
