// The writability probe both programs' set-up uses: its own names, nothing left behind,
// and a missing folder answered without creating it.
#include <gtest/gtest.h>

#include <windows.h>

#include <harness/harness.h>
#include <utility/ov_utility/naro_folder_probe.h>

TEST (FolderProbe, ProbesWithTheGivenNamesAndNeverCreatesTheFolder)
{
  ovtest::TempDir dir (L"folder-probe");
  CreateDirectoryW ((dir / L"XTMPDIR").c_str (), nullptr);   // a leftover of an earlier run
  EXPECT_TRUE (NARO_ProbeFolderWritable (dir.path (), L"XTMPDIR", L"XTMPFILE.tmp"));
  EXPECT_FALSE (ovtest::FileExists (dir / L"XTMPDIR"));
  EXPECT_FALSE (ovtest::FileExists (dir / L"XTMPFILE.tmp"));

  const std::wstring missing = dir / L"missing";
  EXPECT_FALSE (NARO_ProbeFolderWritable (missing));
  EXPECT_FALSE (ovtest::FileExists (missing)) << "the probe makes no folders of its own";
}
