// Starting a downloaded installer: only the file that matches the record's digest, checked
// on the handle held while the shell starts it; the service is stopped for it and started
// again when the start fails.
#include "updater_fixture.h"

#include <harness/service_fixture.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_utility/naro_shell.h>
#include <utility/ov_utility/ov_text.h>

using namespace updatertest;

namespace
{
  std::vector<std::wstring>& Started (void)
  {
    static std::vector<std::wstring> started;
    return started;
  }
  std::atomic<bool> g_shellFails { false };

  // The service hosts' launches, as "Start" or "Stop" (the 64-bit build asks both hosts).
  std::vector<std::string>& HostCalls (void)
  {
    static std::vector<std::string> calls;
    return calls;
  }
  std::vector<std::string> Hosts (const char* parameters)
  {
    return std::vector<std::string> (ovtest::kHostLaunches, parameters);
  }

  BOOL WINAPI RecordShell (SHELLEXECUTEINFOW* sei)
  {
    const std::wstring file = sei->lpFile != nullptr ? sei->lpFile : L"";
    if (file.find (L"NAROsvc") != std::wstring::npos)
    {
      HostCalls ().push_back (OV_WideToUTF8 (sei->lpParameters != nullptr ? sei->lpParameters : L""));
      sei->hInstApp = reinterpret_cast<HINSTANCE> (42);
      return TRUE;
    }
    Started ().push_back (std::wstring (sei->lpFile) + L"|" + sei->lpVerb + L"|" + sei->lpParameters + L"|" +
                          ((sei->fMask & SEE_MASK_NOASYNC) != 0 ? L"noasync" : L"async"));
    if (g_shellFails)
      return FALSE;
    sei->hInstApp = reinterpret_cast<HINSTANCE> (42);
    return TRUE;
  }

  class VerifiedStart : public UpdaterTest
  {
  protected:
    void SetUp (void) override
    {
      UpdaterTest::SetUp ();
      ovtest::ServiceRecord::Get ().Clear ();
      ovtest::InstallServiceRecorders ();
      m_previousShell = NARO_Util_SetShellExecuteEx (&RecordShell);
      Started ().clear ();
      HostCalls ().clear ();
      g_shellFails = false;
      m_path = Data (L"Version\\Orvane_1.2.5.exe");
      ASSERT_TRUE (ovtest::WriteFileText (m_path, kInstallerBody));
      NARO_Updater::UpdateInfo& info = *m_updater.current;
      info.status        = 0x0B;
      info.version       = "1.2.5";
      info.installerFile = L"Orvane_1.2.5.exe";
      info.sha256        = kInstallerSha;
      NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
      ctx.bCurrentState = ctx.bAutoStopActive = false;
    }
    void TearDown (void) override
    {
      ovtest::RemoveServiceRecorders ();
      NARO_Util_SetShellExecuteEx (m_previousShell);
      NARO_InjectionContext::GetInstance ().bCurrentState = false;
      UpdaterTest::TearDown ();
    }
    std::vector<std::string> ServiceCalls (void) { return HostCalls (); }
    NARO_Updater            m_updater;
    NARO_ShellExecuteEx_pfn m_previousShell = nullptr;
    std::wstring            m_path;
  };
}

TEST_F (VerifiedStart, StartsTheCheckedFileAndStopsTheServiceFirst)
{
  NARO_InjectionContext::GetInstance ().bCurrentState = true;
  EXPECT_EQ (m_updater.LaunchVerifiedInstaller (L"/VerySilent"), NARO_Updater::Launch::Started);
  ASSERT_EQ (Started ().size (), 1u);
  EXPECT_EQ (Started () [0], m_path + L"|OPEN|/VerySilent|noasync");
  EXPECT_EQ (ServiceCalls (), Hosts ("Stop"));
  EXPECT_TRUE (ovtest::FileExists (m_path));
}

TEST_F (VerifiedStart, AFileChangedAfterTheCheckIsRefusedAndDeleted)
{
  NARO_InjectionContext::GetInstance ().bCurrentState = true;
  ASSERT_TRUE (ovtest::WriteFileText (m_path, "abd"));
  const int toasts = NARO_UI_LiveToastCount ();
  EXPECT_EQ (m_updater.LaunchVerifiedInstaller (L"/VerySilent"), NARO_Updater::Launch::Refused);
  EXPECT_TRUE (Started ().empty ());
  EXPECT_TRUE (ServiceCalls ().empty ()) << "the service is left alone";
  EXPECT_FALSE (ovtest::FileExists (m_path));
  EXPECT_EQ (m_updater.current->status & 0x28u, 0x20u);
  EXPECT_EQ (NARO_UI_LiveToastCount (), toasts + 1);
}

TEST_F (VerifiedStart, NothingStartsWithoutAVerifiedRecord)
{
  struct Case { const char* why; uint32_t status; const wchar_t* name; const char* sha; };
  const Case cases [] = {
    { "not verified",          0x03, L"Orvane_1.2.5.exe",     kInstallerSha },
    { "no digest kept",        0x0B, L"Orvane_1.2.5.exe",     ""            },
    { "leaves the folder",     0x0B, L"..\\Orvane_1.2.5.exe", kInstallerSha },
    { "missing file",          0x0B, L"Orvane_9.exe",         kInstallerSha },
  };
  for (const Case& c : cases)
  {
    NARO_Updater::UpdateInfo& info = *m_updater.current;
    info.status = c.status;
    info.installerFile = c.name;
    info.sha256 = c.sha;
    EXPECT_EQ (m_updater.LaunchVerifiedInstaller (L"/x"), NARO_Updater::Launch::NotReady) << c.why;
  }
  EXPECT_TRUE (Started ().empty ());
  EXPECT_TRUE (ovtest::FileExists (m_path));
}

TEST_F (VerifiedStart, AFailedStartRestartsTheService)
{
  NARO_InjectionContext& ctx = NARO_InjectionContext::GetInstance ();
  ctx.bCurrentState = ctx.bAutoStopActive = true;
  g_shellFails = true;
  const int toasts = NARO_UI_LiveToastCount ();
  EXPECT_EQ (m_updater.LaunchVerifiedInstaller (L"/x"), NARO_Updater::Launch::StartFailed);
  std::vector<std::string> stopThenStart = Hosts ("Stop");
  for (const std::string& start : Hosts ("Start"))
    stopThenStart.push_back (start);
  EXPECT_EQ (ServiceCalls (), stopThenStart);
  EXPECT_EQ (NARO_UI_LiveToastCount (), toasts + 1);
}

TEST_F (VerifiedStart, TheSystemVerifierRefusesAnUnsignedInstaller)
{
  // No trust seam: WinVerifyTrust itself decides.  An unsigned file is never started.
  naro_updater_seams_s none;
  NARO_Updater_SetSeams (none);
  const NARO_Updater::Launch result = m_updater.LaunchVerifiedInstaller (L"/x");
  EXPECT_EQ (result, NARO_Updater::Launch::Refused);
  EXPECT_TRUE (Started ().empty ());
}
