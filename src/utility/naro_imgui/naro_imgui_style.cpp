// Themes, the scaled-style cache, window placement and the debug-log route
// (naro_imgui_style.h).
#include "naro_imgui_style.h"
#include "naro_imgui_debug_log.h"

#include <cfloat>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include <imgui_internal.h>

#include "../ov_log/ov_log.h"
#include "../ov_utility/naro_ui_settings.h"
#include "../ov_utility/naro_shell_dialogs.h"

// Builds the look of the interface and keeps it matched to the DPI scale. NARO_ImGui_SetStyle
// turns settings and system values into an unscaled style plus program colours, and
// NARO_ImGui_InstallStyle stores these as the base, empties the scale cache and makes a scaled
// copy live. After that, a viewport change goes through NARO_ImGui_SetFontScale, which converts
// the live style in place. The program colours live beside ImGui's style in one shared state with
// their own push stack. Separate helpers keep windows inside a monitor's work area and send
// ImGui's debug log to the program's log.
float NARO_ImGui_UIScale           = 1.0f;
// The scale a newly installed style is made for, and the answer of NARO_ImGui_GetWindowScale when
// a window has no usable scale of its own.
float NARO_ImGui_UIScaleTarget     = 1.0f;
bool  NARO_ImGui_UIScaleChanged    = false;
// Scale of the viewport last reported to NARO_ImGui_OnChangedViewport; 1 when DPI scaling is off.
float NARO_ImGui_ViewportDPIScale  = 1.0f;
// The scale the live style is in now. NARO_ImGui_SetFontScale uses it as the old scale, so it may
// change only together with the live style.
float NARO_ImGui_AppliedStyleScale = 1.0f;

namespace
{
  // The digitizer metric's bits for an integrated touch digitizer that is ready: touch
  // sizes need both (an external touch device alone does not count).
  constexpr int  _DIGITIZER_INTEGRATED_READY = NID_INTEGRATED_TOUCH | NID_READY;  // 0x81
  // An unscaled size: it goes into the base style, so at scale 1.5 the bar becomes 75.
  constexpr float _TOUCH_SCROLLBAR_SIZE      = 50.0f;
  constexpr float _ROUNDING                  = 4.0f;

  struct _Styled_s
  {
    ImGuiStyle         style;
    NARO_ImGuiColors_s program;
  };
  struct _State_s
  {
    // The unscaled theme. Each cached copy is scaled from it directly, so rounding doesn't build
    // up over repeated scale changes.
    _Styled_s                  base;
    // Keyed by the exact float. Map nodes don't move, so a returned reference survives later
    // inserts, but not the clear in NARO_ImGui_InstallStyle.
    std::map<float, _Styled_s> scaled;
    NARO_ImGuiColors_s         live;     // the program colours in effect
    // False until a theme is installed or the first colour lookup fills live with fallback
    // colours.
    bool                       haveLive = false;
    // Replacements for the system queries; an empty member means the real query is used.
    NARO_ImGui_StyleSystem_s   system;
    // Pushed program colours: the slot and the value it had before.
    std::vector<std::pair<NARO_ImGuiCol, ImVec4>> pushed;
  };
  _State_s& _State (void)
  {
    static _State_s state;
    return state;
  }

  int _RealAppsUseLightTheme (void)
  {
    NARO_RegistryValue<int>* stored = NARO_UISettings ().appsUseLightTheme;
    // Without a stored value the answer is 0, so the Dynamic theme turns out dark.
    return (stored != nullptr && stored->hasValue ()) ? stored->getValue () : 0;
  }
  int _RealDigitizer (void) { return GetSystemMetrics (SM_DIGITIZER); }

  int _AppsUseLightTheme (void)
  {
    const _State_s& st = _State ();
    return st.system.appsUseLightTheme ? st.system.appsUseLightTheme () : _RealAppsUseLightTheme ();
  }
  int _Digitizer (void)
  {
    const _State_s& st = _State ();
    return st.system.digitizer ? st.system.digitizer () : _RealDigitizer ();
  }

  struct _Entry_s
  {
    // Holds either a library slot or a program slot; _Apply tells them apart by
    // NARO_ImGuiCol_First.
    int   slot;
    float r, g, b, a;
  };
  constexpr float _RGB (int v) { return static_cast<float> (v) / 255.0f; }

  // The program's dark theme: library slots, then the program's own.  Slots it leaves out
  // keep the freshly constructed style's colours.
  const _Entry_s _DARK [] = {
    { ImGuiCol_Text, 0.85f, 0.85f, 0.85f, 1.0f },        { ImGuiCol_TextDisabled, 0.5f, 0.5f, 0.5f, 1.0f },
    { ImGuiCol_WindowBg, 0.1f, 0.1f, 0.1f, 1.0f },       { ImGuiCol_ChildBg, 0.08f, 0.08f, 0.08f, 1.0f },
    { ImGuiCol_PopupBg, 0.08f, 0.08f, 0.08f, 1.0f },     { ImGuiCol_Border, 0.2f, 0.2f, 0.2f, 1.0f },
    { ImGuiCol_BorderShadow, 0.1f, 0.1f, 0.1f, 1.0f },   { ImGuiCol_FrameBg, 0.1f, 0.1f, 0.1f, 1.0f },
    { ImGuiCol_FrameBgHovered, 0.15f, 0.15f, 0.15f, 1.0f }, { ImGuiCol_FrameBgActive, 0.2f, 0.2f, 0.2f, 1.0f },
    { ImGuiCol_TitleBg, 0.1f, 0.1f, 0.1f, 1.0f },        { ImGuiCol_TitleBgActive, 0.17f, 0.17f, 0.17f, 1.0f },
    { ImGuiCol_TitleBgCollapsed, 0.5f, 0.5f, 0.5f, 1.0f }, { ImGuiCol_MenuBarBg, 0.14f, 0.14f, 0.14f, 1.0f },
    { ImGuiCol_ScrollbarBg, 0.0f, 0.0f, 0.0f, 0.0f },    { ImGuiCol_CheckMark, 0.45f, 0.45f, 0.45f, 1.0f },
    { ImGuiCol_SliderGrab, 0.24f, 0.52f, 0.88f, 1.0f },  { ImGuiCol_SliderGrabActive, 0.26f, 0.59f, 0.98f, 1.0f },
    { ImGuiCol_Button, 0.2f, 0.2f, 0.2f, 1.0f },         { ImGuiCol_ButtonHovered, 0.23f, 0.23f, 0.23f, 1.0f },
    { ImGuiCol_ButtonActive, 0.27f, 0.27f, 0.27f, 1.0f }, { ImGuiCol_Header, 0.13f, 0.13f, 0.13f, 1.0f },
    { ImGuiCol_HeaderHovered, 0.17f, 0.17f, 0.17f, 1.0f }, { ImGuiCol_HeaderActive, 0.2f, 0.2f, 0.2f, 1.0f },
    { ImGuiCol_Separator, 0.15f, 0.15f, 0.15f, 1.0f },   { ImGuiCol_SeparatorHovered, 0.68f, 0.68f, 0.68f, 1.0f },
    { ImGuiCol_SeparatorActive, 0.45f, 0.45f, 0.45f, 1.0f }, { ImGuiCol_ResizeGrip, 0.13f, 0.13f, 0.13f, 1.0f },
    { ImGuiCol_ResizeGripHovered, 0.17f, 0.17f, 0.17f, 1.0f }, { ImGuiCol_ResizeGripActive, 0.2f, 0.2f, 0.2f, 1.0f },
    { ImGuiCol_TabHovered, 0.27f, 0.27f, 0.27f, 1.0f },  { ImGuiCol_Tab, 0.15f, 0.15f, 0.15f, 1.0f },
    { ImGuiCol_TabSelected, 0.2f, 0.2f, 0.2f, 1.0f },    { ImGuiCol_TabDimmed, 0.08f, 0.08f, 0.08f, 1.0f },
    { ImGuiCol_TabDimmedSelected, 0.08f, 0.08f, 0.08f, 1.0f },
    { ImGuiCol_PlotLines, 0.61f, 0.61f, 0.61f, 1.0f },   { ImGuiCol_PlotLinesHovered, 1.0f, 0.43f, 0.35f, 1.0f },
    { ImGuiCol_PlotHistogram, 0.9f, 0.7f, 0.0f, 1.0f },  { ImGuiCol_PlotHistogramHovered, 1.0f, 0.6f, 0.0f, 1.0f },
    { ImGuiCol_TableHeaderBg, 0.19f, 0.19f, 0.2f, 1.0f }, { ImGuiCol_TableBorderStrong, 0.31f, 0.31f, 0.35f, 1.0f },
    { ImGuiCol_TableBorderLight, 0.23f, 0.23f, 0.25f, 1.0f }, { ImGuiCol_TableRowBg, 0.0f, 0.0f, 0.0f, 0.0f },
    { ImGuiCol_TableRowBgAlt, 1.0f, 1.0f, 1.0f, 0.06f }, { ImGuiCol_TextSelectedBg, 0.26f, 0.59f, 0.98f, 0.3f },
    { ImGuiCol_DragDropTarget, 0.9f, 0.9f, 0.1f, 1.0f }, { ImGuiCol_NavCursor, 0.27f, 0.27f, 0.27f, 1.0f },
    { ImGuiCol_NavWindowingHighlight, 1.0f, 1.0f, 1.0f, 0.7f }, { ImGuiCol_NavWindowingDimBg, 0.0f, 0.0f, 0.0f, 0.5f },
    { ImGuiCol_ModalWindowDimBg, 0.0f, 0.0f, 0.0f, 0.5f },
    { NARO_TextBase, 0.68f, 0.68f, 0.68f, 1.0f },        { NARO_TextCaption, 0.9f, 0.9f, 0.9f, 1.0f },
    { NARO_TextGameTitle, 0.9f, 0.9f, 0.9f, 1.0f },
    { NARO_Success, _RGB (121), _RGB (214), _RGB (28), 1.0f },
    { NARO_Warning, _RGB (255), _RGB (124), _RGB (3), 1.0f },
    { NARO_Failure, _RGB (186), _RGB (59), _RGB (61), 1.0f },
    { NARO_Info, 0.26f, 0.59f, 0.98f, 1.0f },            { NARO_Yellow, 1.0f, 0.66f, 0.0f, 1.0f },
    { NARO_HighlightLineBg, 1.0f, 1.0f, 1.0f, 0.05f },   { NARO_CoverOutline, 0.26f, 0.59f, 0.98f, 1.0f },
    { NARO_CoverEdge, 1.0f, 1.0f, 1.0f, 0.35f },
  };

  // Unlike the dark table this one names its own scrollbar grab colours, so
  // NARO_ImGui_FillThemeColors has nothing to copy for them.
  const _Entry_s _LIGHT [] = {
    { ImGuiCol_Text, 0.33f, 0.33f, 0.33f, 1.0f },        { ImGuiCol_TextDisabled, 0.6f, 0.6f, 0.6f, 1.0f },
    { ImGuiCol_WindowBg, 0.94f, 0.94f, 0.94f, 1.0f },    { ImGuiCol_ChildBg, 0.95f, 0.95f, 0.95f, 1.0f },
    { ImGuiCol_PopupBg, 0.95f, 0.95f, 0.95f, 1.0f },     { ImGuiCol_Border, 0.8f, 0.8f, 0.8f, 1.0f },
    { ImGuiCol_BorderShadow, 0.0f, 0.0f, 0.0f, 0.0f },   { ImGuiCol_FrameBg, 0.85f, 0.85f, 0.85f, 1.0f },
    { ImGuiCol_FrameBgHovered, 0.78f, 0.78f, 0.78f, 1.0f }, { ImGuiCol_FrameBgActive, 0.9f, 0.9f, 0.9f, 1.0f },
    { ImGuiCol_TitleBg, 0.96f, 0.96f, 0.96f, 1.0f },     { ImGuiCol_TitleBgActive, 0.82f, 0.82f, 0.82f, 1.0f },
    { ImGuiCol_TitleBgCollapsed, 1.0f, 1.0f, 1.0f, 0.51f }, { ImGuiCol_MenuBarBg, 0.86f, 0.86f, 0.86f, 1.0f },
    { ImGuiCol_ScrollbarBg, 0.98f, 0.98f, 0.98f, 0.0f }, { ImGuiCol_ScrollbarGrab, 0.69f, 0.69f, 0.69f, 0.8f },
    { ImGuiCol_ScrollbarGrabHovered, 0.49f, 0.49f, 0.49f, 0.8f }, { ImGuiCol_ScrollbarGrabActive, 0.49f, 0.49f, 0.49f, 1.0f },
    { ImGuiCol_CheckMark, 0.26f, 0.59f, 0.98f, 1.0f },   { ImGuiCol_SliderGrab, 0.26f, 0.59f, 0.98f, 0.78f },
    { ImGuiCol_SliderGrabActive, 0.46f, 0.54f, 0.8f, 0.6f }, { ImGuiCol_Button, 0.85f, 0.85f, 0.85f, 1.0f },
    { ImGuiCol_ButtonHovered, 0.9f, 0.9f, 0.9f, 1.0f },  { ImGuiCol_ButtonActive, 0.95f, 0.95f, 0.95f, 1.0f },
    { ImGuiCol_Header, 1.0f, 1.0f, 1.0f, 1.0f },         { ImGuiCol_HeaderHovered, 0.88f, 0.88f, 0.88f, 1.0f },
    { ImGuiCol_HeaderActive, 0.8f, 0.8f, 0.8f, 1.0f },   { ImGuiCol_Separator, 0.39f, 0.39f, 0.39f, 0.62f },
    { ImGuiCol_SeparatorHovered, 0.14f, 0.44f, 0.8f, 0.78f }, { ImGuiCol_SeparatorActive, 0.14f, 0.44f, 0.8f, 1.0f },
    { ImGuiCol_ResizeGrip, 0.8f, 0.8f, 0.8f, 1.0f },     { ImGuiCol_ResizeGripHovered, 0.7f, 0.7f, 0.7f, 1.0f },
    { ImGuiCol_ResizeGripActive, 0.6f, 0.6f, 0.6f, 1.0f }, { ImGuiCol_TabHovered, 0.9f, 0.9f, 0.9f, 1.0f },
    { ImGuiCol_Tab, 0.85f, 0.85f, 0.85f, 1.0f },         { ImGuiCol_TabSelected, 0.8f, 0.8f, 0.8f, 1.0f },
    { ImGuiCol_TabDimmed, 0.85f, 0.85f, 0.85f, 1.0f },   { ImGuiCol_TabDimmedSelected, 0.9f, 0.9f, 0.9f, 1.0f },
    { ImGuiCol_PlotLines, 0.39f, 0.39f, 0.39f, 1.0f },   { ImGuiCol_PlotLinesHovered, 1.0f, 0.43f, 0.35f, 1.0f },
    { ImGuiCol_PlotHistogram, 0.9f, 0.7f, 0.0f, 1.0f },  { ImGuiCol_PlotHistogramHovered, 1.0f, 0.45f, 0.0f, 1.0f },
    { ImGuiCol_TableHeaderBg, 0.78f, 0.87f, 0.98f, 1.0f }, { ImGuiCol_TableBorderStrong, 0.57f, 0.57f, 0.64f, 1.0f },
    { ImGuiCol_TableBorderLight, 0.68f, 0.68f, 0.74f, 1.0f }, { ImGuiCol_TableRowBg, 0.0f, 0.0f, 0.0f, 0.0f },
    { ImGuiCol_TableRowBgAlt, 0.3f, 0.3f, 0.3f, 0.09f }, { ImGuiCol_TextSelectedBg, 0.26f, 0.59f, 0.98f, 0.35f },
    { ImGuiCol_DragDropTarget, 0.26f, 0.59f, 0.98f, 0.95f }, { ImGuiCol_NavCursor, 0.27f, 0.27f, 0.27f, 1.0f },
    { ImGuiCol_NavWindowingHighlight, 0.7f, 0.7f, 0.7f, 0.7f }, { ImGuiCol_NavWindowingDimBg, 0.2f, 0.2f, 0.2f, 0.2f },
    { ImGuiCol_ModalWindowDimBg, 0.2f, 0.2f, 0.2f, 0.35f },
    { NARO_TextBase, 0.2f, 0.2f, 0.2f, 1.0f },           { NARO_TextCaption, 0.0f, 0.0f, 0.0f, 1.0f },
    { NARO_TextGameTitle, 0.33f, 0.33f, 0.33f, 1.0f },
    { NARO_Success, _RGB (86), _RGB (168), _RGB (64), 1.0f },
    { NARO_Warning, _RGB (240), _RGB (139), _RGB (24), 1.0f },
    { NARO_Failure, _RGB (186), _RGB (59), _RGB (61), 1.0f },
    { NARO_Info, 0.26f, 0.59f, 0.98f, 1.0f },            { NARO_Yellow, 1.0f, 0.66f, 0.0f, 1.0f },
    { NARO_HighlightLineBg, 0.0f, 0.0f, 0.0f, 0.05f },   { NARO_CoverOutline, 0.98f, 0.67f, 0.26f, 1.0f },
    { NARO_CoverEdge, 0.29f, 0.2f, 0.08f, 1.0f },
  };

  // The program's colours beside the library's Classic and Dark presets.
  const _Entry_s _CLASSIC [] = {
    { NARO_TextBase, 0.9f, 0.9f, 0.9f, 1.0f },           { NARO_TextCaption, 0.53f, 0.53f, 0.87f, 0.8f },
    { NARO_TextGameTitle, 0.9f, 0.9f, 0.9f, 1.0f },
    { NARO_Success, _RGB (144), _RGB (238), _RGB (144), 1.0f },
    { NARO_Warning, 1.0f, 0.66f, 0.0f, 1.0f },
    { NARO_Failure, _RGB (186), _RGB (59), _RGB (61), 1.0f },
    { NARO_Info, 0.01f, 0.703f, 1.0f, 1.0f },            { NARO_Yellow, 1.0f, 0.66f, 0.0f, 1.0f },
    { NARO_HighlightLineBg, 1.0f, 1.0f, 1.0f, 0.05f },   { NARO_CoverOutline, 0.26f, 0.59f, 0.98f, 1.0f },
    { NARO_CoverEdge, 1.0f, 1.0f, 1.0f, 0.35f },
  };
  // Leaves out NARO_TextCaption, which NARO_ImGui_FillThemeColors takes from the preset's check
  // mark colour.
  const _Entry_s _IMGUI_DARK [] = {
    { NARO_TextBase, 1.0f, 1.0f, 1.0f, 1.0f },           { NARO_TextGameTitle, 1.0f, 1.0f, 1.0f, 1.0f },
    { NARO_Success, _RGB (121), _RGB (214), _RGB (28), 1.0f },
    { NARO_Warning, _RGB (255), _RGB (124), _RGB (3), 1.0f },
    { NARO_Failure, _RGB (186), _RGB (59), _RGB (61), 1.0f },
    { NARO_Info, 0.01f, 0.703f, 1.0f, 1.0f },            { NARO_Yellow, 1.0f, 0.66f, 0.0f, 1.0f },
    { NARO_HighlightLineBg, 1.0f, 1.0f, 1.0f, 0.05f },   { NARO_CoverOutline, 0.26f, 0.59f, 0.98f, 1.0f },
    { NARO_CoverEdge, 1.0f, 1.0f, 1.0f, 0.35f },
  };

  template <size_t N>
  void _Apply (const _Entry_s (&table) [N], ImGuiStyle& style, NARO_ImGuiColors_s& program)
  {
    for (const _Entry_s& e : table)
    {
      const ImVec4 c (e.r, e.g, e.b, e.a);
      // Relies on the program slots being numbered after the library's; a program slot below this
      // bound would be written into the style's colour array.
      if (e.slot >= NARO_ImGuiCol_First)
        program [static_cast<NARO_ImGuiCol> (e.slot)] = c;
      else
        style.Colors [e.slot] = c;
    }
  }

  // Indexed by slot minus NARO_ImGuiCol_First, so the order must follow the enum. A colour added
  // before NARO_CoverOutline needs its name here too, or the lookup in
  // NARO_ImGui_GetStyleColorName reads the wrong entry or past the end.
  const char* const _PROGRAM_COLOR_NAMES [] = {
    "NARO_TextBase", "NARO_TextCaption", "NARO_TextGameTitle", "NARO_Success", "NARO_Warning", "NARO_Failure",
    "NARO_Info", "NARO_Yellow", "NARO_Icon", "NARO_HighlightLineBg",
  };

  const char* const _THEME_NAMES [NARO_Theme_Count] = { "Dynamic", "NARO Dark", "NARO Light", "ImGui Classic", "ImGui Dark" };

  // Every size the library's ScaleAllSizes scales: the float fields and the two-component
  // fields.  _MainScale is carried separately.
  float ImGuiStyle::* const _FLOAT_SIZES [] = {
    &ImGuiStyle::WindowRounding, &ImGuiStyle::WindowBorderHoverPadding, &ImGuiStyle::ChildRounding,
    &ImGuiStyle::PopupRounding, &ImGuiStyle::FrameRounding, &ImGuiStyle::IndentSpacing,
    &ImGuiStyle::ColumnsMinSpacing, &ImGuiStyle::ScrollbarSize, &ImGuiStyle::ScrollbarRounding,
    &ImGuiStyle::GrabMinSize, &ImGuiStyle::GrabRounding, &ImGuiStyle::LogSliderDeadzone,
    &ImGuiStyle::ImageBorderSize, &ImGuiStyle::TabRounding, &ImGuiStyle::TabMinWidthBase,
    &ImGuiStyle::TabMinWidthShrink, &ImGuiStyle::TabCloseButtonMinWidthSelected,
    &ImGuiStyle::TabCloseButtonMinWidthUnselected, &ImGuiStyle::TabBarOverlineSize,
    &ImGuiStyle::TreeLinesRounding, &ImGuiStyle::MouseCursorScale,
  };
  // A size missing from these two lists would keep its old scale when NARO_ImGui_RescaleStyle
  // runs.
  ImVec2 ImGuiStyle::* const _VEC2_SIZES [] = {
    &ImGuiStyle::WindowPadding, &ImGuiStyle::WindowMinSize, &ImGuiStyle::FramePadding, &ImGuiStyle::ItemSpacing,
    &ImGuiStyle::ItemInnerSpacing, &ImGuiStyle::CellPadding, &ImGuiStyle::TouchExtraPadding,
    &ImGuiStyle::SeparatorTextPadding, &ImGuiStyle::DisplayWindowPadding, &ImGuiStyle::DisplaySafeAreaPadding,
  };

  // Converts one size from the old scale to the new. A value still equal to the old style's takes
  // the new style's exact value; one changed since then, for instance by a push, is multiplied and
  // rounded. From scale 1 to 1.5, an untouched 4 takes the new style's 6, while a changed 5
  // becomes floor(7.5 + 0.5) = 8.
  float _Rescaled (float live, float oldValue, float newValue, float ratio)
  {
    if (live == oldValue)
      return newValue;
    // FLT_MAX is a marker rather than a size; multiplying it by a ratio above 1 would give
    // infinity.
    if (live == FLT_MAX)
      return live;
    return std::floor (live * ratio + 0.5f);
  }

  // Makes both halves of a theme current. Without an ImGui context only the program colours are
  // kept, and the style has to be installed again once a context exists.
  void _MakeLive (const ImGuiStyle& style, const NARO_ImGuiColors_s& program)
  {
    _State_s& st = _State ();
    st.live     = program;
    st.haveLive = true;
    if (ImGui::GetCurrentContext () != nullptr)
      ImGui::GetStyle () = style;
  }

  void _DebugLogLine (const char* line)
  {
    std::string text (line != nullptr ? line : "");
    // ImGui's lines carry their own line breaks; they are cut so that one line makes one log
    // record.
    while (!text.empty () && (text.back () == '\n' || text.back () == '\r'))
      text.pop_back ();
    OV_LOG_NAMED (::ovlog::verbose, "ImGui::DebugLogV") << text;
  }
}

// ---- Colours ------------------------------------------------------------------------

ImVec4 NARO_ImGui_GetStyleColorVec4 (NARO_ImGuiCol color)
{
  _State_s& st = _State ();
  // An invalid slot gives opaque white and leaves the stored colours alone.
  if (color < NARO_ImGuiCol_First || color >= NARO_ImGuiCol_COUNT)
    return ImVec4 (1.0f, 1.0f, 1.0f, 1.0f);
  if (!st.haveLive)
  {
    // Before any theme: the colours a freshly constructed style would be themed with.
    ImGuiStyle fresh;
    // Only the program colours are kept, the temporary style is dropped. A theme installed later
    // replaces them through _MakeLive.
    NARO_ImGui_FillThemeColors (NARO_Theme_ImGuiDark, false, true, fresh, st.live);
    st.haveLive = true;
  }
  return st.live [color];
}

void NARO_ImGui_PushStyleColor (NARO_ImGuiCol color, const ImVec4& value)
{
  // An ignored push leaves nothing on the stack, so only valid colours may be counted in the later
  // pop.
  if (color < NARO_ImGuiCol_First || color >= NARO_ImGuiCol_COUNT)
    return;
  _State_s& st = _State ();
  // The lookup has to come before the write: it yields the value to restore, and on first use it
  // fills live, which would otherwise overwrite the pushed colour later.
  st.pushed.emplace_back (color, NARO_ImGui_GetStyleColorVec4 (color));
  st.live [color] = value;
}

void NARO_ImGui_PopStyleColor (int count)
{
  _State_s& st = _State ();
  // Restores from the newest entry back, so nested pushes of one colour end at its first value. A
  // count larger than the stack stops when the stack is empty.
  for (; count > 0 && !st.pushed.empty (); --count)
  {
    st.live [st.pushed.back ().first] = st.pushed.back ().second;
    st.pushed.pop_back ();
  }
}

ImU32 NARO_ImGui_GetColorU32 (NARO_ImGuiCol color, float alphaMul)
{
  ImVec4 c = NARO_ImGui_GetStyleColorVec4 (color);
  // Three alphas multiply: a colour at 0.35 with alphaMul 0.5 and a global alpha of 1 is drawn at
  // 0.175. Without a context the global alpha counts as 1.
  c.w *= alphaMul * (ImGui::GetCurrentContext () != nullptr ? ImGui::GetStyle ().Alpha : 1.0f);
  return ImGui::ColorConvertFloat4ToU32 (c);
}

const char* NARO_ImGui_GetStyleColorName (int slot)
{
  if (slot >= 0 && slot < ImGuiCol_COUNT)
    return ImGui::GetStyleColorName (slot);
  // The names end before NARO_CoverOutline, so that slot and those after it report Unknown.
  if (slot >= NARO_ImGuiCol_First && slot < NARO_CoverOutline)
    return _PROGRAM_COLOR_NAMES [slot - NARO_ImGuiCol_First];
  return "Unknown";
}

// ---- Themes -------------------------------------------------------------------------

const char* NARO_ImGui_GetThemeName (int theme)
{
  // Callers get null for a number outside the list and have to test for it before using the text.
  return (theme >= 0 && theme < NARO_Theme_Count) ? _THEME_NAMES [theme] : nullptr;
}

bool NARO_ImGui_FillThemeColors (int theme, bool appsUseLightTheme, bool borders, ImGuiStyle& style,
                                 NARO_ImGuiColors_s& program)
{
  // Dynamic and numbers outside the list are replaced by one of the program's two themes here, so
  // the switch sees only concrete themes.
  if (theme <= NARO_Theme_Dynamic || theme >= NARO_Theme_Count)
    theme = appsUseLightTheme ? NARO_Theme_NaroLight : NARO_Theme_NaroDark;
  ImVec4* c = style.Colors;
  switch (theme)
  {
    case NARO_Theme_NaroDark:
      _Apply (_DARK, style, program);
      // The dark table has no scrollbar grab entries; they reuse the header colours and so must be
      // copied after _Apply has set those.
      c [ImGuiCol_ScrollbarGrab]        = c [ImGuiCol_Header];
      c [ImGuiCol_ScrollbarGrabHovered] = c [ImGuiCol_HeaderHovered];
      c [ImGuiCol_ScrollbarGrabActive]  = c [ImGuiCol_HeaderActive];
      // With borders on, separators match the border: 0.2 instead of the table's 0.15.
      if (borders)
        c [ImGuiCol_Separator] = c [ImGuiCol_Border];
      break;
    case NARO_Theme_NaroLight:
      _Apply (_LIGHT, style, program);
      break;
    case NARO_Theme_ImGuiClassic:
      ImGui::StyleColorsClassic (&style);
      _Apply (_CLASSIC, style, program);
      break;
    // Only ImGui Dark gets here, since other numbers were replaced above.
    default:
      ImGui::StyleColorsDark (&style);
      _Apply (_IMGUI_DARK, style, program);
      // Read after StyleColorsDark has written the check mark colour; any earlier it would be the
      // caller's old one.
      program [NARO_TextCaption] = c [ImGuiCol_CheckMark];
      break;
  }
  // No table sets the icon colour. Taking it after the switch makes it follow the final text
  // colour in every theme.
  program [NARO_Icon] = c [ImGuiCol_Text];
  // The number was replaced above, so a Dynamic theme that turned out light also returns true.
  return theme == NARO_Theme_NaroLight;
}

// Works only from its input and writes only to its output arguments, not to settings or the live
// style. Sizes it doesn't set keep the values the caller's style came with. Returns whether the
// result is light; touchMode may be null.
bool NARO_ImGui_BuildStyle (const NARO_StyleInput_s& in, ImGuiStyle& style, NARO_ImGuiColors_s& program,
                            bool* touchMode)
{
  const bool light = NARO_ImGui_FillThemeColors (in.theme, in.appsUseLightTheme, in.borders, style, program);
  // Disabled items are dimmed by the program's own disabled state, not by the library.
  style.DisabledAlpha  = 1.0f;
  style.WindowRounding = _ROUNDING;
  style.ChildRounding  = _ROUNDING;
  style.FrameRounding  = _ROUNDING;
  style.TabRounding    = _ROUNDING;
  // Both bits must be present: 0x01 (integrated, not ready) and 0x80 (ready, not integrated) fail,
  // while 0xC1 passes because its extra bit is masked out.
  const bool touch = in.touchInput && (in.digitizer & _DIGITIZER_INTEGRATED_READY) == _DIGITIZER_INTEGRATED_READY;
  if (touch)
    style.ScrollbarSize = _TOUCH_SCROLLBAR_SIZE;
  if (touchMode != nullptr)
    *touchMode = touch;
  if (!in.borders)
  {
    style.FrameBorderSize            = 0.0f;
    style.TabBorderSize              = 0.0f;
    // Without a border the selected tab takes the window's background and blends into the area
    // below it.
    style.Colors [ImGuiCol_TabSelected] = style.Colors [ImGuiCol_WindowBg];
  }
  return light;
}

// Applies the current settings: it corrects the stored theme number, gathers the system values,
// builds the style, writes the light and touch results back to the settings and installs the
// style. Call it again after any of these settings changes.
void NARO_ImGui_SetStyle (ImGuiStyle& style)
{
  const NARO_UISettings_s& s = NARO_UISettings ();
  if (*s.style < 0 || *s.style >= NARO_Theme_Count)
  {
    LOG_INFO << "[Style] Unknown style " << *s.style << ", using Dynamic.";
    *s.style = *s.styleChosen = NARO_Theme_Dynamic;
  }
  NARO_StyleInput_s in;
  in.theme             = *s.style;
  // The system's light or dark choice is queried for the Dynamic theme only; a fixed theme doesn't
  // depend on it.
  in.appsUseLightTheme = (*s.style == NARO_Theme_Dynamic) && _AppsUseLightTheme () != 0;
  in.borders           = *s.borders;
  in.touchInput        = *s.touchInput;
  // With touch input off the digitizer isn't queried, and 0 can't pass the bit test in
  // NARO_ImGui_BuildStyle.
  in.digitizer         = *s.touchInput ? _Digitizer () : 0;

  NARO_ImGuiColors_s program;
  bool touch = false;
  *s.lightTheme = false;
  *s.lightTheme = NARO_ImGui_BuildStyle (in, style, program, &touch);
  *s.touchInputMode = touch;
  NARO_Util_SetPreferredAppMode ();

  NARO_ImGui_InstallStyle (style, program);
}

void NARO_ImGui_InstallStyle (const ImGuiStyle& style, const NARO_ImGuiColors_s& program)
{
  _State_s& st = _State ();
  // Copied before anything else, because the caller may have passed ImGui's own live style, which
  // _MakeLive overwrites below.
  st.base.style   = style;
  st.base.program = program;
  // The cached copies were scaled from the former base; keeping them would bring the old theme
  // back at the next scale change.
  st.scaled.clear ();
  const float scale = NARO_ImGui_UIScaleTarget > 0.0f ? NARO_ImGui_UIScaleTarget : 1.0f;
  // A copy, so that setting FontScaleDpi doesn't alter the cached entry. ScaleAllSizes leaves that
  // field alone, which is why it is set by hand.
  ImGuiStyle live = NARO_ImGui_GetStyleForScale (scale);
  live.FontScaleDpi = scale;
  _MakeLive (live, program);
  NARO_ImGui_AppliedStyleScale = scale;
}

// Tries three sources in order: an installed replacement, the caller's own function, then the
// stored system value.
int NARO_ImGui_Style_AppsUseLightTheme (int (*programValue) (void))
{
  const _State_s& st = _State ();
  if (st.system.appsUseLightTheme)
    return st.system.appsUseLightTheme ();
  return programValue != nullptr ? programValue () : _RealAppsUseLightTheme ();
}

int NARO_ImGui_Style_Digitizer (void) { return _Digitizer (); }

// ---- Scaled styles --------------------------------------------------------------------

const ImGuiStyle& NARO_ImGui_GetStyleForScale (float scale)
{
  _State_s& st = _State ();
  auto it = st.scaled.find (scale);
  if (it == st.scaled.end ())
  {
    _Styled_s copy = st.base;
    copy.style.ScaleAllSizes (scale);
    it = st.scaled.emplace (scale, copy).first;
  }
  return it->second.style;
}

void NARO_ImGui_RescaleStyle (ImGuiStyle& live, const ImGuiStyle& oldStyle, const ImGuiStyle& newStyle,
                              float oldScale, float newScale)
{
  // Needs an old scale other than zero; NARO_ImGui_SetFontScale passes the applied scale, which is
  // only ever set to positive values.
  const float ratio = newScale / oldScale;
  for (float ImGuiStyle::* f : _FLOAT_SIZES)
    live.*f = _Rescaled (live.*f, oldStyle.*f, newStyle.*f, ratio);
  for (ImVec2 ImGuiStyle::* v : _VEC2_SIZES)
  {
    (live.*v).x = _Rescaled ((live.*v).x, (oldStyle.*v).x, (newStyle.*v).x, ratio);
    (live.*v).y = _Rescaled ((live.*v).y, (oldStyle.*v).y, (newStyle.*v).y, ratio);
  }
  // Copied rather than multiplied, so the recorded scale is exactly that of the new style.
  live._MainScale = newStyle._MainScale;
}

void NARO_ImGui_SetFontScale (float scale)
{
  // Written as a negated comparison so that NaN is refused along with zero and negative scales. An
  // unchanged scale returns early, which makes repeated calls cheap.
  if (!(scale > 0.0f) || scale == NARO_ImGui_AppliedStyleScale || ImGui::GetCurrentContext () == nullptr)
    return;
  // Both copies are taken before the live style changes: the second lookup may insert.
  const ImGuiStyle oldStyle = NARO_ImGui_GetStyleForScale (NARO_ImGui_AppliedStyleScale);
  const ImGuiStyle newStyle = NARO_ImGui_GetStyleForScale (scale);
  ImGuiStyle& live = ImGui::GetStyle ();
  NARO_ImGui_RescaleStyle (live, oldStyle, newStyle, NARO_ImGui_AppliedStyleScale, scale);
  live.FontScaleDpi = scale;
  NARO_ImGui_AppliedStyleScale = scale;
  // Inside a window the current font size was worked out with the old scale; this refreshes it so
  // that the rest of the window is measured and drawn at the new one.
  if (ImGui::GetCurrentContext ()->CurrentWindow != nullptr)
    ImGui::UpdateCurrentFontSize (0.0f);
}

// ---- Windows --------------------------------------------------------------------------

void NARO_ImGui_OnChangedViewport (ImGuiViewport* viewport)
{
  // Stays 1 when DPI scaling is off or the backend has no scale for the viewport, so a style
  // scaled earlier is brought back to 1.
  float scale = 1.0f;
  if (viewport != nullptr && *NARO_UISettings ().dpiScaling)
  {
    const ImGui_ImplWin32_ViewportData* vd = ImGui_ImplWin32_GetViewportData (viewport);
    if (vd != nullptr && vd->DpiScale > 0.0f)
      scale = vd->DpiScale;
  }
  NARO_ImGui_ViewportDPIScale = scale;
  NARO_ImGui_SetFontScale (scale);
}

float NARO_ImGui_GetWindowScale (const char* windowName)
{
  if (ImGui::GetCurrentContext () != nullptr && windowName != nullptr)
  {
    ImGuiWindow* window = ImGui::FindWindowByName (windowName);
    // WasActive demands that the window was shown in the previous frame; a hidden window may still
    // point at a viewport it no longer uses.
    if (window != nullptr && window->WasActive && window->Viewport != nullptr)
    {
      const ImGui_ImplWin32_ViewportData* vd = ImGui_ImplWin32_GetViewportData (window->Viewport);
      if (vd != nullptr && vd->DpiScale > 0.0f)
        return *NARO_UISettings ().dpiScaling ? vd->DpiScale : 1.0f;
    }
  }
  return NARO_ImGui_UIScaleTarget;
}

// Returns the index of the monitor whose work area lies closest to the point, or -1 for an empty
// list. On a tie the earlier monitor wins.
int NARO_ImGui_NearestMonitor (ImVec2 point, const std::vector<ImGui_ImplWin32_Monitor>& monitors)
{
  int   best         = -1;
  float bestDistance = FLT_MAX;
  for (size_t i = 0; i < monitors.size (); ++i)
  {
    const ImGui_ImplWin32_Monitor& m = monitors [i];
    // Clamping gives the work area's nearest point. For an area from 0 to 1920, x = 2000 becomes
    // 1920 and dx is 80; a point inside is unchanged and has distance 0.
    const float x  = ImClamp (point.x, m.WorkPos.x, m.WorkPos.x + m.WorkSize.x);
    const float y  = ImClamp (point.y, m.WorkPos.y, m.WorkPos.y + m.WorkSize.y);
    const float dx = point.x - x, dy = point.y - y;
    // Squared distances order the same way as real ones, so no square root is needed.
    const float d  = dx * dx + dy * dy;
    if (best < 0 || d < bestDistance)
    {
      best         = static_cast<int> (i);
      bestDistance = d;
    }
  }
  return best;
}

const ImGui_ImplWin32_Monitor* NARO_ImGui_GetMonitorForPos (ImVec2 point)
{
  if (ImGui::GetCurrentContext () == nullptr || ImGui_ImplWin32_GetBackendData () == nullptr)
    return nullptr;
  const std::vector<ImGui_ImplWin32_Monitor>& monitors = ImGui_ImplWin32_GetMonitors ();
  const int i = NARO_ImGui_NearestMonitor (point, monitors);
  // The result points into the monitor vector, so don't keep it past a change of that vector.
  return i < 0 ? nullptr : &monitors [static_cast<size_t> (i)];
}

// Treats the point as the wanted centre and returns a position, size and pivot that fit the
// monitor's work area.
NARO_WindowPlacement_s NARO_ImGui_ClampedPlacement (ImVec2 point, ImVec2 size, const ImGui_ImplWin32_Monitor* monitor)
{
  NARO_WindowPlacement_s p;
  if (monitor == nullptr)
  {
    p.pos   = point;
    p.size  = size;
    // Without a monitor nothing can be clamped; the centre pivot lets ImGui centre the window on
    // the point by itself.
    p.pivot = ImVec2 (0.5f, 0.5f);
    return p;
  }
  const ImVec2 wp = monitor->WorkPos, ws = monitor->WorkSize;
  // Limiting the size first keeps the clamps below valid: their upper bound can't drop under the
  // lower one.
  const float w = ImMin (size.x, ws.x);
  const float h = ImMin (size.y, ws.y);
  // On a work area from 0 to 1920, a window 800 wide centred at 1800 would start at 1400; the
  // limit 1920 - 800 moves it to 1120.
  const float left = ImClamp (point.x - w * 0.5f, wp.x, wp.x + ws.x - w);
  const float top  = ImClamp (point.y - h * 0.5f, wp.y, wp.y + ws.y - h);
  p.pos   = ImVec2 (std::floor (left), std::floor (top));
  p.size  = ImVec2 (w, h);
  p.pivot = ImVec2 (0.0f, 0.0f);
  return p;
}

void NARO_ImGui_SetNextWindowPosClamped (ImVec2 point, ImVec2 size, ImGuiCond cond)
{
  if (cond == 0)
    cond = ImGuiCond_Always;
  // The monitor is the one nearest to the point, so a point off every screen still leads to a
  // visible window.
  const NARO_WindowPlacement_s p = NARO_ImGui_ClampedPlacement (point, size, NARO_ImGui_GetMonitorForPos (point));
  // Position and size share one condition, since the position was computed for this size. Both
  // apply to the next Begin, so call this before it.
  ImGui::SetNextWindowPos  (p.pos, cond, p.pivot);
  ImGui::SetNextWindowSize (p.size, cond);
}

// ---- Debug log ----------------------------------------------------------------------

void NARO_ImGui_InstallDebugLog (void)
{
  ImGui::SetDebugLogHook (_DebugLogLine);
}

int NARO_ImGui_DebugLogFlags (bool full)
{
  // Full logging takes every event group except input routing; otherwise only viewport events are
  // logged.
  return ImGuiDebugLogFlags_OutputToTTY |
         (full ? (ImGuiDebugLogFlags_EventMask_ & ~ImGuiDebugLogFlags_EventInputRouting) : ImGuiDebugLogFlags_EventViewport);
}

void NARO_ImGui_SetDebugLogFlags (bool full)
{
  // The flags belong to the context and are replaced as a whole; without a context the call does
  // nothing, so repeat it after creating one.
  if (ImGuiContext* ctx = ImGui::GetCurrentContext ())
    ctx->DebugLogFlags = NARO_ImGui_DebugLogFlags (full);
}

// ---- Seam ---------------------------------------------------------------------------

void NARO_ImGui_Style_SetSystem (const NARO_ImGui_StyleSystem_s* system)
{
  // The struct is copied, so the caller's may go away, and null brings the real queries back. The
  // live style changes only at the next NARO_ImGui_SetStyle.
  _State ().system = system != nullptr ? *system : NARO_ImGui_StyleSystem_s ();
}
