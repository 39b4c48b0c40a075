// Decision rules of the Win32 platform layer (see the header).
#include "naro_imgui_win32_rules.h"

#include <algorithm>
#include <cstdio>

// ---- Keys -------------------------------------------------------------------------------

namespace
{
  // One list serves both directions. The two lookups scan it linearly and take the first match, so
  // an entry with a repeated virtual key or library key would be ignored in that direction.
  struct _KeyPair { int vk; ImGuiKey key; };

  // Keys named by their virtual key on every layout.
  constexpr _KeyPair _namedKeys [] = {
    { VK_TAB, ImGuiKey_Tab }, { VK_LEFT, ImGuiKey_LeftArrow }, { VK_RIGHT, ImGuiKey_RightArrow },
    { VK_UP, ImGuiKey_UpArrow }, { VK_DOWN, ImGuiKey_DownArrow }, { VK_PRIOR, ImGuiKey_PageUp },
    { VK_NEXT, ImGuiKey_PageDown }, { VK_HOME, ImGuiKey_Home }, { VK_END, ImGuiKey_End },
    { VK_INSERT, ImGuiKey_Insert }, { VK_DELETE, ImGuiKey_Delete }, { VK_BACK, ImGuiKey_Backspace },
    { VK_SPACE, ImGuiKey_Space }, { VK_RETURN, ImGuiKey_Enter }, { VK_ESCAPE, ImGuiKey_Escape },
    { VK_OEM_COMMA, ImGuiKey_Comma }, { VK_OEM_PERIOD, ImGuiKey_Period },
    { VK_CAPITAL, ImGuiKey_CapsLock }, { VK_SCROLL, ImGuiKey_ScrollLock }, { VK_NUMLOCK, ImGuiKey_NumLock },
    { VK_SNAPSHOT, ImGuiKey_PrintScreen }, { VK_PAUSE, ImGuiKey_Pause },
    { VK_NUMPAD0, ImGuiKey_Keypad0 }, { VK_NUMPAD1, ImGuiKey_Keypad1 }, { VK_NUMPAD2, ImGuiKey_Keypad2 },
    { VK_NUMPAD3, ImGuiKey_Keypad3 }, { VK_NUMPAD4, ImGuiKey_Keypad4 }, { VK_NUMPAD5, ImGuiKey_Keypad5 },
    { VK_NUMPAD6, ImGuiKey_Keypad6 }, { VK_NUMPAD7, ImGuiKey_Keypad7 }, { VK_NUMPAD8, ImGuiKey_Keypad8 },
    { VK_NUMPAD9, ImGuiKey_Keypad9 }, { VK_DECIMAL, ImGuiKey_KeypadDecimal }, { VK_DIVIDE, ImGuiKey_KeypadDivide },
    { VK_MULTIPLY, ImGuiKey_KeypadMultiply }, { VK_SUBTRACT, ImGuiKey_KeypadSubtract }, { VK_ADD, ImGuiKey_KeypadAdd },
    { VK_LSHIFT, ImGuiKey_LeftShift }, { VK_LCONTROL, ImGuiKey_LeftCtrl }, { VK_LMENU, ImGuiKey_LeftAlt },
    { VK_LWIN, ImGuiKey_LeftSuper }, { VK_RSHIFT, ImGuiKey_RightShift }, { VK_RCONTROL, ImGuiKey_RightCtrl },
    { VK_RMENU, ImGuiKey_RightAlt }, { VK_RWIN, ImGuiKey_RightSuper }, { VK_APPS, ImGuiKey_Menu },
    { VK_BROWSER_BACK, ImGuiKey_AppBack }, { VK_BROWSER_FORWARD, ImGuiKey_AppForward },
  };

  // Punctuation whose virtual key follows the layout: by hardware scan code, and back to
  // the US layout's OEM code.
  struct _ScanPair { int scanCode; ImGuiKey key; int usVk; };
  // A row is matched by scanCode on the way in and by key on the way out, where usVk is the answer
  // whatever layout is active. Comma and Period are also in _namedKeys with the same codes, so
  // extended or unlisted scan codes still resolve by virtual key.
  constexpr _ScanPair _scanKeys [] = {
    { 12, ImGuiKey_Minus,        VK_OEM_MINUS  }, { 13, ImGuiKey_Equal,        VK_OEM_PLUS   },
    { 26, ImGuiKey_LeftBracket,  VK_OEM_4      }, { 27, ImGuiKey_RightBracket, VK_OEM_6      },
    { 39, ImGuiKey_Semicolon,    VK_OEM_1      }, { 40, ImGuiKey_Apostrophe,   VK_OEM_7      },
    { 41, ImGuiKey_GraveAccent,  VK_OEM_3      }, { 43, ImGuiKey_Backslash,    VK_OEM_5      },
    { 51, ImGuiKey_Comma,        VK_OEM_COMMA  }, { 52, ImGuiKey_Period,       VK_OEM_PERIOD },
    { 53, ImGuiKey_Slash,        VK_OEM_2      }, { 86, ImGuiKey_Oem102,       VK_OEM_102    },
  };
}

ImGuiKey NARO_ImGui_VirtualKeyToImGuiKey (int vk, int scanCode, bool extended)
{
  // Both Enter keys send VK_RETURN and differ only in the extended flag. This has to come before
  // the _namedKeys scan, which would answer ImGuiKey_Enter for either.
  if (vk == VK_RETURN && extended)
    return ImGuiKey_KeypadEnter;
  // Extended keys are never punctuation: the keypad's '/' shares the slash's scan code.
  for (const _ScanPair& p : _scanKeys)
    if (p.scanCode == scanCode && !extended)
      return p.key;
  // The offsets here and in the next two tests rely on the library numbering its digits, letters
  // and function keys consecutively: 'C' is 'A' + 2 and gives ImGuiKey_A + 2.
  if (vk >= '0' && vk <= '9')
    return static_cast<ImGuiKey> (ImGuiKey_0 + (vk - '0'));
  if (vk >= 'A' && vk <= 'Z')
    return static_cast<ImGuiKey> (ImGuiKey_A + (vk - 'A'));
  if (vk >= VK_F1 && vk <= VK_F24)
    return static_cast<ImGuiKey> (ImGuiKey_F1 + (vk - VK_F1));
  // Only the left and right modifier codes are listed. A plain VK_SHIFT, VK_CONTROL or VK_MENU
  // ends as ImGuiKey_None, so the caller has to resolve the side first.
  for (const _KeyPair& p : _namedKeys)
    if (p.vk == vk)
      return p.key;
  return ImGuiKey_None;
}

int ImGui_ImplWin32_ImGuiKeyToVirtualKey (ImGuiKey key)
{
  // The result is above 255 and is no real virtual key, so it must be turned back into VK_RETURN
  // plus the extended flag before it reaches a Win32 call.
  if (key == ImGuiKey_KeypadEnter)
    return NARO_VK_KEYPAD_ENTER;
  if (key >= ImGuiKey_0 && key <= ImGuiKey_9)
    return '0' + (key - ImGuiKey_0);
  if (key >= ImGuiKey_A && key <= ImGuiKey_Z)
    return 'A' + (key - ImGuiKey_A);
  if (key >= ImGuiKey_F1 && key <= ImGuiKey_F24)
    return VK_F1 + (key - ImGuiKey_F1);
  for (const _ScanPair& p : _scanKeys)
    if (p.key == key)
      return p.usVk;
  for (const _KeyPair& p : _namedKeys)
    if (p.key == key)
      return p.vk;
  return 0;
}

// ---- Mouse ------------------------------------------------------------------------------

ImGuiMouseSource NARO_ImGui_MouseSourceFromExtraInfo (uintptr_t extraInfo)
{
  // The cast drops the upper half of a 64-bit value, and the mask clears the low 7 bits, which
  // vary between messages. Bit 7 survives and separates touch from pen: 0xFF515785 becomes
  // 0xFF515780, touch, while 0xFF515703 becomes 0xFF515700, pen.
  const uint32_t top = static_cast<uint32_t> (extraInfo) & NARO_MOUSE_EXTRA_MASK;
  if (top == NARO_MOUSE_EXTRA_PEN)
    return ImGuiMouseSource_Pen;
  if (top == NARO_MOUSE_EXTRA_TOUCH)
    return ImGuiMouseSource_TouchScreen;
  return ImGuiMouseSource_Mouse;
}

NARO_ImGui_MouseLeave_s NARO_ImGui_MouseLeave (const NARO_ImGui_MouseLeaveIn_s& in)
{
  // Any message other than WM_MOUSELEAVE counts as the non-client leave, so callers should pass
  // only the two leave messages.
  const int left = in.msg == WM_MOUSELEAVE ? 1 : 2;
  // A late leave of the area tracked earlier ends here. With area 1 tracked, WM_NCMOUSELEAVE
  // returns { true, 1 }, and the pointer survives the move from frame to client.
  if (in.trackedArea != left)
    return { true, in.trackedArea };
  if (left == 2 && in.cursorOverWindow && in.hit == HTCLIENT)
    return { true, 1 };
  return { false, 0 };
}

// ---- Hit test ---------------------------------------------------------------------------

LRESULT NARO_ImGui_HitTest (const NARO_ImGui_HitTestIn_s& in)
{
  // Tested first, so a window without input passes the mouse through even where the default hit is
  // a frame button or border.
  if (in.noInputs)
    return HTTRANSPARENT;
  // One failed condition leaves the hit at HTCLIENT, so hovered items and open popups still
  // receive their clicks.
  if (in.defaultHit == HTCLIENT && !in.touchMode && in.dragAllowed && !in.itemHovered && !in.popupOpen)
    return HTCAPTION;
  if (in.defaultHit == HTCLOSE || in.defaultHit == HTMINBUTTON || in.defaultHit == HTMAXBUTTON)
    return HTCLIENT;
  return in.defaultHit;
}

// ---- Window styles ----------------------------------------------------------------------

bool NARO_ImGui_ShowCommandWantsLayered (int showCommand)
{
  switch (showCommand)
  {
    case SW_HIDE: case SW_SHOWMINIMIZED: case SW_SHOWNOACTIVATE: case SW_SHOWMINNOACTIVE: case SW_SHOWNA:
      return true;
    // The default showCommand of -1 lands here, as do the normal and maximized commands, so those
    // windows start without WS_EX_LAYERED.
    default:
      return false;
  }
}

// Both outputs are overwritten, not merged with earlier values, and neither pointer may be null.
void NARO_ImGui_WindowStyles (const NARO_ImGui_StyleIn_s& in, DWORD* style, DWORD* exStyle)
{
  *style   = in.decorated ? WS_OVERLAPPEDWINDOW : WS_POPUP;
  *exStyle = in.noTaskbarIcon ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  if (in.topmost)
    *exStyle |= WS_EX_TOPMOST;
  // Flip-model swap chains present without the window's redirection surface.
  if (in.noRedirectionAvailable && in.uiMode > 0)
    *exStyle |= NARO_WS_EX_NOREDIRECTIONBITMAP;
  if (!in.hasParent && NARO_ImGui_ShowCommandWantsLayered (in.showCommand))
    *exStyle |= WS_EX_LAYERED;
}

// ---- DPI change -------------------------------------------------------------------------

bool NARO_ImGui_DpiChangeLeftEdge (const RECT& suggested, const RECT& work, float baseWidth, float newScale, LONG* left)
{
  // This test comes first, so a suggestion that reaches past both edges is placed at the left one.
  if (suggested.left <= work.left)
  {
    *left = work.left;
    return true;
  }
  // *left is not written on this path, so the caller may use it only after a true result. A right
  // edge exactly on the work area's edge does not count as inside. It goes on to the last case:
  // with work.right 2560, base width 800 and scale 1.5, *left becomes 2560 - 1200 = 1360.
  if (suggested.right < work.right)
    return false;
  *left = work.right - static_cast<LONG> (baseWidth * newScale);
  return true;
}

// ---- Message log ------------------------------------------------------------------------

bool NARO_ImGui_MessageCarriesTypedText (UINT msg)
{
  // The two IME messages are named separately because their codes lie outside the WM_KEYFIRST to
  // WM_KEYLAST range.
  return (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) || msg == WM_IME_CHAR || msg == WM_IME_COMPOSITION;
}

std::string NARO_ImGui_FormatMessageLine (int frame, UINT msg, const char* name, bool mainWindow,
                                          WPARAM wParam, bool wParamIsMainWindow, LPARAM lParam)
{
  if (NARO_ImGui_MessageCarriesTypedText (msg))
  {
    // The parameters must be cleared before the line is formatted. The flag goes too, since its
    // label would otherwise describe a wParam that is printed as 0.
    wParam = 0;
    lParam = 0;
    wParamIsMainWindow = false;
  }
  char line [512];
  // The casts give the 64-bit formats arguments of matching size on 32-bit builds too. A very long
  // name is cut off at the buffer's end, and the line stays terminated.
  std::snprintf (line, sizeof (line), "[%05d] [0x%-4x] [%5u] [%-20s]%s[0x%llx, %llu%s] [0x%llx, %lld]", frame, msg, msg,
                 name != nullptr ? name : "", mainWindow ? " [NARO_ImGui_hWnd ] " : " ",
                 static_cast<unsigned long long> (wParam), static_cast<unsigned long long> (wParam),
                 wParamIsMainWindow ? ", NARO_ImGui_hWnd" : "", static_cast<unsigned long long> (lParam),
                 static_cast<long long> (lParam));
  return line;
}

// ---- Clock and gamepad ------------------------------------------------------------------

int64_t NARO_ImGui_CounterToMs (int64_t counter, int64_t ticksPerSecond)
{
  // At 10,000,000 ticks per second this is 10,000. Below 1000 ticks per second it is 0, and the
  // next line then returns 0 instead of dividing by it.
  const int64_t perMs = ticksPerSecond / 1000;
  return perMs > 0 ? counter / perMs : 0;
}

int64_t NARO_ImGui_CounterToUs (int64_t counter, int64_t ticksPerSecond)
{
  if (ticksPerSecond <= 0)
    return 0;
  // Multiplying the whole counter first would overflow after about 10.7 days at 10 MHz; the
  // remainder stays below one second of ticks. 25,000,000 ticks at that rate give 2 * 1000000 +
  // 500000 = 2,500,000.
  return counter / ticksPerSecond * 1000000 + (counter % ticksPerSecond) * 1000000 / ticksPerSecond;
}

float NARO_ImGui_AnalogValue (int value, int start, int end)
{
  // A range that runs downwards works too, because both differences are negative: value -20000
  // from -7849 to -32768 gives about 0.49. end must differ from start.
  const float v = static_cast<float> (value - start) / static_cast<float> (end - start);
  return std::clamp (v, 0.0f, 1.0f);
}

std::vector<NARO_ImGui_Attribute_s> NARO_ImGui_WindowAttributes (const NARO_ImGui_AttributesIn_s& in)
{
  std::vector<NARO_ImGui_Attribute_s> out;
  if (!in.windows11)
    return out;
  // While the main window is unknown, no window counts as secondary, and each gets the main
  // window's treatment.
  const bool secondary = in.mainWindowKnown && !in.isMainWindow;
  // Decided before the win11Corners test, so it applies with that option off as well. An explicit
  // preference skips it.
  if (secondary && in.preference == 0 && in.coversMonitor)
  {
    out.push_back ({ 33, static_cast<DWORD> (NARO_DWMWCP_DONOTROUND_VALUE) });
    out.push_back ({ 34, NARO_DWMWA_COLOR_NONE_VALUE });
    return out;
  }
  if (!in.win11Corners)
    return out;
  // Components are expected in 0..1. A border of { 1.0, 0.5, 0.0 } gives 255, 127 and 0, packed as
  // 0x00007FFF.
  const auto channel = [] (float v) { return static_cast<DWORD> (static_cast<BYTE> (v * 255.0f)); };
  const DWORD border = channel (in.border [0]) | (channel (in.border [1]) << 8) | (channel (in.border [2]) << 16);
  int corner = in.preference;
  // A nonzero preference is passed on unchanged, even in full screen. Otherwise secondary is
  // tested before fullscreen, so a secondary window that reaches this point gets 3 in either
  // state.
  if (corner == 0)
    corner = secondary ? 3 : (in.fullscreen ? NARO_DWMWCP_DONOTROUND_VALUE : 2);
  out.push_back ({ 33, static_cast<DWORD> (corner) });
  out.push_back ({ 20, TRUE });
  out.push_back ({ 34, border });
  return out;
}
