// The service panel (service mode's whole window) and the autostart settings.
#include "naro_injection.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>

#include <imgui.h>

#include "../naro_imgui/naro_imgui_hover.h"
#include "../naro_imgui/naro_imgui_popups.h"
#include "../naro_imgui/naro_imgui_scrolling.h"
#include "../naro_imgui/naro_imgui_style.h"
#include "../naro_imgui/naro_imgui_widgets.h"
#include "../ov_log/ov_log.h"
#include "../ov_utility/naro_l10n.h"
#include "../ov_utility/naro_path_cache.h"
#include "../ov_utility/naro_registry_settings.h"
#include "../ov_utility/naro_shell.h"
#include "../ov_utility/naro_util_text.h"
#include "../ov_utility/ov_text.h"

// Draws the service panel and the autostart settings with ImGui and carries out what the user
// clicks there. Small free functions turn process ids, version strings and registry text into a
// status, a note or a command line, and the two Draw methods use them each frame. The panel passes
// clicks on to _StartStopInject and ToggleAutoStop. The autostart part deals with three methods,
// the launcher's Run value, the hosts' Run values or shortcuts, and an old logon task, and locks
// one while another is on. It reads the registry once, then works from the context's members and
// writes back on a click.
bool NARO_LibraryEmptySpaceMenuRequest = false;

constexpr const wchar_t* NARO_RUN_KEY          = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* NARO_RUN_LAUNCHER     = L"Orvane";
constexpr const wchar_t* NARO_RUN_HOST32       = L"Orvane 32-bit Global Davuvedar Service Host";
constexpr const wchar_t* NARO_RUN_HOST64       = L"Orvane 64-bit Global Davuvedar Service Host";
constexpr const wchar_t* NARO_LOGON_TASK_NAME  = L"OV_InjectLogon";
// Counts characters, not bytes, so the read buffer takes 524 bytes. The query fails on a longer
// value, which then counts as absent.
constexpr DWORD          NARO_RUN_VALUE_CHARS  = 262;

static const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }

// With both hosts watched, pid32 = 1200 and pid64 = 0 give Inconsistent. With only the 32-bit host
// watched, the same ids give Running, or Waiting if auto-stop is active.
NARO_ServiceStatus NARO_Injection_ServiceStatus (uint32_t pid32, uint32_t pid64, bool autoStopActive, bool watchesHost64)
{
  if (! watchesHost64)
    return pid32 == 0 ? NARO_ServiceStatus_Stopped : autoStopActive ? NARO_ServiceStatus_Waiting : NARO_ServiceStatus_Running;
  if (pid32 != 0 && pid64 != 0)
    return autoStopActive ? NARO_ServiceStatus_Waiting : NARO_ServiceStatus_Running;
  // Both ids being set was handled above, so this catches exactly one host running.
  if (pid32 != 0 || pid64 != 0)
    return NARO_ServiceStatus_Inconsistent;
  return NARO_ServiceStatus_Stopped;
}

// Returns untranslated text, which the caller passes through _Tr. The default also takes in values
// outside the named cases.
const char* NARO_Injection_ServiceStatusText (NARO_ServiceStatus status)
{
  switch (status)
  {
    case NARO_ServiceStatus_Waiting:      return "Waiting for game...";
    case NARO_ServiceStatus_Running:      return "Running";
    case NARO_ServiceStatus_Inconsistent: return "Inconsistent status!";
    default:                              return "Stopped";
  }
}

bool NARO_Injection_AutoStopAvailable (const std::string& dll32, const std::string& dll64)
{
  const auto reaches = [] (const std::string& version) {
    return !version.empty () && NARO_Util_CompareVersionStringsA (std::string_view (version).substr (0, 8), NARO_AUTOSTOP_DLL_VERSION) >= 0;
  };
  return reaches (dll32) && reaches (dll64);
}

// Equal strings give no note, and that includes both being empty. A note appears only when exactly
// one is empty; two different versions that are both present also return null.
const char* NARO_Injection_MissingNote (const std::wstring& dll32, const std::wstring& dll64)
{
  if (dll32 == dll64)
    return nullptr;
  if (dll32.empty ()) return "32-bit missing!";
  if (dll64.empty ()) return "64-bit missing!";
  return nullptr;
}

// The quotes keep a path with spaces in one piece. With both options set, C:\\Apps\\a.exe becomes
// "C:\\Apps\\a.exe" Start Minimize; with neither, only a trailing space follows the closing quote.
// DrawAutostartSettings looks for these same words when it reads the value back, so the two must
// change together.
std::wstring NARO_Injection_LauncherRunValue (const std::wstring& exe, bool startService, bool minimized)
{
  const wchar_t* arguments = startService ? (minimized ? L"Start Minimize" : L"Start") : (minimized ? L"Minimize" : L"");
  return L"\"" + exe + L"\" " + arguments;
}

// Leaves text untouched when it returns false, which happens for a missing value, one too long for
// the buffer or one that is not REG_SZ.
bool NARO_Injection_ReadLauncherRunValue (HKEY runKey, std::wstring& text)
{
  wchar_t buffer [NARO_RUN_VALUE_CHARS] = { };
  DWORD size = sizeof (buffer), type = 0;
  if (RegQueryValueExW (runKey, NARO_RUN_LAUNCHER, nullptr, &type, reinterpret_cast<BYTE*> (buffer), &size) != ERROR_SUCCESS || type != REG_SZ)
    return false;
  // Registry strings need not be stored with a terminator, so one is forced before the buffer is
  // read as a string.
  buffer [NARO_RUN_VALUE_CHARS - 1] = L'\0';
  text = buffer;
  return true;
}

// Draws at the current cursor of an open ImGui window and returns the height it used, measured as
// the distance the cursor moved down.
float NARO_InjectionContext::DrawGlobalInjectionControls (void)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  const ImGuiStyle& style = ImGui::GetStyle ();
  const float scale = NARO_ImGui_UIScale;
  const float startY = ImGui::GetCursorPosY ();
  const std::shared_ptr<const naro_ov_versions_s> v = GetVersions ();

  // Pushes three style variables, so each use has to be paired with PopStyleVar (3) after its
  // EndChild.
  const auto pushFrameStyle = [&style] {
    ImGui::PushStyleVar (ImGuiStyleVar_ChildRounding, style.FrameRounding);
    ImGui::PushStyleVar (ImGuiStyleVar_ChildBorderSize, style.FrameBorderSize);
    ImGui::PushStyleVar (ImGuiStyleVar_WindowPadding, style.FramePadding);
  };

  // 1. Summary.
  pushFrameStyle ();
  const float lineH = ImGui::GetTextLineHeightWithSpacing ();
  ImGui::BeginChild ("###Global_Injection_Summary_Frame", ImVec2 (0.0f, lineH * 2.0f + style.FramePadding.y * 2.0f),
                     ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::BeginGroup ();
  ImGui::TextUnformatted ("Orvane");
  ImGui::TextColored (ImVec4 (0.5f, 0.5f, 0.5f, 1.0f), "%s", _Tr ("Service:"));
  ImGui::EndGroup ();
  ImGui::SameLine (105.0f * scale);
  ImGui::BeginGroup ();
  // A version is shown only when both DLLs report the same one. The empty text in the other case
  // still takes up a line, which keeps the status level with "Service:".
  if (!v->dll64.empty () && v->dll32 == v->dll64)
    ImGui::Text ("v %s", v->dll64_utf8.c_str ());
  else
    ImGui::TextUnformatted ("");
  ImGui::PushItemWidth (100.0f * scale);
  const NARO_ServiceStatus status = NARO_Injection_ServiceStatus (pid32, pid64, bAutoStopActive);
  const ImVec4 statusColour = status == NARO_ServiceStatus_Waiting      ? NARO_ImGui_GetStyleColorVec4 (NARO_Success)
                            : status == NARO_ServiceStatus_Running      ? NARO_ImGui_GetStyleColorVec4 (NARO_Yellow)
                            : status == NARO_ServiceStatus_Inconsistent ? NARO_ImGui_GetStyleColorVec4 (NARO_Warning)
                                                                        : style.Colors [ImGuiCol_TextDisabled];
  NARO_ImGui_ColoredTextEllipsis (statusColour, _Tr (NARO_Injection_ServiceStatusText (status)));
  ImGui::PopItemWidth ();
  ImGui::EndGroup ();
  ImGui::SameLine (205.0f * scale);
  ImGui::BeginGroup ();
  // An empty first line moves the note down to the row of the status.
  ImGui::TextUnformatted ("");
  if (const char* note = NARO_Injection_MissingNote (v->dll32, v->dll64))
    ImGui::Text ("( %s )", _Tr (note));
  else
    ImGui::TextUnformatted ("");
  ImGui::EndGroup ();
  ImGui::EndChild ();
  ImGui::PopStyleVar (3);

  // 2.
  ImGui::Separator ();

  // 3. The start / stop toggle.
  pushFrameStyle ();
  const float buttonH = 50.0f * scale;
  ImGui::BeginChild ("###Global_Injection_Toggle_Frame", ImVec2 (0.0f, buttonH + style.FramePadding.y * 2.0f),
                     ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  const bool inert = !bHasServlet;
  NARO_ImGui_PushDisableState (inert);
  NARO_L10n& l10n = NARO_L10n::GetInstance ();
  // Loaded once, so the label and the pending test below agree even if the state changes during
  // the frame.
  const int32_t state = runState.load ();
  const char* label = nullptr;
  // ImGui builds the id from the part starting at ###, so the button stays the same item while its
  // visible text changes.
  if      (state == Stopping) label = l10n.TranslateLabel (nullptr, "\xef\x88\x85", "Stopping...###GlobalStartStop");
  else if (state == Starting) label = l10n.TranslateLabel (nullptr, "\xef\x88\x84", "Starting...###GlobalStartStop");
  else label = l10n.TranslateLabel (nullptr, bCurrentState ? "\xef\x88\x85" : "\xef\x88\x84", "Service###GlobalStartStop");
  // Measures only the visible text, without the part after ##, and never goes below 150 scaled
  // units. At scale 1, a 90 wide text with padding 4 needs 98 and so gets 150.
  const float width = std::max (ImGui::CalcTextSize (label, nullptr, true).x + style.FramePadding.x * 2.0f, 150.0f * scale);
  // Centres the button: with 400 available and a width of 150 it moves right by 125. The lower
  // bound of 0 keeps a button wider than the frame from starting left of it.
  ImGui::SetCursorPosX (std::max (0.0f, (ImGui::GetContentRegionAvail ().x - width) * 0.5f) + ImGui::GetCursorPosX ());
  const bool pending = state == Stopping || state == Starting;
  ImGui::BeginDisabled (pending);
  // The current state picks the direction: running means stop, otherwise start. The launch from
  // here is never elevated.
  if (ImGui::Button (label, ImVec2 (width, buttonH)) && !pending && !inert)
    _StartStopInject (bCurrentState, s.bAutoStop, false, 0);
  ImGui::EndDisabled ();
  if (!bCurrentState && s.bAllowBackgroundService)
    NARO_ImGui_SetHoverTip (_Tr ("Service continues running after this app is closed."));
  // Has to follow the button, as it asks about the last item. The flag lets a right click count
  // while the button is disabled during a pending start or stop.
  const bool onButton = ImGui::IsItemHovered (ImGuiHoveredFlags_AllowWhenDisabled);
  // Tested inside the child, so only clicks within the toggle frame count. The button asks for the
  // service menu, and the space around it asks for the library's menu unless service mode is on.
  if (ImGui::IsMouseClicked (ImGuiMouseButton_Right) && ImGui::IsWindowHovered (ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
  {
    if (onButton)
      NARO_ImGui_ServiceMenuRequested = 1;
    else if (!s.bServiceMode)
      NARO_LibraryEmptySpaceMenuRequest = true;
  }
  NARO_ImGui_PopDisableState (inert);
  ImGui::EndChild ();
  ImGui::PopStyleVar (3);

  // 4. Tips at the bottom of the remaining space.
  const float tipsH = lineH + style.FramePadding.y * 2.0f;
  // Moves the tips down by whatever is left over: with 300 remaining and 25 needed, by 275. If
  // there is no room to spare, they follow the toggle directly.
  const float room = ImGui::GetContentRegionAvail ().y - tipsH;
  if (room > 0.0f)
    ImGui::SetCursorPosY (ImGui::GetCursorPosY () + room);
  pushFrameStyle ();
  ImGui::BeginChild ("###Global_Injection_TipsNTricks", ImVec2 (0.0f, tipsH), ImGuiChildFlags_None,
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  if (bHasServlet && NARO_Injection_AutoStopAvailable (v->dll32_utf8, v->dll64_utf8))
  {
    // The checkbox has already flipped s.bAutoStop when this returns true. ToggleAutoStop
    // therefore only stores the new value and applies it to a running service.
    if (NARO_ImGui_Checkbox (_Tr ("Stop automatically"), &s.bAutoStop))
      ToggleAutoStop ();
    ImGui::SameLine ();
    ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Info), "\xef\x83\xab");
    NARO_ImGui_SetHoverTip (_Tr ("This controls whether the configured auto-stop behavior (see Settings tab) should be used when the service is manually started.\n"
                                 "Note that having this unchecked does not disable the auto-stop behavior if a game is launched without the service already running."));
  }
  else if (bHasServlet)
  {
    ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Warning), "%s", _Tr ("Auto-stop is currently unavailable."));
    NARO_ImGui_SetHoverTip (_Tr ("The feature requires Orvane v21.08.12 or newer."));
  }
  else
  {
    ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Warning), "\xef\x81\xb1");
    ImGui::SameLine ();
    ImGui::TextColored (style.Colors [ImGuiCol_TextDisabled], "%s", _Tr ("Orvane is unavailable due to missing files."));
    NARO_ImGui_SetHoverTip (_Tr ("Please reinstall Orvane using the latest available installer."));
  }
  ImGui::EndChild ();
  ImGui::PopStyleVar (3);

  return ImGui::GetCursorPosY () - startY;
}

// ---- Autostart --------------------------------------------------------------------------------

static bool _RunValueExists (HKEY key, const wchar_t* name)
{
  // With no type, data or size requested, the query succeeds for a value of any type or length.
  return RegQueryValueExW (key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

static void _SetRunValue (const wchar_t* name, const std::wstring& text)
{
  HKEY key = nullptr;
  if (RegOpenKeyExW (HKEY_CURRENT_USER, NARO_RUN_KEY, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return;
  // The size is in bytes and includes the terminator: five characters are stored as 12 bytes.
  RegSetValueExW (key, name, 0, REG_SZ, reinterpret_cast<const BYTE*> (text.c_str ()), static_cast<DWORD> ((text.size () + 1) * sizeof (wchar_t)));
  RegCloseKey (key);
}

// The result of the delete is ignored, so this may be called for a value that does not exist.
static void _DeleteRunValue (const wchar_t* name)
{
  HKEY key = nullptr;
  if (RegOpenKeyExW (HKEY_CURRENT_USER, NARO_RUN_KEY, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return;
  RegDeleteValueW (key, name);
  RegCloseKey (key);
}

// Runs each frame while the settings are visible. The two read flags keep the registry and
// shortcut checks to the first call; later frames rely on the members, which the branches below
// keep in step with what they write.
void NARO_InjectionContext::DrawAutostartSettings (void)
{
  NARO_PathCache& paths = NARO_PathCache::GetInstance ();
  NARO_KnownFolderEntry_s& startup = paths.folder (NARO_KnownFolder_Startup);
  // An empty path means the folder has not been resolved, and the shortcut paths below are built
  // from it.
  if (startup.path [0] == L'\0')
    NARO_PathCache_ResolveFolder (startup);
  const std::wstring startupFolder = startup.path;
  const std::wstring launcherLnk = OV_FormatStringW (L"%ws\\NARO.lnk", startupFolder.c_str ());
  const std::wstring host32Lnk   = OV_FormatStringW (L"%ws\\NAROsvc32.lnk", startupFolder.c_str ());
  const std::wstring host64Lnk   = OV_FormatStringW (L"%ws\\NAROsvc64.lnk", startupFolder.c_str ());
  // Quoted because the install folder may contain spaces. No argument follows, unlike the Start
  // and Stop calls of _StartStopInject.
  const std::wstring host32Cmd   = L"\"" + OV_FormatStringW (L"%ws\\Servlet\\NAROsvc32.exe", installFolder.c_str ()) + L"\"";
  const std::wstring host64Cmd   = L"\"" + OV_FormatStringW (L"%ws\\Servlet\\NAROsvc64.exe", installFolder.c_str ()) + L"\"";

  // 1. Whether the hosts autostart, read once.
  if (!autostartRead)
  {
    // Set before the read, so a key that cannot be opened is not tried again on each frame.
    autostartRead = true;
    HKEY key = nullptr;
    if (RegOpenKeyExW (HKEY_CURRENT_USER, NARO_RUN_KEY, 0, KEY_READ, &key) == ERROR_SUCCESS)
    {
      // One host's entry is enough to count as on. The shortcuts are checked only when neither Run
      // value is found.
      bAutostartService = _RunValueExists (key, NARO_RUN_HOST32) || _RunValueExists (key, NARO_RUN_HOST64);
      RegCloseKey (key);
    }
    if (!bAutostartService)
      bAutostartService = PathFileExistsW (host32Lnk.c_str ()) || PathFileExistsW (host64Lnk.c_str ());
    // The checkbox edits this copy, so bAutostartService can keep its old value until the change
    // has really been carried out.
    autostartMirror = bAutostartService;
  }

  // 3.1 The launcher's Run value, read once.
  if (!launcherRunRead)
  {
    launcherRunRead = true;
    HKEY key = nullptr;
    if (RegOpenKeyExW (HKEY_CURRENT_USER, NARO_RUN_KEY, 0, KEY_READ, &key) == ERROR_SUCCESS)
    {
      std::wstring text;
      if (NARO_Injection_ReadLauncherRunValue (key, text))
      {
        // The presence of the value is what turns the launcher option on; its words only set the
        // two options beneath it.
        bAutostartLauncher     = true;
        bAutostartStartService = text.find (L"Start") != std::wstring::npos;
        bAutostartMinimized    = text.find (L"Minimize") != std::wstring::npos;
      }
      RegCloseKey (key);
    }
  }

  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  NARO_L10n& l10n = NARO_L10n::GetInstance ();

  // 2.-4. The launcher group.
  const bool launcherDisabled = bLogonTaskEnabled || bAutostartService;
  NARO_ImGui_PushDisableState (launcherDisabled);
  ImGui::BeginGroup ();
  bool changed = NARO_ImGui_Checkbox (_Tr ("Start with Windows"), &bAutostartLauncher);
  ImGui::TreePush ("StartupBehaviour");
  NARO_ImGui_PushDisableState (!bAutostartLauncher);
  // The |= still evaluates its right side when changed is already true. A short-circuiting ||
  // would skip drawing this checkbox for that frame.
  changed |= NARO_ImGui_Checkbox (l10n.TranslateLabel (nullptr, "\xef\x8b\x91", s.bCloseToTray ? "Start minimized in the notification area" : "Start minimized"),
                                  &bAutostartMinimized);
  changed |= NARO_ImGui_Checkbox (l10n.TranslateLabel (nullptr, "\xef\x81\x8b", "Start the injection service as well"), &bAutostartStartService);
  NARO_ImGui_PopDisableState (!bAutostartLauncher);
  ImGui::TreePop ();
  if (changed && !launcherDisabled)
  {
    // Any change drops the old shortcut, leaving the Run value as the one entry that starts the
    // launcher.
    DeleteFileW (launcherLnk.c_str ());
    if (!bAutostartLauncher)
    {
      _DeleteRunValue (NARO_RUN_LAUNCHER);
      // The sub-options live only in the deleted value, so they are reset to match what the
      // registry now holds.
      bAutostartStartService = bAutostartMinimized = false;
    }
    else
    {
      wchar_t exe [MAX_PATH * 2] = { };
      // Uses the path of the running executable, so each change also points the entry at the copy
      // in use now. The whole value is rewritten, as both options are part of its text.
      GetModuleFileNameW (nullptr, exe, ARRAYSIZE (exe));
      _SetRunValue (NARO_RUN_LAUNCHER, NARO_Injection_LauncherRunValue (exe, bAutostartStartService, bAutostartMinimized));
    }
  }
  ImGui::EndGroup ();
  NARO_ImGui_PopDisableState (launcherDisabled);
  if (launcherDisabled)
    NARO_ImGui_SetHoverTip (_Tr ("The current autostart method needs to be disabled to migrate over to this method.\n"
                                 "The difference is that this method autostarts NARO, and not just the GI service."), false, true);

  // 5. The obsolete logon task: it can only be turned off.
  if (bLogonTaskEnabled)
  {
    // The group makes the checkbox and its label one item for the hover tip that follows EndGroup.
    ImGui::BeginGroup ();
    const std::string label = std::string (_Tr ("Start Davuvedar Service At Logon (obsolete)")) + " \xef\x94\x85###LogonTask";
    // The checkbox flips the member first, so the second test lets only switching off through.
    if (NARO_ImGui_Checkbox (label.c_str (), &bLogonTaskEnabled) && !bLogonTaskEnabled)
    {
      // SCHTASKS by its full path in the system folder, never by a search of the path.
      wchar_t system [MAX_PATH] = { };
      const UINT n = GetSystemDirectoryW (system, MAX_PATH);
      // On success n is the length without the terminator. 0 means failure, and MAX_PATH or more
      // means the buffer was too small. Both give an empty path, which stops the launch below.
      const std::wstring schtasks = (n > 0 && n < MAX_PATH) ? std::wstring (system, n) + L"\\schtasks.exe" : std::wstring ();
      const std::wstring parameters = std::wstring (L"/delete /tn \"") + NARO_LOGON_TASK_NAME + L"\" /f";
      SHELLEXECUTEINFOW sei = { };
      sei.cbSize       = sizeof (sei);
      sei.fMask        = SEE_MASK_FLAG_NO_UI;
      sei.lpVerb       = L"runas";
      sei.lpFile       = schtasks.c_str ();
      sei.lpParameters = parameters.c_str ();
      sei.nShow        = SW_HIDE;
      // The empty check comes first, so the shell is never called without a file. For hInstApp,
      // values up to 32 are error codes.
      const bool launched = !schtasks.empty () && NARO_Util_ShellExecuteEx (&sei) != FALSE &&
                            reinterpret_cast<INT_PTR> (sei.hInstApp) > 32;
      // If the command did not start, for instance because elevation was declined, the box is
      // ticked again and the task's files stay in place.
      if (!launched)
        bLogonTaskEnabled = true;
      else
      {
        DeleteFileW ((installFolder + L"\\Servlet\\Orvane.LogOn").c_str ());
        DeleteFileW ((installFolder + L"\\Servlet\\task_inject.bat").c_str ());
      }
    }
    ImGui::EndGroup ();
    NARO_ImGui_SetHoverTip (_Tr ("This method is obsolete, and can only be disabled."));
  }

  // 6.-7. Starting only the hosts with Windows.
  if (!bLogonTaskEnabled && !bAutostartService)
    return;
  // Past the return above, the logon task or the host autostart is on. The checkbox works only
  // when neither the task nor the launcher method is active.
  const bool serviceDisabled = bLogonTaskEnabled || bAutostartLauncher;
  NARO_ImGui_PushDisableState (serviceDisabled);
  ImGui::BeginGroup ();
  // Taken before the checkbox can change the mirror, so the direction of the click is known
  // afterwards.
  const bool was = autostartMirror;
  if (NARO_ImGui_Checkbox (_Tr ("Start the injection service with Windows"), &autostartMirror) && !serviceDisabled)
  {
    if (was && !autostartMirror)
    {
      // All four entries have to go. The first read counts any one of them as autostart, so a
      // leftover would make the option show as on again the next time the program runs.
      DeleteFileW (host32Lnk.c_str ());
      DeleteFileW (host64Lnk.c_str ());
      _DeleteRunValue (NARO_RUN_HOST32);
      _DeleteRunValue (NARO_RUN_HOST64);
      bAutostartService = false;
    }
    else if (!was && autostartMirror)
    {
      const int answer = NARO_Util_ShowMessageBox (nullptr,
        l10n.TranslateWide (nullptr, "This will start the injection service hidden in the background with Windows.\n\n"
                                     "Orvane Davuvedar Ruziruro (NARO) will not autostart.\n\nAre you sure you want to proceed?"),
        l10n.TranslateWide (nullptr, "Confirm autostart"), MB_YESNO | MB_ICONWARNING);
      if (answer == IDYES)
      {
        _SetRunValue (NARO_RUN_HOST32, host32Cmd);
        _SetRunValue (NARO_RUN_HOST64, host64Cmd);
        bAutostartService = true;
      }
      else
        autostartMirror = false;
    }
  }
  ImGui::EndGroup ();
  NARO_ImGui_PopDisableState (serviceDisabled);
  NARO_ImGui_SetHoverTip (_Tr ("Note that this frontend app will not start with Windows."), false, true);
  // The launcher's tip takes precedence. The legacy text is left for the case where only the logon
  // task blocks this method.
  if (serviceDisabled)
    NARO_ImGui_SetHoverTip (bAutostartLauncher
      ? _Tr ("The regular autostart method needs to be disabled to migrate over to this method.\n"
             "The difference is that the current method autostarts NARO, and not just the injection service.")
      : _Tr ("The old legacy method needs to be disabled to migrate over to this new method.\n"
             "The difference is that this method does not require elevated privileges."), false, true);
}
