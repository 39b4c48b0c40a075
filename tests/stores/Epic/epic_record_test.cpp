// The Epic record (launch, artwork, covers) and the store's cover lookup, against a
// loopback server that stands for the store's search and image hosts.
#include <gtest/gtest.h>

#include <harness/harness.h>
#include <harness/log_capture.h>
#include <harness/loopback_server.h>
#include <stores/Epic/epic_library.h>
#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_web.h>
#include <utility/ov_utility/ov_text.h>

#include "harness/launcher/library_test_support.h"
#include "harness/launcher/stores_test_support.h"

#include <nlohmann/json.hpp>

using namespace storetest;
using nlohmann::json;

namespace
{
  // Sixty-four hex digits, the length of a SHA-256 hash in text form. The search sends it as
  // sha256Hash.
  const std::wstring kHash (64, L'a');

  // Builds a record with option 0, the one that starts through the launcher. The asset folder is
  // named after the app name, so tests pass different names to keep their cover files apart.
  // cover_url stays empty, which sends the cover code to the store search unless a test fills it
  // in.
  app_record_epic_s Record (const std::string& app = "Fortnite")
  {
    app_record_epic_s r (NARO_Epic_AppId (app));
    r.store_name        = "Epic";
    r.catalog_namespace = "fn";
    r.catalog_item_id   = "4fe75bbc5a674f4f9b356b5c90567da5";
    r.app_name          = app;
    r.display_name      = "Fortnite Game";
    app_record_s::launch_config_s o;
    o.id              = 0;
    o.valid           = 1;
    o.executable_path = L"C:\\Games\\Fortnite\\FortniteLauncher.exe";
    o.executable      = L"FortniteLauncher.exe";
    // The launcher is addressed by namespace, item and app name together, so option 0 keeps that
    // identifier as its arguments.
    o.arguments       = NARO_Epic_LaunchIdentifier (r.catalog_namespace, r.catalog_item_id, app);
    r.launch_configs.emplace (0, o);
    return r;
  }

  // Settings the cover code reads, put back as they were.
  class CoverSettings
  {
  public:
    // s must stay declared before the two saved values. Members are initialised in order of
    // declaration, and both are read through s.
    CoverSettings (void) : s (NARO_RegistrySettings::GetInstance ()), m_logging (s.iLogging), m_low (s.bLowBandwidthMode) { }
    ~CoverSettings (void) { s.iLogging = m_logging; s.bLowBandwidthMode = m_low; }
    NARO_RegistrySettings& s;

  private:
    int  m_logging;
    bool m_low;
  };

  // Wraps the images in a search answer holding one offer. The text goes in unchecked, so a test
  // can pass an array with entries of the wrong shape.
  std::string Offer (const std::string& images)
  {
    return R"({"data":{"Catalog":{"searchStore":{"elements":[{"keyImages":)" + images + "}]}}}}";
  }

  // Sends both the search and the image downloads to a local server, so a test decides each answer
  // and can count the requests.
  class EpicCover : public ::testing::Test
  {
  protected:
    // Runs before the members are destroyed, so the service stops pointing at the server while the
    // server still exists.
    void TearDown (void) override { NARO_Epic_SetStoreService (nullptr); }
    void SetUp (void) override
    {
      const naro_epic_store_service_s service { server.origin (), kHash };
      NARO_Epic_SetStoreService (&service);
      // At this level the store's answer is not kept on disk. Level 5 writes it to offer.json,
      // which would let a second lookup skip the server.
      settings.s.iLogging          = 4;
      settings.s.bLowBandwidthMode = false;
      // The collection is a singleton that outlives the test, so its metadata is emptied here.
      NARO_GamingCollection::GetInstance ().metadata = json::object ();
    }
    // Returns 0 when a cover was saved, 1 when the store's answer gives none, and 2 when the
    // attempt failed in a way that may pass, such as status 429 or 503.
    int Lookup (const app_record_epic_s& r)
    {
      return NARO_EpicCollection::GetInstance ().IdentifyAssetNew (r.catalog_namespace, r.catalog_item_id, r.app_name,
                                                                   r.display_name, r.cover_url);
    }
    std::wstring Folder (const app_record_epic_s& r) { return r.GetAssetsFolder (); }

    librarytest::DataFolder data;
    ovtest::LoopbackServer  server;
    CoverSettings           settings;
  };
}

TEST (EpicRecord, LaunchesThroughTheLauncherOrDirectly)
{
  ovtest::TempDir  reports (L"epic-launch");
  // Takes over the launcher's link scheme and writes the command line it receives to epic.txt, so
  // no installed launcher is started.
  LinkHandler      handler (L"com.epicgames.launcher", reports / L"epic.txt");
  JumpListRecorder jumps;
  librarytest::DataFolder data;

  // No option named: the record's option 0.
  app_record_epic_s r = Record ();
  app_record_s::launch_request_s request;
  request.tick = 100;
  r.Launch (request);
  const std::string cmd = handler.waitForCommandLine ();
  // The identifier is namespace, item and app name joined by %3A, the encoded colon. It must reach
  // the link without being encoded a second time.
  EXPECT_NE (cmd.find ("com.epicgames.launcher://apps/fn%3A4fe75bbc5a674f4f9b356b5c90567da5%3AFortnite?action=launch&silent=true"),
             std::string::npos) << cmd;
  EXPECT_EQ (r.status.running, 1);
  // The hold is counted from the request's tick, so 100 gives 100 plus the hold time.
  EXPECT_EQ (r.status.hold_until, 100u + NARO_StoreLaunchHoldMs);
  ASSERT_EQ (JumpListRecorder::entries ().size (), 1u);
  EXPECT_EQ (JumpListRecorder::entries ()[0].icon, r.GetAssetsFolder () + L"icon-original.ico");
  EXPECT_EQ (JumpListRecorder::entries ()[0].title, L"Fortnite Game");

  // A user's option starts its executable.
  const std::wstring childReport = reports / L"direct.txt";
  app_record_s::launch_config_s user;
  user.id              = 1;
  user.valid           = 1;
  user.from_user       = true;
  // from_user is what sends this option past the launcher link and straight to its executable.
  user.executable_path = ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/naro_fixture_child.exe");
  user.executable      = L"naro_fixture_child.exe";
  // Quoted so that a path with spaces still reaches the child as one argument.
  user.arguments       = L"\"" + childReport + L"\"";
  r.launch_configs.emplace (1, user);
  // The first launch left this report behind. It has to go, or the check that no link was opened
  // would find the old file.
  DeleteFileW ((reports / L"epic.txt").c_str ());
  // The request points at the option inside the record, so that option must stay in place until
  // Launch returns.
  request.config = &r.launch_configs.at (1);
  r.Launch (request);
  // Waiting for the child first gives the absence check below its meaning: by then the launch has
  // certainly happened.
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return ovtest::FileExists (childReport); }, std::chrono::seconds (20)));
  EXPECT_FALSE (ovtest::FileExists (reports / L"epic.txt"));

  // No option at all.
  app_record_epic_s bare (1);
  bare.app_name = "Bare";
  ovtest::LogCapture log;
  bare.Launch (app_record_s::launch_request_s ());
  EXPECT_TRUE (log.has ("Cannot launch Epic game Bare: it has no launch option"));
}

TEST (EpicRecord, IconsDetailsAndEquality)
{
  librarytest::DataFolder data;
  app_record_epic_s r = Record ();
  // Points option 0 at an executable that has an icon, which the artwork lookup can extract.
  r.launch_configs.at (0).executable_path = ovtest::HostPath (ovtest::BinaryDir () + "/tests/fixtures/naro_fixture_icon_256.exe");
  const std::wstring folder = r.GetAssetsFolder ();
  EXPECT_EQ (folder, data.path () + L"\\Assets\\Epic\\Fortnite\\");
  // The asset folder ends in a backslash, which is cut off before the folder is made.
  MakeFolders (folder.substr (0, folder.size () - 1));
  // Starts as true, so the false checked below must have been written by the call.
  bool found = true;
  // The path of the .png comes back even though found is false, so callers have to look at the
  // flag and not only at the path.
  EXPECT_EQ (r.GetArtworkFile (0, L"", &found, nullptr), folder + L"icon-original.png");
  EXPECT_FALSE (found);
  EXPECT_TRUE (ovtest::FileExists (folder + L"icon-original.ico")) << "written from the .png";

  EXPECT_EQ (r.GetStoreItemID (), "Fortnite");
  EXPECT_EQ (r.GetIDString (), "Fortnite");
  const auto rows = r.GetDetailsRows ();
  ASSERT_EQ (rows.size (), 5u);
  EXPECT_EQ (rows [0], (std::pair<std::string, std::string> ("App Name", "Fortnite")));
  EXPECT_EQ (rows [4].first, "DieselGameBoxTall");

  app_record_epic_s other = r;
  EXPECT_TRUE (r.Equals (other));
  // The cover address alone is enough to make two otherwise equal records differ.
  other.cover_url = "https://elsewhere";
  EXPECT_FALSE (r.Equals (other));
}

TEST_F (EpicCover, CoverURLDownloadsAndMisses)
{
  struct Case { int status; bool saved; bool miss; };
  // The three outcomes of a download: 200 saves the file, 404 is remembered as a miss, and 503
  // does neither, so a passing fault is not recorded as a missing cover.
  const Case cases [] = { { 200, true, false }, { 404, false, true }, { 503, false, false } };
  for (const Case& c : cases)
  {
    NARO_GamingCollection& col = NARO_GamingCollection::GetInstance ();
    // A name for each status, so a cover saved for one case is not found by the next.
    app_record_epic_s r = Record ("Cover" + std::to_string (c.status));
    server.set ("/cover" + std::to_string (c.status) + ".jpg", c.status, "JPEGDATA");
    r.cover_url = server.urlUTF8 ("/cover" + std::to_string (c.status) + ".jpg");
    const std::wstring path = r.PrepareCoverSource (false);
    // The path is returned whether or not the download worked; only the file's existence tells
    // which.
    EXPECT_EQ (path, Folder (r) + L"cover-original.jpg");
    EXPECT_EQ (ovtest::FileExists (path), c.saved) << c.status;
    EXPECT_EQ (col.MetaDB_IsCoverMiss (&r, "store", true), c.miss) << c.status;
    EXPECT_EQ (server.count ("/graphql"), 0u) << "a record with a cover URL never searches";
  }

  // Without a cover URL the store search runs.
  server.set ("/graphql", 200, Offer (R"([{"type":"OfferImageTall","url":")" + server.urlUTF8 ("/tall.jpg") + R"("}])"));
  // The address the search answer names, so one search leads to one image request.
  server.set ("/tall.jpg", 200, "JPEG");
  app_record_epic_s v1 = Record ("VersionOne");
  EXPECT_TRUE (ovtest::FileExists (v1.PrepareCoverSource (false)));
  EXPECT_EQ (server.count ("/graphql"), 1u);
}

TEST_F (EpicCover, StoreSearchResults)
{
  // The Thumbnail comes first on purpose: the image must be picked by its type, not by its
  // position.
  const std::string tall = R"([{"type":"Thumbnail","url":"x"},{"type":"OfferImageTall","url":")" + server.urlUTF8 ("/tall.jpg") + R"("}])";
  server.set ("/tall.jpg", 200, "JPEG");
  struct Case { const char* why; int status; std::string body; int result; const char* line; };
  // Result 1 covers answers that settle the matter, including unreadable ones and 404. Result 2 is
  // left for 429 and 503, where asking again later may help. A null line means that no message is
  // checked.
  const Case cases [] = {
    { "a cover",          200, Offer (tall), 0, nullptr },
    { "no offer",         200, R"({"data":{"Catalog":{"searchStore":{"elements":[]}}}})", 1,
                          "The Epic store has no offer for Game (it may no longer be on sale)." },
    { "other images",     200, Offer (R"([{"type":"Thumbnail","url":"x"}])"), 1, nullptr },
    { "errors",           200, R"({"errors":[{"message":"bad"}]})", 1, "Could not read platform JSON!" },
    { "not JSON",         200, "<html>", 1, "Could not read platform JSON!" },
    { "a bad image",      200, Offer ("[7]"), 1, nullptr },
    { "not found",        404, "", 1, "The Epic store lookup failed (HTTP status 404) for Game" },
    { "too many",         429, "", 2, "The Epic store lookup failed (HTTP status 429) for Game" },
    { "server error",     503, "", 2, "The Epic store lookup failed (HTTP status 503) for Game" },
  };
  for (const Case& c : cases)
  {
    // Covers the fixture's data folder with a fresh one for each case. All cases use the app name
    // Game, so the cover saved by the first would otherwise still be there for the others.
    librarytest::DataFolder scoped;
    server.set ("/graphql", c.status, c.body);
    app_record_epic_s r = Record ("Game");
    ovtest::LogCapture log;
    EXPECT_EQ (Lookup (r), c.result) << c.why;
    if (c.line != nullptr)
    {
      EXPECT_TRUE (log.has (c.line)) << c.why;
    }
    EXPECT_FALSE (ovtest::FileExists (Folder (r) + L"offer.json")) << c.why;
    // A cover file must exist for result 0 and for no other result.
    EXPECT_EQ (ovtest::FileExists (Folder (r) + L"cover-original.jpg"), c.result == 0) << c.why;
  }
}

TEST_F (EpicCover, DebugLoggingKeepsTheOfferAndLowBandwidthAsksSmaller)
{
  server.set ("/graphql", 200, Offer (R"([{"type":"OfferImageTall","url":")" + server.urlUTF8 ("/tall.jpg") + R"("}])"));
  // The offer is found but its image fails, so the lookup ends in 2 while the answer is still
  // kept.
  server.set ("/tall.jpg", 503, "");
  // Level 5 is what makes the lookup write offer.json.
  settings.s.iLogging          = 5;
  settings.s.bLowBandwidthMode = true;
  app_record_epic_s r = Record ("Kept");
  EXPECT_EQ (Lookup (r), 2);
  EXPECT_TRUE (ovtest::FileExists (Folder (r) + L"offer.json"));
  // This lookup takes the offer from offer.json and asks the server only for the image.
  EXPECT_EQ (Lookup (r), 2);
  EXPECT_EQ (server.count ("/graphql"), 1u) << "the kept answer is read again";
  const auto targets = server.targets ();
  ASSERT_FALSE (targets.empty ());
  // Low bandwidth adds a size to the image address, 600 wide and 900 high.
  EXPECT_EQ (targets.back (), "/tall.jpg?h=900&w=600&resize=1");
}

TEST_F (EpicCover, TheNamespaceCannotBreakTheQuery)
{
  server.set ("/graphql", 200, R"({"data":{"Catalog":{"searchStore":{"elements":[]}}}})");
  app_record_epic_s r = Record ("Quoted");
  // Each special character would break a different layer: the quote ends a JSON string, the brace
  // closes an object, and the ampersand starts a new query parameter.
  r.catalog_namespace = "a\"b&c}d";
  EXPECT_EQ (Lookup (r), 1);
  ASSERT_EQ (server.count ("/graphql"), 1u);
  const std::string target = server.targets ().back ();

  // Decode the query's parameters as the server does.
  auto param = [&] (const std::string& name) {
    // Looks for the name with its leading ampersand, so the first parameter of the query cannot be
    // found this way. The 2 skips the ampersand and the equals sign: for variables, 9 letters, the
    // value starts 11 characters after the match.
    const size_t at  = target.find ("&" + name + "=") != std::string::npos ? target.find ("&" + name + "=") + name.size () + 2 : std::string::npos;
    const size_t end = target.find ('&', at);
    std::string raw = target.substr (at, end == std::string::npos ? std::string::npos : end - at), out;
    for (size_t i = 0; i < raw.size (); ++i)
    {
      // The bound makes sure two digits follow the percent sign. For %22, the digits 22 are read
      // as hex 0x22, a quote, and i moves past them.
      if (raw [i] == '%' && i + 2 < raw.size ())
      {
        out += static_cast<char> (std::stoi (raw.substr (i + 1, 2), nullptr, 16));
        i += 2;
      }
      else
        out += raw [i];
    }
    return out;
  };
  // Two ampersands separate three parameters. One from the namespace left unencoded would make it
  // three.
  EXPECT_EQ (std::count (target.begin (), target.end (), '&'), 2) << target;
  // With exceptions turned off, bad JSON gives a discarded value, which the is_object check then
  // reports along with the request.
  const json variables  = json::parse (param ("variables"), nullptr, false);
  const json extensions = json::parse (param ("extensions"), nullptr, false);
  ASSERT_TRUE (variables.is_object ()) << target;
  // The namespace comes back exactly as it went in, after both the URL encoding and the JSON
  // escaping are undone.
  EXPECT_EQ (variables ["namespace"], "a\"b&c}d");
  EXPECT_EQ (variables ["category"], "games/edition/base");
  EXPECT_EQ (extensions ["persistedQuery"]["sha256Hash"], OV_WideToUTF8 (kHash));
}

TEST_F (EpicCover, NoQueryIdMeansNoSearch)
{
  const naro_epic_store_service_s noHash { server.origin (), L"" };
  NARO_Epic_SetStoreService (&noHash);
  app_record_epic_s r = Record ("NoHash");
  // Without a query id the lookup answers 2, as for a passing failure, and sends no request.
  EXPECT_EQ (Lookup (r), 2);
  EXPECT_EQ (server.count ("/graphql"), 0u);
}

TEST (EpicStoreService, MachineConfigurationOverridesTheBuiltInHost)
{
  const wchar_t* key = L"SOFTWARE\\Halvern\\Orvane";
  auto set = [&] (const wchar_t* name, const std::wstring& value) {
    RegSetKeyValueW (HKEY_LOCAL_MACHINE, key, name, REG_SZ, value.c_str (), static_cast<DWORD> ((value.size () + 1) * sizeof (wchar_t)));
  };
  // Drops the service in force, so the next get works it out from the registry. The same call has
  // to follow each change of the values below.
  NARO_Epic_SetStoreService (nullptr);
  RegDeleteKeyValueW (HKEY_LOCAL_MACHINE, key, L"Epic Store Service");
  RegDeleteKeyValueW (HKEY_LOCAL_MACHINE, key, L"Epic Store Query");
  // rfind with position 0 can match only at the very start, so a result of 0 means the text begins
  // with https.
  EXPECT_EQ (NARO_Epic_GetStoreService ().origin.rfind (L"https://", 0), 0u);
  EXPECT_EQ (NARO_Epic_GetStoreService ().query_hash, L"") << "no query id is built in";

  set (L"Epic Store Service", L"http://127.0.0.1:4567");
  set (L"Epic Store Query", kHash);
  NARO_Epic_SetStoreService (nullptr);
  EXPECT_EQ (NARO_Epic_GetStoreService ().origin, L"http://127.0.0.1:4567");
  EXPECT_EQ (NARO_Epic_GetStoreService ().query_hash, kHash);

  // Plain http to a host other than this computer: the value is ignored and the built-in https
  // host is used.
  set (L"Epic Store Service", L"http://store.example.com");
  NARO_Epic_SetStoreService (nullptr);
  // Created after the service is dropped, since it is the following get that reads the value and
  // logs the refusal.
  ovtest::LogCapture log;
  EXPECT_EQ (NARO_Epic_GetStoreService ().origin.rfind (L"https://", 0), 0u) << "plain http only for this computer";
  EXPECT_TRUE (log.has ("Ignoring the configured store service"));

  // Removes the values and the service built from them, so later tests see the built-in host
  // again.
  RegDeleteKeyValueW (HKEY_LOCAL_MACHINE, key, L"Epic Store Service");
  RegDeleteKeyValueW (HKEY_LOCAL_MACHINE, key, L"Epic Store Query");
  NARO_Epic_SetStoreService (nullptr);
}
