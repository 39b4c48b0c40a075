// The Xbox record: the command run inside a package, the store and Instant Play launches,
// which launches are direct, equality, details, artwork, ownership, whitelisting and the
// store-data menu entry.
#include <gtest/gtest.h>

#include <harness/clipboard.h>
#include <harness/log_capture.h>
#include <harness/service_fixture.h>
#include <harness/ui_harness.h>
#include <utility/games/naro_cover_lookup.h>
#include <utility/injection/naro_injection.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_process_launch.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/library_test_support.h"
#include "../cover_proxy_support.h"
#include "harness/launcher/xbox_test_support.h"

#include <imgui.h>

#include <chrono>
#include <mutex>

using namespace std::chrono_literals;
using namespace storetest;

namespace
{
  // A package name, an underscore and a 13-character publisher id. The command builder refuses a
  // family name that does not have this form, as the refusals below show.
  const std::string kFamily = "Contoso.Game_8wekyb3d8bbwe";

  // The result has no trailing backslash, so callers add their own. The buffer is zeroed, so a
  // failed call gives an empty string.
  std::wstring SystemFolder (void)
  {
    wchar_t buffer [MAX_PATH] = { };
    GetSystemDirectoryW (buffer, MAX_PATH);
    return buffer;
  }

  // The process creations of the launch worker, answered as failed.
  struct created_s { std::wstring command, dir; };
  // Guards g_created, which the launch worker fills while the test thread polls it.
  std::mutex              g_lock;
  std::vector<created_s>  g_created;
  // Takes the place of CreateProcessW and starts nothing. Null strings are stored as empty ones,
  // since a wstring cannot be built from null. The error is set last, so that nothing before the
  // return can overwrite it.
  BOOL WINAPI RecordCreate (LPCWSTR, LPWSTR command, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR dir,
                            LPSTARTUPINFOW, LPPROCESS_INFORMATION)
  {
    std::lock_guard<std::mutex> lock (g_lock);
    g_created.push_back ({ command != nullptr ? command : L"", dir != nullptr ? dir : L"" });
    SetLastError (ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // Installs the hook for its own lifetime. The list is global and cleared on construction, so a
  // recorder made inside a loop starts each round empty, and two must not overlap.
  class CreateRecorder
  {
  public:
    CreateRecorder (void)  { std::lock_guard<std::mutex> l (g_lock); g_created.clear (); NARO_Util_SetCreateProcessW (RecordCreate); }
    ~CreateRecorder (void) { NARO_Util_SetCreateProcessW (nullptr); }
    // Returns a copy of the first recorded creation. The lock is taken again after the wait, and a
    // timeout gives an empty record, so the caller's comparison fails instead of reading the front
    // of an empty list.
    created_s waitOne (void)
    {
      ovtest::WaitUntil ([] { std::lock_guard<std::mutex> l (g_lock); return ! g_created.empty (); }, 10s);
      std::lock_guard<std::mutex> l (g_lock);
      return g_created.empty () ? created_s () : g_created.front ();
    }
  };

  // Frees the launch entries a record claimed.
  void ReleaseSlots (uint32_t id)
  {
    // The entries live in the singleton and would otherwise stay claimed for later tests. The
    // worker gets up to ten seconds to end before its entry is released.
    NARO_GamingCollection& c = NARO_GamingCollection::GetInstance ();
    for (launch_slot_s& slot : c.launch_slots)
      if (slot.iAppID == static_cast<int> (id))
      {
        if (HANDLE w = slot.hWorkerThread.load ())
          WaitForSingleObject (w, 10000);
        NARO_GamingCollection::ReleaseLaunchSlot (slot);
      }
  }

  // Builds a record with two platform options, keyed by their id. Both share the entry point
  // GameLaunch.exe but differ in application id and executable, so a test can tell which one was
  // used.
  app_record_xbox_s XboxRecord (const std::wstring& folder = L"C:\\XboxGames\\Contoso\\Content")
  {
    app_record_xbox_s r (NARO_Xbox_AppID ("Contoso.Game"));
    r.store_name               = "Xbox";
    r.title_raw                = "Contoso Game";
    r.name                     = "Contoso Game";
    r.install_dir              = folder;
    r.xbox.package_name        = "Contoso.Game";
    r.xbox.package_full_name   = "Contoso.Game_1.0.0.0_x64__8wekyb3d8bbwe";
    r.xbox.package_family_name = kFamily;
    r.xbox.store_id            = "9NBLGGH4R315";
    r.xbox.app_directory       = folder;
    for (int j : { 0, 1 })
    {
      app_record_s::launch_config_s o;
      o.id               = j;
      o.valid            = 1;
      o.application_id   = j == 0 ? "App1" : "App2";
      o.description      = j == 0 ? L"Contoso Game" : L"Editor";
      o.executable       = j == 0 ? L"Game.exe" : L"Editor.exe";
      // Option 0 lies in a bin subfolder and option 1 directly in the install folder, so the
      // executable's folder and the working folder differ for option 0.
      o.executable_path  = folder + (j == 0 ? L"\\bin\\Game.exe" : L"\\Editor.exe");
      o.store_executable = folder + L"\\GameLaunch.exe";
      o.install_dir = o.working_dir = folder;
      r.launch_configs.emplace (j, o);
    }
    return r;
  }

  // The placeholders are the application index, the family name and the command. PowerShell
  // resolves the index to an id from the manifest, taking the id directly when a lone Application
  // has no Count. The manifest path is relative, so the process must start in the folder that
  // holds it.
  const char kScript [] =
    " -Command \"$XmlManifest = Select-Xml -Path 'appxmanifest.xml' -XPath '/'; "
    "$Applications = $XmlManifest.Node.Package.Applications.Application; "
    "$AppId = if ($null -eq $Applications.Count) { $Applications.Id } else { $Applications[%u].Id }; "
    "Invoke-CommandInDesktopPackage -AppId $AppId -PackageFamilyName '%s' -Command '%s' -PreventBreakaway:$true\"";

  // The command must arrive already escaped, since it is pasted in as it stands. Formatting is
  // done in UTF-8 and widened afterwards, which keeps typographic quotes intact.
  std::wstring Expected (unsigned index, const std::string& family, const std::string& command)
  {
    return L"\"" + SystemFolder () + L"\\WindowsPowerShell\\v1.0\\powershell.exe\"" +
           OV_UTF8ToWide (OV_FormatString (kScript, index, family.c_str (), command.c_str ()));
  }
}

TEST (XboxCommand, TemplateQuotesAndRefusals)
{
  EXPECT_EQ (NARO_Xbox_BuildPackageCommand (2, kFamily, "C:\\Games\\Contoso\\bin\\Game.exe"),
             Expected (2, kFamily, "C:\\Games\\Contoso\\bin\\Game.exe"));

  // Each quote PowerShell knows is doubled.
  struct Quote { const char* in; const char* out; };
  // PowerShell also accepts the typographic single quotes as string delimiters, so each one inside
  // the quoted command would end it early. A quote is doubled with itself: U+2019 becomes U+2019
  // twice, not an ASCII pair.
  const Quote quotes [] = {
    { "Don't\\x.exe",            "Don''t\\x.exe" },
    { "Don\u2018t\\x.exe",       "Don\u2018\u2018t\\x.exe" },
    { "Don\u2019t\\x.exe",       "Don\u2019\u2019t\\x.exe" },
    { "Don\u201At\\x.exe",       "Don\u201A\u201At\\x.exe" },
    { "Don\u201Bt\\x.exe",       "Don\u201B\u201Bt\\x.exe" },
    { "Caf\u00e9\u201C\\x.exe",  "Caf\u00e9\u201C\\x.exe" },   // a double typographic quote is no string end
  };
  for (const Quote& q : quotes)
  {
    EXPECT_EQ (NARO_Xbox_EscapeSingleQuotes (q.in), q.out) << q.in;
    EXPECT_EQ (NARO_Xbox_BuildPackageCommand (0, kFamily, q.in), Expected (0, kFamily, q.out)) << q.in;
  }

  // Three refusals: a family name without the publisher part, one with text after it, and a
  // command with double quotes, which would close the -Command argument. Each returns an empty
  // string and logs one line, hence the count of 3.
  ovtest::LogCapture log;
  EXPECT_EQ (NARO_Xbox_BuildPackageCommand (0, "Fam", "C:\\g.exe"), L"");
  EXPECT_EQ (NARO_Xbox_BuildPackageCommand (0, "Contoso.Game_8wekyb3d8bbwe\" & calc", "C:\\g.exe"), L"");
  EXPECT_EQ (NARO_Xbox_BuildPackageCommand (0, kFamily, "C:\\g.exe\" -x \""), L"");
  EXPECT_EQ (log.count ("[Xbox] Refusing"), 3u);
  EXPECT_EQ (NARO_Xbox_SystemCommandShell (), SystemFolder () + L"\\cmd.exe");
}

TEST (XboxRecord, WhichLaunchesAreDirect)
{
  NARO_RegistrySettings& s     = NARO_RegistrySettings::GetInstance ();
  const bool             saved = s.bInstantPlayXbox;
  app_record_xbox_s      r     = XboxRecord ();
  // The three copies are taken before any flag is set, so each then differs from a platform option
  // in exactly one respect.
  app_record_s::launch_config_s user = r.launch_configs.at (0), naro = user, bare = user;
  user.from_user = true;
  naro.from_naro = true;
  bare.store_executable.clear ();

  // A platform default needs an entry point and neither the user nor the naro mark; a null option
  // is answered with false.
  EXPECT_TRUE  (r.IsPlatformDefault (&r.launch_configs.at (1))) << "any platform option with an entry point";
  EXPECT_FALSE (r.IsPlatformDefault (&user));
  EXPECT_FALSE (r.IsPlatformDefault (&naro));
  EXPECT_FALSE (r.IsPlatformDefault (&bare));
  EXPECT_FALSE (r.IsPlatformDefault (nullptr));

  // The rows follow the order of precedence. A user option or a missing entry point launches
  // directly even with ignore set; then ignore says no; then the game's own value decides, 1 for
  // yes and 2 for no; 0 leaves it to the global setting.
  struct Case { const char* why; app_record_s::launch_config_s* option; bool ignore; int instant; bool setting; bool expect; };
  const Case cases [] = {
    { "a user option always",          &user,                     true,  -1, false, true  },
    { "no entry point always",         &bare,                     true,  -1, false, true  },
    { "ignored",                       &r.launch_configs.at (0),  true,   1, true,  false },
    { "the game says yes",             &r.launch_configs.at (0),  false,  1, false, true  },
    { "the setting decides (on)",      &r.launch_configs.at (0),  false,  0, true,  true  },
    { "the setting decides (off)",     &r.launch_configs.at (0),  false,  0, false, false },
    { "the game says no",              nullptr,                   false,  2, true,  false },
  };
  for (const Case& c : cases)
  {
    r.metadata.InstantPlay = c.instant;
    s.bInstantPlayXbox     = c.setting;
    EXPECT_EQ (r.LaunchesInstantly (c.ignore, c.option), c.expect) << c.why;
  }
  // The settings object is shared by the whole process, so the saved value goes back before the
  // test ends.
  s.bInstantPlayXbox = saved;
  EXPECT_EQ (app_record_xbox_s::AppIndexOf (r.launch_configs.at (1)), 1u);
  // A user option gives index 0. This copy has id 0 anyway; the Instant Play test below shows the
  // same for a copy of option 1.
  EXPECT_EQ (app_record_xbox_s::AppIndexOf (user), 0u);
}

TEST (XboxRecord, StoreLaunchRunsTheEntryPoint)
{
  librarytest::DataFolder data;
  FrameClock              clock;
  JumpListRecorder        jumps;
  // With the recorder in place the worker's process creation fails, which is the case the second
  // half of this test needs.
  CreateRecorder          created;
  app_record_xbox_s       r = XboxRecord ();

  app_record_s::launch_request_s request;
  request.config = &r.launch_configs.at (0);
  request.tick   = 100000;
  r.Launch (request);
  const created_s c = created.waitOne ();
  EXPECT_EQ (c.command, L"\"C:\\XboxGames\\Contoso\\Content\\GameLaunch.exe\"") << "no arguments";
  // The hold is the request's tick plus 3000, so 100000 gives 103000. Until a scan learns of the
  // failure, the record still counts as running.
  EXPECT_EQ (r.status.hold_until, 103000u);
  EXPECT_EQ (r.status.running, 1);

  // The entry point could not be started: the next running scan ends the hold and the
  // mark at once, with its line, rather than showing the game running for the hold.
  ovtest::LogCapture log;
  // The shared_ptr aliases an empty owner: it points at the record on the stack but owns nothing,
  // so destroying the list does not delete it.
  app_list_t listed = { { "xbox", std::shared_ptr<app_record_s> (std::shared_ptr<void> (), &r) } };
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();
  // The worker reports its failure in its own time, so the scan is repeated until it sees it; a
  // single call could come too early.
  EXPECT_TRUE (ovtest::WaitUntil ([&] {
    collection.RefreshRunningApps (listed);
    return r.status.running == 0;
  }, 10s)) << "a failed start is not shown running";
  EXPECT_EQ (r.status.hold_until, 0u);
  EXPECT_TRUE (log.has ("Worker thread for launching app ID " + std::to_string (r.id)));
  ASSERT_EQ (JumpListRecorder::entries ().size (), 1u);
  const jump_entry_s& j = JumpListRecorder::entries ().front ();
  EXPECT_EQ (j.title, L"Contoso Game");
  EXPECT_EQ (j.path, L"C:\\XboxGames\\Contoso\\Content\\GameLaunch.exe");
  EXPECT_EQ (j.arguments, L"");
  // The folder is that of the option's executable, bin\Game.exe, although the path above it names
  // the entry point in the parent folder.
  EXPECT_EQ (j.directory, L"C:\\XboxGames\\Contoso\\Content\\bin");
  EXPECT_EQ (j.icon, data.path () + L"\\Assets\\Xbox\\Contoso.Game\\icon-original.ico");
  ReleaseSlots (r.id);
}

// A real start: the game shows running at once, for the store hold.
TEST (XboxRecord, AStartedEntryPointShowsRunning)
{
  // No CreateRecorder here, so the launch goes through the real process creation with the fixture
  // child as entry point.
  librarytest::DataFolder data;
  FrameClock              clock;
  JumpListRecorder        jumps;
  app_record_xbox_s       r = XboxRecord ();
  r.launch_configs.at (0).store_executable = ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/naro_fixture_child.exe");
  clock.set (200000);
  app_record_s::launch_request_s request;
  request.config = &r.launch_configs.at (0);
  request.tick   = 200000;
  r.Launch (request);
  EXPECT_EQ (r.status.running, 1);
  // Checked without any scan in between: the launch itself sets the mark and the hold, 200000 plus
  // 3000.
  EXPECT_EQ (r.status.hold_until, 203000u);
  ASSERT_EQ (JumpListRecorder::entries ().size (), 1u);
  ReleaseSlots (r.id);
}

// Instant Play runs through PowerShell: without it nothing starts and no entry is taken;
// its exit code is the launch's outcome.
TEST (XboxRecord, InstantPlayLooksAtPowerShell)
{
  librarytest::DataFolder data;
  ovtest::TempDir         dir (L"xbox-powershell");
  JumpListRecorder        jumps;
  const std::wstring shell  = NARO_Xbox_PowerShellPath ();
  const std::wstring folder = shell.substr (0, shell.find_last_of (L'\\'));
  const std::wstring saved  = shell + L".saved";
  // Remembers whether there was a shell at this path. One that exists is moved aside for the test
  // and moved back at the end.
  const bool hadShell = ovtest::FileExists (shell);
  if (hadShell)
  {
    ASSERT_TRUE (MoveFileExW (shell.c_str (), saved.c_str (), MOVEFILE_REPLACE_EXISTING));
  }
  NARO_GamingCollection& collection = NARO_GamingCollection::GetInstance ();

  struct Case { const char* why; const char* exitCode; const char* line; };
  // A null exit code is the round without a shell. The other rounds put the fixture child in its
  // place and write the code it is to end with into a file beside it.
  const Case cases [] = {
    { "exit code 0",  "0",     nullptr },
    { "exit code 1",  "1",     "failed: its launcher ended with exit code 1!" },
    { "no PowerShell", nullptr, "[Xbox] Instant Play needs Windows PowerShell, which is missing: " },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.why);
    // Removes the copy from the round before; otherwise the last round would still find a shell.
    DeleteFileW (shell.c_str ());
    if (c.exitCode != nullptr)
    {
      ASSERT_TRUE (CopyFileW (ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/naro_fixture_child.exe").c_str (),
                              shell.c_str (), FALSE));
      ASSERT_TRUE (ovtest::WriteFileText (folder + L"\\exit-code.txt", c.exitCode));
    }
    ovtest::LogCapture log;
    app_record_xbox_s  r = XboxRecord (dir.path ());
    app_list_t listed = { { "xbox", std::shared_ptr<app_record_s> (std::shared_ptr<void> (), &r) } };
    app_record_s::launch_request_s request;
    request.config  = &r.launch_configs.at (1);
    request.instant = true;
    r.Launch (request);
    // Tells whether some launch entry still carries this record's id, which is how the test sees
    // an entry being taken and freed.
    auto claimed = [&] {
      for (const launch_slot_s& slot : collection.launch_slots)
        if (slot.iAppID == static_cast<int> (r.id))
          return true;
      return false;
    };
    if (c.exitCode == nullptr)
    {
      // Checked directly after Launch with no waiting, so a missing shell has to be noticed before
      // an entry is claimed or a jump list item added.
      EXPECT_FALSE (claimed ()) << "no entry is taken";
      EXPECT_TRUE (JumpListRecorder::entries ().empty ());
    }
    // The running scan is what frees the entry once the child has ended, so it is repeated until
    // then. In the round without a shell there is nothing to free and the first pass succeeds.
    EXPECT_TRUE (ovtest::WaitUntil ([&] { collection.RefreshRunningApps (listed); return ! claimed (); }, 20s));
    EXPECT_EQ (r.status.running, 0);
    if (c.line != nullptr)
    {
      EXPECT_TRUE (log.has (c.line));
    }
    EXPECT_FALSE (log.has ("failed: its launcher ended with exit code 0"));
    ReleaseSlots (r.id);
    // The recorder's list is shared between rounds, so an item from this one would spoil the check
    // for an empty list in the last.
    JumpListRecorder::entries ().clear ();
  }

  DeleteFileW (shell.c_str ());
  DeleteFileW ((folder + L"\\exit-code.txt").c_str ());
  if (hadShell)
    MoveFileExW (saved.c_str (), shell.c_str (), MOVEFILE_REPLACE_EXISTING);
}

TEST (XboxRecord, InstantPlayRunsInsideThePackage)
{
  librarytest::DataFolder data;
  ovtest::TempDir         dir (L"xbox-instant");
  JumpListRecorder        jumps;
  app_record_xbox_s       r = XboxRecord (dir.path ());

  struct Case { const char* why; bool content; bool user; unsigned index; const wchar_t* title; };
  // The first round creates no manifest, so the install folder is the start folder by default. The
  // second adds one under Content, which moves the start folder there, and marks the option as the
  // user's.
  const Case cases [] = {
    { "the manifest in the install folder", false, false, 1, L"Contoso Game" },
    { "the manifest in a Content subfolder", true, true, 0, L"Contoso Game (Editor)" },
  };
  for (const Case& k : cases)
  {
    if (k.content)
      MakeFile (dir / L"Content\\appxmanifest.xml", "<Package/>");
    // A copy of option 1, so the index 0 expected in the second round comes from the user mark and
    // not from the id.
    app_record_s::launch_config_s option = r.launch_configs.at (1);
    option.from_user = k.user;
    CreateRecorder  created;
    JumpListRecorder::entries ().clear ();
    app_record_s::launch_request_s request;
    request.config  = &option;
    request.instant = true;
    r.Launch (request);
    const created_s c = created.waitOne ();
    // Instant Play runs the option's own executable, Editor.exe, and not the shared entry point
    // that a store launch starts.
    EXPECT_EQ (c.command, NARO_Xbox_BuildPackageCommand (k.index, kFamily, OV_WideToUTF8 (dir / L"Editor.exe"))) << k.why;
    // The start folder must be the one with the manifest, because the script opens
    // appxmanifest.xml by a relative path.
    EXPECT_EQ (c.dir, k.content ? dir / L"Content" : dir.path ()) << k.why;
    ASSERT_EQ (JumpListRecorder::entries ().size (), 1u) << k.why;
    const jump_entry_s& j = JumpListRecorder::entries ().front ();
    EXPECT_EQ (j.title, k.title) << k.why;
    EXPECT_EQ (j.path, dir / L"Editor.exe");
    // The jump list item names the package and index instead of a command line, for example
    // NARO_XboxApp=Contoso.Game_8wekyb3d8bbwe!1 in the first round.
    EXPECT_EQ (j.arguments, L"NARO_XboxApp=" + OV_UTF8ToWide (kFamily) + L"!" + std::to_wstring (k.index)) << k.why;
    EXPECT_EQ (r.status.hold_until, 0u) << "Instant Play sets no store hold";
    ReleaseSlots (r.id);
  }

  // A family name outside the grammar starts nothing and frees the entry.
  r.xbox.package_family_name = "Not a family";
  ovtest::LogCapture log;
  CreateRecorder     created;
  JumpListRecorder::entries ().clear ();
  app_record_s::launch_request_s request;
  request.config  = &r.launch_configs.at (0);
  request.instant = true;
  r.Launch (request);
  EXPECT_TRUE (log.has ("Process creation failed ?!"));
  EXPECT_TRUE (JumpListRecorder::entries ().empty ());
  // Read straight after Launch returns, so the entry has to be given back by the launch itself and
  // not by a later scan.
  for (const launch_slot_s& slot : NARO_GamingCollection::GetInstance ().launch_slots)
    EXPECT_NE (slot.iAppID, static_cast<int> (r.id)) << "the entry is freed";
}

TEST (XboxRecord, TerminalRunsTheCommandShellInsideThePackage)
{
  CreateRecorder    created;
  app_record_xbox_s r = XboxRecord ();
  // The terminal takes the same route as Instant Play, with cmd.exe in place of the game. Option 1
  // gives index 1, so the shell runs under the identity of the second application.
  r.OpenTerminal (r.launch_configs.at (1));
  const created_s c = created.waitOne ();
  EXPECT_EQ (c.command, Expected (1, kFamily, OV_WideToUTF8 (SystemFolder () + L"\\cmd.exe")));
  EXPECT_EQ (c.dir, r.install_dir);
}

TEST (XboxRecord, EqualityDetailsAndCommandLine)
{
  const app_record_xbox_s a = XboxRecord ();
  std::unique_ptr<app_record_s> clone = a.Clone ();
  EXPECT_TRUE (a.Equals (*clone));
  // The cast is valid because Clone has to return the derived type behind the base pointer; a
  // sliced copy would lose the xbox data.
  EXPECT_EQ (static_cast<app_record_xbox_s&> (*clone).xbox.store_id, a.xbox.store_id) << "a deep copy";

  using field_t = void (*) (app_record_xbox_s::xbox_data_s&);
  // Each entry alters one field of a fresh copy, so a field that Equals forgets shows up by its
  // number. A new field that takes part in equality needs an entry here.
  const field_t changes [] = {
    [] (app_record_xbox_s::xbox_data_s& x) { x.package_name += "x"; },
    [] (app_record_xbox_s::xbox_data_s& x) { x.package_full_name += "x"; },
    [] (app_record_xbox_s::xbox_data_s& x) { x.package_family_name += "x"; },
    [] (app_record_xbox_s::xbox_data_s& x) { x.store_id += "x"; },
    [] (app_record_xbox_s::xbox_data_s& x) { x.app_directory += L"x"; },
    [] (app_record_xbox_s::xbox_data_s& x) { x.pf_directory += L"x"; },
  };
  for (size_t i = 0; i < std::size (changes); ++i)
  {
    app_record_xbox_s b = a;
    changes [i] (b.xbox);
    EXPECT_FALSE (a.Equals (b)) << "field " << i;
  }
  app_record_xbox_s logo = a;
  logo.xbox.logo_path = L"C:\\elsewhere.png";
  EXPECT_TRUE (a.Equals (logo)) << "the logo is not compared";
  app_record_xbox_s appId = a;
  // The launch options are compared too, down to the application id, which is not part of the xbox
  // data.
  appId.launch_configs.at (1).application_id = "Other";
  EXPECT_FALSE (a.Equals (appId));

  const auto rows = a.GetDetailsRows ();
  // An assertion, since the loop below indexes six rows and would read past the end of a shorter
  // list.
  ASSERT_EQ (rows.size (), 6u);
  const char* labels [] = { "Package", "Full Name", "Family Name", "Store ID", "App Directory", "PF Directory" };
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ (rows [i].first, labels [i]);
  EXPECT_EQ (rows [3].second, "9NBLGGH4R315");

  app_record_xbox_s line = a;
  // The command is the quoted entry point, a space and the arguments. With no arguments the space
  // is cut off, so the result ends at the quote.
  EXPECT_EQ (line.GetLaunchCommandLine (), L"\"C:\\XboxGames\\Contoso\\Content\\GameLaunch.exe\"") << "trailing space trimmed";
  line.launch_configs.at (0).arguments = L"-windowed";
  EXPECT_EQ (line.GetLaunchCommandLine (), L"\"C:\\XboxGames\\Contoso\\Content\\GameLaunch.exe\" -windowed");
  // Both package folders are returned even when one is empty: the record never sets pf_directory,
  // so the second entry is an empty string.
  EXPECT_EQ (line.GetExtraProfilePaths (), (std::vector<std::wstring> { a.xbox.app_directory, L"" }));
  EXPECT_FALSE (line.ChecksInstallFolder ());
  EXPECT_EQ (line.GetIDString (), "Contoso.Game");
}

TEST (XboxRecord, OwnsItsExecutablesOutsideSteamFolders)
{
  NARO_RegistrySettings& s     = NARO_RegistrySettings::GetInstance ();
  const bool             saved = s.bLibrarySteam;
  app_record_xbox_s      r     = XboxRecord ();
  struct Case { const wchar_t* file; const wchar_t* path; bool steam; int owns; };
  // Ownership goes by file name, ignoring case, so game.EXE under D:\Other still matches Game.exe.
  // A path inside steamapps is given up only while the Steam library is switched on, as the third
  // and fourth rows show.
  const Case cases [] = {
    { L"game.EXE",   L"D:\\Other\\game.exe",                          true,  1 },
    { L"Editor.exe", L"D:\\Other\\Editor.exe",                        false, 1 },
    { L"game.exe",   L"D:\\SteamLibrary\\steamapps\\common\\game.exe", true,  0 },
    { L"game.exe",   L"D:\\SteamLibrary\\steamapps\\common\\game.exe", false, 1 },
    { L"nope.exe",   L"D:\\Other\\nope.exe",                          true,  0 },
  };
  for (const Case& c : cases)
  {
    s.bLibrarySteam = c.steam;
    // The length is passed in characters without the terminator, as wcslen counts it.
    EXPECT_EQ (r.OwnsExecutablePath (c.file, c.path, static_cast<uint32_t> (wcslen (c.path))), c.owns) << c.path;
  }
  s.bLibrarySteam = saved;
}

TEST (XboxRecord, ArtworkFiles)
{
  librarytest::DataFolder data;
  ovtest::TempDir         dir (L"xbox-art");
  app_record_xbox_s       r      = XboxRecord (dir.path ());
  const std::wstring      assets = data.path () + L"\\Assets\\Xbox\\Contoso.Game\\";

  EXPECT_EQ (r.GetAssetsFolder (), assets);
  EXPECT_EQ (r.GetExecutablePath (), assets + L"icon-original.ico");
  // Starts as true so that the check below proves the call itself cleared it when no cover was
  // there.
  bool found = true, store = false;
  EXPECT_EQ (r.GetArtworkFile (1, L"", &found, &store), L"");
  EXPECT_FALSE (found);

  // The icon files: nothing without a logo, the logo copied once otherwise.
  EXPECT_TRUE (r.HasStoreIcon ());
  EXPECT_FALSE (ovtest::FileExists (assets));
  r.xbox.logo_path = dir / L"logo.png";
  // The file holds nothing but the eight-byte PNG signature. The copy takes the name
  // icon-original.png in the assets folder, where the artwork lookup with type 0 then finds it.
  MakeFile (r.xbox.logo_path, std::string ("\x89PNG\r\n\x1a\n", 8));
  EXPECT_TRUE (r.HasStoreIcon ());
  EXPECT_TRUE (ovtest::FileExists (assets + L"icon-original.png"));
  EXPECT_EQ (r.GetArtworkFile (0, L"", &found, &store), assets + L"icon-original.png");

  // The covers are added from lowest to highest rank and none is removed, so each result shows
  // that the new file beats those before it: fallback, then original, then the user's cover.jpg.
  // The store flag is true for the original and false for the fallback.
  MakeFile (assets + L"cover-fallback.png", "f");
  EXPECT_EQ (r.GetArtworkFile (1, L"", &found, &store), assets + L"cover-fallback.png");
  EXPECT_FALSE (store);
  MakeFile (assets + L"cover-original.png", "o");
  EXPECT_EQ (r.GetArtworkFile (1, L"", &found, &store), assets + L"cover-original.png");
  EXPECT_TRUE (store);
  MakeFile (assets + L"cover.jpg", "u");
  EXPECT_EQ (r.GetArtworkFile (1, L"", &found, &store), assets + L"cover.jpg");
  EXPECT_TRUE (found) << "the user's own file";

  // Returns whether a file was deleted, so the second call on the same folder gives false.
  EXPECT_TRUE (r.DeleteFallbackCover (assets));
  EXPECT_FALSE (r.DeleteFallbackCover (assets)) << "nothing left to delete";
}

TEST (XboxRecord, WebCoverByStoreIdThenTitle)
{
  using P = storetest::LoopbackCoverProxy;
  struct Case { int byStore; int expect; size_t queries; };
  P               proxy;
  ovtest::TempDir dir (L"xbox-igdb");
  app_record_xbox_s r = XboxRecord ();
  // Found ends the search after one lookup with 0. The other two go on to a second lookup,
  // scripted as NoCover: a miss before it stays 1, but a failure before it stays 2, so that the
  // result does not pass for a final miss.
  for (const Case& c : { Case { P::Found, 0, 1 }, Case { P::NoCover, 1, 2 }, Case { P::Failed, 2, 2 } })
  {
    proxy.reset ();
    proxy.script ({ c.byStore, P::NoCover });
    naro_cover_request_s request;
    request.target = dir / L"cover-igdb.jpg";
    // Clears the target, so that a cover from the round before cannot influence this one.
    DeleteFileW (request.target.c_str ());
    EXPECT_EQ (r.LookUpWebCover (request), c.expect) << c.byStore;
    const std::vector<std::string> keys = proxy.lookups ();
    ASSERT_EQ (keys.size (), c.queries);
    EXPECT_EQ (keys [0], "microsoft/9NBLGGH4R315");
  }
  proxy.reset ();
  // With the id cleared no lookup by id can be formed; the proxy sees nothing and the result is 1,
  // the code for no cover.
  r.xbox.store_id.clear ();
  naro_cover_request_s request;
  EXPECT_EQ (r.LookUpWebCover (request), 1);
  EXPECT_TRUE (proxy.lookups ().empty ()) << "no store id: only the title";
}

TEST (XboxRecord, WhitelistsThePackage)
{
  ovtest::TempDir         dir (L"xbox-white");
  ovtest::BlacklistScope  lists (dir.path ());
  NARO_InjectionContext&  inj = NARO_InjectionContext::GetInstance ();
  app_record_xbox_s       r   = XboxRecord (dir.path ());
  MakeFile (r.launch_configs.at (0).executable_path);

  r.EnsureWhitelisted (&r.launch_configs.at (0));
  // The pattern matches a folder named after the package under any path, so the game is still
  // recognised on another drive or after a move.
  EXPECT_TRUE (inj.TestUserList ("D:\\Anything\\Contoso.Game\\x.exe", true)) << "the package pattern";
  EXPECT_TRUE (inj.TestUserList (OV_WideToUTF8 (r.launch_configs.at (0).executable_path), true));

  // A second scope, because the last check needs a whitelist without the patterns added above.
  ovtest::BlacklistScope again (dir.path ());
  app_record_xbox_s      invalid = XboxRecord (dir.path ());
  invalid.xbox.package_name = "InvalidPath";
  // Neither source yields a pattern here: the option is null and the package name is the
  // InvalidPath marker. Adding that marker would whitelist unrelated folders of the same name.
  invalid.EnsureWhitelisted (nullptr);
  EXPECT_STREQ (inj.whitelist, "") << "no pattern for an invalid path";
}

TEST (XboxRecord, ApplicationIdToTheClipboard)
{
  // A window that is never shown, there to give the clipboard an owner through the global handle
  // set below.
  HWND owner = CreateWindowExW (0, L"STATIC", L"clipboard owner", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE (owner, nullptr);
  NARO_ImGui_hWnd = owner;
  app_record_xbox_s r = XboxRecord ();
  ovtest::UiHarness ui;
  ImVec2 item;
  // Runs once per frame. The host window is pinned at the origin with a fixed size, so the item's
  // centre measured in one frame still holds in the next.
  const auto body = [&] {
    ImGui::SetNextWindowPos (ImVec2 (0, 0));
    ImGui::SetNextWindowSize (ImVec2 (400, 300));
    ImGui::Begin ("Host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    r.DrawStoreDataSection (&r.launch_configs.at (1));
    item = ovtest::UiHarness::LastItemCentre ();
    ImGui::End ();
  };
  // This frame has to come before the click, because it is what fills in the item's position.
  ui.Frame (body);
  ui.Click (item, body);
  EXPECT_EQ (ovtest::ClipboardText (), L"App2");
  // The global is cleared before the window is destroyed, so it never holds a handle to a dead
  // window.
  NARO_ImGui_hWnd = nullptr;
  DestroyWindow (owner);
}
