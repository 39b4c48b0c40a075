// The viewer's tests run with the viewer's program hooks and settings view, set before
// the first test as PELA_WinMain sets them first thing.  The codec libraries are the ones
// the build put beside the programs, checked against the build's digests; the plug-in
// folder is a scratch folder and the data endpoint a closed loopback port, so nothing is
// ever fetched.
#include <gtest/gtest.h>

#include <harness/harness.h>

#include <output/pela_codec_loader.h>
#include <shell/pela_startup.h>

#include <windows.h>

namespace
{
  PELA_CodecEnvironment_s TestCodecEnvironment (void)
  {
    wchar_t temp [MAX_PATH] = { };
    GetTempPathW (MAX_PATH, temp);
    PELA_CodecEnvironment_s env;
    env.orvanePath    = std::wstring (temp) + L"pela_decode_codecs";
    CreateDirectoryW (env.orvanePath.c_str (), nullptr);
    env.documents     = env.orvanePath;
    env.programFolder = ovtest::BinDir ();
    env.origin        = L"http://127.0.0.1:9";
    env.digests       = PELA_Codecs_BuildDigests ();
    return env;
  }

  class ViewerProgram : public testing::Environment
  {
  public:
    void SetUp (void) override
    {
      PELA_InstallProgramHooks ();
      PELA_Codecs_SetEnvironmentSource (TestCodecEnvironment);
    }
  };
  testing::Environment* const kViewerProgram = testing::AddGlobalTestEnvironment (new ViewerProgram);
}
