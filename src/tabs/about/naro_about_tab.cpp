/*
 * Draws the about tab and the wandering ghost, both rebuilt from scratch on every frame. The tab
 * is built from small text helpers that translate, wrap and colour a line, and it flows either in
 * two columns or in one group, depending on the scaled width. Clicks take effect through shared
 * variables: a link that leads to another tab sets NARO_RequestedTab, while link lines open their
 * address directly. Only the ghost and the hotkey texts are kept between frames. Each style, group
 * and column opened while drawing has to be closed on the same path.
 */
#include "naro_about_tab.h"
#include "naro_about_ghost.h"

#include "stores/NARO/custom_library.h"
#include "tabs/common_ui/naro_link_hosts.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_utility/naro_display.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_checks.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_shell.h"
#include "utility/ov_utility/naro_util_system.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_watch.h"
#include "utility/ov_utility/ov_text.h"

#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace
{
  constexpr const char* icon_gamepad  = "\xEF\x84\x9B";  // U+F11B
  constexpr const char* icon_grin     = "\xEF\x96\x82";  // U+F582
  constexpr const char* icon_plus     = "\xEF\x83\xBE";  // U+F0FE
  constexpr const char* icon_rocket   = "\xEF\x84\xB5";  // U+F135
  constexpr const char* icon_warning  = "\xEF\x81\xB1";  // U+F071
  constexpr const char* icon_award    = "\xEF\x95\x99";  // U+F559
  constexpr const char* icon_link     = "\xEF\x8D\x9D";  // U+F35D
  constexpr const char* icon_book     = "\xEF\x80\xAD";  // U+F02D
  constexpr const char* icon_discord  = "\xEF\x8E\x92";  // U+F392
  constexpr const char* icon_patreon  = "\xEF\x8F\x99";  // U+F3D9
  constexpr const char* icon_github   = "\xEF\x82\x9B";  // U+F09B
  constexpr const char* icon_file     = "\xEF\x95\xAC";  // U+F56C
  constexpr const char* icon_keyboard = "\xEF\x84\x9C";  // U+F11C
  constexpr const char* icon_pointer  = "\xEF\x89\x85";  // U+F245

  constexpr float WIDE_MIN_WIDTH     = 750.0f;
  constexpr float DIVIDER_SHARE      = 0.56f;
  // Height the first column is filled up to in the wide layout, before scaling.
  constexpr float FIRST_COLUMN_PAD   = 900.0f;
  constexpr float DISCORD_LABEL_AT   = 35.0f;
  constexpr float SMALL_LINK_INDENT  = 10.0f;
  constexpr float SMALL_LINK_GAP_PX  = 10.0f;
  constexpr size_t STEAM_COMMAND_BYTES = 260;

  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }
  ImVec4 _Col (NARO_ImGuiCol c) { return NARO_ImGui_GetStyleColorVec4 (c); }
  // Hue 0.11 at full saturation and value converts to about (1.0, 0.66, 0.0).
  ImVec4 _Orange (void)
  {
    float r, g, b;
    ImGui::ColorConvertHSVtoRGB (0.11f, 1.0f, 1.0f, r, g, b);
    return ImVec4 (r, g, b, 1.0f);
  }
  // A quarter of a text line: with a font size of 18 and a spacing of 6 the dummy is 6 pixels
  // high.
  void _SmallGap (void) { ImGui::Dummy (ImVec2 (0.0f, (ImGui::GetFontSize () + ImGui::GetStyle ().ItemSpacing.y) * 0.25f)); }
  void _Caption (const char* text)
  {
    ImGui::PushStyleColor (ImGuiCol_Text, _Col (NARO_TextCaption));
    // The text goes through "%s" so that a percent sign in a translation is not read as a format.
    ImGui::TextWrapped ("%s", _Tr (text));
    ImGui::PopStyleColor ();
  }
  void _Body (const char* text) { ImGui::TextWrapped ("%s", _Tr (text)); }
  // The empty text takes no width, so what follows on the line is shifted by one item spacing.
  void _Indent (void) { ImGui::TextUnformatted (""); ImGui::SameLine (); }
  // Works on a copy of the translation and fills {0} before {1}. Without a second argument, {1} is
  // replaced by nothing.
  std::string _Fill (const char* translated, const std::string& a0, const std::string& a1 = std::string ())
  {
    std::string text = translated;
    NARO_Util_ReplaceAll (text, "{0}", a0);
    NARO_Util_ReplaceAll (text, "{1}", a1);
    return text;
  }

  // A rich text whose only link is clicked: true.
  bool _RichLink (const char* text, const char* icon)
  {
    const char* prefixes [] = { icon };
    return NARO_ImGui_TextRichLink (text, prefixes, _Col (NARO_TextCaption), true) == 0;
  }

  // Leaves the cursor on the number's line, so the caller's next item becomes the text of the
  // step. Text that may wrap is put in a group by the caller, which keeps its further lines
  // aligned beside the number instead of below it.
  void _Step (const char* number)
  {
    _Indent ();
    ImGui::TextColored (_Col (NARO_Info), "%s", number);
    ImGui::SameLine ();
  }

  // A link line: indent, the icon and a selectable label that opens the address.
  enum class link_form_e { Plain, Discord, Small };
  void _LinkLine (const char* icon, const ImVec4& colour, const char* label, const std::wstring& url, link_form_e form)
  {
    const float s = NARO_ImGui_UIScale;
    const ImGuiStyle& style = ImGui::GetStyle ();
    ImGui::BeginGroup ();
    const float start = ImGui::GetCursorPosX ();
    if (form == link_form_e::Small)
      ImGui::SetCursorPosX (start + SMALL_LINK_INDENT * s);
    else
      _Indent ();
    ImGui::TextColored (colour, "%s ", icon);
    // Inside the group the offset counts from the group's start: adding the line's own
    // start again put the label past the column, where it was clipped away.
    if (form == link_form_e::Discord)
      ImGui::SameLine (DISCORD_LABEL_AT * s);
    else
      ImGui::SameLine (0.0f, form == link_form_e::Small ? SMALL_LINK_GAP_PX : style.ItemSpacing.x);
    // The explicit width keeps the selectable from stretching over the rest of the column, so only
    // the label itself reacts to the pointer. The true argument leaves anything after "##" out of
    // the measurement, as it is not drawn either.
    const bool clicked = ImGui::Selectable (label, false, ImGuiSelectableFlags_None, ImVec2 (ImGui::CalcTextSize (label, nullptr, true).x, 0.0f));
    // Must be asked before EndGroup, after which the last item would be the whole group, icon
    // included.
    if (ImGui::IsItemHovered ())
    {
      NARO_ImGui_SetMouseCursorHand ();
      NARO_MouseDragMoveAllowed = false;
      NARO_ImGui_SetHoverText (OV_WideToUTF8 (url));
    }
    ImGui::EndGroup ();
    if (clicked)
      NARO_Util_OpenURI (url, L"OPEN", nullptr);
  }

  // A hotkey's display text, rebuilt only when its key code changes.
  struct hotkey_text_s { uint32_t code = UINT32_MAX; std::string text; };
  // The code alone decides whether the text is rebuilt. The cache starts at UINT32_MAX, so the
  // first binding with any other code fills it. The returned reference points into the cache,
  // which therefore has to outlive its use.
  const std::string& _HotkeyText (hotkey_text_s& cache, const OV_Keybind& binding)
  {
    if (cache.code != binding.code)
    {
      cache.code = binding.code;
      cache.text = NARO_About_HotkeyDisplayText (binding.textUTF8);
    }
    return cache.text;
  }

  void _Tip (const std::string& text)
  {
    ImGui::BeginGroup ();
    ImGui::TextColored (_Col (NARO_Info), "\xE2\x80\xA2 ");
    ImGui::SameLine ();
    // The prefix list is empty because the tips get their icons earlier, from _Fill.
    NARO_ImGui_TextRichLink (text.c_str (), { }, _Col (NARO_TextCaption), false);
    ImGui::EndGroup ();
  }

  // Refreshes the monitor list on each call, so callers should test cheaper conditions first. It
  // tells whether a monitor supports HDR, not whether HDR is switched on.
  bool _AnyHDRMonitor (void)
  {
    NARO_UtilInt_UpdateMonitors ();
    for (const monitor_s& m : NARO_Monitors)
      if (m.hdrSupported)
        return true;
    return false;
  }

  void _DrawSteamSection (void)
  {
    _Indent ();
    ImGui::TextColored (_Col (NARO_Failure), "%s", icon_rocket);
    ImGui::SameLine ();
    _Caption ("Launch Orvane for select games through Steam:");
    _SmallGap ();
    // With false the call only serves as a query here, repeated on each drawn frame. A result
    // above 0 shows the three steps; 0 or less shows the warning and the button, which calls it
    // with true. Once that has worked, a later frame shows the steps by itself.
    if (NARO_Util_RegisterApp (false) > 0)
    {
      _Body ("Your system is set up to quickly launch injection through Steam.");
      _SmallGap ();
      _Step ("1 ");
      ImGui::BeginGroup ();
      _Body ("Right click the desired game in Steam, and select \"Properties...\".");
      ImGui::EndGroup ();
      _Step ("2 ");
      ImGui::BeginGroup ();
      _Body ("Copy and paste the below into the \"Launch Options\" field.");
      ImGui::TreePush ("SteamNAROCommand");
      // Steam replaces %COMMAND% with the game's own command line. The buffer is filled anew on
      // every frame, and the field is read-only, so the text can be selected and copied but not
      // changed.
      char command [STEAM_COMMAND_BYTES] = "NARO %COMMAND%";
      ImGui::PushStyleColor (ImGuiCol_Text, _Col (NARO_TextCaption));
      NARO_ImGui_PushReadOnlyItem ();
      ImGui::InputText ("###Launcher", command, sizeof (command), ImGuiInputTextFlags_ReadOnly);
      NARO_ImGui_PopReadOnlyItem ();
      ImGui::PopStyleColor ();
      ImGui::TreePop ();
      ImGui::EndGroup ();
      _Step ("3 ");
      ImGui::BeginGroup ();
      _Body ("Launch the game as usual through Steam.");
      ImGui::EndGroup ();
      return;
    }
    _Indent ();
    ImGui::TextColored (_Orange (), "%s ", icon_warning);
    ImGui::SameLine ();
    _Body ("Your system is not set up to use this install of Orvane to launch injection through Steam.");
    _SmallGap ();
    ImGui::Spacing ();
    ImGui::Indent ();
    ImGuiStyle& style = ImGui::GetStyle ();
    // Widens the button by the width of two blanks on each side and leaves its height alone.
    ImGui::PushStyleVar (ImGuiStyleVar_FramePadding, ImVec2 (style.FramePadding.x + ImGui::CalcTextSize ("  ").x, style.FramePadding.y));
    ImGui::PushStyleColor (ImGuiCol_Text, _Col (NARO_TextCaption));
    const bool pressed = ImGui::Button (NARO_L10n::GetInstance ().TranslateLabel (nullptr, nullptr, "Set this install as default"));
    ImGui::PopStyleColor ();
    ImGui::PopStyleVar ();
    ImGui::Unindent ();
    // Runs after the style and indent are restored, so the registration does not happen in the
    // middle of the layout.
    if (pressed)
      NARO_Util_RegisterApp (true);
  }
}

void NARO_UI_About_DrawFrontendSection (void)
{
  _Caption ("About the Davuvedar Ruziruro (NARO):");
  _SmallGap ();
  _Body ("NARO is the injection frontend of Orvane: it injects Orvane into games started from it, and into games that are already running.");
  ImGui::NewLine ();
  _Body ("It also offers alternative ways of launching games, shortcuts to useful resources, and other helpful things.");
}

void NARO_UI_About_DrawTips (void)
{
  // Static so that the display texts survive between frames; each hotkey needs its own cache, or
  // the two codes would keep replacing each other.
  static hotkey_text_s hdrText, serviceText;
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  ImGui::BeginGroup ();
  _Tip (_Fill (_Tr ("Start typing [{0}] the name of a game in the Library tab to quickly find it."), icon_keyboard));
  // The order matters: the version check and the short-circuit keep the monitor list from being
  // refreshed on systems where the tip cannot appear. A key code of 0 means no hotkey is set, and
  // the tip is left out.
  if (NARO_Util_IsWindows10v1709OrGreater () && _AnyHDRMonitor () && s.kbToggleHDRDisplay.confirmed.code != 0)
    _Tip (_Fill (_Tr ("Use [{0}] to toggle HDR where the [{1}] is."), _HotkeyText (hdrText, s.kbToggleHDRDisplay.confirmed), icon_pointer));
  if (s.kbStartService.confirmed.code != 0)
    _Tip (_Fill (_Tr ("Use [{0}] to start the injection service."), _HotkeyText (serviceText, s.kbStartService.confirmed)));
  _Tip (_Tr ("Hold down [Ctrl + Shift] when starting a game for compatibility options or perform a local install of the appropriate wrapper DLL for the game."));
  ImGui::EndGroup ();
}

// Compares the width with the scale taken out: 1200 pixels at scale 1.5 count as 800 and give two
// columns, 1100 count as 733 and give one. A scale of 0 or less is narrow, which also avoids the
// division.
bool NARO_UI_About_IsWideLayout (float contentWidth, float scale)
{
  return scale > 0.0f && contentWidth / scale >= WIDE_MIN_WIDTH;
}

void NARO_UI_Tab_DrawAbout (void)
{
  NARO_CurrentTab = NARO_Tab_About;
  // The request is cleared before anything is drawn, so a link clicked further down can set a new
  // one in the same frame without losing it.
  if (NARO_RequestedTab == NARO_Tab_About)
    NARO_RequestedTab = NARO_Tab_None;

  const float s = NARO_ImGui_UIScale;
  const ImGuiStyle& style = ImGui::GetStyle ();
  ImGui::PushStyleColor (ImGuiCol_Text, _Col (NARO_TextBase));
  _SmallGap ();
  const float available = ImGui::GetContentRegionAvail ().x;
  const bool  wide = NARO_UI_About_IsWideLayout (available, s);
  if (wide)
  {
    NARO_ImGui_Columns2 ("NARO_COLUMN_ABOUT");
    // Of 1000 available pixels the first column gets 560.
    ImGui::SetColumnWidth (0, available * DIVIDER_SHARE);
  }
  else
  {
    // The narrow layout uses a group in place of the columns; it is closed at the end, where the
    // wide layout returns to one column.
    ImGui::SetCursorPosX (ImGui::GetCursorPosX () + style.FramePadding.x);
    ImGui::BeginGroup ();
  }

  // Start height of the first column, needed later to work out how much filling it lacks.
  const float columnTop = ImGui::GetCursorPosY ();
  _Caption ("Beginner's Guide to Orvane (OV):");
  _SmallGap ();
  _Body ("Orvane is an advanced injection framework for games: it adds an overlay with widgets, screenshots, "
         "HDR and colour tools, and fixes for many rendering and input problems.");
  _SmallGap ();
  _Body ("Its main features are a configurable control panel, performance widgets, texture and shader tools, "
         "HDR retrofitting, frame-rate limiting and latency reduction, and per-game configuration.");
  ImGui::NewLine ();

  // In the narrow layout this section comes in the reading flow; the wide one draws it at the top
  // of the second column instead.
  if (! wide)
  {
    NARO_UI_About_DrawFrontendSection ();
    ImGui::NewLine ();
  }

  // Wraps early enough to leave room for the grin icon, which is placed on the same line after the
  // text.
  ImGui::PushTextWrapPos (ImGui::GetContentRegionMax ().x - style.ItemSpacing.x - ImGui::CalcTextSize (icon_grin).x);
  if (_RichLink (_Tr ("Just hop over to the [Library] and launch a game!"), icon_gamepad))
    NARO_RequestedTab = NARO_Tab_Library;
  ImGui::PopTextWrapPos ();
  ImGui::SameLine ();
  ImGui::TextColored (_Orange (), "%s", icon_grin);

  for (int i = 0; i < (wide ? 3 : 2); ++i)
    ImGui::NewLine ();
  // Remembered so that the second column can start its link list level with this heading.
  const float gettingStarted = ImGui::GetCursorPosY ();
  _Caption ("Getting started with a game:");
  _Step ("1 ");
  if (_RichLink (_Tr ("Go to the [Library] tab."), icon_gamepad))
    NARO_RequestedTab = NARO_Tab_Library;
  _Step ("2 ");
  ImGui::TextUnformatted (_Tr ("Select and launch the game."));
  _Step ("3 ");
  if (_RichLink (_Tr ("If the game is missing, use [Add Game] to add it."), icon_plus))
  {
    // Both are set together: the tab change leads to the library, and the request tells it that a
    // game is to be added.
    NARO_AddGameRequest = 1;
    NARO_RequestedTab   = NARO_Tab_Library;
  }
  ImGui::NewLine ();

  _DrawSteamSection ();

  ImGui::NewLine ();
  _Indent ();
  ImGui::TextColored (_Col (NARO_Yellow), "%s", icon_award);
  ImGui::SameLine ();
  _Caption ("Tips and Tricks:");
  _SmallGap ();
  NARO_UI_About_DrawTips ();

  if (wide)
  {
    const float line = ImGui::GetFontSize () + style.ItemSpacing.y;
    const float used = ImGui::GetCursorPosY () - columnTop;
    // Fills the first column up to the scaled pad height less one line. At scale 1 with a line of
    // 22 pixels and 600 used, the dummy is 278 high; from 878 used on, none is added.
    if (used < FIRST_COLUMN_PAD * s - line)
      ImGui::Dummy (ImVec2 (0.0f, FIRST_COLUMN_PAD * s - line - used));
    ImGui::NextColumn ();
    NARO_UI_About_DrawFrontendSection ();
    // Jumps to the height saved in the first column. The frontend section above has to end before
    // it, since the position is set regardless of where that text stopped.
    ImGui::SetCursorPosY (gettingStarted);
  }
  else
  {
    ImGui::NewLine ();
    ImGui::NewLine ();
  }

  _Caption ("More on how to inject Orvane:");
  _SmallGap ();
  const ImVec4 info = _Col (NARO_Info);
  _LinkLine (icon_link, info, _Tr ("Global (system-wide)"), NARO_UI_LinkURL (NARO_LinkHost_Wiki, L"/en/Orvane/Global"), link_form_e::Plain);
  _LinkLine (icon_link, info, _Tr ("Local (game-specific)"), NARO_UI_LinkURL (NARO_LinkHost_Wiki, L"/en/Orvane/Local"), link_form_e::Plain);
  _LinkLine (icon_link, info, _Tr ("Do not use in multiplayer games!"),
             NARO_UI_LinkURL (NARO_LinkHost_Wiki, L"/en/Orvane", L"multiplayer-games"), link_form_e::Plain);
  // The link line ends as one group, so the warning icon lands to the right of the whole line.
  ImGui::SameLine ();
  ImGui::TextColored (_Orange (), "%s ", icon_warning);
  NARO_ImGui_SetHoverTip (_Tr ("In particular games where anti-cheat\nprotection might be present."));

  ImGui::NewLine ();
  ImGui::NewLine ();
  _Caption ("Online resources:");
  _SmallGap ();
  // Black on the light theme and white otherwise, for the icons that have no colour of their own.
  const ImVec4 plain = NARO_RegistrySettings::GetInstance ().bLightTheme ? ImVec4 (0, 0, 0, 1) : ImVec4 (1, 1, 1, 1);
  _LinkLine (icon_book, ImVec4 (0.098f, 0.463f, 0.824f, 1.0f), _Tr ("Wiki"), NARO_UI_LinkURL (NARO_LinkHost_Wiki, L"/"), link_form_e::Plain);
  _LinkLine (icon_discord, ImVec4 (0.447f, 0.537f, 0.855f, 1.0f), "Discord", NARO_UI_LinkURL (NARO_LinkHost_Discord, L"/orvane"), link_form_e::Discord);
  _LinkLine (icon_patreon, ImVec4 (0.976f, 0.408f, 0.329f, 1.0f), "Patreon", NARO_UI_LinkURL (NARO_LinkHost_Patreon, L"/orvane"), link_form_e::Plain);
  _LinkLine (icon_github, plain, "GitHub", NARO_UI_LinkURL (NARO_LinkHost_GitHub, L"/Halvern"), link_form_e::Plain);
  _LinkLine (icon_file, plain, _Tr ("Privacy Policy"), NARO_UI_LinkURL (NARO_LinkHost_Wiki, L"/Privacy"), link_form_e::Small);
  _LinkLine (icon_file, plain, _Tr ("Licenses"), NARO_UI_LinkURL (NARO_LinkHost_GitHub, L"/Halvern/Orvane/tree/main/Licenses"), link_form_e::Small);

  ImGui::NewLine ();
  ImGui::NewLine ();
  // Halves the colour channels and keeps alpha, so the text gets darker rather than more
  // transparent.
  const auto halve = [] (ImVec4 c) { return ImVec4 (c.x * 0.5f, c.y * 0.5f, c.z * 0.5f, c.w); };
  const ImVec4 caption  = halve (_Col (NARO_TextCaption));
  const ImVec4 disabled = ImGui::GetStyleColorVec4 (ImGuiCol_TextDisabled);
  ImGui::TextColored (caption, "%s", _Tr ("Components:"));
  // The box draws its names and versions in NARO_TextBase: dim that too, not only the
  // library's own slots.
  ImGui::PushStyleColor (ImGuiCol_CheckMark, caption);
  ImGui::PushStyleColor (ImGuiCol_Text, disabled);
  ImGui::PushStyleColor (ImGuiCol_TextDisabled, halve (disabled));
  NARO_ImGui_PushStyleColor (NARO_TextBase, disabled);
  NARO_UI_DrawComponentVersions ();
  NARO_ImGui_PopStyleColor ();
  // Three pops for the three ImGui colours; NARO_TextBase was pushed through its own function and
  // is popped by its counterpart.
  ImGui::PopStyleColor (3);

  if (wide)
    ImGui::Columns (1);
  else
  {
    ImGui::NewLine ();
    ImGui::EndGroup ();
  }
  ImGui::Spacing ();
  ImGui::Spacing ();
  // Matches the NARO_TextBase text colour pushed at the start, once both layouts are closed.
  ImGui::PopStyleColor ();
}

// Every caller gets the same ghost, which starts with its default values and lives until the
// program ends.
naro_ghost_s& NARO_UI_Ghost (void)
{
  static naro_ghost_s ghost;
  return ghost;
}

// Takes the look from the current phase, moves the ghost and then draws it, so the position is
// already the new one. The phase advances per drawn frame, not by time: at 0.01 a frame, colours
// and bobbing repeat after about 262 frames.
void NARO_UI_DrawGhost (void)
{
  static constexpr char glyph [] = "\xef\x9b\xa2";   // U+F6E2
  naro_ghost_s&           ghost = NARO_UI_Ghost ();
  const float             scale = NARO_ImGui_UIScale;
  const naro_ghost_look_s look  = NARO_Ghost_Look (ghost, NARO_RegistrySettings::GetInstance ().bLightTheme, scale);

  // The track is the width left after the cursor offset and the glyph itself, so the glyph still
  // fits at the far end.
  const float w = ImGui::GetContentRegionAvail ().x - ImGui::GetCursorPosX ()
                - std::ceil (ImGui::CalcTextSize (glyph).x);
  NARO_Ghost_Move (ghost, w, scale);

  // The percentage becomes the gap after the previous item: at p 50 and w 600 it is 300 pixels.
  ImGui::SameLine (0.0f, ghost.p * 0.01f * w);
  // Must follow SameLine, which sets the height back to that of the previous line and would undo
  // the offset.
  ImGui::SetCursorPosY (ImGui::GetCursorPosY () + look.v);
  ImGui::TextColored (ImVec4 (look.r, look.g, look.b, 1.0f), "%s", glyph);
  ghost.t += 0.01f;
}

