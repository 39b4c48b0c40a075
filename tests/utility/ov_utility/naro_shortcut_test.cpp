// Shell shortcuts and launch targets: reading, writing and classifying by extension.
#include <gtest/gtest.h>

#include <objbase.h>

#include <utility/ov_utility/naro_shortcut.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/naro_launch_test_support.h"

namespace
{
  class NaroShortcut : public testing::Test
  {
  protected:
    void SetUp (void) override    { m_com = SUCCEEDED (CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED)); }
    void TearDown (void) override { if (m_com) CoUninitialize (); }
    bool            m_com = false;
    ovtest::TempDir m_dir { L"lnk" };
  };
}

TEST_F (NaroShortcut, TargetsByExtension)
{
  const std::wstring exe = m_dir / L"Game.EXE";
  ASSERT_TRUE (ovtest::CopyFileTo (ovtest::FixtureExe (L"ver_padded"), exe));
  ASSERT_TRUE (ovtest::WriteFileText (m_dir / L"run.bat", "@echo off"));
  ASSERT_TRUE (ovtest::CopyFileTo (ovtest::FixtureExe (L"child"), m_dir / L"Plain.exe"));

  launch_target_s t = NARO_Util_ResolveLaunchTarget (exe);
  EXPECT_TRUE (t.valid) << "upper-case EXE";
  EXPECT_EQ (t.name, L"Padded Name");
  EXPECT_EQ (t.workingDirectory, m_dir.path ());
  t = NARO_Util_ResolveLaunchTarget (m_dir / L"Plain.exe");
  EXPECT_EQ (t.name, L"Plain") << "no version resource: the stem";
  t = NARO_Util_ResolveLaunchTarget (m_dir / L"run.bat");
  EXPECT_TRUE (t.valid);
  EXPECT_EQ (t.name, L"") << "a batch file gets no name";
  EXPECT_FALSE (NARO_Util_ResolveLaunchTarget (m_dir / L"notes.txt").valid);
  EXPECT_FALSE (NARO_Util_ResolveLaunchTarget (L"").valid);
}

TEST_F (NaroShortcut, ReadAndWrite)
{
  wchar_t profile [MAX_PATH] = { };
  ASSERT_GT (GetEnvironmentVariableW (L"USERPROFILE", profile, MAX_PATH), 0u);
  const std::wstring folder = std::wstring (profile) + L"\\naro_lnk_test";
  CreateDirectoryW (folder.c_str (), nullptr);
  const std::wstring target = folder + L"\\game.exe";
  ASSERT_TRUE (ovtest::CopyFileTo (ovtest::FixtureExe (L"child"), target));

  // ".exe.lnk" is a shortcut; the arguments keep their variables.  (Wine's link object
  // turns a target written as "%USERPROFILE%\..." into a path below the current folder,
  // so the expansion of a stored variable target is not shown here.)
  const std::wstring lnk = m_dir / L"game.exe.lnk";
  ASSERT_TRUE (NARO_Util_CreateShortcut (lnk.c_str (), target.c_str (), L"-user %USERPROFILE%", L"", L"desc", L""));
  launch_target_s t = NARO_Util_ResolveLaunchTarget (lnk);
  EXPECT_TRUE (t.valid);
  EXPECT_TRUE (t.fromShortcut);
  EXPECT_EQ (_wcsicmp (t.path.c_str (), target.c_str ()), 0) << OV_WideToUTF8 (t.path);
  EXPECT_EQ (t.arguments, L"-user %USERPROFILE%");
  EXPECT_EQ (_wcsicmp (t.workingDirectory.c_str (), folder.c_str ()), 0) << "an empty working folder is stored as the target's folder: "
                                                                         << OV_WideToUTF8 (t.workingDirectory);
  EXPECT_EQ (t.name, L"game.exe") << "no product name: the shortcut's stem";

  // A removed target: invalid, without a search or a dialog.
  DeleteFileW (target.c_str ());
  EXPECT_FALSE (NARO_Util_ResolveLaunchTarget (lnk).valid);
  RemoveDirectoryW (folder.c_str ());
}
