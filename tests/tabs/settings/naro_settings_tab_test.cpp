// The Settings tab: osd.ini edits that keep what others wrote, the user-list editors
// through the real service lists, the update block's calls, the gamepad binding dialog,
// the controller popup's chords, and the tab's frame drawn headless.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>

#include <harness/harness.h>
#include <harness/service_fixture.h>
#include <harness/ui_harness.h>
#include <tabs/settings/naro_settings_logic.h>
#include <tabs/settings/naro_settings_tab.h>
#include <utility/ini_reader/ini_osd.h>
#include <utility/ini_reader/naro_ini_catalog.h>
#include <utility/ini_reader/naro_ini_reader.h>
#include <utility/injection/naro_injection.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_watch.h>
#include <utility/ov_utility/ov_text.h>
#include <utility/updater/naro_updater.h>

namespace
{
  const ini_setting_s* FindSetting (const ini_model_t& model, const char* section, const char* key)
  {
    auto it = std::find_if (model.begin (), model.end (), [&] (const ini_setting_s& s) { return s.section == section && s.key == key; });
    return it == model.end () ? nullptr : &*it;
  }
}

TEST (SettingsOsdKey, AnEditKeepsWhatWasWrittenSinceTheLoad)
{
  ovtest::TempDir dir (L"settings-osd");
  const std::wstring path = dir / L"osd.ini";
  ASSERT_TRUE (ovtest::WriteFileText (path, "[ImGui.Global]\r\nControlPanelToggle=Ctrl+Shift+Backspace\r\n"));
  ini_model_t loaded = NARO_IniReader_ParseIni (path, IniFile_OSD);
  ASSERT_NE (FindSetting (loaded, "ImGui.Global", "ControlPanelToggle"), nullptr);

  // Another writer (the framework, an editor window) adds a key after the tab loaded the file.
  ASSERT_TRUE (ovtest::WriteFileText (path, "[ImGui.Global]\r\nControlPanelToggle=Ctrl+Shift+Backspace\r\nWrittenLater=7\r\n"));
  ini_setting_s edited = *FindSetting (loaded, "ImGui.Global", "ControlPanelToggle");
  edited.text = "Ctrl+Alt+F9";
  ASSERT_TRUE (NARO_UI_Settings_SaveOsdKey (edited, path));

  ini_model_t back = NARO_IniReader_ParseIni (path, IniFile_OSD);
  ASSERT_NE (FindSetting (back, "ImGui.Global", "ControlPanelToggle"), nullptr);
  EXPECT_EQ (FindSetting (back, "ImGui.Global", "ControlPanelToggle")->text, "Ctrl+Alt+F9");
  ASSERT_NE (FindSetting (back, "ImGui.Global", "WrittenLater"), nullptr) << "the later key is not lost";
  EXPECT_EQ (FindSetting (back, "ImGui.Global", "WrittenLater")->text, "7");
  EXPECT_NE (FindSetting (NARO_IniEditor_OsdModel, "ImGui.Global", "WrittenLater"), nullptr) << "the written model is kept";

  // The file lost the key meanwhile: it is appended.
  ASSERT_TRUE (ovtest::WriteFileText (path, "[Other]\r\nx=1\r\n"));
  edited.text = "Ctrl+F10";
  ASSERT_TRUE (NARO_UI_Settings_SaveOsdKey (edited, path));
  back = NARO_IniReader_ParseIni (path, IniFile_OSD);
  ASSERT_NE (FindSetting (back, "ImGui.Global", "ControlPanelToggle"), nullptr);
  EXPECT_EQ (FindSetting (back, "ImGui.Global", "ControlPanelToggle")->text, "Ctrl+F10");
  EXPECT_NE (FindSetting (back, "Other", "x"), nullptr);

  // A file that no longer parses is left as it is.
  NARO_ImGui_InfoMessages.clear ();
  const std::string broken = "[ImGui.Global]\r\nControlPanelToggle=Caf\xE9\r\n";
  ASSERT_TRUE (ovtest::WriteFileText (path, broken));
  EXPECT_FALSE (NARO_UI_Settings_SaveOsdKey (edited, path));
  EXPECT_EQ (ovtest::ReadFileText (path), broken);
  NARO_ImGui_InfoMessages.clear ();

  // No file: the catalog's keys plus the edit are written.
  DeleteFileW (path.c_str ());
  ASSERT_TRUE (NARO_UI_Settings_SaveOsdKey (edited, path));
  back = NARO_IniReader_ParseIni (path, IniFile_OSD);
  ASSERT_NE (FindSetting (back, "ImGui.Global", "ControlPanelToggle"), nullptr);
  EXPECT_EQ (FindSetting (back, "ImGui.Global", "ControlPanelToggle")->text, "Ctrl+F10");
}

TEST (SettingsUserLists, SyncSaveFailAndReset)
{
  ovtest::ControllerScope scope (L"settings-lists");
  NARO_InjectionContext& ctx = scope.Create ();
  naro_user_lists_s& lists = NARO_UI_Settings_UserLists ();
  lists = naro_user_lists_s ();

  ASSERT_TRUE (ctx._SaveUserList (true, "Games\\\\Foo"));
  NARO_UI_Settings_SyncUserLists (ctx);
  EXPECT_STREQ (lists.whitelist.buffer, "Games\\\\Foo");
  EXPECT_EQ (lists.whitelist.generationSeen, ctx.iWhitelistGeneration);

  // An edited list is no longer followed; saving hands the normalised text back.
  strcpy (lists.whitelist.buffer, "a||b|\n\nc|");
  lists.whitelist.edited = true;
  ASSERT_TRUE (ctx._SaveUserList (true, "Other"));  // the service's text moves meanwhile
  NARO_UI_Settings_SyncUserLists (ctx);
  EXPECT_STREQ (lists.whitelist.buffer, "a||b|\n\nc|") << "the edit is kept";
  EXPECT_TRUE (NARO_UI_Settings_SaveUserLists (ctx));
  EXPECT_FALSE (lists.whitelist.edited);
  EXPECT_EQ (ovtest::ReadFileText (scope.data + L"\\Global\\whitelist.ini"), "a|b\r\nc");
  NARO_UI_Settings_SyncUserLists (ctx);
  EXPECT_STREQ (lists.whitelist.buffer, "a|b\nc") << "the next frame shows the normalised text";

  // A whitelist.ini that cannot be replaced (held open without sharing; Wine lets a move
  // replace a read-only file): the save fails, the edit and the error stay; Reset discards both.
  const std::wstring file = scope.data + L"\\Global\\whitelist.ini";
  HANDLE held = CreateFileW (file.c_str (), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE (held, INVALID_HANDLE_VALUE);
  strcpy (lists.whitelist.buffer, "New\\\\Pattern");
  lists.whitelist.edited = true;
  EXPECT_FALSE (NARO_UI_Settings_SaveUserLists (ctx));
  EXPECT_FALSE (lists.whitelist.savedOK);
  EXPECT_TRUE (lists.whitelist.edited);
  EXPECT_TRUE (lists.blacklist.savedOK) << "an unedited list is not saved";
  CloseHandle (held);
  NARO_UI_Settings_ResetUserLists ();
  EXPECT_TRUE (lists.whitelist.savedOK);
  EXPECT_FALSE (lists.whitelist.edited);
  NARO_UI_Settings_SyncUserLists (ctx);
  EXPECT_STREQ (lists.whitelist.buffer, "a|b\nc");
  lists = naro_user_lists_s ();
}

class SettingsUpdateBlock : public ::testing::Test
{
protected:
  void SetUp (void) override
  {
    NARO_Updater& u = NARO_Updater::GetInstance ();
    u.channels = { { "Website", "Website releases" }, { "Discord", "Discord previews" } };
    u.selectedChannel = &u.channels [0];
    u.current->status = 0;
    u.current->rollbackAvailable = false;
    u.checkQueued = u.forceCheck = u.rollbackRequested = false;
    NARO_UpdaterWindowRequest = 0;
    NARO_RegistrySettings::GetInstance ().wsIgnoreUpdate = L"24.10.1";
  }
  void TearDown (void) override
  {
    NARO_Updater& u = NARO_Updater::GetInstance ();
    u.selectedChannel = &u.noChannel;
    u.channels.clear ();
    u.checkQueued = u.forceCheck = u.rollbackRequested = false;
    NARO_UpdaterWindowRequest = 0;
  }
};

TEST_F (SettingsUpdateBlock, ChannelCheckAndRollBack)
{
  NARO_Updater& u = NARO_Updater::GetInstance ();
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();

  NARO_UI_Settings_ChooseChannel (0);
  EXPECT_FALSE (u.checkQueued.load ()) << "the channel already selected does nothing";
  EXPECT_EQ (s.wsIgnoreUpdate, L"24.10.1");

  NARO_UI_Settings_ChooseChannel (1);
  EXPECT_EQ (u.selectedChannel->first, "Discord");
  EXPECT_EQ (s.wsUpdateChannel, L"Discord");
  EXPECT_TRUE (s.wsIgnoreUpdate.empty ());
  EXPECT_TRUE (u.checkQueued.load ());
  EXPECT_FALSE (u.forceCheck.load ());
  EXPECT_FALSE (u.rollbackRequested.load ());

  u.checkQueued = false;
  s.wsIgnoreUpdate = L"24.10.1";
  NARO_UI_Settings_CheckNow ();
  EXPECT_TRUE (s.wsIgnoreUpdate.empty ());
  EXPECT_TRUE (u.checkQueued.load ());
  EXPECT_TRUE (u.forceCheck.load ());

  // Roll-back: hidden without an offer; with an older offer at hand it opens the window,
  // else it asks for a rollback check.
  u.checkQueued = u.forceCheck = false;
  EXPECT_FALSE (NARO_UI_Settings_RollbackOffered ());
  u.current->status = 0x04;
  EXPECT_TRUE (NARO_UI_Settings_RollbackOffered ());
  NARO_UI_Settings_RollBack ();
  EXPECT_EQ (NARO_UpdaterWindowRequest, 1);
  EXPECT_FALSE (u.checkQueued.load ());

  NARO_UpdaterWindowRequest = 0;
  u.current->status = 0;
  u.current->rollbackAvailable = true;
  EXPECT_TRUE (NARO_UI_Settings_RollbackOffered ());
  NARO_UI_Settings_RollBack ();
  EXPECT_EQ (NARO_UpdaterWindowRequest, 0);
  EXPECT_TRUE (u.checkQueued.load ());
  EXPECT_TRUE (u.rollbackRequested.load ());
  EXPECT_FALSE (u.forceCheck.load ());
}

namespace
{
  // Draws one binding dialog per frame inside a window, as the popup does.
  struct DialogRig
  {
    ovtest::UiHarness     ui;
    naro_binding_dialog_s state;
    int                   result = 0;
    bool                  draw   = true;

    void Frame (const std::function<void ()>& before = { })
    {
      ui.Frame ([&] {
        ImGui::Begin ("host");
        if (before)
          before ();
        if (draw)
          result = NARO_UI_DrawGamepadBindingDialog ("###Dialog", state);
        ImGui::End ();
      });
    }
    static void Tap (ImGuiKey key)
    {
      ImGui::GetIO ().AddKeyEvent (key, true);
    }
    static void Lift (ImGuiKey key)
    {
      ImGui::GetIO ().AddKeyEvent (key, false);
    }
  };
}

TEST (SettingsBindingDialog, FirstButtonWinsAndTheOpeningFrameIsIgnored)
{
  NARO_ImGui_hWnd = nullptr;
  DialogRig rig;
  rig.Frame ();

  // Opened with a button already going down in that frame: ignored.
  DialogRig::Tap (ImGuiKey_GamepadFaceDown);
  rig.Frame ([&] { NARO_UI_Settings_StartBindingCapture (rig.state); });
  EXPECT_EQ (rig.result, 0);
  EXPECT_TRUE (rig.state.active);
  DialogRig::Lift (ImGuiKey_GamepadFaceDown);
  rig.Frame ();
  EXPECT_EQ (rig.result, 0);

  // L1 and A together: the shoulder comes first in the listening order.
  DialogRig::Tap (ImGuiKey_GamepadFaceDown);
  DialogRig::Tap (ImGuiKey_GamepadL1);
  rig.Frame ();
  EXPECT_EQ (rig.result, 0x0100);
  EXPECT_FALSE (rig.state.active);
  DialogRig::Lift (ImGuiKey_GamepadFaceDown);
  DialogRig::Lift (ImGuiKey_GamepadL1);
  rig.Frame ();

  // Escape cancels: nothing returned, the dialog closes.
  rig.Frame ([&] { NARO_UI_Settings_StartBindingCapture (rig.state); });
  DialogRig::Tap (ImGuiKey_Escape);
  rig.Frame ();
  EXPECT_EQ (rig.result, 0);
  EXPECT_FALSE (rig.state.active);
  DialogRig::Lift (ImGuiKey_Escape);
  rig.Frame ();

  // Not drawn for a frame: dropped, a later button is not taken.
  rig.Frame ([&] { NARO_UI_Settings_StartBindingCapture (rig.state); });
  rig.draw = false;
  rig.Frame ();
  rig.draw = true;
  DialogRig::Tap (ImGuiKey_GamepadDpadUp);
  rig.Frame ();
  EXPECT_EQ (rig.result, 0);
  EXPECT_FALSE (rig.state.active);
  DialogRig::Lift (ImGuiKey_GamepadDpadUp);

  // D-pad up and a trigger give their masks (the popup stores 1 as 3).
  for (auto [key, mask] : { std::pair (ImGuiKey_GamepadDpadUp, 0x0001), std::pair (ImGuiKey_GamepadL2, 0x10000) })
  {
    rig.Frame ([&] { NARO_UI_Settings_StartBindingCapture (rig.state); });
    DialogRig::Tap (key);
    rig.Frame ();
    EXPECT_EQ (rig.result, mask);
    DialogRig::Lift (key);
    rig.Frame ();
  }
  EXPECT_EQ (NARO_UI_Settings_ChordFromCapture (0x0001), 3);
}

TEST (SettingsTab, EntryServesTheSwitchAndDrawingWritesNothing)
{
  ovtest::ControllerScope scope (L"settings-frame");
  const wchar_t* values [] = { L"Low Bandwidth Mode", L"Minimize On Game Launch", L"Auto-Stop Behavior",
                               L"Check For Updates", L"Notifications", L"Auto-Update" };
  for (const wchar_t* v : values)
    ovtest::DeleteSetting (v);

  ovtest::UiHarness ui (ImVec2 (1000, 900));
  NARO_CurrentTab   = NARO_Tab_Library;
  NARO_RequestedTab = NARO_Tab_Settings;
  NARO_DisplaysChangedSettings = true;
  const auto body = [] {
    ImGui::SetNextWindowPos (ImVec2 (0, 0));
    ImGui::SetNextWindowSize (ImVec2 (1000, 900));
    ImGui::Begin ("###SettingsColumn");
    NARO_UI_Tab_DrawSettings ();
    ImGui::End ();
  };
  for (int i = 0; i < 3; ++i)
    ui.Frame (body);
  EXPECT_EQ (NARO_CurrentTab, NARO_Tab_Settings);
  EXPECT_EQ (NARO_RequestedTab, NARO_Tab_None);
  EXPECT_FALSE (NARO_DisplaysChangedSettings);
  for (const wchar_t* v : values)
    EXPECT_EQ (RegGetValueW (HKEY_CURRENT_USER, ovtest::kSettingsKey, v, RRF_RT_ANY, nullptr, nullptr, nullptr),
               ERROR_FILE_NOT_FOUND) << "drawing wrote " << OV_WideToUTF8 (v);

  // The wide layout's border sits near half width: the general section uses two columns.
  ImGuiWindow* w = ImGui::FindWindowByName ("###SettingsColumn");
  ASSERT_NE (w, nullptr);
  EXPECT_NE (w->GetID ("NARO_COLUMN_SETTINGS_GENERAL"), 0u);
  NARO_CurrentTab = NARO_Tab_None;
}

