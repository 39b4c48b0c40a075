// The "Local Installs" window driven as a user drives it: the install dialog's buttons per
// candidate state, the header's select-all box, the empty list's help and the keys.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/service_fixture.h>
#include <harness/ui_driver.h>
#include <tabs/local/naro_local_manager.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_utility/ov_text.h>

namespace
{
  struct DrawnScope
  {
    ovtest::ControllerScope controller { L"local-drawn" };
    std::wstring            game = controller.dir / L"game";
    ovtest::UiDriver        d;
    NARO_LocalManager       m;

    DrawnScope (void)
    {
      RegDeleteTreeW (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY);
      controller.InstallService ();
      CreateDirectoryW (game.c_str (), nullptr);
      NARO_UI_Toasts ().clear ();
      NARO_ImGui_UIScale = 1.0f;
      d.SetBody ([this] { m.Draw (); });
      m.Show ();
      d.Frame (2);
    }
    ~DrawnScope (void) { RegDeleteTreeW (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY); }

    // The install dialog for game.exe, as the picker leaves it.
    void Pick (int bitness, std::vector<int> states)
    {
      m.pickedExecutable     = game + L"\\game.exe";
      m.pickedExecutableUtf8 = OV_WideToUTF8 (m.pickedExecutable);
      m.pickedBitness        = bitness;
      m.candidateStates      = std::move (states);
      d.Frame (2);
    }

    local_install_s Row (const wchar_t* name, bool outdated, bool selected)
    {
      local_install_s r;
      r.path         = game + L"\\" + name;
      r.pathUtf8     = OV_WideToUTF8 (r.path);
      r.outdated     = outdated;
      r.selected     = selected;
      r.dllExists    = true;
      r.folderExists = true;
      return r;
    }
  };

  constexpr const char* kUpdated   = "Orvane is already installed as this file and will be updated.";
  constexpr const char* kOther     = "A different file with this name already exists in the folder.";
  constexpr const char* kElsewhere = "Orvane is already installed in this folder under another name.";
}

// One button per candidate state: the free name and the framework's own copy are offered,
// the others are drawn disabled and ignore clicks; each tooltip, shown also while the
// button is disabled, ends with what the state means.
TEST (LocalInstallsDrawn, InstallDialogButtonPerCandidateState)
{
  struct case_s { const char* button; int state; bool enabled; const char* tail; };
  const case_s cases [] = {
    { "DXGI.dll",     NARO_LocalCandidate_Free,      true,  nullptr },
    { "D3D11.dll",    NARO_LocalCandidate_Framework, true,  kUpdated },
    { "D3D9.dll",     NARO_LocalCandidate_Other,     false, kOther },
    { "OpenGL32.dll", NARO_LocalCandidate_Elsewhere, false, kElsewhere },
  };
  DrawnScope s;
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.button);
    s.Pick (0, { 0, 1, 2, 3, 0, 0, 0 });
    const std::string path = std::string ("Install Orvane/") + c.button;
    const auto button = s.d.Item (path);
    ASSERT_TRUE (button.has_value ());
    EXPECT_EQ (button->disabled (), ! c.enabled);

    s.d.CaptureText (true);
    ASSERT_TRUE (s.d.Hover (path, 700));
    const std::string shown = s.d.Text ();
    s.d.CaptureText (false);
    for (const char* tail : { kUpdated, kOther, kElsewhere })
      EXPECT_EQ (shown.find (tail) != std::string::npos, c.tail == tail) << tail << "\n" << shown;

    ASSERT_TRUE (s.d.Click (path));
    if (c.enabled)
    {
      // Bitness unknown: the question follows, for that file.
      EXPECT_EQ (s.m.pendingBitnessTarget, s.game + L"\\" + OV_UTF8ToWide (c.button));
      EXPECT_TRUE (s.m.pickedExecutable.empty ());
      s.d.Frame (2);   // an auto-sized dialog shows its items from its second frame
      EXPECT_TRUE (s.d.Has ("Select the bitness to install/Cancel"));
      ASSERT_TRUE (s.d.Click ("Select the bitness to install/Cancel"));
      EXPECT_TRUE (s.m.pendingBitnessTarget.empty ());
    }
    else
    {
      EXPECT_TRUE (s.m.pendingBitnessTarget.empty ());
      EXPECT_FALSE (s.m.pickedExecutable.empty ()) << "the dialog stays";
      ASSERT_TRUE (s.d.Click ("Install Orvane/Cancel"));
      EXPECT_TRUE (s.m.pickedExecutable.empty ());
    }
  }
}

// With the bitness known a click installs: the framework's DLL lands in the game folder
// under the chosen name and the row is listed.  Escape cancels as the button does.
TEST (LocalInstallsDrawn, InstallLandsInTheGameFolderAndEscapeCancels)
{
  DrawnScope s;
  s.Pick (2, { 0, 0, 0, 0, 0, 0, 0 });
  ASSERT_TRUE (s.d.Click ("Install Orvane/DXGI.dll"));
  const std::wstring target = s.game + L"\\DXGI.dll";
  EXPECT_TRUE (ovtest::FileExists (target));
  EXPECT_TRUE (ovtest::ReadFileText (target) == ovtest::ReadFileText (s.controller.install + L"\\Orvane64.dll"));
  ASSERT_EQ (s.m.installs.size (), 1u);
  EXPECT_EQ (s.m.installs [0].path, target);

  s.Pick (2, { 1, 0, 0, 0, 0, 0, 0 });
  ASSERT_TRUE (s.d.Has ("Install Orvane/Cancel"));
  s.d.Key (ImGuiKey_Escape);
  EXPECT_TRUE (s.m.pickedExecutable.empty ());
  EXPECT_TRUE (s.m.open) << "Escape closes the dialog, not the window";
}

// The header's select-all box: enabled on a list with rows, its shown state and tooltip
// over all / all updatable / no rows selected, and a click moves to the previewed state.
TEST (LocalInstallsDrawn, HeaderCheckboxStatesTipsAndCycle)
{
  DrawnScope s;
  s.m.installs = { s.Row (L"DXGI.dll", true, false), s.Row (L"D3D9.dll", false, false) };
  s.m.UpdateSummaryFlags ();
  struct case_s { bool first, second; bool checked, mixed; const char* tip; };
  const case_s cases [] = {
    { true,  true,  true,  false, "Deselect all" },
    { true,  false, false, true,  "Select all" },
    { false, false, false, false, "Select outdated" },
    { false, true,  false, false, "Select outdated" },
  };
  const char* box = "Local Installs/##selectall";
  for (const case_s& c : cases)
  {
    SCOPED_TRACE (c.tip);
    s.m.installs [0].selected = c.first;
    s.m.installs [1].selected = c.second;
    s.d.MoveMouse (ImVec2 (1, 1));
    s.d.Frame ();    // the preview follows the hover of the frame before
    const auto item = s.d.Item (box);
    ASSERT_TRUE (item.has_value ());
    EXPECT_FALSE (item->disabled ()) << "a list with rows";
    EXPECT_EQ (item->checked (), c.checked);
    EXPECT_EQ ((item->itemFlags & ImGuiItemFlags_MixedValue) != 0, c.mixed);
    s.d.CaptureText (true);
    ASSERT_TRUE (s.d.Hover (box, 700));
    EXPECT_NE (s.d.Text ().find (c.tip), std::string::npos) << s.d.Text ();
    s.d.CaptureText (false);
  }

  // From none: the outdated row, then all, then none again.
  s.m.installs [0].selected = s.m.installs [1].selected = false;
  const std::pair<bool, bool> after [] = { { true, false }, { true, true }, { false, false } };
  for (const auto& [first, second] : after)
  {
    ASSERT_TRUE (s.d.Click (box));
    EXPECT_EQ (s.m.installs [0].selected, first);
    EXPECT_EQ (s.m.installs [1].selected, second);
  }
}

// An empty list shows its help with the bracketed parts as links: no bracket is drawn.
// Escape is inert while a confirmation is open; Ctrl+W closes even then.
TEST (LocalInstallsDrawn, EmptyListHelpAndKeysWhileAConfirmationIsOpen)
{
  DrawnScope s;
  s.d.CaptureText (true);
  s.d.Frame ();
  const std::string all  = s.d.Text ();
  const size_t      help = all.find ("No local installs found.");
  ASSERT_NE (help, std::string::npos) << all;
  const std::string text = all.substr (help);   // the menu bar's items log with brackets
  EXPECT_NE (text.find ("File -> Install Wrapper DLL"), std::string::npos) << text;
  EXPECT_NE (text.find ("Ctrl + Shift"), std::string::npos) << text;
  EXPECT_EQ (text.find ('['), std::string::npos) << text;
  EXPECT_EQ (text.find (']'), std::string::npos) << text;
  s.d.CaptureText (false);

  s.m.installs = { s.Row (L"DXGI.dll", true, true) };
  s.m.UpdateSummaryFlags ();
  s.m.bulkAction = NARO_LocalBulk_Update;
  s.d.Frame (2);
  ASSERT_TRUE (s.d.Has ("Update Installs?/Cancel")) << "the confirmation is open";
  s.d.Key (ImGuiKey_Escape);
  EXPECT_TRUE (s.m.open);
  s.d.Key (ImGuiKey_W, ImGuiMod_Ctrl);
  EXPECT_FALSE (s.m.open);
}
