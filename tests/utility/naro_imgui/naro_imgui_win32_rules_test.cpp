// The platform layer's decision rules: hit test, keys, styles, DPI placement, message log,
// clock.
#include <gtest/gtest.h>

#include <atomic>

#include <utility/naro_imgui/naro_imgui_impl_win32.h>
#include <utility/naro_imgui/naro_imgui_win32_rules.h>

// Tables of plain values are run through the decision functions behind the window procedure, with
// neither a window nor a message loop. Facts the real program would ask the system for, such as
// the hit code, the cursor position or the Windows version, are filled into input structures or
// passed as arguments. The functions answer with a value, an output argument or a list, which is
// compared with the expected one. The tests share no state, so their order does not matter.
TEST (NARO_ImGui_HitTest, EmptyClientAreaDragsTheWindow)
{
  struct Case { const char* why; NARO_ImGui_HitTestIn_s in; LRESULT want; };
  // Packs a row's values by position: default hit, touch mode, drag allowed, item hovered, popup
  // open and, only where needed, no inputs.
  const auto in = [] (LRESULT hit, bool touch, bool drag, bool hovered, bool popup, bool noInputs = false) {
    NARO_ImGui_HitTestIn_s i;
    i.defaultHit = hit; i.touchMode = touch; i.dragAllowed = drag; i.itemHovered = hovered; i.popupOpen = popup;
    i.noInputs = noInputs;
    return i;
  };
  // HTCAPTION makes Windows treat a press as one on a title bar and move the window. It needs all
  // conditions at once, so each of the next four rows breaks one. The button codes become client
  // area whatever the flags say, so the UI gets those clicks itself. HTTRANSPARENT passes the
  // mouse to a window of the same thread underneath.
  const Case cases [] = {
    { "empty client area: caption",                 in (HTCLIENT, false, true, false, false),  HTCAPTION },
    { "touch mode: no drag",                        in (HTCLIENT, true, true, false, false),   HTCLIENT },
    { "a widget took the mouse this frame",         in (HTCLIENT, false, false, false, false), HTCLIENT },
    { "an item is or was hovered",                  in (HTCLIENT, false, true, true, false),   HTCLIENT },
    { "a popup is open",                            in (HTCLIENT, false, true, false, true),   HTCLIENT },
    { "the close button code is client area",       in (HTCLOSE, false, true, false, false),   HTCLIENT },
    { "the minimise button code",                   in (HTMINBUTTON, false, true, true, false), HTCLIENT },
    { "the maximise button code",                   in (HTMAXBUTTON, true, false, false, true), HTCLIENT },
    { "other codes unchanged (a border)",           in (HTBOTTOMRIGHT, false, true, false, false), HTBOTTOMRIGHT },
    { "a viewport without inputs",                  in (HTCLIENT, false, true, false, false, true), HTTRANSPARENT },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_ImGui_HitTest (c.in), c.want) << c.why;
}

TEST (NARO_ImGui_Keys, BothWays)
{
  // The last column is the way back from the library key, which need not be the code that came in.
  struct Case { const char* why; int vk, scan; bool extended; ImGuiKey key; int back; };
  // Punctuation goes by the scan code, since its virtual key changes with the layout: VK_OEM_PLUS
  // at scan code 12 is still Minus, and Minus goes back to VK_OEM_MINUS. The virtual key must win
  // for the keypad, because scan code 53 belongs to both slash keys. Keypad Enter shares VK_RETURN
  // with Enter; its way back is 13 + 256 = 269, which keeps the two apart.
  const Case cases [] = {
    { "minus by scan code 12 on any layout",  VK_OEM_PLUS, 12, false, ImGuiKey_Minus,        VK_OEM_MINUS },
    { "equal, 13",                            'Z',         13, false, ImGuiKey_Equal,        VK_OEM_PLUS },
    { "left bracket, 26",                     VK_OEM_1,    26, false, ImGuiKey_LeftBracket,  VK_OEM_4 },
    { "right bracket, 27",                    VK_OEM_6,    27, false, ImGuiKey_RightBracket, VK_OEM_6 },
    { "semicolon, 39",                        VK_OEM_3,    39, false, ImGuiKey_Semicolon,    VK_OEM_1 },
    { "apostrophe, 40",                       VK_OEM_7,    40, false, ImGuiKey_Apostrophe,   VK_OEM_7 },
    { "grave accent, 41",                     VK_OEM_5,    41, false, ImGuiKey_GraveAccent,  VK_OEM_3 },
    { "backslash, 43",                        VK_OEM_2,    43, false, ImGuiKey_Backslash,    VK_OEM_5 },
    { "comma, 51",                            VK_OEM_COMMA, 51, false, ImGuiKey_Comma,       VK_OEM_COMMA },
    { "period, 52",                           VK_OEM_PERIOD, 52, false, ImGuiKey_Period,     VK_OEM_PERIOD },
    { "slash, 53",                            VK_OEM_MINUS, 53, false, ImGuiKey_Slash,       VK_OEM_2 },
    { "the extra ISO key, 86 and 226",        VK_OEM_102,  86, false, ImGuiKey_Oem102,       226 },
    { "keypad Enter by the extended flag",    VK_RETURN,   28, true,  ImGuiKey_KeypadEnter,  269 },
    { "Enter",                                VK_RETURN,   28, false, ImGuiKey_Enter,        VK_RETURN },
    { "a letter",                             'Q',         16, false, ImGuiKey_Q,            'Q' },
    { "a digit",                              '7',         8,  false, ImGuiKey_7,            '7' },
    { "F24",                                  VK_F24,      0,  false, ImGuiKey_F24,          VK_F24 },
    { "keypad minus keeps its own key",       VK_SUBTRACT, 74, false, ImGuiKey_KeypadSubtract, VK_SUBTRACT },
    { "keypad slash: scan code 53, extended", VK_DIVIDE,   53, true,  ImGuiKey_KeypadDivide, VK_DIVIDE },
    { "right Windows key",                    VK_RWIN,     92, true,  ImGuiKey_RightSuper,   VK_RWIN },
    { "browser back",                         VK_BROWSER_BACK, 0, true, ImGuiKey_AppBack,    VK_BROWSER_BACK },
    { "a key without a library key",          VK_SLEEP,    0,  false, ImGuiKey_None,         0 },
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ (NARO_ImGui_VirtualKeyToImGuiKey (c.vk, c.scan, c.extended), c.key) << c.why;
    // Starts from the expected key and not from the result above, so an error in one direction
    // does not hide or cause one in the other.
    EXPECT_EQ (ImGui_ImplWin32_ImGuiKeyToVirtualKey (c.key), c.back) << c.why;
  }
}

TEST (NARO_ImGui_MouseSource, FromTheExtraInformation)
{
  // The upper 24 bits have to match the signature that Windows puts on pen and touch input, and
  // bit 0x80 then separates touch from pen. 0xFF515800 differs in the upper part and is an
  // ordinary mouse.
  EXPECT_EQ (NARO_ImGui_MouseSourceFromExtraInfo (0xFF515700), ImGuiMouseSource_Pen);
  EXPECT_EQ (NARO_ImGui_MouseSourceFromExtraInfo (0xFF51577F), ImGuiMouseSource_Pen) << "the low 7 bits are free";
  EXPECT_EQ (NARO_ImGui_MouseSourceFromExtraInfo (0xFF515780), ImGuiMouseSource_TouchScreen);
  EXPECT_EQ (NARO_ImGui_MouseSourceFromExtraInfo (0xFF5157FF), ImGuiMouseSource_TouchScreen);
  EXPECT_EQ (NARO_ImGui_MouseSourceFromExtraInfo (0xFF515800), ImGuiMouseSource_Mouse);
  EXPECT_EQ (NARO_ImGui_MouseSourceFromExtraInfo (0), ImGuiMouseSource_Mouse);
}

// A non-client leave under a resting pointer whose hit test turned client is a move into
// the client area; every other leave of the tracked area clears the pointer.
TEST (NARO_ImGui_MouseLeave, ANonClientLeaveOverTheClientAreaKeepsThePointer)
{
  // The area is 0 for nothing, 1 for the client area and 2 for the non-client area; the last
  // column is the area tracked afterwards.
  struct Case { const char* why; int tracked; UINT msg; bool over; LRESULT hit; bool keep; int area; };
  // Two conditions make the exception: the cursor is over this window and the hit is client area.
  // The third row shows that HTCLIENT alone is not enough. A leave that does not belong to the
  // tracked area is stale and changes nothing, as in the row where a client leave arrives while
  // area 2 is tracked and stays 2.
  const Case cases [] = {
    { "non-client leave, cursor over the client area", 2, WM_NCMOUSELEAVE, true,  HTCLIENT,  true,  1 },
    { "non-client leave, cursor outside the window",   2, WM_NCMOUSELEAVE, false, HTNOWHERE, false, 0 },
    { "non-client leave, another window's client",     2, WM_NCMOUSELEAVE, false, HTCLIENT,  false, 0 },
    { "non-client leave, cursor still on the caption", 2, WM_NCMOUSELEAVE, true,  HTCAPTION, false, 0 },
    { "client leave: a real leave",                    1, WM_MOUSELEAVE,   true,  HTCLIENT,  false, 0 },
    { "client leave, cursor outside",                  1, WM_MOUSELEAVE,   false, HTNOWHERE, false, 0 },
    { "non-client leave while the client is tracked",  1, WM_NCMOUSELEAVE, true,  HTCLIENT,  true,  1 },
    { "client leave while the non-client is tracked",  2, WM_MOUSELEAVE,   false, HTNOWHERE, true,  2 },
    { "a leave with nothing tracked",                  0, WM_NCMOUSELEAVE, true,  HTCLIENT,  true,  0 },
  };
  for (const Case& c : cases)
  {
    NARO_ImGui_MouseLeaveIn_s in;
    in.trackedArea = c.tracked; in.msg = c.msg; in.cursorOverWindow = c.over; in.hit = c.hit;
    const NARO_ImGui_MouseLeave_s out = NARO_ImGui_MouseLeave (in);
    EXPECT_EQ (out.keepPointer, c.keep) << c.why;
    EXPECT_EQ (out.area, c.area) << c.why;
  }
}

TEST (NARO_ImGui_WindowStyles, PopupAppWindowLayeredWhileNotShown)
{
  struct Case { int show; bool layered; };
  // Show commands 0 to 10 and -1. Those with a layered window are 0, 2, 4, 7 and 8; the others,
  // among them 6, go without.
  const Case cases [] = { { 0, true }, { 1, false }, { 2, true }, { 3, false }, { 4, true }, { 5, false },
                          { 6, false }, { 7, true }, { 8, true }, { 9, false }, { 10, false }, { -1, false } };
  for (const Case& c : cases)
  {
    NARO_ImGui_StyleIn_s in;
    in.showCommand = c.show;
    DWORD style = 0, ex = 0;
    NARO_ImGui_WindowStyles (in, &style, &ex);
    EXPECT_EQ (style, static_cast<DWORD> (WS_POPUP)) << c.show;
    EXPECT_EQ ((ex & WS_EX_LAYERED) != 0, c.layered) << "show command " << c.show;
    EXPECT_NE (ex & WS_EX_APPWINDOW, 0u);
    // The same input with just the parent added, so a missing layered bit comes from the parent
    // and not from the show command.
    in.hasParent = true;
    // Both outputs still hold the values of the call before, so the function has to assign them:
    // merely adding bits would leave the layered bit set here.
    NARO_ImGui_WindowStyles (in, &style, &ex);
    EXPECT_EQ (ex & WS_EX_LAYERED, 0u) << "a window with a parent is never layered";
  }
  NARO_ImGui_StyleIn_s in;
  DWORD style = 0, ex = 0;
  // The style needs both a system that has it and a UI mode other than 0. The next two calls take
  // away one condition each.
  in.noRedirectionAvailable = true; in.uiMode = 1;
  NARO_ImGui_WindowStyles (in, &style, &ex);
  EXPECT_NE (ex & NARO_WS_EX_NOREDIRECTIONBITMAP, 0u) << "flip model presents without a redirection bitmap";
  in.uiMode = 0;
  NARO_ImGui_WindowStyles (in, &style, &ex);
  EXPECT_EQ (ex & NARO_WS_EX_NOREDIRECTIONBITMAP, 0u) << "Safe Mode keeps it";
  in.uiMode = 2; in.noRedirectionAvailable = false;
  NARO_ImGui_WindowStyles (in, &style, &ex);
  EXPECT_EQ (ex & NARO_WS_EX_NOREDIRECTIONBITMAP, 0u) << "before Windows 8.1";
  in.decorated = true; in.noTaskbarIcon = true; in.topmost = true;
  NARO_ImGui_WindowStyles (in, &style, &ex);
  // Compared as whole values, unlike the bit tests above: a decorated window has no popup bit
  // left.
  EXPECT_EQ (style, static_cast<DWORD> (WS_OVERLAPPEDWINDOW));
  // The tool window style keeps the window off the taskbar and replaces WS_EX_APPWINDOW, which
  // would force a button there.
  EXPECT_EQ (ex, static_cast<DWORD> (WS_EX_TOOLWINDOW | WS_EX_TOPMOST));
}

TEST (NARO_ImGui_DpiChangeLeftEdge, KeepsTheLeftEdgeInTheWorkArea)
{
  // The work area of a second monitor to the right, so its left edge is 1920 and a mix-up with 0
  // would show.
  const RECT work = { 1920, 0, 3840, 1040 };
  struct Case { const char* why; RECT suggested; bool moves; LONG left; };
  // The width used is the unscaled 1000 times the new scale, 1500, and not that of the suggested
  // rectangle. From 2000 it ends at 3500 and fits into 3840; from 3000 it would not, so the left
  // edge becomes 3840 - 1500 = 2340. A window exactly at the left edge already counts as one to
  // place.
  const Case cases [] = {
    { "left of the work area: its left edge",          { 1800, 50, 2800, 1000 }, true,  1920 },
    { "at the left edge",                              { 1920, 50, 2920, 1000 }, true,  1920 },
    { "inside: nothing to do",                         { 2000, 50, 3000, 1000 }, false, 0 },
    { "past the right edge: right edge minus 1000 x 1.5", { 3000, 50, 4000, 1000 }, true, 3840 - 1500 },
  };
  for (const Case& c : cases)
  {
    LONG left = 0;
    EXPECT_EQ (NARO_ImGui_DpiChangeLeftEdge (c.suggested, work, 1000.0f, 1.5f, &left), c.moves) << c.why;
    // The output is only compared when the function reports a move.
    if (c.moves)
    {
      EXPECT_EQ (left, c.left) << c.why;
    }
  }
}

TEST (NARO_ImGui_MessageLog, TypedTextNeverReachesTheLog)
{
  // A password typed into a field: its characters must not be logged.
  const std::string typed = NARO_ImGui_FormatMessageLine (42, WM_CHAR, "WM_CHAR", true, 'S', false, 0x001F0001);
  // Both parameters are printed as zero. The second has to go too, because it carries the scan
  // code of the key, here 0x1F, and would give the letter away without the first.
  EXPECT_EQ (typed, "[00042] [0x102 ] [  258] [WM_CHAR             ] [NARO_ImGui_hWnd ] [0x0, 0] [0x0, 0]");
  // Key presses and releases and the input method's messages count as well, since the text could
  // be put together again from them.
  for (UINT msg : { static_cast<UINT> (WM_KEYDOWN), static_cast<UINT> (WM_SYSKEYUP), static_cast<UINT> (WM_UNICHAR),
                    static_cast<UINT> (WM_IME_CHAR), static_cast<UINT> (WM_IME_COMPOSITION) })
    EXPECT_TRUE (NARO_ImGui_MessageCarriesTypedText (msg)) << msg;
  EXPECT_FALSE (NARO_ImGui_MessageCarriesTypedText (WM_MOUSEMOVE));

  const std::string move = NARO_ImGui_FormatMessageLine (7, WM_MOUSEMOVE, "WM_MOUSEMOVE", false, 0x1234, true, -5);
  // Harmless messages keep their values, in hexadecimal and decimal: 0x1234 is 4660, and -5
  // appears as a 64-bit pattern beside its signed form. The second flag adds the window's name to
  // the first parameter.
  EXPECT_EQ (move, "[00007] [0x200 ] [  512] [WM_MOUSEMOVE        ] [0x1234, 4660, NARO_ImGui_hWnd] [0xfffffffffffffffb, -5]");
}

TEST (NARO_ImGui_Clock, CountersToMillisecondsAndMicroseconds)
{
  // 25,000,000 ticks at 10 MHz are 2.5 seconds.
  EXPECT_EQ (NARO_ImGui_CounterToMs (25000000, 10000000), 2500);
  // One tick more is a tenth of a microsecond, which is truncated.
  EXPECT_EQ (NARO_ImGui_CounterToUs (25000001, 10000000), 2500000);
  // A machine up for a year at 10 MHz: the microseconds are exact where a plain
  // counter x 1000000 would overflow 64 bits.
  const int64_t year = 10000000LL * 3600 * 24 * 365 + 9999999;
  // The year has 31,536,000 seconds, about 3.2 x 10^14 ticks; times a million that is far above
  // the 9.2 x 10^18 a signed 64-bit value can hold. The 9,999,999 ticks on top are 0.9999999
  // seconds and must give 999,999 microseconds, not a full second.
  EXPECT_EQ (NARO_ImGui_CounterToUs (year, 10000000), 1000000LL * 3600 * 24 * 365 + 999999);
  EXPECT_EQ (NARO_ImGui_CounterToMs (year, 10000000), 1000LL * 3600 * 24 * 365 + 999);
  // An odd frequency (3.579545 MHz, the ACPI timer).
  EXPECT_EQ (NARO_ImGui_CounterToUs (3579545LL * 1000000, 3579545), 1000000LL * 1000000);
  // Worker threads read the frame clock: a lock-free 64-bit value also in the 32-bit build.
  EXPECT_TRUE (NARO_CurrentTimeMs.is_lock_free ());
  EXPECT_TRUE (NARO_CurrentTimeUs.is_lock_free ());
}

TEST (NARO_ImGui_AnalogValue, TriggersAndSticks)
{
  // The value is measured from the threshold and not from zero, so the output starts at 0 there
  // and does not jump when the trigger leaves the dead zone.
  EXPECT_FLOAT_EQ (NARO_ImGui_AnalogValue (30, 30, 255), 0.0f);
  EXPECT_FLOAT_EQ (NARO_ImGui_AnalogValue (255, 30, 255), 1.0f);
  EXPECT_FLOAT_EQ (NARO_ImGui_AnalogValue (10, 30, 255), 0.0f) << "below the threshold";
  // The negative half of a stick uses the same rule with negative limits: the distance from the
  // threshold divided by the whole range, where both signs cancel out.
  EXPECT_FLOAT_EQ (NARO_ImGui_AnalogValue (-32768, -7849, -32768), 1.0f);
  EXPECT_FLOAT_EQ (NARO_ImGui_AnalogValue (-7000, -7849, -32768), 0.0f) << "inside the dead zone";
  // (20308 - 7849) / (32767 - 7849) = 12459 / 24918, exactly half of the usable range.
  EXPECT_NEAR (NARO_ImGui_AnalogValue (20308, 7849, 32767), 0.5f, 1e-4f);
}

// The DWM attributes by Windows version, "Win11 Corners", full screen and a secondary
// window covering its monitor.
TEST (NARO_ImGui_WindowAttributes, Table)
{
  using A = std::vector<NARO_ImGui_Attribute_s>;
  // The order is Windows 11, corners wanted, main window, full screen, covers its monitor. The
  // border colour is the same in every row.
  auto in = [] (bool win11, bool corners, bool main, bool full, bool covers) {
    NARO_ImGui_AttributesIn_s v;
    v.windows11 = win11; v.win11Corners = corners; v.mainWindowKnown = true; v.isMainWindow = main;
    v.fullscreen = full; v.coversMonitor = covers;
    v.border [0] = 1.0f; v.border [1] = 0.5f; v.border [2] = 0.25f;
    return v;
  };
  // 0.5 x 255 is 127.5 and becomes 0x7F, and 0.25 x 255 is 63.75 and becomes 0x3F. Rounding would
  // give 0x80 and 0x40, and the test would fail.
  const DWORD border = 0xFFu | (0x7Fu << 8) | (0x3Fu << 16);  // truncated, red low
  struct attr_case_s { const char* why; NARO_ImGui_AttributesIn_s in; A want; };
  // Each pair is an attribute and its value. Attribute 33 is the corner shape, where 2 is round, 1
  // square and 3 small round, and 34 takes the border colour. A secondary window that covers its
  // monitor is squared even with the corners switched off, and it gets a fixed value in place of
  // the colour.
  const attr_case_s cases [] = {
    { "before Windows 11: nothing",          in (false, true, true, false, false), { } },
    { "corners off: nothing",                in (true, false, true, false, false), { } },
    { "main window, windowed: round",        in (true, true, true, false, false),  { { 33, 2 }, { 20, 1 }, { 34, border } } },
    { "main window, full screen: square",    in (true, true, true, true, true),    { { 33, 1 }, { 20, 1 }, { 34, border } } },
    { "secondary window: small round",       in (true, true, false, false, false), { { 33, 3 }, { 20, 1 }, { 34, border } } },
    { "secondary covering its monitor",      in (true, false, false, false, true), { { 33, 1 }, { 34, 0xFFFFFFFEu } } },
  };
  for (const attr_case_s& c : cases)
  {
    const A got = NARO_ImGui_WindowAttributes (c.in);
    // Stops the test on a different length, because the loop below indexes both lists. The order
    // of the attributes is part of the comparison.
    ASSERT_EQ (got.size (), c.want.size ()) << c.why;
    for (size_t i = 0; i < got.size (); ++i)
    {
      EXPECT_EQ (got [i].attribute, c.want [i].attribute) << c.why << " #" << i;
      EXPECT_EQ (got [i].value, c.want [i].value) << c.why << " #" << i;
    }
  }
  NARO_ImGui_AttributesIn_s given = in (true, true, true, false, false);
  // The main window in a normal state would get 2, so a 3 in the first entry can only be the given
  // preference.
  given.preference = 3;
  EXPECT_EQ (NARO_ImGui_WindowAttributes (given) [0].value, 3u) << "a given preference is used unchanged";
  // The masks lack these bits, so combining a window's styles with them by AND removes the
  // caption, the sizing frame and the edges in full screen.
  EXPECT_EQ (NARO_FULLSCREEN_STYLE_MASK & (WS_CAPTION | WS_THICKFRAME), 0u);
  EXPECT_EQ (NARO_FULLSCREEN_EXSTYLE_MASK & (WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_STATICEDGE), 0u);
}
