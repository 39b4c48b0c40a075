/*
 * Draws two immediate-mode panels, one for component versions and one for platform health, from
 * state that is looked up on each call. The platform panel first lets the Vulkan layer list rescan
 * itself, then refreshes the shared process table when its deadline has passed, and only then
 * draws rows from both. Clicks act from inside the drawing code: a layer checkbox starts an
 * elevated registry write, the release-notes row calls the updater, and the update button sets a
 * request flag. The order of the ImGui calls matters throughout, since a hover tip or hover test
 * refers to the item or group that was submitted just before it.
 */
#include "naro_component_status.h"
#include "naro_platform_status.h"

#include "tabs/hardware/naro_hardware_info.h"
#include "utility/injection/naro_injection.h"
#include "utility/naro_imgui/naro_imgui_gamepad.h"
#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/naro_imgui/naro_imgui_impl_win32.h"
#include "utility/naro_imgui/naro_imgui_style.h"
#include "utility/naro_imgui/naro_imgui_widgets.h"
#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_admin_switches.h"
#include "utility/ov_utility/naro_clock.h"
#include "utility/ov_utility/naro_elevation.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_process_state.h"
#include "utility/ov_utility/naro_registry_settings.h"
#include "utility/ov_utility/naro_util_process.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_version.h"
#include "utility/updater/naro_updater.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
  // The update button stands this far in, unscaled.
  constexpr float NARO_COMPONENT_UPDATE_INDENT_PX = 65.0f;
}

namespace
{
  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }

  void _SmallGap (void)
  {
    // A quarter of a text line with its spacing: a font size of 16 and a vertical spacing of 4
    // give 5 pixels. ImGui still adds its usual item spacing around this.
    ImGui::Dummy (ImVec2 (0.0f, (ImGui::GetFontSize () + ImGui::GetStyle ().ItemSpacing.y) * 0.25f));
  }
  // The empty text takes no width, so SameLine leaves the cursor one horizontal item spacing
  // further in. Rows that start this way line up with each other at any font size.
  void _StepIndent (void) { ImGui::TextUnformatted (""); ImGui::SameLine (); }

  // The name goes in after translation, so one lookup text serves all processes and a translation
  // may put {0} anywhere. Untranslated, "{0} is running." with "Steam" becomes "Steam is running."
  std::string _Fill (const char* translated, const std::string& name)
  {
    std::string text = translated;
    NARO_Util_ReplaceAll (text, "{0}", name);
    return text;
  }

  bool _AnyMouseButtonHeld (void)
  {
    for (int button = 0; button < ImGuiMouseButton_COUNT; ++button)
      if (ImGui::IsMouseDown (button))
        return true;
    return false;
  }

}

// Switches every instance of the layer through the elevated registry request; the
// record's flag follows only a request that wrote every value.
bool NARO_UI_ToggleVulkanLayer (vulkan_layer_s& layer)
{
  // The prepared writes come from the last layer scan, which put 1 (off) in them for an enabled
  // layer and 0 (on) for a disabled one. They are rebuilt only by the next scan, not here.
  const DWORD result = NARO_Util_WriteRegistryElevated (layer.toggle);
  if (result == ERROR_SUCCESS)
  {
    // Flipping the flag here lets the next frame show the new state even before a registry watch
    // has led to a rescan.
    layer.enabled = ! layer.enabled;
    return true;
  }
  LOG_WARNING << "The Vulkan layer " << layer.name << " was not switched: " << NARO_Util_GetErrorAsWStr (result);
  return false;
}

// A checkbox over a copy of the flag; a label too wide for the line becomes a bare
// checkbox and a clickable label.  True on a click of either.
bool NARO_UI_VulkanLayerCheckbox (const char* label, bool enabled)
{
  // ImGui changes this copy on a click. The caller's record stays as it was until the registry
  // write has succeeded, so a refused elevation prompt leaves the box showing the old state.
  bool shown = enabled;
  if (ImGui::GetContentRegionAvail ().x >= NARO_ImGui_CalcCheckboxWidth (label))
    return ImGui::Checkbox (label, &shown);
  // The bare checkbox has a fixed id, so the label is pushed as a scope around it. Without that,
  // rows with different labels would share one id.
  ImGui::PushID (label);
  ImGui::BeginGroup ();
  bool clicked = ImGui::Checkbox ("##NARO_Checkbox", &shown);
  ImGui::SameLine ();
  // The label call stands left of the || on purpose. In the other order a click on the checkbox
  // would skip the call, and the label would not be drawn in that frame.
  clicked = NARO_ImGui_ClickableLabel (label) || clicked;
  ImGui::EndGroup ();
  ImGui::PopID ();
  return clicked;
}

// The process table, the layer list and the own elevation outlive the frame, so a call with no
// refresh due takes no process snapshot. The gamepad slots are asked for in each frame in which
// controller support is on.
void NARO_UI_DrawPlatformStatus (void)
{
  // These are UTF-8 bytes of private-use code points, so they show as icons only with a font that
  // has glyphs there.
  static constexpr char iconWarning [] = "\xef\x81\xb1";   // U+F071
  static constexpr char iconCheck []   = "\xef\x80\x8c";   // U+F00C
  static constexpr char iconCross []   = "\xef\x80\x8d";   // U+F00D
  static constexpr char iconBulb []    = "\xef\x83\xab";   // U+F0EB

  // This has to come before the layer loop further down takes references into the list, because a
  // scan can append records and thereby move the existing ones.
  GetVulkanLayers ();

  const ImVec4 yellow  = NARO_ImGui_GetStyleColorVec4 (NARO_Yellow);
  const ImVec4 success = NARO_ImGui_GetStyleColorVec4 (NARO_Success);
  const ImVec4 dim     = ImGui::GetStyleColorVec4 (ImGuiCol_TextDisabled);

  // Own elevation, asked once.
  static const bool ownElevated = NARO_Util_IsUserAnAdmin ();
  _StepIndent ();
  // The group joins icon and text into one item, so the hover tip set after EndGroup reacts to
  // both. The rows below use the same pattern.
  ImGui::BeginGroup ();
  if (ownElevated)
  {
    ImGui::TextColored (yellow, "%s %s", iconWarning, _Tr ("App is running as an administrator!"));
    ImGui::EndGroup ();
    NARO_ImGui_SetHoverTip (_Tr ("Running elevated is not recommended as it will inject Orvane into system processes.\nPlease restart this app and the injection service as a regular user."));
  }
  else
  {
    ImGui::TextColored (success, "%s %s", iconCheck, _Tr ("App is running with normal privileges."));
    ImGui::EndGroup ();
    NARO_ImGui_SetHoverTip (_Tr ("This is the recommended option as Orvane will not be injected\ninto system processes nor games running as an administrator."));
  }

  // The watched processes, refreshed once a second (not while a mouse button is held over
  // the focused window).
  naro_status_state_s& state = NARO_Status_State ();
  // The table is built once and then kept. Rebuilding it for each refresh would lose the
  // remembered process ids, and the elevation of each process would be asked again every second.
  if (state.table.empty ())
    state.table = NARO_Status_MakeWatchedTable ();
  // The time is cut to 32 bits to match nextRefresh. Milliseconds in 32 bits wrap after about 49.7
  // days, so a plain less-than between the two would go wrong near the wrap; keep to the clock
  // helpers.
  const uint32_t now = static_cast<uint32_t> (NARO_CurrentTimeMs.load ());
  // While a button is held the deadline is not moved, so the refresh stays due and runs in the
  // first frame after the release. Rows therefore do not appear or vanish under a press.
  if (NARO_ClockDue (now, state.nextRefresh) && ! (_AnyMouseButtonHeld () && NARO_IsMainWindowFocused ()))
  {
    std::vector<naro_seen_process_s> seen;
    const bool taken = NARO_Status_TakeSnapshot (seen);
    // A failed snapshot is passed on as null, which marks every record as not running, instead of
    // as an empty list that would look like a real result.
    NARO_Status_ApplySnapshot (state.table, taken ? &seen : nullptr, NARO_Util_IsProcessAdmin);
    // The deadline moves after a failure too, so a snapshot that cannot be taken is tried again
    // after a second and not in every frame.
    state.nextRefresh = NARO_ClockDeadline (now, NARO_STATUS_REFRESH_MS);
  }

  // A record draws one of three rows: running elevated, running normally, or stopped. The last is
  // drawn for the two services only; another program that is not running leaves no row.
  for (const NARO_WatchedProcess& record : state.table)
  {
    const std::string name = record.GetDisplayName ();
    const bool        rtss = record.executable == L"RTSS.exe";
    // Both flags are needed. A refresh clears running but keeps elevated from the last process
    // seen, so elevated alone may describe a process that has ended.
    if (record.running && record.elevated)
    {
      _StepIndent ();
      ImGui::BeginGroup ();
      ImGui::TextColored (yellow, "%s ", iconWarning);
      ImGui::SameLine ();
      ImGui::TextColored (yellow, "%s", _Fill (_Tr (rtss ? "{0} is running and may conflict with Orvane!" : "{0} is running as an administrator!"), name).c_str ());
      ImGui::EndGroup ();
      // The order of these tests picks the tip. When this app is elevated itself, the advice to
      // restart both comes first, even for RTSS and the services.
      if (ownElevated)
        NARO_ImGui_SetHoverTip (_Fill (_Tr ("It is not recommended to run either {0} or this app as an administrator.\nPlease restart both as a normal user."), name));
      else if (rtss)
        NARO_ImGui_SetHoverTip (_Tr ("RivaTuner Statistics Server (RTSS) occasionally conflicts with Orvane.\nTry closing it down if Orvane does not behave as expected, or enable\nthe option 'Use Microsoft Detours API hooking' in the settings of RTSS.\n\nIf you use MSI Afterburner, try closing it as well as otherwise it will\nautomatically restart RTSS silently in the background."), true);
      else if (record.IsServiceHost ())
        NARO_ImGui_SetHoverTip (_Tr ("Running elevated is not recommended as it will inject Orvane into system processes.\nPlease restart the frontend and the injection service as a regular user."));
      else
        NARO_ImGui_SetHoverTip (_Fill (_Tr ("Running elevated will prevent injection into these games.\nPlease restart {0} as a normal user."), name));
    }
    else if (record.running)
    {
      _StepIndent ();
      ImGui::BeginGroup ();
      ImGui::TextColored (success, "%s ", iconCheck);
      ImGui::SameLine ();
      // TextWrapped takes no colour argument, so the colour is pushed around it. Wrapping keeps a
      // long translation inside the panel.
      ImGui::PushStyleColor (ImGuiCol_Text, success);
      ImGui::TextWrapped ("%s", _Fill (_Tr ("{0} is running."), name).c_str ());
      ImGui::PopStyleColor ();
      ImGui::EndGroup ();
    }
    else if (record.IsServiceHost ())
    {
      _StepIndent ();
      const std::string iconSpace = std::string (iconCheck) + " ";
      // A blank as wide as the check mark and its space stands in for the icon, so the name of a
      // stopped service starts in the same column as that of a running one.
      ImGui::Dummy (ImVec2 (std::ceil (ImGui::CalcTextSize (iconSpace.c_str ()).x), ImGui::GetFontSize ()));
      ImGui::SameLine ();
      ImGui::PushStyleColor (ImGuiCol_Text, dim);
      ImGui::TextWrapped ("%s", _Fill (_Tr ("{0} is stopped."), name).c_str ());
      ImGui::PopStyleColor ();
    }
    // This service is the second and last of the two in the table, so the blank line separates the
    // services from the programs below. It depends on the order in NARO_Status_MakeWatchedTable.
    if (record.executable == L"NAROsvc64.exe")
      ImGui::NewLine ();
  }

  // Problematic Vulkan layers.
  naro_vulkan_state_s& layers = NARO_VulkanLayers ();
  // The flag comes from the last scan and counts disabled layers too. The section therefore stays
  // visible after a layer is switched off, and the layer can be switched on again here.
  if (layers.problematicPresent)
  {
    _SmallGap ();
    ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_TextCaption), "%s", _Tr ("Problematic Vulkan layers:"));
    ImGui::SameLine ();
    ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Info), "%s", iconBulb);
    NARO_ImGui_SetHoverTip (_Tr ("The Vulkan layers listed below have known compatibility issues with Orvane and may cause issues.\nClick on the layers to toggle them on/off. Note however that this will affects all apps/games."));
    _SmallGap ();
    for (vulkan_layer_s& layer : layers.layers)
    {
      // The scan keeps the record of a layer that is no longer registered, with an empty instance
      // list. Such a record has nothing to switch and is passed over.
      if (! layer.problematic || layer.instances.empty ())
        continue;
      ImGui::SetCursorPosX (ImGui::GetCursorPosX () + ImGui::GetStyle ().FramePadding.x);
      ImGui::PushStyleColor (ImGuiCol_Text, layer.enabled ? yellow : success);
      ImGui::BeginGroup ();
      const bool clicked = NARO_UI_VulkanLayerCheckbox (layer.label.c_str (), layer.enabled);
      ImGui::EndGroup ();
      ImGui::PopStyleColor ();
      NARO_ImGui_SetHoverText (layer.summary);
      NARO_ImGui_SetHoverTip (_Tr (layer.enabled ? "This layer is enabled and may cause issues. Click to disable it."
                                                 : "This layer is disabled. Click to re-enable it."));
      // The switch comes after the row is finished, so its colour, checkbox and tips all show the
      // same state within this frame.
      if (clicked)
        NARO_UI_ToggleVulkanLayer (layer);
    }
  }

  // XInput slots.
  _SmallGap ();
  ImGui::TextUnformatted (_Tr ("Connected XInput gamepads:"));
  ImGui::SameLine ();
  if (NARO_RegistrySettings::GetInstance ().bEnableControllersInApps)
  {
    const auto slots = NARO_GamePadInputHelper::GetInstance ().GetConnectedSlots ();
    // The slots are copied into a plain array because NARO_Status_SlotWarning takes one. The row
    // of icons and the warning thus judge the same reading.
    const bool connected [4] = { slots [0], slots [1], slots [2], slots [3] };
    ImGui::BeginGroup ();
    for (int slot = 0; slot < 4; ++slot)
    {
      if (slot > 0)
        ImGui::SameLine ();
      ImGui::TextColored (connected [slot] ? success : yellow, "%s", connected [slot] ? iconCheck : iconCross);
    }
    ImGui::EndGroup ();
    NARO_ImGui_SetHoverTip (_Tr ("Indicates which Xbox (XInput) controller slots are currently in use/connected."));
    if (NARO_Status_SlotWarning (connected))
    {
      _SmallGap ();
      ImGui::BeginGroup ();
      ImGui::TextColored (yellow, "%s ", iconWarning);
      ImGui::SameLine ();
      ImGui::PushStyleColor (ImGuiCol_Text, yellow);
      ImGui::TextWrapped ("%s", _Tr ("Some games may not detect the gamepad!"));
      ImGui::PopStyleColor ();
      ImGui::EndGroup ();
      NARO_ImGui_SetHoverTip (_Tr ("Some games may not be able to detect the controller if it is not connected to the first slot.\nDisconnect and reconnect the controller to the system usually takes care of the issue."));
    }
  }
  else
  {
    ImGui::TextColored (dim, "%s", _Tr ("Disabled"));
    NARO_ImGui_SetHoverTip (_Tr ("Controller support can be re-enabled in the Settings tab."));
  }
}

// Names and values are two separate groups, paired only by their row position. An entry added to
// one array needs its partner at the same place in the other.
void NARO_UI_DrawComponentVersions (void)
{
  NARO_L10n&   l10n    = NARO_L10n::GetInstance ();
  const auto   versions = NARO_InjectionContext::GetInstance ().GetVersions ();
  const ImVec4 bullet  = ImGui::GetStyleColorVec4 (ImGuiCol_CheckMark);
  const ImVec4 base    = NARO_ImGui_GetStyleColorVec4 (NARO_TextBase);
  const ImVec4 dim     = ImGui::GetStyleColorVec4 (ImGuiCol_TextDisabled);
  const auto   indent  = [] { ImGui::TextUnformatted (""); ImGui::SameLine (); };

  // Names column.
  const char* names [] = { "Orvane 32-bit", "Orvane 64-bit", l10n.Translate (nullptr, "Ruziruro (NARO)") };
  ImGui::BeginGroup ();
  for (const char* name : names)
  {
    indent ();
    ImGui::TextColored (bullet, "\xe2\x80\xa2 ");
    ImGui::SameLine ();
    ImGui::TextColored (base, "%s", name);
  }
  ImGui::EndGroup ();

  // Versions column; a missing DLL shows a bare "v".
  ImGui::SameLine ();
  // These strings own the text that the values array points to, so they must live until the loop
  // below is done. Without version data both are empty.
  const std::string v32 = versions != nullptr ? versions->dll32_utf8 : std::string ();
  const std::string v64 = versions != nullptr ? versions->dll64_utf8 : std::string ();
  const char* values [] = { v32.c_str (), v64.c_str (), NARO_VERSION_WITH_DATE };
  // As a group placed beside the names group, this column starts right of the longest name. A
  // SameLine for each row would give a ragged edge.
  ImGui::BeginGroup ();
  for (const char* value : values)
  {
    ImGui::TextColored (dim, "v");
    ImGui::SameLine ();
    // The text goes through "%s", so a percent sign in it is shown and not read as a format.
    ImGui::TextColored (base, "%s", value);
  }
  ImGui::EndGroup ();

  // Release notes.
  ImGui::BeginGroup ();
  indent ();
  ImGui::TextColored (bullet, "\xe2\x80\xa2 ");
  ImGui::SameLine ();
  const char*  notes = l10n.TranslateLabel (nullptr, "", "View release notes...");
  // The explicit width keeps the clickable area to the text itself; a Selectable without one
  // reaches across the rest of the line. The true argument leaves out anything after "##", which
  // ImGui does not display.
  const ImVec2 size (std::ceil (ImGui::CalcTextSize (notes, nullptr, true).x), ImGui::GetFontSize ());
  ImGui::PushStyleColor (ImGuiCol_Text, base);
  if (ImGui::Selectable (notes, false, ImGuiSelectableFlags_None, size))
    NARO_Updater::GetInstance ().DrawNotification (NARO_UPDATER_WINDOW_CHANGELOG);
  ImGui::PopStyleColor ();
  // The hover test refers to the Selectable, as popping a style colour submits no item. Another
  // widget put in between would take over the test.
  if (ImGui::IsItemHovered ())
  {
    NARO_ImGui_SetMouseCursorHand ();
    NARO_MouseDragMoveAllowed = false;
  }
  ImGui::EndGroup ();

  // A pending update or rollback.
  const uint32_t status = NARO_Updater::GetInstance ().current->status;
  // The status is a set of bits: one decides whether the button appears at all, another only
  // changes its caption from Update to Rollback.
  if ((status & NARO_UPDATE_OFFER) != 0)
  {
    const ImGuiStyle& style = ImGui::GetStyle ();
    ImGui::Dummy (ImVec2 (0.0f, (ImGui::GetFontSize () + style.ItemSpacing.y) * 0.25f));
    ImGui::Dummy (ImVec2 (NARO_COMPONENT_UPDATE_INDENT_PX, 0.0f));
    ImGui::SameLine ();
    const std::string label = std::string ("\xef\x82\xad ")
                            + l10n.Translate (nullptr, (status & NARO_UPDATE_OLDER) != 0 ? "Rollback" : "Update");
    const float scale = NARO_ImGui_UIScale;
    // The button grows with its caption but is never narrower than 150 scaled pixels. At scale 1.5
    // the minimum is 225, so a caption of 100 with a padding of 8 on both sides (116) still gets
    // 225, at a height of 45.
    const float width = std::max (ImGui::CalcTextSize (label.c_str (), nullptr, true).x + style.FramePadding.x * 2.0f, 150.0f * scale);
    ImGui::PushStyleColor (ImGuiCol_Text, NARO_ImGui_GetStyleColorVec4 (NARO_Warning));
    // A click only leaves a request behind; no window is opened at this point in the drawing.
    if (ImGui::Button (label.c_str (), ImVec2 (width, 30.0f * scale)))
      NARO_UpdaterWindowRequest = 1;
    ImGui::PopStyleColor ();
  }
}
