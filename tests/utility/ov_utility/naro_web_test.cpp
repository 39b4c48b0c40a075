// Downloads against a loopback HTTP server that the test runs on its own thread.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_web.h>

#include "harness/launcher/naro_launch_test_support.h"

#include <harness/loopback_server.h>

namespace
{
  // Routes of the loopback server every case here starts with:
  //   /ok        200 "hello world" with Content-Length
  //   /nolen     200 with no Content-Length (the body ends with the connection)
  //   /204 /206  (404 for any other path)
  //   /short     Content-Length 100, 10 bytes sent
  void SetRoutes (ovtest::LoopbackServer& server)
  {
    // length = false leaves out the Content-Length header, while announced sends a length that
    // differs from the body's real size.
    ovtest::LoopbackServer::reply_s nolen, noContent, shortBody;
    nolen.body       = std::string (5000, 'n');
    nolen.length     = false;
    noContent.status = 204;
    noContent.length = false;
    shortBody.body      = "0123456789";
    shortBody.announced = 100;
    server.set ("/ok", 200, "hello world");
    server.set ("/nolen", nolen);
    server.set ("/204", noContent);
    server.set ("/206", 206, "part");
    server.set ("/short", shortBody);
  }

  // GoogleTest builds a new fixture for each case, so the request counts start at zero and files
  // from one case cannot be seen by the next.
  class NaroWeb : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      SetRoutes (m_server);
      NARO_RegistrySettings::GetInstance ().bUseSystemProxy = false;  // no proxy of the host in the way
      // Both names lead to the same loopback server, so one server can play the primary host and
      // its mirror. The Host header of a request tells which one was meant.
      NARO_Util_SetDataEndpoint ({ L"localhost", L"127.0.0.1" });
    }
    bool Get (const std::wstring& path, const std::wstring& target, std::string* response = nullptr,
              DWORD* status = nullptr, const std::wstring& host = L"127.0.0.1", uint64_t cap = NARO_WEB_CAP_ANSWER)
    {
      return NARO_Util_GetWebResource (m_server.url (host, path), target, L"", L"", "", L"", response, status, cap);
    }

    ovtest::LoopbackServer m_server;
    ovtest::TempDir        m_dir { L"web" };
  };
}

TEST_F (NaroWeb, DownloadLandsInPlaceThroughTmp)
{
  const std::wstring target = m_dir / L"cover.jpg";
  // An existing target is replaced, and a stale .tmp is overwritten, then moved.
  ASSERT_TRUE (ovtest::WriteFileText (target, "old target"));
  // The stale text is longer than the 11 bytes of the new body, so writing over it without
  // truncating would leave a tail that the content check catches.
  ASSERT_TRUE (ovtest::WriteFileText (target + L".tmp", "stale temporary file, longer than the body"));

  // 77 is a value the server never sends, so the check below shows that the status was really
  // written.
  DWORD status = 77;
  ASSERT_TRUE (Get (L"/ok", target, nullptr, &status));
  EXPECT_EQ (status, 200u);
  EXPECT_EQ (ovtest::ReadFileText (target), "hello world");
  EXPECT_FALSE (ovtest::FileExists (target + L".tmp"));
}

TEST_F (NaroWeb, FailuresLeaveTheTargetAlone)
{
  struct Case { const wchar_t* path; DWORD status; const char* why; };
  // The last row has status 200 and still fails: 10 of 100 announced bytes arrive, so the status
  // alone does not decide success. The status is reported to the caller even when the call returns
  // false.
  const Case cases [] = {
    { L"/404",   404, "not found" },
    { L"/204",   204, "only 200 counts" },
    { L"/206",   206, "a partial answer is no download" },
    { L"/short", 200, "a body shorter than its Content-Length" },
  };
  const std::wstring target = m_dir / L"keep.bin";
  for (const Case& c : cases)
  {
    // Written again for each row, so that damage done by one case is not blamed on the next.
    ASSERT_TRUE (ovtest::WriteFileText (target, "untouched"));
    std::string response = "unchanged";
    DWORD       status   = 0;
    EXPECT_FALSE (Get (c.path, target, &response, &status)) << c.why;
    EXPECT_EQ (status, c.status) << c.why;
    EXPECT_EQ (ovtest::ReadFileText (target), "untouched") << c.why;
    EXPECT_FALSE (ovtest::FileExists (target + L".tmp")) << c.why;
    // The caller's string is only replaced on success, so a failed call never leaves part of a
    // body in it.
    EXPECT_EQ (response, "unchanged") << c.why;
  }
}

TEST_F (NaroWeb, ModesAndLengths)
{
  // Without Content-Length any length succeeds; response only, no file.
  std::string response;
  // Without an announced length, the end of the connection is the only sign that the body is
  // complete, so there is nothing to compare the 5000 bytes with.
  ASSERT_TRUE (Get (L"/nolen", L"", &response));
  EXPECT_EQ (response, std::string (5000, 'n'));

  // Discard: neither file nor response, success on 200.
  const size_t before = m_server.targets ().size ();
  EXPECT_TRUE (Get (L"/ok", L""));
  // Since no output shows what happened, the server's count proves that one request was really
  // sent.
  EXPECT_EQ (m_server.targets ().size (), before + 1);

  // File and response together.
  response.clear ();
  // The route is registered as /ok, so the server finds it without the query. File and string are
  // both filled from one call.
  ASSERT_TRUE (Get (L"/ok?x=1", m_dir / L"both.txt", &response));
  EXPECT_EQ (response, "hello world");
  EXPECT_EQ (ovtest::ReadFileText (m_dir / L"both.txt"), "hello world");
}

TEST_F (NaroWeb, BodiesPastTheCallersCapAreRefused)
{
  // A server that announces or simply sends more than the caller takes: the request fails
  // whichever way the body is framed, no ".tmp" is left, the target and the response keep
  // what they held, and the error names the host and the cap.  A body of exactly the cap is
  // still a download.
  constexpr uint64_t cap = 64 * 1024;
  // With a cap of 65536 bytes, announced is 65537 bytes, one too many and visible from the header.
  // endless is 1048576 bytes without a length, so it can only be stopped while reading. exact also
  // has no length, so the reader must reach the end at 65536 bytes without taking a full cap for
  // an overflow.
  ovtest::LoopbackServer::reply_s announced, endless, exact;
  announced.body = std::string (cap + 1, 'a');
  endless.body   = std::string (16 * cap, 'e');
  endless.length = false;
  exact.body     = std::string (cap, 'x');
  exact.length   = false;
  m_server.set ("/announced", announced);
  m_server.set ("/endless", endless);
  m_server.set ("/exact", exact);

  struct Case { const wchar_t* path; bool toFile; const char* why; };
  const Case cases [] = {
    { L"/announced", true,  "Content-Length over the cap, to a file" },
    { L"/announced", false, "Content-Length over the cap, to memory" },
    { L"/endless",   true,  "no length, the body runs on past the cap, to a file" },
    { L"/endless",   false, "no length, the body runs on past the cap, to memory" },
  };
  const std::wstring target = m_dir / L"capped.bin";
  for (const Case& c : cases)
  {
    // A new capture for each row, so that a message logged for an earlier row cannot satisfy the
    // check.
    ovtest::LaunchLogCapture log;
    ASSERT_TRUE (ovtest::WriteFileText (target, "untouched"));
    std::string response = "unchanged";
    DWORD       status   = 0;
    EXPECT_FALSE (Get (c.path, c.toFile ? target : std::wstring (), &response, &status, L"127.0.0.1", cap)) << c.why;
    // The server's answer was a normal 200, so the false result comes from the size and not from
    // the status.
    EXPECT_EQ (status, 200u) << c.why;
    EXPECT_EQ (response, "unchanged") << c.why;
    EXPECT_EQ (ovtest::ReadFileText (target), "untouched") << c.why;
    EXPECT_FALSE (ovtest::FileExists (target + L".tmp")) << c.why;
    EXPECT_TRUE (log.has ("The answer from 127.0.0.1 is larger than its cap of 65536 bytes")) << c.why << log.text ();
  }

  std::string response;
  // The target still holds the old text from the loop, so this also shows that a body of the full
  // cap replaces it.
  ASSERT_TRUE (Get (L"/exact", target, &response, nullptr, L"127.0.0.1", cap));
  EXPECT_EQ (response.size (), cap);
  EXPECT_EQ (ovtest::ReadFileText (target).size (), cap);
}

TEST_F (NaroWeb, TooLongTargetFailsBeforeAnyRequest)
{
  ovtest::LaunchLogCapture log;
  // The drive prefix has 3 characters and the name 258, which is one more than the 260 of
  // MAX_PATH.
  const std::wstring target = L"C:\\" + std::wstring (258, L'x');  // 261 characters
  ASSERT_EQ (target.size (), 261u);
  EXPECT_FALSE (Get (L"/ok", target));
  EXPECT_TRUE (log.has ("The target path is too long: "));
  // The length is checked before anything is sent, so a path that cannot be used costs no request.
  EXPECT_EQ (m_server.targets ().size (), 0u);

  // 260 is still allowed (the folder does not exist, so the file cannot be made).
  EXPECT_FALSE (Get (L"/ok", target.substr (0, 260)));
  // The request count rises to 1 although the file cannot be made: a path of 260 characters passes
  // the length check, and the failure comes only once the request has gone out.
  EXPECT_EQ (m_server.targets ().size (), 1u);
  EXPECT_TRUE (log.has ("Failed to create the temporary file: "));
}

TEST_F (NaroWeb, PrimaryHostIsRetriedOnTheCdnHost)
{
  ovtest::LaunchLogCapture log;
  std::string response;
  // The server answers this path only for the CDN host; the primary is given in another case.
  m_server.respondTo ([] (const ovtest::LoopbackServer::request_s& req) -> ovtest::LoopbackServer::reply_s {
    // Works on a lower-case copy, because header names may be written in any case. The leading
    // line break in the search text ties the match to the start of a header line, so a longer
    // header name that ends in host does not match.
    std::string head = req.head;
    for (char& c : head)
      c = static_cast<char> (tolower (static_cast<unsigned char> (c)));
    if (req.target == "/cdn-only" && head.find ("\r\nhost: 127.0.0.1") != std::string::npos)
      return { 200, "from the cdn" };
    return { 404, "nope" };
  });
  EXPECT_TRUE (Get (L"/cdn-only", L"", &response, nullptr, L"LocalHost"));
  EXPECT_EQ (response, "from the cdn");
  EXPECT_EQ (m_server.targets ().size (), 2u);
  const std::string text = log.text ();
  EXPECT_NE (text.find ("localhost"), std::string::npos);
  EXPECT_NE (text.find ("retrying on 127.0.0.1"), std::string::npos);

  // Another host is not retried, whatever the failure.
  DWORD status = 0;
  EXPECT_FALSE (Get (L"/404", L"", nullptr, &status, L"127.0.0.1"));
  EXPECT_EQ (status, 404u);
  // Two requests from the retry above plus this one make 3. A second try after the 404 would make
  // it 4.
  EXPECT_EQ (m_server.targets ().size (), 3u);
}

TEST_F (NaroWeb, PostBodyAndHeaderReachTheServerButNotTheLog)
{
  ovtest::LaunchLogCapture log;
  std::string response;
  m_server.set ("/echo", 200, "echoed");
  // The secrets travel in three places: a query value here, then a header and the body in the call
  // below. Each must reach the server unchanged and stay out of the log.
  const std::wstring url = m_server.url (L"127.0.0.1", L"/echo") + L"?api_key=SECRETVALUE&page=2";
  ASSERT_TRUE (NARO_Util_GetWebResource (url, L"", L"POST", L"X-Api-Token: HEADERSECRET\r\n", "{\"q\":\"BODYSECRET\"}",
                                         L"", &response, nullptr, NARO_WEB_CAP_ANSWER)) << log.text ();
  EXPECT_EQ (response, "echoed");
  const std::vector<ovtest::LoopbackServer::request_s> seen = m_server.requests ();
  ASSERT_EQ (seen.size (), 1u);
  const std::string& head = seen [0].head;
  // The request line on the wire carries the real key, so masking for the log must work on a copy
  // and not on the address that is sent.
  EXPECT_EQ (head.rfind ("POST /echo?api_key=SECRETVALUE&page=2 HTTP/1.1", 0), 0u) << head;
  EXPECT_NE (head.find ("X-Api-Token: HEADERSECRET"), std::string::npos);
  EXPECT_EQ (seen [0].body, "{\"q\":\"BODYSECRET\"}");
  // The call passes no agent text, so the default one has to be sent.
  EXPECT_NE (head.find ("User-Agent: Orvane - Asset Crawler"), std::string::npos);

  const std::string text = log.text ();
  EXPECT_NE (text.find ("Method: POST"), std::string::npos);
  EXPECT_NE (text.find ("127.0.0.1"), std::string::npos);
  EXPECT_NE (text.find ("/echo"), std::string::npos);
  // Only the value is masked. The parameter's name and the harmless page=2 stay readable, so the
  // log still tells requests apart.
  EXPECT_NE (text.find ("api_key=***&page=2"), std::string::npos);
  // The custom header's name is on the list too: the log must not even show that such a header was
  // sent.
  for (const char* secret : { "SECRETVALUE", "HEADERSECRET", "BODYSECRET", "X-Api-Token" })
    EXPECT_EQ (text.find (secret), std::string::npos) << secret;
}

TEST_F (NaroWeb, ExplicitPortIsHonouredAndStatusIsZeroWithoutReply)
{
  // Every request above used the server's ephemeral port.  A port nobody listens on: no
  // reply, so the status stays 0, and the failure names WinInet.
  ovtest::LaunchLogCapture log;
  ovtest::LoopbackServer other;
  SetRoutes (other);
  // Uses port 1, or port 2 if the live server itself was given port 1, so the dead address never
  // points at that server.
  const std::wstring deadUrl = L"http://127.0.0.1:" + std::to_wstring (other.port () == 1 ? 2 : 1) + L"/ok";
  DWORD status = 77;
  EXPECT_FALSE (NARO_Util_GetWebResource (deadUrl, L"", L"", L"", "", L"", nullptr, &status, NARO_WEB_CAP_ANSWER));
  // The starting 77 has to be overwritten with 0, so a caller cannot mistake an old status for a
  // reply.
  EXPECT_EQ (status, 0u);
  EXPECT_TRUE (log.has ("WinInet Failure: ["));

  EXPECT_TRUE (NARO_Util_GetWebResource (other.url (L"127.0.0.1", L"/ok"), L"", L"", L"", "", L"", nullptr, &status,
                                        NARO_WEB_CAP_ANSWER));
  EXPECT_EQ (other.targets ().size (), 1u);
  // Both servers have the same routes and the same host, so only the port in the address decides
  // that other gets the request and m_server gets none.
  EXPECT_EQ (m_server.targets ().size (), 0u);
}

TEST (NARO_Web, PercentEncodeAndQueryRedaction)
{
  EXPECT_EQ (NARO_Util_PercentEncode ("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ (NARO_Util_PercentEncode ("a b"), "a%20b");
  // The two UTF-8 bytes of one accented letter are encoded one by one, not as a single character.
  EXPECT_EQ (NARO_Util_PercentEncode ("\xC3\xA9"), "%C3%A9");
  // The bytes 0x80 and 0xFF are negative where char is signed, so they must be treated as unsigned
  // to give two hex digits each. The slash is encoded as well, so the function suits a single
  // component and not a whole path.
  EXPECT_EQ (NARO_Util_PercentEncode ("{\"x\":\x80\xFF/}"), "%7B%22x%22%3A%80%FF%2F%7D");

  struct Case { const wchar_t* query; const wchar_t* logged; };
  // Between them the rows show that names match in any case, that both & and ; separate
  // parameters, that a fragment is searched too, and that a value ends at the # sign. The bare
  // word keyword has no value and stays, although it begins with key.
  const Case cases [] = {
    { L"?key=abc&page=2",                  L"?key=***&page=2" },
    { L"?Access_Token=t#frag",             L"?Access_Token=***#frag" },
    { L"?client_secret=s;AuthCode=c",      L"?client_secret=***;AuthCode=***" },
    { L"?user=me&password=pw&keyword",     L"?user=me&password=***&keyword" },
    { L"#id_token=abc",                    L"#id_token=***" },
    { L"",                                 L"" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Util_RedactQueryForLog (c.query), c.logged);
}

TEST (NARO_Web, CrackWebUrlSplitsWithoutTouchingTheScheme)
{
  const NARO_WebUrlParts_s parts = NARO_Util_CrackWebUrl (L"https://images.example:8443/a/b/cover.png?size=large#top");
  EXPECT_EQ (parts.host, L"images.example");
  EXPECT_EQ (parts.path, L"/a/b/cover.png");
  EXPECT_EQ (parts.extra, L"?size=large#top");
  EXPECT_EQ (parts.port, 8443);
  // The address is https and the flag is still false: splitting does not set it, so it must not be
  // read as the scheme of the address.
  EXPECT_FALSE (parts.https);
  EXPECT_EQ (parts.method, L"GET");
  EXPECT_EQ (parts.agent, NARO_WEB_DEFAULT_AGENT);

  ovtest::LaunchLogCapture log;
  const NARO_WebUrlParts_s bad = NARO_Util_CrackWebUrl (L"not an address");
  // After a failure the parts are empty, so a caller can recognise it by the missing host.
  EXPECT_TRUE (bad.host.empty () && bad.path.empty () && bad.extra.empty ());
  EXPECT_TRUE (log.has ("Failed to cracks a URL into its component parts! URL: not an address"));
}

TEST (NARO_Web, RedirectsFollowTheRequestForm)
{
  // /code -> another port of the same scheme; /secure -> https (nobody answers there).
  ovtest::LoopbackServer server, other;
  other.set ("/file", 200, "moved here");
  ovtest::LoopbackServer::reply_s sameScheme, otherScheme;
  sameScheme.status   = 302;
  // Each extra header has to bring its own line ending, or it would run into whatever follows it
  // in the reply.
  sameScheme.headers  = "Location: " + other.urlUTF8 ("/file") + "\r\n";
  otherScheme.status  = 301;
  otherScheme.headers = "Location: https://127.0.0.1:" + std::to_string (other.port ()) + "/file\r\n";
  server.set ("/code", sameScheme);
  server.set ("/secure", otherScheme);

  // Both forms of the options must follow a redirect within one scheme. Each round fetches /file
  // once, which gives the count of 2 after the loop.
  for (const bool code : { false, true })
  {
    std::string body;
    EXPECT_TRUE (NARO_Util_GetWebResourceWith (NARO_Util_DirectWebOptions (code), server.url (L"/code"), L"", L"",
                                               L"", "", L"", &body, nullptr, NARO_WEB_CAP_FILE)) << code;
    EXPECT_EQ (body, "moved here");
  }
  EXPECT_EQ (other.count ("/file"), 2u);

  ovtest::LaunchLogCapture log;
  DWORD status = 0;
  EXPECT_FALSE (NARO_Util_GetWebResourceWith (NARO_Util_DirectWebOptions (true), server.url (L"/secure"), L"", L"",
                                              L"", "", L"", nullptr, &status, NARO_WEB_CAP_FILE));
  // The caller sees the status of the redirect itself, because it was not followed.
  EXPECT_EQ (status, 301u);
  EXPECT_TRUE (log.has ("Refused a redirect to another scheme"));
  // Still the two requests from the loop above, so the refused address was not requested over
  // plain HTTP either.
  EXPECT_EQ (other.targets ().size (), 2u);
}

TEST (NARO_Web, DirectFormKeepsTheSharedRules)
{
  // The viewer's form: a zero-length 200 makes an empty file; a cut-off body is no
  // download and leaves the target alone; a data-host failure is retried on the mirror.
  ovtest::TempDir dir { L"webdirect" };
  ovtest::LoopbackServer server;
  server.set ("/empty", 200, "");
  ovtest::LoopbackServer::reply_s cut;
  // Ten bytes of an announced hundred, so the connection ends before the body is complete.
  cut.body      = "0123456789";
  cut.announced = 100;
  server.set ("/cut", cut);
  const NARO_WebOptions_s direct = NARO_Util_DirectWebOptions (false);

  const std::wstring empty = dir / L"empty.bin";
  EXPECT_TRUE (NARO_Util_GetWebResourceWith (direct, server.url (L"/empty"), empty, L"", L"", "", L"", nullptr, nullptr,
                                             NARO_WEB_CAP_FILE));
  EXPECT_TRUE (ovtest::FileExists (empty));
  EXPECT_EQ (ovtest::ReadFileText (empty), "");

  const std::wstring kept = dir / L"kept.bin";
  ASSERT_TRUE (ovtest::WriteFileText (kept, "before"));
  EXPECT_FALSE (NARO_Util_GetWebResourceWith (direct, server.url (L"/cut"), kept, L"", L"", "", L"", nullptr, nullptr,
                                              NARO_WEB_CAP_FILE));
  EXPECT_EQ (ovtest::ReadFileText (kept), "before");

  // The endpoint is shared by the whole process, so it is saved here and set back at the end for
  // the tests that follow.
  const NARO_WebEndpoint_s saved = NARO_Util_GetDataEndpoint ();
  NARO_Util_SetDataEndpoint ({ L"localhost", L"127.0.0.1" });
  // The upper-case host must still be recognised as the data host. The path is unknown under both
  // names, so the retry fails too and the call returns false.
  const std::wstring data = L"http://LOCALHOST:" + std::to_wstring (server.port ()) + L"/missing?x=1";
  EXPECT_FALSE (NARO_Util_GetWebResourceWith (direct, data, L"", L"", L"", "", L"", nullptr, nullptr, NARO_WEB_CAP_FILE));
  const std::vector<std::string> targets = server.targets ();
  // Guards the two index calculations below, which would wrap around on a shorter list. The
  // earlier downloads are in the list as well, so only its last two entries are compared: the
  // first try and the retry, with the same path and query.
  ASSERT_GE (targets.size (), 2u);
  EXPECT_EQ (targets [targets.size () - 1], "/missing?x=1");
  EXPECT_EQ (targets [targets.size () - 2], "/missing?x=1");
  NARO_Util_SetDataEndpoint (saved);
}
