// The service panel and the autostart settings.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/service_fixture.h>
#include <harness/ui_harness.h>
#include <utility/naro_imgui/naro_imgui_style.h>

#include <cstring>

namespace
{
  // The first window whose name contains part.
  ImGuiWindow* WindowNamed (const char* part)
  {
    // ImGui builds the name of a child window from its parent's name, its own and an id, so a test
    // that knows only the middle part has to search for it.
    for (ImGuiWindow* w : ImGui::GetCurrentContext ()->Windows)
      if (strstr (w->Name, part) != nullptr)
        return w;
    return nullptr;
  }

  // The fixed place and size keep the button at the same spot from frame to frame, so a position
  // read after one frame is still right for the click in the next.
  void Panel (NARO_InjectionContext& ctx)
  {
    ImGui::SetNextWindowPos (ImVec2 (0, 0));
    ImGui::SetNextWindowSize (ImVec2 (400, 300));
    ImGui::Begin ("###Small_Mode_Frame");
    ctx.DrawGlobalInjectionControls ();
    ImGui::End ();
  }
}

TEST (InjectionControls, StatusNotesAndTheAutoStopGate)
{
  struct Status { uint32_t pid32, pid64; bool autoStop; const char* text; };
  const Status statuses [] = {
    { 1, 2, true,  "Waiting for game..." }, { 1, 2, false, "Running" },
    { 0, 2, false, "Inconsistent status!" }, { 1, 0, true, "Inconsistent status!" }, { 0, 0, true, "Stopped" },
  };
  // The last argument chooses the rule, so both rules are tested in either build. With true, one
  // host without the other is inconsistent: 0 and 2 give "Inconsistent status!", while the 32-bit
  // rule below reads the same pair as "Stopped".
  for (const Status& s : statuses)
    EXPECT_STREQ (NARO_Injection_ServiceStatusText (NARO_Injection_ServiceStatus (s.pid32, s.pid64, s.autoStop, true)), s.text)
      << s.pid32 << " " << s.pid64;
  // The 32-bit launcher watches the 32-bit host alone: its line follows pid32.
  const Status host32 [] = {
    { 1, 0, false, "Running" }, { 1, 0, true, "Waiting for game..." }, { 0, 0, false, "Stopped" }, { 0, 2, false, "Stopped" },
  };
  for (const Status& s : host32)
    EXPECT_STREQ (NARO_Injection_ServiceStatusText (NARO_Injection_ServiceStatus (s.pid32, s.pid64, s.autoStop, false)), s.text)
      << "32-bit launcher: " << s.pid32 << " " << s.pid64;
  // Without the last argument the rule follows the size of a pointer in this build.
  EXPECT_EQ (NARO_Injection_ServiceStatus (1, 0, false), sizeof (void*) == 4 ? NARO_ServiceStatus_Running : NARO_ServiceStatus_Inconsistent)
    << "this build's own rule";

  // No note is a null pointer, not an empty string, so a caller has to test for it before drawing.
  EXPECT_EQ (NARO_Injection_MissingNote (L"25.3.11.0", L"25.3.11.0"), nullptr);
  EXPECT_STREQ (NARO_Injection_MissingNote (L"25.3.11.0", L""), "64-bit missing!");
  EXPECT_STREQ (NARO_Injection_MissingNote (L"", L"25.3.11.0"), "32-bit missing!");
  EXPECT_EQ (NARO_Injection_MissingNote (L"25.3.11.0", L"25.3.12.0"), nullptr) << "different but both present";

  struct Gate { const char* version; bool available; };
  // The parts are compared as numbers, and 21.08.12 is the lowest version that passes. "100.1"
  // shows the difference: as text it would sort before "21", as a number it is above. An empty
  // version closes the gate.
  const Gate gates [] = {
    { "21.08.12", true }, { "21.08.12.5", true }, { "100.1", true }, { "25.3.11.0", true },
    { "21.08.11", false }, { "21.08.1", false }, { "", false },
  };
  for (const Gate& g : gates)
  {
    EXPECT_EQ (NARO_Injection_AutoStopAvailable (g.version, "25.3.11.0"), g.available) << g.version;
    // The same versions in the other place: one side that is too old or missing is enough to
    // refuse, whichever of the two it is.
    EXPECT_EQ (NARO_Injection_AutoStopAvailable ("25.3.11.0", g.version), g.available) << g.version;
  }
}

TEST (InjectionControls, TheButtonStartsAndIsInertWithoutFiles)
{
  for (const bool files : { false, true })
  {
    ovtest::ControllerScope scope (L"controls");
    // The files have to be there before the context is created, since bHasServlet is checked
    // straight after Create with no refresh in between.
    if (files)
      scope.InstallService ();
    NARO_InjectionContext& ctx = scope.Create ();
    ASSERT_EQ (ctx.bHasServlet.load (), files);
    ovtest::UiHarness ui;
    ImGui::GetIO ().Fonts->AddFontDefault ();
    NARO_ImGui_UIScale = 1.0f;
    const auto body = [&ctx] { Panel (ctx); };
    ui.Frame (body);
    // The first frame creates the windows, and ImGui sizes some content from what it measured the
    // frame before. The second lets the layout settle before the button's position is read.
    ui.Frame (body);
    ImGuiWindow* toggle = WindowNamed ("Global_Injection_Toggle_Frame");
    ASSERT_NE (toggle, nullptr);
    const ImVec2 centre (toggle->Pos.x + toggle->Size.x * 0.5f, toggle->Pos.y + toggle->Size.y * 0.5f);
    ui.Click (centre, body);
    EXPECT_EQ (ovtest::ServiceRecord::Get ().launches.size (), files ? ovtest::kHostLaunches : 0u) << (files ? "starts" : "inert without the files");
    // No host reports back in this test, so the state stays at Starting, and the second click
    // below meets a start that is still pending.
    EXPECT_EQ (ctx.runState.load (), files ? NARO_InjectionContext::Starting : NARO_InjectionContext::Stopped);
    if (files)
    {
      ui.Click (centre, body);
      EXPECT_EQ (ovtest::ServiceRecord::Get ().launches.size (), ovtest::kHostLaunches) << "disabled while the start is pending";
    }
  }
}

TEST (InjectionControls, LauncherRunValue)
{
  const std::wstring exe = L"C:\\Games\\Orvane\\NARO.exe";
  EXPECT_EQ (NARO_Injection_LauncherRunValue (exe, true, true), L"\"C:\\Games\\Orvane\\NARO.exe\" Start Minimize");
  EXPECT_EQ (NARO_Injection_LauncherRunValue (exe, true, false), L"\"C:\\Games\\Orvane\\NARO.exe\" Start");
  EXPECT_EQ (NARO_Injection_LauncherRunValue (exe, false, true), L"\"C:\\Games\\Orvane\\NARO.exe\" Minimize");
  // With neither word the space after the closing quote remains, so the exact text matters to code
  // that compares it with a stored value.
  EXPECT_EQ (NARO_Injection_LauncherRunValue (exe, false, false), L"\"C:\\Games\\Orvane\\NARO.exe\" ");

  HKEY key = nullptr;
  ASSERT_EQ (RegCreateKeyExW (HKEY_CURRENT_USER, L"SOFTWARE\\NAROTest\\Run", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  // The two sides of the reader's limit. 261 characters and the terminator take 524 bytes and are
  // read; one character more takes 526 and is refused with false.
  for (const size_t length : { size_t (261), size_t (262) })
  {
    const std::wstring value (length, L'x');
    RegSetValueExW (key, L"Orvane", 0, REG_SZ, reinterpret_cast<const BYTE*> (value.c_str ()), static_cast<DWORD> ((length + 1) * 2));
    std::wstring read;
    EXPECT_EQ (NARO_Injection_ReadLauncherRunValue (key, read), length == 261) << length << " characters";
    if (length == 261)
    {
      EXPECT_EQ (read, value);
    }
  }
  // The handle is closed before the tree is deleted, because a deleted key lingers until its last
  // handle is closed.
  RegCloseKey (key);
  RegDeleteTreeW (HKEY_CURRENT_USER, L"SOFTWARE\\NAROTest");
}
