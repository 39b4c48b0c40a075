/*
 * Checks the answers that a launch option gives about itself: whether it can be started, which
 * paths belong to it, and whether injection, elevation and the blacklist override are on. Most
 * answers are worked out once and cached in the option, so the tests build a fresh option or ask
 * for a refresh wherever the disk or registry has changed. The choices come from registry values,
 * marker files beside the executable, parent folders and the anti-cheat scan, and the tests set
 * these against each other to fix which one wins. Setters return the state that results, not
 * whether they succeeded.
 */
#include "harness/launcher/games_test_support.h"
#include "harness/launcher/file_detection_support.h"

#include <harness/harness.h>
#include <harness/service_fixture.h>
#include <utility/games/naro_app_record.h>
#include <utility/games/naro_file_detection.h>
#include <utility/games/naro_launch_behaviors.h>
#include <utility/injection/naro_injection.h>
#include <utility/games/naro_gaming_collection.h>
#include <utility/ov_utility/ov_text.h>

using launch_config_s = app_record_s::launch_config_s;

namespace
{
  // Builds an option the way the tests need it, with the full path joined from folder and
  // executable. An empty executable leaves the full path empty too, so that the fallbacks to the
  // install folder come into play.
  launch_config_s ConfigOption (const std::wstring& install, const std::wstring& exe)
  {
    launch_config_s o;
    o.install_dir     = install;
    o.executable      = exe;
    o.executable_path = exe.empty () ? std::wstring () : install + L"\\" + exe;
    return o;
  }

  // Reads the service field stored for this very path, without parents, so a test can tell an
  // explicit choice from an inherited one. A missing value gives 0.
  int32_t ServiceOf (const std::wstring& path)
  {
    launch_behaviors_s b;
    NARO_LaunchBehaviors_ReadExact (path, b);
    return b.service;
  }
}

TEST (LaunchConfig, FreshOptionDefaults)
{
  const launch_config_s o;
  EXPECT_EQ (o.type, 0xFFFF);
  EXPECT_EQ (o.platforms, 0xFFFF);
  EXPECT_EQ (o.cpu, 0);
  // -1 stands for not yet worked out, which differs from a cached no (0) or yes (1).
  EXPECT_EQ (o.valid, -1);
  EXPECT_EQ (o.executable_valid, -1);
  EXPECT_EQ (o.executable_exists, -1);
  EXPECT_EQ (o.branch_ok, -1);
  // Four unanswered caches at -1 each add up to -4.
  EXPECT_EQ (o.blacklisted + o.service_default + o.elevated + o.ignore_blacklist, -4);
  EXPECT_EQ (o.injection.config.config_file, L"Orvane.ini");
}

TEST (LaunchConfig, AMovedFromOptionStaysUsable)
{
  launch_config_s a = ConfigOption (L"C:\\Games\\X", L"Game.exe");
  a.branches.insert ("beta");
  a.env_vars.push_back ({ "A", "1" });
  // Moving has to leave the source in a state that can be assigned to, read and destroyed, since
  // options are ordinary values that get replaced in place.
  launch_config_s b (std::move (a));
  EXPECT_EQ (b.executable, L"Game.exe");
  EXPECT_EQ (b.branches.count ("beta"), 1u);

  // The source can be assigned to and read again, and destroyed.
  a = b;
  EXPECT_EQ (a.getExecutablePath (), L"C:\\Games\\X\\Game.exe");
  launch_config_s c (std::move (b));
  b = launch_config_s ();
  // A default option has no executable, so the getter answers with the placeholder instead of an
  // empty text.
  EXPECT_EQ (b.getExecutable (), L"<InvalidPath>");
  EXPECT_EQ (c.env_vars.size (), 1u);
}

TEST (LaunchConfig, ExecutableValidity)
{
  struct Case { const wchar_t* exe; bool valid; const char* why; };
  // The rejected word InvalidPath has 11 letters, so no shorter text can contain it: InvalidPat
  // with 10 passes, while the word alone and the word with something around it do not.
  const Case cases [] = {
    { L"",                     false, "empty" },
    { L"<InvalidPath>",        false, "the placeholder" },
    { L"xInvalidPath",         false, "11 characters containing InvalidPath" },
    { L"InvalidPath",          false, "exactly 11 characters" },
    { L"steam://rungameid/1",  false, "protocol URI" },
    { L"bin\\game.exe",        true,  "a relative executable" },
    { L"InvalidPat",           true,  "10 characters cannot be rejected by the rule" },
  };
  for (const Case& c : cases)
  {
    launch_config_s o = ConfigOption (L"C:\\G", c.exe);
    EXPECT_EQ (o.isExecutableValid (), c.valid) << c.why;
    EXPECT_EQ (o.executable_valid, c.valid ? 1 : 0) << c.why;
    if (! c.valid)
    {
      // A rejected executable also settles the two wider answers to 0, so later questions about
      // the option already have their result.
      EXPECT_EQ (o.valid, 0) << c.why;
      EXPECT_EQ (o.executable_exists, 0) << c.why;
    }
    o.executable = L"other.exe";
    // The new name other.exe would count as valid on its own, so the unchanged answer for the
    // rejected rows shows that the cached one is used.
    EXPECT_EQ (o.isExecutableValid (), c.valid) << "never recomputed: " << c.why;
  }

  launch_config_s empty = ConfigOption (L"C:\\Games\\E", L"");
  EXPECT_EQ (empty.getExecutable (), L"<InvalidPath>");
  // The getter stores the placeholder in the field, so from here on the option no longer looks
  // empty; the validity check has to reject the placeholder as well.
  EXPECT_EQ (empty.executable, L"<InvalidPath>");
  EXPECT_FALSE (empty.isExecutableValid ());
  // With no usable executable the install folder stands in: the registry choice is kept for the
  // folder, and the marker names lose the executable's stem.
  EXPECT_EQ (empty.getBehaviorPath (), L"C:\\Games\\E");
  EXPECT_EQ (empty.getDenyMarkerPath (), L"C:\\Games\\E\\Orvane.deny");
  EXPECT_EQ (empty.getAdminMarkerPath (), L"C:\\Games\\E\\Orvane.admin");
  EXPECT_EQ (empty.getDescription (), L"<InvalidDescription>");
}

TEST (LaunchConfig, FallbacksAndCaches)
{
  ovtest::TempDir dir (L"lc-fallback");
  // Only the folder is made, not game.exe, because the working directory fallback depends on the
  // executable's folder alone.
  CreateDirectoryW ((dir / L"bin").c_str (), nullptr);

  launch_config_s o = ConfigOption (dir.path (), L"bin\\game.exe");
  EXPECT_EQ (o.getDescription (), L"bin\\game.exe");
  EXPECT_EQ (o.description, L"bin\\game.exe") << "the fallback is kept";
  EXPECT_EQ (o.getDescriptionUTF8 (), "bin\\game.exe");
  o.description = L"changed";
  EXPECT_EQ (o.getDescriptionUTF8 (), "bin\\game.exe") << "UTF-8 caches are never invalidated";

  EXPECT_EQ (o.getWorkingDirectory (), dir / L"bin") << "the executable's folder exists";
  // The fallback folder is returned but not stored in working_dir, so the UTF-8 getter still sees
  // an empty field. A caller that needs the fallback must use the wide getter.
  EXPECT_EQ (o.getWorkingDirectoryUTF8 (), "") << "the UTF-8 copy is of working_dir only";
  launch_config_s gone = ConfigOption (dir / L"missing", L"bin\\game.exe");
  EXPECT_EQ (gone.getWorkingDirectory (), L"");
  EXPECT_EQ (gone.getWorkingDirectoryUTF8 (), "");
  launch_config_s set = o;
  set.working_dir = L"D:\\Work";
  EXPECT_EQ (set.getWorkingDirectory (), L"D:\\Work");

  // Markers: the folder of the path and the executable's stem; the cache is reused.
  launch_config_s m = ConfigOption (L"C:\\Games\\X", L"bin\\Game.exe");
  // The marker name ends with the stem, so two executables in one folder can have separate
  // markers: bin\Game.exe gives Orvane.deny.Game inside bin.
  EXPECT_EQ (m.getDenyMarkerPath (), L"C:\\Games\\X\\bin\\Orvane.deny.Game");
  EXPECT_EQ (m.getAdminMarkerPath (), L"C:\\Games\\X\\bin\\Orvane.admin.Game");
  m.executable_path = L"D:\\Elsewhere\\Game.exe";
  EXPECT_EQ (m.getDenyMarkerPath (), L"C:\\Games\\X\\bin\\Orvane.deny.Game");

  // Long paths are neither cut nor overflow.
  const std::wstring deep = L"C:\\" + std::wstring (300, L'd');
  // The folder name has 300 characters, more than the classic MAX_PATH of 260, so a fixed buffer
  // of that size could not hold the result.
  launch_config_s l = ConfigOption (deep, L"game.exe");
  EXPECT_EQ (l.getExecutableFolder (), deep);
  EXPECT_EQ (l.getDenyMarkerPath (), deep + L"\\Orvane.deny.game");
}

TEST (LaunchConfig, ExistenceAndReset)
{
  ovtest::TempDir dir (L"lc-exists");
  ovtest::WriteFileText (dir / L"game.exe", "MZ");

  launch_config_s o = ConfigOption (dir.path (), L"game.exe");
  EXPECT_TRUE (o.isExecutablePathValid ());
  EXPECT_EQ (o.valid, 1);
  DeleteFileW ((dir / L"game.exe").c_str ());
  EXPECT_TRUE (o.isExecutablePathValid ()) << "cached";

  // A new option is needed because the first one has cached that the file exists and would go on
  // saying so.
  launch_config_s usable = ConfigOption (dir.path (), L"game.exe");
  EXPECT_FALSE (usable.isExecutablePathValid ());
  EXPECT_EQ (usable.valid, 0);
  // This flag records that the option became unusable only because its file was gone.
  // resetValidity relies on it to decide which options may be used again.
  EXPECT_TRUE (usable.executable_missing);
  ovtest::WriteFileText (dir / L"game.exe", "MZ");
  usable.resetValidity ();
  EXPECT_EQ (usable.valid, 1);
  // Back to -1, so the next question looks at the disk again instead of repeating the old no.
  EXPECT_EQ (usable.executable_exists, -1);
  EXPECT_TRUE (usable.isExecutablePathValid ()) << "the file came back";

  launch_config_s invalid = ConfigOption (dir.path (), L"nope.exe");
  // Marks the option as unusable before the file is looked for, so the missing file is not the
  // reason and the flag below stays false.
  invalid.valid = 0;
  EXPECT_FALSE (invalid.isExecutablePathValid ());
  EXPECT_FALSE (invalid.executable_missing);
  invalid.resetValidity ();
  EXPECT_EQ (invalid.valid, 0) << "an option that was never usable is not re-armed";
}

TEST (LaunchConfig, AntiCheatAnswers)
{
  // The detection service has to be running before the first question, since asking is what queues
  // the scan of the install folder.
  fdtest::ServiceScope detection (true);
  ovtest::TempDir withAC (L"lc-ac");
  ovtest::TempDir withoutAC (L"lc-noac");
  fdtest::MakeFile (withAC / L"EasyAntiCheat\\EasyAntiCheat_x64.dll");
  fdtest::MakeFile (withoutAC / L"UnityPlayer.dll");

  launch_config_s o = ConfigOption (withAC.path (), L"ac.exe");
  EXPECT_FALSE (o.hasAntiCheat ()) << "the first ask queues the scan and sees the pending result";
  // The scan runs in the background. Waiting for it here makes the next answer depend on a
  // finished result and not on timing.
  ASSERT_EQ (fdtest::WaitDone (detection.service (), withAC.path ())->status, NARO_FileDetection::StatusDone);
  EXPECT_TRUE (o.hasAntiCheat ()) << "an AntiCheat rule matched in the scanned tree";

  launch_config_s clean = ConfigOption (withoutAC.path (), L"game.exe");
  EXPECT_FALSE (clean.hasAntiCheat ());
  ASSERT_EQ (fdtest::WaitDone (detection.service (), withoutAC.path ())->status, NARO_FileDetection::StatusDone);
  EXPECT_FALSE (clean.hasAntiCheat ()) << "scanned, only an engine";

  launch_config_s none;
  EXPECT_FALSE (none.hasAntiCheat ()) << "no install folder";
}

TEST (LaunchConfig, BlacklistChoices)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  ovtest::TempDir dir (L"lc-black");
  ovtest::WriteFileText (dir / L"Game.exe", "MZ");
  const std::wstring exe = dir / L"Game.exe";

  // A deny marker beats an explicit "allowed".
  NARO_LaunchBehaviors_Write (exe, NARO_LaunchBehavior_ServiceMask, NARO_LaunchBehavior_ServiceShift, 1);
  // The registry now says 1, allowed, and the marker says the opposite; the refresh must settle on
  // the marker and write 3 over the 1.
  ovtest::WriteFileText (dir / L"Orvane.deny.Game", "x");
  launch_config_s o = ConfigOption (dir.path (), L"Game.exe");
  o.refreshBlacklistState ();
  EXPECT_EQ (o.blacklisted, 1);
  EXPECT_EQ (ServiceOf (exe), 3);

  // Enabling deletes the marker, takes the executable's own blacklist line out and, with no
  // parent choice and no anti-cheat, leaves no value.
  ovtest::BlacklistScope blacklist (dir.path ());
  NARO_InjectionContext& injection = NARO_InjectionContext::GetInstance ();
  const std::string own = NARO_InjectionContext::_GetExecutablePattern (exe);
  ASSERT_TRUE (injection.AddUserListPattern (own, false));
  // Returns the new blacklisted state, so false means that injection is enabled now.
  EXPECT_FALSE (o.setBlacklisted (false));
  EXPECT_FALSE (ovtest::FileExists (dir / L"Orvane.deny.Game"));
  // 0 is enough here: nothing above the executable disables it, so no explicit 1 has to override
  // anything.
  EXPECT_EQ (ServiceOf (exe), 0);
  EXPECT_STREQ (injection.blacklist, "") << "the executable's own pattern is removed";

  // Disabling writes 3 and creates the marker with its text; the marker is the record, so
  // the global blacklist gets nothing.
  EXPECT_TRUE (o.setBlacklisted (true));
  EXPECT_EQ (ServiceOf (exe), 3);
  EXPECT_EQ (ovtest::ReadFileText (dir / L"Orvane.deny.Game"), "This file tells Orvane to remain disabled for the executable.");
  EXPECT_STREQ (injection.blacklist, "");
  EXPECT_TRUE (o.setBlacklisted (false) == false);

  // A parent folder that disables: enabling writes an explicit 1 for the executable and
  // leaves the folder alone.
  NARO_LaunchBehaviors_Write (dir.path (), NARO_LaunchBehavior_ServiceMask, NARO_LaunchBehavior_ServiceShift, 3);
  // The earlier option holds cached answers from before the folder was changed, so the inherited
  // choice needs a new one.
  launch_config_s child = ConfigOption (dir.path (), L"Game.exe");
  EXPECT_TRUE (child.isEffectivelyDisabled ());
  EXPECT_FALSE (child.setBlacklisted (false));
  // A 0 would fall through to the folder's 3 and leave the executable disabled; only an explicit 1
  // stops the walk upwards.
  EXPECT_EQ (ServiceOf (exe), 1);
  EXPECT_EQ (ServiceOf (dir.path ()), 3);
  // Both stored choices are cleared, because a choice left over would take precedence over the
  // anti-cheat default tested next.
  NARO_LaunchBehaviors_Write (dir.path (), NARO_LaunchBehavior_ServiceMask, NARO_LaunchBehavior_ServiceShift, 0);
  NARO_LaunchBehaviors_Write (exe, NARO_LaunchBehavior_ServiceMask, NARO_LaunchBehavior_ServiceShift, 0);

  // The anti-cheat default: disabled without a choice; enabling writes 1.
  fdtest::ServiceScope detection (true);
  fdtest::MakeFile (dir / L"EasyAntiCheat.dll");
  NARO_FileDetection::Request (dir.path (), true);
  // The finding must be in place before the option is asked, as a pending scan counts as no
  // anti-cheat.
  ASSERT_TRUE (fdtest::WaitDone (detection.service (), dir.path ())->HasKind (NARO_FileDetection::AntiCheat));
  launch_config_s ac = ConfigOption (dir.path (), L"Game.exe");
  EXPECT_TRUE (ac.needsDetectionNotice ());
  EXPECT_TRUE (ac.isEffectivelyDisabled ());
  EXPECT_FALSE (ac.setBlacklisted (false));
  EXPECT_EQ (ServiceOf (exe), 1);
  // The notice is due only while the default decides; the stored 1 is a choice and ends it.
  EXPECT_FALSE (ac.needsDetectionNotice ());
}

TEST (LaunchConfig, MarkerThatCannotBeCreated)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  gamestest::CapturedLog log;
  ovtest::TempDir dir (L"lc-nomarker");
  // The executable's folder is not there (a drive that went away): no marker can be made.
  const std::wstring gone = dir / L"unplugged";
  ovtest::BlacklistScope blacklist (dir.path ());
  launch_config_s o = ConfigOption (gone, L"Game.exe");
  // The call reports the wanted state even though the marker failed, since the registry and the
  // global blacklist now carry the choice.
  EXPECT_TRUE (o.setBlacklisted (true));
  EXPECT_TRUE (log.contains ("Could not create " + OV_WideToUTF8 (gone + L"\\Orvane.deny.Game"), ovlog::warning));
  EXPECT_EQ (ServiceOf (gone + L"\\Game.exe"), 3) << "the registry still records the choice";
  EXPECT_EQ (std::string (NARO_InjectionContext::GetInstance ().blacklist),
             NARO_InjectionContext::_GetExecutablePattern (gone + L"\\Game.exe"))
    << "the global blacklist is the fallback";
  // The pattern must also reach the list file on disk, otherwise the fallback would last only as
  // long as this process.
  EXPECT_EQ (ovtest::ReadFileText (dir / L"Global\\blacklist.ini"), NARO_InjectionContext::_GetExecutablePattern (gone + L"\\Game.exe"));
}

TEST (LaunchConfig, ElevationAndIgnoreBlacklist)
{
  gamestest::ScratchHKCU hkcu;
  ASSERT_TRUE (hkcu.ok ());
  ovtest::TempDir dir (L"lc-elev");
  const std::wstring exe = dir / L"Game.exe";
  ovtest::WriteFileText (exe, "MZ");
  ovtest::WriteFileText (dir / L"Orvane.admin.Game", "");

  // Explicit "not elevated" keeps the admin marker from counting.
  NARO_LaunchBehaviors_Write (exe, NARO_LaunchBehavior_ElevationMask, NARO_LaunchBehavior_ElevationShift, 1);
  launch_config_s o = ConfigOption (dir.path (), L"Game.exe");
  // Elevation 1 means an explicit no, 2 an explicit yes and 0 no choice. The marker is consulted
  // only for 0.
  EXPECT_FALSE (o.isElevated (false));

  // Without a choice the marker moves into the registry.
  NARO_LaunchBehaviors_Write (exe, NARO_LaunchBehavior_ElevationMask, NARO_LaunchBehavior_ElevationShift, 0);
  EXPECT_FALSE (o.isElevated (false)) << "cached";
  // true forces a new look at registry and marker. The marker is then recorded as elevation 2.
  EXPECT_TRUE (o.isElevated (true));
  launch_behaviors_s b;
  NARO_LaunchBehaviors_ReadExact (exe, b);
  EXPECT_EQ (b.elevation, 2);

  // Not elevating deletes the marker and, when a parent elevates, writes 1.
  NARO_LaunchBehaviors_Write (dir.path (), NARO_LaunchBehavior_ElevationMask, NARO_LaunchBehavior_ElevationShift, 2);
  // The folder now elevates, so clearing the executable's field to 0 would inherit the folder's 2.
  // An explicit 1 is written instead.
  EXPECT_FALSE (o.setElevated (false));
  NARO_LaunchBehaviors_ReadExact (exe, b);
  EXPECT_EQ (b.elevation, 1);
  EXPECT_FALSE (ovtest::FileExists (dir / L"Orvane.admin.Game"));
  EXPECT_TRUE (o.setElevated (true));
  EXPECT_FALSE (ovtest::FileExists (dir / L"Orvane.admin.Game")) << "elevating creates no marker";

  // Ignore blacklist: inherited "on" is overridden with 2 when cleared.
  NARO_LaunchBehaviors_Write (dir.path (), NARO_LaunchBehavior_IgnoreBlacklistMask, NARO_LaunchBehavior_IgnoreBlacklistShift, 1);
  launch_config_s ib = ConfigOption (dir.path (), L"Game.exe");
  EXPECT_TRUE (ib.isIgnoringBlacklist (false));
  EXPECT_FALSE (ib.setIgnoreBlacklist (false));
  NARO_LaunchBehaviors_ReadExact (exe, b);
  // The numbers run the other way round from elevation: here 1 is on and 2 is an explicit off, so
  // the two fields cannot share constants.
  EXPECT_EQ (b.ignore_blacklist, 2);
  EXPECT_TRUE (ib.setIgnoreBlacklist (true));
  NARO_LaunchBehaviors_ReadExact (exe, b);
  EXPECT_EQ (b.ignore_blacklist, 1);
}
