// The codec libraries' loaders: where a library is looked for, when it is fetched, and
// that only a file with the recorded SHA-256 and every export is ever used.  Stand-in
// libraries (tests/fixtures/fixture_fake_codec.cpp) are served by a loopback server.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <harness/loopback_server.h>

#include "output/pela_codec_libraries.h"
#include "output/pela_codec_loader.h"
#include "utility/ov_utility/naro_sha256.h"
#include "utility/ov_utility/ov_text.h"

#include <thread>
#include <vector>

namespace
{
  // Gives the fixture's path in the form the Windows file calls take, with backslashes after the
  // converted folder.
  std::wstring FixturePath (const std::wstring& name)
  {
    return ovtest::HostPath (ovtest::BinaryDir ()) + L"\\tests\\fixtures\\" + name;
  }

  std::string ReadLoaderFile (const std::wstring& path) { return ovtest::ReadFileText (path); }

  // The three names are built in this order when the program starts, and the two below use this
  // one, so it has to stay first.
  const std::wstring kArch = PELA_Codecs_ArchTag ();
  const std::wstring kAVIFFile = L"libavif_" + kArch + L".dll";
  // The tag is narrowed one character at a time, which is correct only while it is plain ASCII.
  const std::string  kAVIFPath = "/addon/ImageCodecs/libavif/libavif_" + std::string (kArch.begin (), kArch.end ()) + ".dll";

  // Builds an environment on disk in which the loader's search places, its download origin and its
  // recorded digests are all under the test's control. A new one is made for each test, with no
  // digests recorded, so a test must record one before any library can be accepted.
  class CodecLoader : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      m_env.documents     = m_dir / L"Documents";
      // This folder is never created, so the loader has to fall back to the documents folder,
      // where PluginFolder expects the plug-ins.
      m_env.orvanePath    = m_dir / L"missing-framework";
      m_env.programFolder = m_dir / L"program";
      m_env.origin        = m_server.origin ();
      CreateDirectoryW (m_env.documents.c_str (), nullptr);
      CreateDirectoryW (m_env.programFolder.c_str (), nullptr);
    }

    // Serves a fixture library at the AVIF download path and records its digest.
    std::string Serve (const std::wstring& fixture, const std::string& path = kAVIFPath, bool record = true)
    {
      const std::string bytes = ReadLoaderFile (FixturePath (fixture));
      EXPECT_FALSE (bytes.empty ()) << "fixture missing";
      m_server.set (path, 200, bytes);
      // Recording is always done under the AVIF file name. A test that serves another library
      // passes false and calls Record itself with the right name.
      return record ? Record (kAVIFFile, FixturePath (fixture)) : std::string ();
    }
    // The digest is taken from the fixture on disk, not from what was downloaded. It is added to
    // the list and does not replace an earlier entry for the same name, so a test that changes the
    // digest clears the list first.
    std::string Record (const std::wstring& file, const std::wstring& from)
    {
      const std::string digest = NARO_Util_SHA256File (from);
      m_env.digests.push_back ({ file, digest });
      return digest;
    }
    // Written out in full on purpose of comparison: it is the expected location, against which the
    // loader's own answer is checked.
    std::wstring PluginFolder (void) const
    {
      return m_env.documents + L"\\My Mods\\Orvane\\PlugIns\\ThirdParty\\Image Codecs\\libavif\\";
    }

    ovtest::TempDir         m_dir { L"codecs" };
    ovtest::LoopbackServer  m_server;
    PELA_CodecEnvironment_s m_env;
  };
}

TEST_F (CodecLoader, MissingFrameworkPathFetchesIntoDocumentsAndLoadsTheCheckedFile)
{
  if (! ovtest::FileExists (FixturePath (L"fixture_fake_avif.dll")))
    OV_SKIP_WITHOUT_CODEC ("the stand-in libavif needs the libavif headers");
  Serve (L"fixture_fake_avif.dll");
  PELA_AVIFCodec avif;
  EXPECT_TRUE (avif.Available (m_env));
  // One request, the library under its final name, and no temporary file left beside it.
  EXPECT_EQ (m_server.count (kAVIFPath), 1u);
  EXPECT_TRUE (ovtest::FileExists (PluginFolder () + kAVIFFile));
  EXPECT_FALSE (ovtest::FileExists (PluginFolder () + kAVIFFile + L".tmp"));
  // Decided once: a second call asks nobody.
  EXPECT_TRUE (avif.Available (m_env));
  // This counts requests for any path, so it also shows that nothing else was asked for.
  EXPECT_EQ (m_server.targets ().size (), 1u);
}

TEST_F (CodecLoader, AShippedCopyIsUsedWithoutARequest)
{
  if (! ovtest::FileExists (FixturePath (L"fixture_fake_avif.dll")))
    OV_SKIP_WITHOUT_CODEC ("the stand-in libavif needs the libavif headers");
  ASSERT_TRUE (CopyFileW (FixturePath (L"fixture_fake_avif.dll").c_str (), (m_env.programFolder + L"\\" + kAVIFFile).c_str (), FALSE));
  // The copy beside the program is recorded too, since being shipped does not exempt it from the
  // digest check.
  Record (kAVIFFile, FixturePath (L"fixture_fake_avif.dll"));
  PELA_AVIFCodec avif;
  EXPECT_TRUE (avif.Available (m_env));
  EXPECT_TRUE (m_server.targets ().empty ());
}

TEST_F (CodecLoader, FilesThatFailTheCheckAreNeverLoaded)
{
  // A plug-in folder copy with another digest: deleted, nothing fetched in its place.
  {
    // This call has to come before the copy: nothing else in the test creates the plug-in folder,
    // and CopyFileW does not create folders.
    ASSERT_EQ (PELA_Codecs_PluginFolder (m_env, L"libavif\\"), PluginFolder ());
    ASSERT_TRUE (CopyFileW (FixturePath (L"fixture_plain.dll").c_str (), (PluginFolder () + kAVIFFile).c_str (), FALSE));
    // The recorded value differs from the fixture's digest. It stays in place for the second
    // block, where the download must fail against it as well.
    m_env.digests = { { kAVIFFile, std::string (64, '0') } };
    ovtest::LogCapture log;
    PELA_AVIFCodec avif;
    EXPECT_FALSE (avif.Available (m_env));
    EXPECT_FALSE (ovtest::FileExists (PluginFolder () + kAVIFFile));
    EXPECT_TRUE (m_server.targets ().empty ());
    EXPECT_TRUE (log.has ("does not match its recorded SHA-256"));
    // Asking for the module by its full path shows that the file was not even mapped into the
    // process.
    EXPECT_EQ (GetModuleHandleW ((PluginFolder () + kAVIFFile).c_str ()), nullptr);
  }
  // A download that does not match: deleted after the check, never loaded.
  {
    m_server.set (kAVIFPath, 200, ReadLoaderFile (FixturePath (L"fixture_plain.dll")));
    // Each block needs a new codec object, because an object keeps its first decision and would
    // not look again.
    PELA_AVIFCodec avif;
    EXPECT_FALSE (avif.Available (m_env));
    EXPECT_EQ (m_server.count (kAVIFPath), 1u);
    EXPECT_FALSE (ovtest::FileExists (PluginFolder () + kAVIFFile));
  }
  // No recorded value at all: refused before any request, and a copy the user placed in
  // the plug-in folder is left where it is.
  {
    m_env.digests.clear ();
    // The file is placed again because the first block's copy was deleted and the second block's
    // download did not stay.
    ASSERT_TRUE (CopyFileW (FixturePath (L"fixture_plain.dll").c_str (), (PluginFolder () + kAVIFFile).c_str (), FALSE));
    ovtest::LogCapture log;
    PELA_AVIFCodec avif;
    EXPECT_FALSE (avif.Available (m_env));
    // Still the one request from the second block, so this block has added none.
    EXPECT_EQ (m_server.count (kAVIFPath), 1u);
    EXPECT_TRUE (log.has ("No SHA-256 is recorded for"));
    EXPECT_TRUE (ovtest::FileExists (PluginFolder () + kAVIFFile));
    EXPECT_TRUE (log.has ("[Codecs] The unchecked copy is left in place: " +
                          OV_WideToUTF8 (PluginFolder () + kAVIFFile)));
  }
}

TEST_F (CodecLoader, APlugInCopyThatFailsFallsThroughToTheShippedOne)
{
  if (! ovtest::FileExists (FixturePath (L"fixture_fake_avif.dll")))
    OV_SKIP_WITHOUT_CODEC ("the stand-in libavif needs the libavif headers");
  ASSERT_EQ (PELA_Codecs_PluginFolder (m_env, L"libavif\\"), PluginFolder ());
  ASSERT_TRUE (CopyFileW (FixturePath (L"fixture_plain.dll").c_str (), (PluginFolder () + kAVIFFile).c_str (), FALSE));
  const std::wstring shipped = m_env.programFolder + L"\\" + kAVIFFile;
  ASSERT_TRUE (CopyFileW (FixturePath (L"fixture_fake_avif.dll").c_str (), shipped.c_str (), FALSE));
  // Only the good library's digest is recorded, so the plain one in the plug-in folder fails
  // although it has the right name.
  Record (kAVIFFile, FixturePath (L"fixture_fake_avif.dll"));
  PELA_AVIFCodec avif;
  EXPECT_TRUE (avif.Available (m_env));
  EXPECT_FALSE (ovtest::FileExists (PluginFolder () + kAVIFFile)) << "the failed copy is removed";
  // The full path tells which of two files with the same name was loaded.
  EXPECT_NE (GetModuleHandleW (shipped.c_str ()), nullptr) << "the checked copy beside the program is loaded";
  EXPECT_TRUE (m_server.targets ().empty ());
}

TEST_F (CodecLoader, ALibraryLackingAnExportIsUnloadedAndDeleted)
{
  if (! ovtest::FileExists (FixturePath (L"fixture_fake_avif_partial.dll")))
    OV_SKIP_WITHOUT_CODEC ("the stand-in libavif needs the libavif headers");
  // Serve records this library's own digest, so it passes the hash check and the missing export is
  // the only reason left to refuse it.
  Serve (L"fixture_fake_avif_partial.dll");
  ovtest::LogCapture log;
  PELA_AVIFCodec avif;
  EXPECT_FALSE (avif.Available (m_env));
  EXPECT_TRUE (log.has ("lacks avifEncoderFinish"));
  EXPECT_FALSE (ovtest::FileExists (PluginFolder () + kAVIFFile));
  EXPECT_EQ (GetModuleHandleW ((PluginFolder () + kAVIFFile).c_str ()), nullptr);
  // No second download in the same run.
  EXPECT_FALSE (avif.Available (m_env));
  EXPECT_EQ (m_server.count (kAVIFPath), 1u);
}

TEST_F (CodecLoader, ConcurrentFirstCallersShareOneLoad)
{
  if (! ovtest::FileExists (FixturePath (L"fixture_fake_avif.dll")))
    OV_SKIP_WITHOUT_CODEC ("the stand-in libavif needs the libavif headers");
  Serve (L"fixture_fake_avif.dll");
  PELA_AVIFCodec avif;
  // The value -1 marks a thread that never answered. Plain ints are used because each thread
  // writes its own element; the packed bits of a vector of bool would share memory and race.
  std::vector<int> answers (8, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back ([&, i] { answers [i] = avif.Available (m_env) ? 1 : 0; });
  // All threads must have ended before the answers are read and before avif, which they hold by
  // reference, goes away.
  for (std::thread& t : threads)
    t.join ();
  EXPECT_EQ (answers, std::vector<int> (8, 1));
  EXPECT_EQ (m_server.count (kAVIFPath), 1u);
}

TEST_F (CodecLoader, CodeDownloadsRefuseARedirectToAnotherScheme)
{
  if (! ovtest::FileExists (FixturePath (L"fixture_fake_avif.dll")))
    OV_SKIP_WITHOUT_CODEC ("the stand-in libavif needs the libavif headers");
  Serve (L"fixture_fake_avif.dll", "/moved.dll");
  ovtest::LoopbackServer::reply_s moved;
  moved.status  = 302;
  // Host, port and path are those of the served library and only the scheme differs, so the
  // refusal can have no other cause.
  moved.headers = "Location: https://127.0.0.1:" + std::to_string (m_server.port ()) + "/moved.dll\r\n";
  m_server.set (kAVIFPath, moved);
  ovtest::LogCapture log;
  PELA_AVIFCodec avif;
  EXPECT_FALSE (avif.Available (m_env));
  EXPECT_TRUE (log.has ("Refused a redirect to another scheme"));
  EXPECT_EQ (m_server.count ("/moved.dll"), 0u);

  // Within the scheme the redirect is followed.
  moved.headers = "Location: " + m_server.urlUTF8 ("/moved.dll") + "\r\n";
  m_server.set (kAVIFPath, moved);
  // The first object has already decided that the codec is unavailable, so the second attempt
  // needs a new one.
  PELA_AVIFCodec again;
  EXPECT_TRUE (again.Available (m_env));
  EXPECT_EQ (m_server.count ("/moved.dll"), 1u);
}

TEST_F (CodecLoader, UltraHDRNeedsARecordedDigestAndAllTenExports)
{
  // Here the architecture is a folder and the file is always uhdr.dll, unlike the AVIF library,
  // which has the architecture in its name.
  const std::string path = "/addon/ImageCodecs/libuhdr/" + std::string (kArch.begin (), kArch.end ()) + "/uhdr.dll";
  {
    // Without a recorded value it is unavailable, whatever the server offers.
    Serve (L"fixture_fake_uhdr.dll", path, false);
    PELA_UHDRCodec uhdr;
    EXPECT_FALSE (uhdr.Available (m_env));
    EXPECT_EQ (m_server.count (path), 0u);
  }
  {
    Serve (L"fixture_fake_uhdr_partial.dll", path, false);
    // With the partial library's digest recorded the download is made and passes the check, so one
    // request is counted and the refusal comes from the exports.
    Record (L"uhdr.dll", FixturePath (L"fixture_fake_uhdr_partial.dll"));
    PELA_UHDRCodec uhdr;
    EXPECT_FALSE (uhdr.Available (m_env));
    EXPECT_EQ (m_server.count (path), 1u);
  }
  {
    // The partial library was recorded under the same file name. Its entry has to go, or two
    // digests would stand for uhdr.dll.
    m_env.digests.clear ();
    Serve (L"fixture_fake_uhdr.dll", path, false);
    Record (L"uhdr.dll", FixturePath (L"fixture_fake_uhdr.dll"));
    PELA_UHDRCodec uhdr;
    EXPECT_TRUE (uhdr.Available (m_env));
    // On disk the library goes into libultrahdr with a folder for the architecture, while the
    // download path above uses libuhdr.
    EXPECT_TRUE (ovtest::FileExists (m_env.documents + L"\\My Mods\\Orvane\\PlugIns\\ThirdParty\\Image Codecs\\libultrahdr\\" + kArch + L"\\uhdr.dll"));
  }
}

TEST (CodecOrigins, OnlyHttpsOrLoopbackHttp)
{
  struct Case { const wchar_t* origin; bool allowed; };
  // An origin is a scheme, a host and at most a numeric port. A path, a user name or a port that
  // is no number is refused even with https, and plain http is accepted only for this machine.
  const Case cases [] = {
    { L"https://data.example",       true },
    { L"https://data.example:8443",  true },
    { L"http://127.0.0.1:8080",      true },
    { L"http://localhost",           true },
    { L"http://data.example",        false },
    { L"https://data.example/path",  false },
    { L"https://user@data.example",  false },
    { L"ftp://data.example",         false },
    { L"https://data.example:port",  false },
  };
  for (const Case& c : cases)
    EXPECT_EQ (PELA_Codecs_IsAllowedOrigin (c.origin), c.allowed) << std::string (c.origin, c.origin + wcslen (c.origin));
}

// The cases above find a plug-in copy they did not place when their folder is one an earlier
// run left: under Wine a run may get an earlier run's process id, and a folder holding a
// library that run had loaded could not be removed.  Such a folder is never handed out again.
TEST (CodecTempDirs, AFolderAnEarlierRunLeftIsNotHandedOutAgain)
{
  std::wstring next;
  {
    ovtest::TempDir probe { L"codecs" };
    // The folder's name ends in a dash and a number, and the next folder would take the number
    // after it. If the probe ends in -41, next ends in -42.
    const size_t dash = probe.path ().rfind (L'-');
    next = probe.path ().substr (0, dash + 1) + std::to_wstring (std::stoul (probe.path ().substr (dash + 1)) + 1);
  }
  // The folder may already be there from a real earlier run, which suits the test just as well.
  ASSERT_TRUE (CreateDirectoryW (next.c_str (), nullptr) || GetLastError () == ERROR_ALREADY_EXISTS);
  ASSERT_TRUE (ovtest::WriteFileText (next + L"\\" + kAVIFFile, "left by an earlier run"));
  {
    // Without the check for existing folders this object would get the planted one, and the stray
    // library in it would be found.
    ovtest::TempDir dir { L"codecs" };
    EXPECT_NE (dir.path (), next);
    EXPECT_FALSE (ovtest::FileExists (dir / kAVIFFile));
  }
  // No TempDir owns this folder, so it has to be removed by hand.
  ovtest::RemoveTree (next);
}
