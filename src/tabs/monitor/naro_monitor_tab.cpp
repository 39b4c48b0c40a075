/*
 * Draws a tab with the service's start and stop buttons and refresh settings above a sortable list
 * of processes. In each frame NARO_UI_Tab_DrawMonitor copies the filter and sort settings to the
 * scanner's globals, reports the tab when it is entered or its interval changes, starts the worker
 * once, and hands the latest slot of records to DrawList. The functions under "Rules" take
 * decisions and draw nothing. Hover state and list width are known only after the items are drawn,
 * so the tab state carries them into the next frame.
 */
#include "naro_monitor_tab.h"

#include "tabs/about/naro_about_tab.h"
#include "utility/injection/naro_injection.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_item_hooks.h"
#include "utility/naro_imgui/naro_imgui_popups.h"
#include "utility/naro_imgui/naro_imgui_scrolling.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_ntprocess.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_shell.h"
#include "utility/ov_utility/naro_watch.h"
#include "utility/ov_utility/ov_text.h"

#include <imgui_internal.h>

#include <algorithm>
#include <mutex>

std::atomic<bool> NARO_MonitorRefreshRequest { false };

namespace
{
  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }
  // The context separates equal English words that need different translations, such as the speed
  // "Normal" under "update speed".
  const char* _TrIn (const char* context, const char* text) { return NARO_L10n::GetInstance ().Translate (context, text); }

  constexpr const char* icon_dot     = "\xEF\x84\x91";     // U+F111
  constexpr const char* icon_paused  = "\xEF\x81\xB1 ";    // U+F071
  // The start and stop icons end in a space because the button texts append the translated label
  // directly to them.
  constexpr const char* icon_start   = "\xEF\x88\x85 ";    // U+F205
  constexpr const char* icon_stop    = "\xEF\x88\x84 ";    // U+F204
  constexpr const char* icon_hint    = "\xEF\x83\xAB";     // U+F0EB
  constexpr const char* icon_folder  = "\xEF\x81\xBC";     // U+F07C
  constexpr const char* icon_white   = "\xEF\x80\x8C";     // U+F00C
  constexpr const char* icon_black   = "\xEF\x81\x9E";     // U+F05E
  constexpr const char* icon_windows = "\xEF\x85\xBA";     // U+F17A
  constexpr const char* icon_steam   = "\xEF\x86\xB6";     // U+F1B6
  constexpr const char* icon_xbox    = "\xEF\x90\x92";     // U+F412

  // Least start of each list column in unscaled units. DrawList moves a column further right when
  // the header text before it needs more room.
  constexpr float  min_positions [7] = { 0, 70, 125, 170, 235, 295, 350 };
  constexpr float  name_to_end       = 295;
  constexpr ImGuiID list_frame_id    = 428434;
  constexpr float  two_column_units  = 750.0f;
  constexpr float  first_column_part = 0.56f;

  // State that outlives a frame. It lives in a function-local static, so it is built at the first
  // call of Tab ().
  struct tab_state_s
  {
    bool        firstFrame = true;
    const char* speedLabel = nullptr;
    // Pid of the row under the mouse in the previous frame, which picks this frame's text colour;
    // 0 when no row was hovered.
    uint32_t    hoveredPid = 0;
    // Width the rows needed in the previous frame, in pixels; 0 until a row has been measured.
    float       listWidth  = 0.0f;
    bool        headerHovered [7] = { };
  };
  tab_state_s& Tab (void) { static tab_state_s s; return s; }

  const char* speed_labels [4] = { "Paused", "Slow", "Normal", "High" };

  bool Contains (const std::string& text, const char* part) { return text.find (part) != std::string::npos; }

  bool ContainsAsciiNoCase (const std::string& text, std::string_view part)
  {
    // Folds only A to Z, so the bytes of multi-byte UTF-8 characters are compared unchanged and
    // the result doesn't depend on the locale.
    auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; };
    return std::search (text.begin (), text.end (), part.begin (), part.end (),
                        [&] (char a, char b) { return lower (a) == lower (b); }) != text.end ();
  }
}

// ---- Rules ------------------------------------------------------------------------------------

naro_monitor_look_s NARO_Monitor_StatusLook (int32_t status, bool serviceRunning)
{
  // The returned text is an untranslated key which DrawList translates under the context
  // "injection status".
  switch (status)
  {
    case NARO_MonitorStatus_Active: return { NARO_ImGui_GetStyleColorVec4 (NARO_Success), "Active" };
    case NARO_MonitorStatus_Local:  return { NARO_ImGui_GetStyleColorVec4 (NARO_Info),    "Local" };
    case NARO_MonitorStatus_Inert:
    case NARO_MonitorStatus_Stuck:
      // With the service stopped, both states give the same "Stuck" warning. The difference
      // between Inert and Stuck shows only while it runs.
      if (!serviceRunning)
        return { NARO_ImGui_GetStyleColorVec4 (NARO_Warning), "Stuck (end the process to eject Orvane)" };
      if (status == NARO_MonitorStatus_Inert)
        return { NARO_ImGui_GetStyleColorVec4 (NARO_TextBase), "Inert" };
      {
        // Only NARO_MonitorStatus_Stuck gets here. Halving red, green and blue but not alpha makes
        // the dot darker, not more transparent.
        ImVec4 c = NARO_ImGui_GetStyleColorVec4 (NARO_TextBase);
        c.x *= 0.5f; c.y *= 0.5f; c.z *= 0.5f;
        return { c, "Inert (potentially stuck)" };
      }
    default:
      // The dot is still drawn for an unknown status, but fully transparent, so the row keeps its
      // layout. The null text suppresses the tip.
      return { ImVec4 (0, 0, 0, 0), nullptr };
  }
}

const char* NARO_Monitor_TypeOf (const std::string& pathUtf8)
{
  // This test comes first, so a path that meets both conditions counts as "Steam". DrawList picks
  // the icon by the first letter of the result, so the names must keep different initials.
  if (ContainsAsciiNoCase (pathUtf8, "SteamApps"))
    return "Steam";
  if (NARO_Util_IsXboxGamesPath (pathUtf8))
    return "Xbox";
  return "Windows";
}

const char* NARO_Monitor_DescriptionTip (const std::string& description)
{
  // Returns a pointer into the caller's string, valid only while that string lives unchanged. The
  // length test wins: an 80-byte description containing "<access denied>" shows its own text, not
  // the permission tip.
  if (description.size () > 73)
    return description.c_str ();
  // "<access denied>" is itself 15 bytes long, so a shorter description can't contain it.
  if (description.size () >= 15 && Contains (description, "<access denied>"))
    return "Davuvedar status cannot be determined due to a lack of permissions.";
  return nullptr;
}

naro_monitor_sort_s NARO_Monitor_SortClick (int clicked, int column, bool ascending)
{
  naro_monitor_sort_s r { column, ascending, false, false };
  // A click on the current column flips the direction, and a new column starts ascending. Column 0
  // never flips: clicking it always gives ascending. From column 3 ascending, a click on 3 gives 3
  // descending and a click on 4 gives 4 ascending.
  r.ascending = (clicked != 0 && clicked == column) ? !ascending : true;
  if (clicked != column)
  {
    // A new column stores both values, even if the direction stays the same. On the same column
    // only a changed direction is stored, so clicking column 0 while it is ascending writes
    // nothing.
    r.column = clicked;
    r.writeColumn = r.writeAscending = true;
  }
  else if (r.ascending != ascending)
    r.writeAscending = true;
  return r;
}

bool NARO_Monitor_UseTwoColumns (float availableWidth, float uiScale)
{
  // A zero or negative scale counts as 1. For example, 1200 pixels at scale 1.5 are 800 units and
  // give two columns; at scale 2 they are 600 and give one.
  return availableWidth / (uiScale > 0.0f ? uiScale : 1.0f) >= two_column_units;
}

// ---- The tab ----------------------------------------------------------------------------------

namespace
{
  // Runs at the start of each frame and again after a header click, so the globals follow the
  // settings without waiting for the next frame.
  void SyncWorkerSettings (const NARO_RegistrySettings& s)
  {
    NARO_Monitor_IncludeAll    = s.bProcessIncludeAll;
    NARO_Monitor_SortColumn    = s.iProcessSort;
    NARO_Monitor_SortAscending = s.bProcessSortAscending;
  }

  void DrawUpperBlock (NARO_RegistrySettings& s, NARO_InjectionContext& ctx, float scale)
  {
    const ImGuiStyle& style = ImGui::GetStyle ();
    // The share is of the width before the columns begin: inside them the width left is
    // the first column's own, and taking a share of that every frame would shrink it to
    // nothing within a second.
    const float available = ImGui::GetContentRegionAvail ().x;
    const bool two = NARO_Monitor_UseTwoColumns (available, scale);
    // Whichever branch runs here must be closed by its counterpart at the end: Columns (1) for the
    // two columns, EndGroup for the single one.
    if (two)
    {
      NARO_ImGui_Columns2 ("NARO_COLUMN_MONITOR");
      ImGui::SetColumnWidth (0, available * first_column_part);
    }
    else
    {
      ImGui::SetCursorPosX (ImGui::GetCursorPosX () + style.FramePadding.x);
      ImGui::BeginGroup ();
    }
    NARO_ImGui_SpacingSmall ();
    ImGui::PushStyleColor (ImGuiCol_Text, NARO_ImGui_GetStyleColorVec4 (NARO_TextBase));
    ImGui::TextWrapped ("%s", NARO_L10n_Format ("Use the below list to identify injected processes using the {0} status indicator to the left. "
                                                "Note that while a lot of processes might have Orvane injected in them, only those that are whitelisted "
                                                "and use a render API will see Orvane active. Remaining processes have it inert and can be ignored.",
                                                icon_dot).c_str ());
    NARO_ImGui_SpacingSmall ();
    ImGui::BeginGroup ();
    if (NARO_ImGui_Checkbox (_Tr ("Show misc processes"), &s.bProcessIncludeAll))
    {
      // The checkbox has already changed the setting in memory. This stores it, and the next line
      // passes it to the scanner's global.
      s.regKVProcessIncludeAll.putValue (s.bProcessIncludeAll);
      NARO_Monitor_IncludeAll = s.bProcessIncludeAll;
    }
    NARO_ImGui_SetHoverTip (NARO_L10n_Format ("If this is enabled the below list will also include uninjected processes.\n"
                                              "This is indicated by the lack of a {0} icon under the Status column.", icon_dot));
    ImGui::EndGroup ();

    const char* labels [4];
    for (int i = 0; i < 4; ++i)
      labels [i] = _TrIn ("update speed", speed_labels [i]);
    // Room for the widest translated label, its padding and the arrow button, which is as wide as
    // a frame is high, but at least 100 scaled units.
    const float comboWidth = std::max (100.0f * scale, NARO_ImGui_CalcMaxTextWidth (labels, 0.0f) + style.FramePadding.x * 2 + ImGui::GetFrameHeight ());
    // The row's width is worked out before anything is drawn, because the choice between staying
    // on the line and wrapping comes first. The paused icon counts only at interval 0, the one
    // case that draws it.
    float rowWidth = comboWidth + ImGui::CalcTextSize (_Tr ("Update speed:")).x + style.IndentSpacing + style.ItemSpacing.x;
    if (s.iProcessRefreshInterval == 0)
      rowWidth += ImGui::CalcTextSize (icon_paused).x + style.ItemSpacing.x * 3;
    NARO_ImGui_SameLineIfFits (rowWidth);
    ImGui::BeginGroup ();
    ImGui::TreePush ("RealTimeUpdates");
    ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption), "%s", _Tr ("Update speed:"));
    ImGui::SameLine ();
    ImGui::SetNextItemWidth (comboWidth);
    // Keeps a stored value outside 0 to 3 from indexing past the four labels: a 7 shows "High".
    const int current = std::clamp (s.iProcessRefreshInterval, 0, 3);
    if (ImGui::BeginCombo ("###NARO_iProcRefreshIntervalCombo", labels [current]))
    {
      for (int i = 0; i < 4; ++i)
      {
        if (ImGui::Selectable (labels [i], i == current))
        {
          s.iProcessRefreshInterval = i;
          s.regKVProcessRefreshInterval.putValue (i);
          Tab ().speedLabel = speed_labels [i];
          NARO_Monitor_Wake (NARO_Monitor_IntervalFor (i), true);
        }
        if (i == current)
          ImGui::SetItemDefaultFocus ();
      }
      ImGui::EndCombo ();
    }
    if (s.iProcessRefreshInterval == 0)
    {
      ImGui::SameLine ();
      ImGui::TextColored (ImColor::HSV (0.11f, 1.0f, 1.0f), "%s", icon_paused);
      NARO_ImGui_SetHoverTip (_Tr ("Real-time updates are paused."));
    }
    ImGui::TreePop ();
    ImGui::EndGroup ();

    ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption), "%s", _Tr ("Toggle Service:"));
    NARO_ImGui_SpacingSmall ();
    ImGui::TextWrapped ("%s", _Tr ("A forced stop of the service may sometime help in case of an issue, even if the service is not currently running."));
    NARO_ImGui_SpacingSmall ();
    ImGui::TreePush ("ServiceToggles");
    const std::string start = std::string (icon_start) + _Tr ("Force start");
    const std::string stop  = std::string (icon_stop)  + _Tr ("Force stop");
    const float buttonW = std::max (150.0f * scale, std::max (ImGui::CalcTextSize (start.c_str ()).x, ImGui::CalcTextSize (stop.c_str ()).x) + style.FramePadding.x * 2);
    const ImVec2 buttonSize (buttonW, 30.0f * scale);
    ImGui::PushStyleColor (ImGuiCol_Text, NARO_ImGui_GetStyleColorVec4 (NARO_Success));
    // The first argument selects stop (true) or start (false). Only a start passes on the "Stop
    // automatically" setting.
    if (ImGui::Button (start.c_str (), buttonSize))
      ctx._StartStopInject (false, s.bAutoStop, false, 0);
    ImGui::PopStyleColor ();
    // PopStyleColor submits no item, so this still tests the button above. A right click on either
    // button requests the service menu.
    if (ImGui::IsItemClicked (ImGuiMouseButton_Right))
      NARO_ImGui_ServiceMenuRequested = 1;
    NARO_ImGui_SameLineIfFits (buttonW);
    ImGui::PushStyleColor (ImGuiCol_Text, NARO_ImGui_GetStyleColorVec4 (NARO_Warning));
    if (ImGui::Button (stop.c_str (), buttonSize))
      ctx._StartStopInject (true, false, false, 0);
    ImGui::PopStyleColor ();
    if (ImGui::IsItemClicked (ImGuiMouseButton_Right))
      NARO_ImGui_ServiceMenuRequested = 1;
    NARO_ImGui_SpacingSmall ();
    const auto versions = ctx.GetVersions ();
    // The null test must stay first, since both DLL versions are read through the pointer.
    if (versions != nullptr && NARO_Injection_AutoStopAvailable (versions->dll32_utf8, versions->dll64_utf8))
    {
      if (NARO_ImGui_Checkbox (_Tr ("Stop automatically"), &s.bAutoStop))
        ctx.ToggleAutoStop ();
      ImGui::SameLine ();
      ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Info), "%s", icon_hint);
      NARO_ImGui_SetHoverTip (_Tr ("This controls whether the configured auto-stop behavior (see Settings tab) should be used when the service is manually started.\n"
                                   "Note that having this unchecked does not disable the auto-stop behavior if a game is launched without the service already running."));
    }
    ImGui::TextColored (ImColor (255, 207, 72, 255), "%s", icon_folder);
    ImGui::SameLine ();
    const wchar_t* installFolder = NARO_PathCache::GetInstance ().installFolder;
    if (NARO_ImGui_ClickableLabel (_Tr ("Install folder")))
      NARO_Util_ExplorePath (installFolder);
    NARO_ImGui_SetMouseCursorHand ();
    if (ImGui::IsItemHovered ())
      NARO_ImGui_SetHoverText (OV_WideToUTF8 (installFolder));
    ImGui::TreePop ();
    ImGui::PopStyleColor ();

    if (two)
      ImGui::NextColumn ();
    else
    {
      ImGui::Spacing ();
      ImGui::Spacing ();
    }
    ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption), "%s", _Tr ("Status:"));
    NARO_ImGui_Spacing (0.25f);
    NARO_UI_DrawPlatformStatus ();
    ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption), "%s", _Tr ("Components:"));
    NARO_ImGui_Spacing (0.25f);
    const ImVec4 boxText (0.68f, 0.68f, 0.68f, 1.0f);
    ImGui::PushStyleColor (ImGuiCol_Text, boxText);
    // The grey is set in ImGui's own colours and in the NARO style, so text that takes its colour
    // from either one matches. Each push has its own pop, in reverse order.
    NARO_ImGui_PushStyleColor (NARO_TextBase, boxText);
    NARO_UI_DrawComponentVersions ();
    NARO_ImGui_PopStyleColor ();
    ImGui::PopStyleColor ();
    if (two)
      ImGui::Columns (1);
    else
      ImGui::EndGroup ();
    ImGui::Spacing ();
    ImGui::Spacing ();
  }

  void DrawList (NARO_RegistrySettings& s, NARO_InjectionContext& ctx, monitor_slot_s& slot, float scale)
  {
    tab_state_s& t = Tab ();
    const ImGuiStyle& style = ImGui::GetStyle ();
    ImVec4 header = NARO_ImGui_GetStyleColorVec4 (NARO_TextBase);
    header.x *= 0.8f; header.y *= 0.8f; header.z *= 0.8f;

    // The list's column is as wide as its widest row of the previous frame (at least the
    // window), so long descriptions scroll sideways with the header row; a finger drag on it
    // scrolls the tab in touch mode.
    NARO_ImGui_BeginContentColumn ("###MonitorProcessListColumn", std::max (ImGui::GetWindowWidth (), t.listWidth));

    const char* headers [7] = { _Tr ("Status"), _Tr ("PID"), _Tr ("Type"), _Tr ("Handles"), _Tr ("Arch"), _Tr ("Admin"), _Tr ("Process Name") };
    const char* tips [7] = { "Davuvedar status", "Process ID", nullptr, nullptr, "CPU architecture", "Elevated process", "Process name" };
    // Maps a shown column to its sort key, with -1 for columns that can't be sorted. "Arch" is the
    // fifth column but has sort key 2. Settings and SortClick use the key, never the shown
    // position.
    const int sortOf [7] = { 0, 1, -1, -1, 2, 3, 4 };
    float x [8];
    x [0] = ImGui::GetCursorPosX ();
    for (int i = 1; i <= 6; ++i)
    {
      // Here w is the width of the column to the left of column i. With x [0] at 8, a header 42
      // wide and a spacing of 8, column 1 would start at 66, so its minimum of 70 applies at scale
      // 1; a header 90 wide moves it to 114.
      float w = ImGui::CalcTextSize (headers [i - 1]).x;
      // The "Admin" column also holds "Yes" and "No", whose translations can be wider than the
      // header.
      if (i == 6)
        w = std::max ({ ImGui::CalcTextSize (headers [5]).x, ImGui::CalcTextSize (_Tr ("Yes")).x, ImGui::CalcTextSize (_Tr ("No")).x });
      x [i] = std::max (x [i - 1] + w + 2 * style.ItemSpacing.x, scale * min_positions [i]);
    }
    x [7] = x [6] + name_to_end * scale;

    ImGui::PushStyleColor (ImGuiCol_Text, header);
    for (int i = 0; i < 7; ++i)
    {
      if (i != 0)
        ImGui::SameLine (x [i]);
      if (sortOf [i] < 0)
      {
        // Unsortable headers end here, so their null tips never reach the translation below.
        ImGui::TextUnformatted (headers [i]);
        continue;
      }
      // Hovering can be tested only after the text exists, so the colour follows the previous
      // frame's result and the next line records the new one.
      ImGui::TextColored (t.headerHovered [i] ? NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption) : ImGui::GetStyleColorVec4 (ImGuiCol_Text), "%s", headers [i]);
      t.headerHovered [i] = ImGui::IsItemHovered ();
      if (t.headerHovered [i])
      {
        ImGui::SetMouseCursor (ImGuiMouseCursor_Hand);
        NARO_ImGui_SetHoverTip (_Tr (tips [i]));
        if (ImGui::IsMouseClicked (ImGuiMouseButton_Left))
        {
          const naro_monitor_sort_s r = NARO_Monitor_SortClick (sortOf [i], s.iProcessSort, s.bProcessSortAscending);
          s.iProcessSort = r.column;
          s.bProcessSortAscending = r.ascending;
          if (r.writeColumn)
            s.regKVProcessSort.putValue (r.column);
          if (r.writeAscending)
            s.regKVProcessSortAscending.putValue (r.ascending);
          // Publishes the new order at once. The records below are compared with the same
          // settings, so the list is already re-sorted in this frame.
          SyncWorkerSettings (s);
        }
      }
    }
    ImGui::PopStyleColor ();
    ImGui::Separator ();

    // Fills the remaining height but never less than 250 scaled units, so in a low window the tab
    // scrolls instead of squeezing the list.
    ImGui::BeginChild (list_frame_id, ImVec2 (ImGui::GetContentRegionAvail ().x, std::max (250.0f * scale, ImGui::GetContentRegionAvail ().y)),
                       ImGuiChildFlags_FrameStyle, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PushStyleColor (ImGuiCol_Text, NARO_ImGui_GetStyleColorVec4 (NARO_TextBase));
    // Without the type index the worker is never started and no records would arrive, so this
    // message takes precedence over the two for an empty list.
    if (NARO_Monitor_EventTypeIndex.load () == NARO_MONITOR_NO_TYPE_INDEX)
      ImGui::TextWrapped ("%s", _Tr ("Error occurred when trying to locate type index for events!"));
    else if (slot.records.empty ())
      ImGui::TextUnformatted (s.iProcessRefreshInterval == 0 ? _Tr ("Real-time updates are paused.") : _Tr ("Orvane is currently not injected in any process."));

    // Only the first record is checked, which relies on all records of a slot carrying the same
    // sort marks. The empty test must come first, because front () needs an element.
    if (!slot.records.empty () &&
        (slot.records.front ().sortedBy != s.iProcessSort || slot.records.front ().sortedAscending != s.bProcessSortAscending))
      NARO_Monitor_SortRecords (slot.records, s.iProcessSort, s.bProcessSortAscending);

    // The hovered row's background is painted behind it: rows draw in channel 1, their
    // highlight in channel 0.
    ImDrawList* previousList = NARO_ImGui_GroupBoxDrawList;
    // The group box helpers work on these globals. The previous draw list is put back after the
    // loop, so a box drawn later doesn't write into this child window.
    NARO_ImGui_GroupBoxDrawList = ImGui::GetWindowDrawList ();
    NARO_ImGui_GroupBoxSplitter.Split (NARO_ImGui_GroupBoxDrawList, 2);
    NARO_ImGui_GroupBoxColor = ImGui::ColorConvertFloat4ToU32 (NARO_ImGui_GetStyleColorVec4 (NARO_HighlightLineBg));

    bool anyHovered = false;
    float widestEdge = 0.0f;
    for (const monitored_process_s& r : slot.records)
    {
      // The pid keeps the ids of equal-looking rows apart, and ties them to the process rather
      // than to its place when the order changes.
      ImGui::PushID (static_cast<int> (r.pid));
      NARO_ImGui_BeginGroupBox ();
      const ImVec4 rowColor = NARO_ImGui_GetStyleColorVec4 (r.pid == t.hoveredPid ? NARO_TextCaption : NARO_TextBase);
      const naro_monitor_look_s look = NARO_Monitor_StatusLook (r.status, ctx.bCurrentState);
      const char* type = NARO_Monitor_TypeOf (r.pathUTF8);
      ImGui::BeginGroup ();
      ImGui::SetCursorPosX (x [0]);
      ImGui::TextColored (look.color, "%s", icon_dot);
      if (look.text != nullptr)
        NARO_ImGui_SetHoverTip (_TrIn ("injection status", look.text));
      // State 1 means the process is on neither list and gets no icon; 0 is blacklisted, and every
      // other value is shown as whitelisted.
      if (r.listState != 1)
      {
        ImGui::SameLine ();
        ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (r.listState == 0 ? NARO_Failure : NARO_Success), "%s", r.listState == 0 ? icon_black : icon_white);
        NARO_ImGui_SetHoverTip (_Tr (r.listState == 0 ? "Process is blacklisted" : "Process is whitelisted"));
      }
      ImGui::SameLine (x [1] - 5 * scale); ImGui::TextColored (rowColor, "%i", static_cast<int> (r.pid));
      ImGui::SameLine (x [2] - 5 * scale);
      ImGui::TextColored (rowColor, "  %s", type [0] == 'S' ? icon_steam : type [0] == 'X' ? icon_xbox : icon_windows);
      NARO_ImGui_SetHoverTip (_Tr (type));
      ImGui::SameLine (x [3] - 5 * scale); ImGui::TextColored (rowColor, "%i", r.handles);
      ImGui::SameLine (x [4] - 5 * scale); ImGui::TextColored (rowColor, "%s", r.arch.c_str ());
      ImGui::SameLine (x [5] - 5 * scale); ImGui::TextColored (rowColor, "%s", r.admin ? _Tr ("Yes") : _Tr ("No"));
      ImGui::SameLine (x [6] - 5 * scale);
      const std::string name = OV_WideToUTF8 (r.name);
      // Only Active and Local lend the name their status colour. Other names follow the row
      // colour, so they light up on hover.
      ImGui::TextColored (r.status == NARO_MonitorStatus_Active || r.status == NARO_MonitorStatus_Local ? look.color : rowColor, "%s", name.c_str ());
      if (!r.pathUTF8.empty ())
        NARO_ImGui_SetHoverTip (r.pathUTF8);
      ImGui::SameLine ();
      ImGui::TextColored (rowColor, "%s", r.description.c_str ());
      // Comparing the pointers tells the two kinds of tip apart: the description itself is shown
      // as it is, while the fixed permission text is translated.
      if (const char* tip = NARO_Monitor_DescriptionTip (r.description))
        NARO_ImGui_SetHoverTip (tip == r.description.c_str () ? tip : _Tr (tip));
      // Measured before the filler below is added. The filler reaches to the visible edge, so
      // including it would report the window's width instead of the text's.
      const float edge = ImGui::GetItemRectMax ().x - ImGui::GetWindowPos ().x;
      ImGui::SameLine ();
      // Stretches the group over the rest of the line, so the empty space right of the text
      // belongs to the row. A row already wider than the view gets a width of 0.
      ImGui::Dummy (ImVec2 (std::max (0.0f, ImGui::GetContentRegionAvail ().x), 1));
      ImGui::EndGroup ();
      // The row is an item of its own over the group, so keyboard and gamepad navigation
      // can reach it (its process menu opens by a held A or Enter); a group of texts has
      // no id and can never have the navigation focus.  It reports the process name.
      const ImGuiID rowId = ImGui::GetID ("##ProcessRow");
      const ImRect  rowRect (ImGui::GetItemRectMin (), ImGui::GetItemRectMax ());
      ImGui::ItemAdd (rowRect, rowId);
      NARO_IMGUI_ITEM_INFO (rowId, name.c_str (), GImGui->LastItemData.StatusFlags);
      ImGui::RenderNavCursor (rowRect, rowId);
      NARO_ImGui_EndGroupBox ();
      if (ImGui::IsItemHovered ())
      {
        t.hoveredPid = r.pid;
        anyHovered = true;
      }
      widestEdge = std::max (widestEdge, edge);
      // Drawn before PopID, so the menu's ids stay bound to this pid.
      NARO_UI_Monitor_DrawProcessMenu (r);
      ImGui::PopID ();
    }
    // Clears the highlight once the mouse has left all rows; otherwise the last hovered row would
    // stay lit.
    if (!anyHovered)
      t.hoveredPid = 0;
    // Must run on the draw list that was split, so it comes before the old pointer is restored.
    NARO_ImGui_GroupBoxSplitter.Merge (NARO_ImGui_GroupBoxDrawList);
    NARO_ImGui_GroupBoxSplitter.ClearFreeMemory ();
    NARO_ImGui_GroupBoxDrawList = previousList;
    ImGui::PopStyleColor ();
    // With no rows measured, the last width is kept.
    if (widestEdge > 0.0f)
    {
      // Adds padding, the scrollbar and one pixel, then cuts to whole pixels: an edge of 812.6
      // with 4 and 14 gives 831.
      const float width = static_cast<float> (static_cast<int> (widestEdge + style.FramePadding.x + style.ScrollbarSize + 1));
      // Ignoring changes below one pixel lets the width settle instead of asking for another frame
      // each time. On a change, one more frame is requested because the new width takes effect
      // only there; max keeps a larger pending count.
      if (std::abs (width - t.listWidth) >= 1.0f)
      {
        t.listWidth = width;
        NARO_FramesToRender = std::max (NARO_FramesToRender, 1);
      }
    }
    NARO_ImGui_AutoScroll (false, "##AutoScrollMonitor");
    ImGui::EndChild ();
    NARO_ImGui_EndContentColumn (true, false);
    // Called once per frame outside the row loop, so the windows don't depend on their process
    // still being listed.
    NARO_UI_Monitor_DrawConfirmWindows (ctx);
  }
}

void NARO_UI_Tab_DrawMonitor (void)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
  tab_state_s& t = Tab ();
  const float scale = NARO_ImGui_UIScale > 0.0f ? NARO_ImGui_UIScale : 1.0f;

  SyncWorkerSettings (s);
  const int interval = NARO_Monitor_IntervalFor (s.iProcessRefreshInterval);
  if (t.firstFrame)
  {
    t.firstFrame = false;
    t.speedLabel = speed_labels [std::clamp (s.iProcessRefreshInterval, 0, 3)];
  }
  // Must run before NARO_CurrentTab is overwritten below, or a switch from another tab would go
  // unnoticed. It also runs when the shown flag was cleared or the interval differs.
  if (NARO_CurrentTab != NARO_Tab_Monitor || !NARO_Monitor_TabShown.load () || NARO_Monitor_RefreshInterval.load () != interval)
    NARO_Monitor_TabEntered (interval);
  NARO_CurrentTab = NARO_Tab_Monitor;
  if (NARO_RequestedTab == NARO_Tab_Monitor)
    NARO_RequestedTab = NARO_Tab_None;
  // exchange reads and clears in one step, so a request raised by another thread in between isn't
  // lost.
  if (NARO_MonitorRefreshRequest.exchange (false))
    NARO_Monitor_ReloadOVDLL = true;

  static std::once_flag bind;
  // Runs once per process, at the tab's first frame. The type index is stored before the worker
  // starts, and without a valid index no worker is started.
  std::call_once (bind, [] {
    NARO_NtProcess_Bind ();
    NARO_Monitor_EventTypeIndex = GetTypeIndexByName (L"Event");
    if (NARO_Monitor_EventTypeIndex.load () != NARO_MONITOR_NO_TYPE_INDEX)
      NARO_Monitor_StartWorker ();
  });

  // Taken once per frame, so the whole list is drawn from one slot. DrawList gets it by non-const
  // reference because it may re-sort the records in place.
  const int reading = NARO_Monitor_TakeLatestSlot ();
  DrawUpperBlock (s, ctx, scale);
  DrawList (s, ctx, NARO_Monitor_Slot (reading), scale);
}

// The shell tells the scanner when the tab is left (the worker then idles after its sleep).
