// The "Local Installs" window driven as a user drives it: the install dialog's buttons per
// candidate state, the header's select-all box, the empty list's help and the keys, the
// current version, the reinstall button, the order of pending dialogs and the Shift tint.
#include <gtest/gtest.h>

#include <harness/harness.h>

#include <memory>
#include <vector>

#include <harness/service_fixture.h>
#include <harness/ui_driver.h>
#include <tabs/local/naro_local_manager.h>
#include <utility/injection/naro_injection.h>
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

namespace
{
  // The framework versions the launcher's own context publishes, for one test.
  struct PublishedVersions
  {
    NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
    std::shared_ptr<const naro_ov_versions_s> saved = ctx.GetVersions ();
    PublishedVersions (const wchar_t* v32, const wchar_t* v64) { Set (v32, v64); }
    ~PublishedVersions (void) { ctx._PublishVersions (saved); }
    void Set (const wchar_t* v32, const wchar_t* v64)
    {
      auto v = std::make_shared<naro_ov_versions_s> ();
      v->dll32 = v32;
      v->dll64 = v64;
      v->dll32_utf8 = OV_WideToUTF8 (v32);
      v->dll64_utf8 = OV_WideToUTF8 (v64);
      ctx._PublishVersions (v);
    }
  };

  std::vector<ovtest::UiItem_s> RowItems (const ovtest::UiDriver& d)
  {
    std::vector<ovtest::UiItem_s> rows;
    for (const ovtest::UiItem_s& item : d.Items ())
      if (item.label == "##row")
        rows.push_back (item);
    return rows;
  }

  // Whether a rectangle of the colour spans the row: vertices of it within reach above and
  // below the row's centre (a neighbour's rectangle has its edges on one side only).
  bool ColourSpans (ImU32 colour, float centre, float reach)
  {
    bool above = false, below = false;
    for (const ImDrawList* list : ImGui::GetDrawData ()->CmdLists)
      for (const ImDrawVert& v : list->VtxBuffer)
        if (v.col == colour)
        {
          above = above || (v.pos.y < centre && v.pos.y > centre - reach);
          below = below || (v.pos.y > centre && v.pos.y < centre + reach);
        }
    return above && below;
  }
}

// The window takes the 32-bit DLL's version as the current one: rows below it are
// outdated, whatever the 64-bit DLL's version; a new 32-bit version is followed.
TEST (LocalInstallsDrawn, CurrentVersionFollowsThe32BitDll)
{
  DrawnScope s;
  PublishedVersions versions (L"5.9.2.0", L"6.1.0.0");
  local_install_s older = s.Row (L"DXGI.dll", false, false);
  older.version = L"5.9.1.0";
  local_install_s same = s.Row (L"D3D9.dll", false, false);
  same.version = L"5.9.2.0";
  s.m.installs.push_back (std::move (older));
  s.m.installs.push_back (std::move (same));
  s.d.Frame ();
  EXPECT_EQ (s.m.currentVersion, L"5.9.2.0");
  EXPECT_TRUE (s.m.installs [0].outdated);
  EXPECT_FALSE (s.m.installs [1].outdated) << "the 64-bit DLL's newer version does not count";

  versions.Set (L"6.0.0.0", L"6.1.0.0");
  s.d.Frame ();
  EXPECT_EQ (s.m.currentVersion, L"6.0.0.0");
  EXPECT_TRUE (s.m.installs [1].outdated);
}

// An outdated row whose DLL is gone offers the arrow-down button: it asks for the bitness,
// and the answer copies that framework DLL to the row's path.
TEST (LocalInstallsDrawn, ArrowDownAsksTheBitnessAndReinstalls)
{
  DrawnScope s;
  PublishedVersions versions (L"5.9.2.0", L"5.9.2.0");
  local_install_s gone = s.Row (L"DXGI.dll", true, false);
  gone.dllExists = false;
  gone.version   = L"5.0.0.0";
  s.m.installs.push_back (std::move (gone));
  s.d.Frame (2);
  constexpr const char* kArrowDown = "Local Installs/\xEF\x81\xA3";
  ASSERT_FALSE (s.d.Has ("Local Installs/\xEF\x81\xA2")) << "no update button without the DLL";
  s.d.CaptureText (true);
  ASSERT_TRUE (s.d.Hover (kArrowDown, 700));
  EXPECT_NE (s.d.Text ().find ("Click to reinstall it as v 5.9.2.0."), std::string::npos) << s.d.Text ();
  s.d.CaptureText (false);
  ASSERT_TRUE (s.d.Click (kArrowDown));
  EXPECT_EQ (s.m.pendingReinstall, &s.m.installs [0]);
  s.d.Frame (2);
  ASSERT_TRUE (s.d.Click ("Select the bitness to install/32-bit"));
  EXPECT_EQ (s.m.pendingReinstall, nullptr);
  const std::wstring target = s.game + L"\\DXGI.dll";
  ASSERT_TRUE (ovtest::FileExists (target));
  EXPECT_TRUE (ovtest::ReadFileText (target) == ovtest::ReadFileText (s.controller.install + L"\\Orvane32.dll"));
}

// Pending states are served one per frame, in order: the reinstall question before the
// new install's bitness question, the up-to-date note before the install dialog.
TEST (LocalInstallsDrawn, TwoPendingStatesAreServedInOrder)
{
  DrawnScope s;
  PublishedVersions versions (L"5.9.2.0", L"5.9.2.0");
  local_install_s gone = s.Row (L"DXGI.dll", true, false);
  gone.dllExists = false;
  s.m.installs.push_back (std::move (gone));
  s.d.Frame (2);   // the new list is sorted first (a sort lets go of a pending row)
  constexpr const char* kReinstall = "Or while in-game, use";
  constexpr const char* kNewTarget = "Could not detect the bitness of the executable.";
  auto text = [&s] {
    s.d.CaptureText (true);
    s.d.Frame (2);
    s.d.CaptureText (false);
    return s.d.Text ();
  };

  s.m.pendingReinstall     = &s.m.installs [0];
  s.m.pendingBitnessTarget = s.game + L"\\D3D11.dll";
  std::string shown = text ();
  EXPECT_NE (shown.find (kReinstall), std::string::npos) << shown;
  EXPECT_EQ (shown.find (kNewTarget), std::string::npos) << shown;
  ASSERT_TRUE (s.d.Click ("Select the bitness to install/Cancel"));
  EXPECT_EQ (s.m.pendingReinstall, nullptr);
  EXPECT_FALSE (s.m.pendingBitnessTarget.empty ()) << "the second waits for its turn";
  shown = text ();
  EXPECT_EQ (shown.find (kReinstall), std::string::npos) << shown;
  EXPECT_NE (shown.find (kNewTarget), std::string::npos) << shown;
  ASSERT_TRUE (s.d.Click ("Select the bitness to install/Cancel"));
  EXPECT_TRUE (s.m.pendingBitnessTarget.empty ());

  s.m.upToDateText         = "C:\\Games\\Foo\\dxgi.dll";
  s.m.pickedExecutable     = s.game + L"\\game.exe";
  s.m.pickedExecutableUtf8 = OV_WideToUTF8 (s.m.pickedExecutable);
  s.m.candidateStates      = { 0, 0, 0, 0, 0, 0, 0 };
  shown = text ();
  EXPECT_NE (shown.find ("fully up-to-date"), std::string::npos) << shown;
  EXPECT_FALSE (s.d.Has ("Install Orvane/Cancel"));
  ASSERT_TRUE (s.d.Click ("Already Up-to-Date/OK"));
  EXPECT_TRUE (s.m.upToDateText.empty ());
  s.d.Frame (2);
  EXPECT_TRUE (s.d.Has ("Install Orvane/Cancel")) << "then the install dialog";
  ASSERT_TRUE (s.d.Click ("Install Orvane/Cancel"));
}

// With Shift held, hovering a row tints the unselected rows between it and the anchor row:
// the rows a Shift-click would select.  Without Shift nothing is tinted.
TEST (LocalInstallsDrawn, ShiftHoverTintsTheRowsAShiftClickWouldSelect)
{
  DrawnScope s;
  s.m.installs = { s.Row (L"DXGI.dll", false, true), s.Row (L"D3D9.dll", false, false),
                   s.Row (L"D3D11.dll", false, false), s.Row (L"OpenGL32.dll", false, false) };
  s.m.anchorPath = s.m.installs [0].path;
  s.m.UpdateSummaryFlags ();
  s.d.Frame (2);
  std::vector<ovtest::UiItem_s> rows = RowItems (s.d);
  ASSERT_EQ (rows.size (), 4u);
  const ImU32 tint = ImGui::GetColorU32 (ImGuiCol_HeaderHovered, 0.35f);
  for (const bool shift : { false, true })
  {
    SCOPED_TRACE (shift ? "Shift held" : "no Shift");
    s.d.MoveMouse (ImVec2 (rows [2].rect.Min.x + 40.0f, rows [2].rect.GetCenter ().y));
    ImGui::GetIO ().AddKeyEvent (ImGuiMod_Shift, shift);
    s.d.Frame (2);
    rows = RowItems (s.d);
    ASSERT_EQ (rows.size (), 4u);
    for (size_t i = 0; i < rows.size (); ++i)
    {
      const bool tinted = shift && (i == 1 || i == 2);
      EXPECT_EQ (ColourSpans (tint, rows [i].rect.GetCenter ().y, rows [i].rect.GetHeight () * 1.2f), tinted) << "row " << i;
    }
  }
  ImGui::GetIO ().AddKeyEvent (ImGuiMod_Shift, false);
  s.d.Frame ();
}

// The table's looks: the header row lies flat on the window with dimmed labels and no
// hover tint; a selected row wears the fainter header colour; a hovered empty box shows a
// faint square; the updater's button has its dark half-clear face; the header's box and
// the rows' boxes stand centred in their column.
TEST (LocalInstallsDrawn, TableLooks)
{
  DrawnScope s;
  PublishedVersions versions (L"5.9.2.0", L"5.9.2.0");
  local_install_s outdated = s.Row (L"DXGI.dll", true, true);
  outdated.version = L"5.0.0.0";
  s.m.installs.push_back (std::move (outdated));
  local_install_s current = s.Row (L"D3D9.dll", false, false);
  current.version = L"5.9.2.0";
  s.m.installs.push_back (std::move (current));
  s.m.UpdateSummaryFlags ();
  s.d.MoveMouse (ImVec2 (1, 1));
  s.d.Frame (2);

  auto has = [] (ImU32 colour, const ImRect& area) {
    for (const ImDrawList* list : ImGui::GetDrawData ()->CmdLists)
      for (const ImDrawVert& v : list->VtxBuffer)
        if (v.col == colour && area.Contains (v.pos))
          return true;
    return false;
  };
  auto rowBand = [] (const ovtest::UiItem_s& item) {
    return ImRect (ImVec2 (0.0f, item.rect.Min.y - 1.0f), ImVec2 (4000.0f, item.rect.Max.y + 1.0f));
  };
  const ImGuiStyle& style = ImGui::GetStyle ();
  ImVec4 dim = NARO_ImGui_GetStyleColorVec4 (NARO_TextBase);
  dim.x *= 0.8f; dim.y *= 0.8f; dim.z *= 0.8f; dim.w *= style.Alpha;

  // The header row is the select-all box's row; "Path" stands right of it.
  const auto all = s.d.Item ("Local Installs/##selectall");
  ASSERT_TRUE (all.has_value ());
  const ImRect headerBand = rowBand (*all);
  EXPECT_TRUE (has (ImGui::ColorConvertFloat4ToU32 (dim), headerBand)) << "labels at 80 % of the text colour";
  EXPECT_FALSE (has (ImGui::GetColorU32 (ImGuiCol_TableHeaderBg), headerBand)) << "no header background of its own";
  s.d.MoveMouse (ImVec2 (all->rect.Max.x + 60.0f, all->centre ().y));
  s.d.Frame ();
  EXPECT_FALSE (has (ImGui::GetColorU32 (ImGuiCol_HeaderHovered), headerBand)) << "no hover tint";
  s.d.MoveMouse (ImVec2 (1, 1));
  s.d.Frame ();

  const std::vector<ovtest::UiItem_s> rows = RowItems (s.d);
  ASSERT_EQ (rows.size (), 2u);
  EXPECT_TRUE (has (ImGui::GetColorU32 (ImGuiCol_Header, 0.6f), rowBand (rows [0]))) << "selected: the header colour at 60 %";
  const auto up = s.d.Item ("Local Installs/\xEF\x81\xA2");
  ASSERT_TRUE (up.has_value ());
  EXPECT_TRUE (has (ImGui::GetColorU32 (ImVec4 (0.1f, 0.1f, 0.1f, 0.5f)), up->rect)) << "the updater's face";

  std::vector<ovtest::UiItem_s> boxes;
  for (const ovtest::UiItem_s& item : s.d.Items ())
    if (item.label == "##checkbox")
      boxes.push_back (item);
  ASSERT_EQ (boxes.size (), 2u);
  EXPECT_LT (all->rect.GetWidth (), boxes [1].rect.GetWidth ()) << "the header's box has no frame padding";
  EXPECT_NEAR (all->centre ().x, boxes [1].centre ().x, 1.0f) << "both centred in the column";

  const ImU32 square = ImGui::GetColorU32 (ImGuiCol_CheckMark, 0.45f);
  EXPECT_FALSE (has (square, boxes [1].rect));
  s.d.MoveMouse (boxes [1].centre ());
  s.d.Frame ();
  EXPECT_TRUE (has (square, boxes [1].rect)) << "the hovered empty box";
}
