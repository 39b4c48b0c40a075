// The "Local Installs" window, headless: its openings, its shortcuts and its bulk actions.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/service_fixture.h>
#include <harness/ui_harness.h>
#include <tabs/local/naro_local_manager.h>
#include <utility/naro_imgui/naro_imgui_style.h>

namespace
{
  // Clears the installs key before a test builds its manager and again afterwards, so no rows
  // carry over between tests. Each test declares its manager after this scope, so the manager is
  // destroyed first and the final delete comes after it.
  struct WindowScope
  {
    ovtest::ControllerScope controller { L"local-window" };
    ovtest::UiHarness ui;
    WindowScope (void)
    {
      RegDeleteTreeW (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY);
      ImGui::GetIO ().Fonts->AddFontDefault ();
      NARO_ImGui_UIScale = 1.0f;
    }
    ~WindowScope (void) { RegDeleteTreeW (HKEY_CURRENT_USER, NARO_LOCAL_INSTALLS_KEY); }
  };
}

TEST (LocalInstallsWindow, OpeningsAndShortcuts)
{
  WindowScope w;
  NARO_LocalManager m;
  const auto body = [&] { m.Draw (); };

  m.Show ();
  // ImGui takes a window's identity from the "###" part on, so a raised number there makes it a
  // new window, while the visible title stays "Local Installs".
  EXPECT_EQ (m.windowTitle, "Local Installs###LocalManager-0");
  w.ui.Frame (body);
  w.ui.Frame (body);
  m.Show ();
  EXPECT_EQ (m.windowTitle, "Local Installs###LocalManager-0") << "open: no new identity";
  EXPECT_TRUE (m.open);

  // Escape closes an idle window; the next opening is a new identity.
  ovtest::UiHarness::Press (ImGuiKey_Escape);
  // The key is held for one frame and released in the next, so Draw sees a full press.
  w.ui.Frame (body);
  ovtest::UiHarness::Release (ImGuiKey_Escape);
  w.ui.Frame (body);
  EXPECT_FALSE (m.open);
  m.Show ();
  EXPECT_EQ (m.windowTitle, "Local Installs###LocalManager-1");

  // Ctrl+W closes it even while an action is pending.
  w.ui.Frame (body);
  w.ui.Frame (body);
  // Set only after the two opening frames, because a single Draw already serves a pending Summary
  // action and would leave nothing pending when Ctrl+W arrives.
  m.bulkAction = NARO_LocalBulk_Summary;
  ovtest::UiHarness::Press (ImGuiKey_W, { ImGuiMod_Ctrl });
  w.ui.Frame (body);
  ovtest::UiHarness::Release (ImGuiKey_W, { ImGuiMod_Ctrl });
  w.ui.Frame (body);
  EXPECT_FALSE (m.open);
}

TEST (LocalInstallsWindow, ShowDeselectsAndTheSummaryActionIsServed)
{
  WindowScope w;
  NARO_LocalManager m;
  local_install_s row;
  row.path = L"C:\\g\\DXGI.dll";
  row.selected = row.outdated = row.dllExists = row.folderExists = true;
  m.installs.push_back (row);
  m.UpdateSummaryFlags ();
  m.Show ();
  EXPECT_FALSE (m.installs [0].selected) << "a new opening deselects the rows";
  // Writing the field directly leaves the summary flags untouched; the Summary action below
  // requests their recount.
  m.installs [0].selected = true;
  m.bulkAction = NARO_LocalBulk_Summary;
  const auto body = [&] { m.Draw (); };
  w.ui.Frame (body);
  EXPECT_EQ (m.bulkAction, NARO_LocalBulk_None);
  EXPECT_TRUE (m.anySelected && m.anySelectedOutdated) << "recomputed in the next frame";
}
