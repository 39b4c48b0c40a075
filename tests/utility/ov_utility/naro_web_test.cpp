// Downloads against a loopback HTTP server that the test runs on its own thread.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <utility/ov_utility/naro_registry_settings.h>
#include <utility/ov_utility/naro_web.h>

#include "naro_launch_test_support.h"

#include <harness/loopback_server.h>

namespace
{
  // A small HTTP/1.1 server on 127.0.0.1 and an ephemeral port; one request per connection.
  //   /ok        200 "hello world" with Content-Length
  //   /nolen     200 with no Content-Length (the body ends with the connection)
  //   /204 /206 /404
  //   /short     Content-Length 100, 10 bytes sent
  //   /echo      200, the body is the request's method, headers and body
  //   /cdn-only  200 when the Host header names 127.0.0.1, 404 otherwise
  class LoopbackServer
  {
  public:
    LoopbackServer (void)
    {
      WSADATA wsa;
      WSAStartup (MAKEWORD (2, 2), &wsa);
      m_listen = socket (AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in addr = { };
      addr.sin_family      = AF_INET;
      addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
      addr.sin_port        = 0;
      bind (m_listen, reinterpret_cast<sockaddr*> (&addr), sizeof (addr));
      int len = sizeof (addr);
      getsockname (m_listen, reinterpret_cast<sockaddr*> (&addr), &len);
      m_port = ntohs (addr.sin_port);
      listen (m_listen, 16);
      m_thread = std::thread ([this] { Run (); });
    }
    ~LoopbackServer (void)
    {
      m_stop = true;
      closesocket (m_listen);
      m_thread.join ();
      WSACleanup ();
    }
    unsigned port (void) const { return m_port; }
    int requests (void) const { return m_requests.load (); }
    std::string lastRequest (void) { std::lock_guard<std::mutex> l (m_lock); return m_last; }
    std::wstring url (const std::wstring& host, const std::wstring& path) const
    {
      return L"http://" + host + L":" + std::to_wstring (m_port) + path;
    }

  private:
    void Run (void)
    {
      while (!m_stop)
      {
        SOCKET s = accept (m_listen, nullptr, nullptr);
        if (s == INVALID_SOCKET)
          break;
        Serve (s);
        shutdown (s, SD_SEND);
        closesocket (s);
      }
    }
    static std::string Lower (std::string s) { for (char& c : s) c = static_cast<char> (tolower (static_cast<unsigned char> (c))); return s; }
    void Serve (SOCKET s)
    {
      std::string req;
      char        buf [4096];
      size_t      headerEnd = std::string::npos;
      while (headerEnd == std::string::npos)
      {
        const int n = recv (s, buf, sizeof (buf), 0);
        if (n <= 0)
          return;
        req.append (buf, n);
        headerEnd = req.find ("\r\n\r\n");
      }
      const std::string head = Lower (req.substr (0, headerEnd));
      size_t contentLength = 0;
      if (const size_t cl = head.find ("content-length:"); cl != std::string::npos)
        contentLength = static_cast<size_t> (atoi (head.c_str () + cl + 15));
      while (req.size () < headerEnd + 4 + contentLength)
      {
        const int n = recv (s, buf, sizeof (buf), 0);
        if (n <= 0)
          break;
        req.append (buf, n);
      }
      ++m_requests;
      { std::lock_guard<std::mutex> l (m_lock); m_last = req; }

      const size_t      sp1    = req.find (' ');
      const std::string target = req.substr (sp1 + 1, req.find (' ', sp1 + 1) - sp1 - 1);
      const std::string path   = target.substr (0, target.find ('?'));
      std::string response;
      const auto reply = [&] (int code, const char* reason, const std::string& body, bool withLength = true, size_t announced = 0) {
        response = "HTTP/1.1 " + std::to_string (code) + " " + reason + "\r\nConnection: close\r\n";
        if (withLength)
          response += "Content-Length: " + std::to_string (announced ? announced : body.size ()) + "\r\n";
        response += "\r\n" + body;
      };
      if (path == "/ok")          reply (200, "OK", "hello world");
      else if (path == "/nolen")                reply (200, "OK", std::string (5000, 'n'), false);
      else if (path == "/204")                  reply (204, "No Content", "", false);
      else if (path == "/206")                  reply (206, "Partial Content", "part");
      else if (path == "/short")                reply (200, "OK", "0123456789", true, 100);
      else if (path == "/echo")                 reply (200, "OK", req);
      else if (path == "/cdn-only")
      {
        if (head.find ("\r\nhost: 127.0.0.1") != std::string::npos) reply (200, "OK", "from the cdn");
        else                                                          reply (404, "Not Found", "nope");
      }
      else                                      reply (404, "Not Found", "missing");
      send (s, response.data (), static_cast<int> (response.size ()), 0);
    }

    SOCKET            m_listen = INVALID_SOCKET;
    unsigned          m_port   = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<int>  m_requests { 0 };
    std::mutex        m_lock;
    std::string       m_last;
    std::thread       m_thread;
  };

  class NaroWeb : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      NARO_RegistrySettings::GetInstance ().bUseSystemProxy = false;  // no proxy of the host in the way
      NARO_Util_SetDataEndpoint ({ L"localhost", L"127.0.0.1" });
    }
    bool Get (const std::wstring& path, const std::wstring& target, std::string* response = nullptr,
              DWORD* status = nullptr, const std::wstring& host = L"127.0.0.1")
    {
      return NARO_Util_GetWebResource (m_server.url (host, path), target, L"", L"", "", L"", response, status);
    }

    LoopbackServer   m_server;
    ovtest::TempDir  m_dir { L"web" };
  };
}

TEST_F (NaroWeb, DownloadLandsInPlaceThroughTmp)
{
  const std::wstring target = m_dir / L"cover.jpg";
  // An existing target is replaced, and a stale .tmp is overwritten, then moved.
  ASSERT_TRUE (ovtest::WriteFileText (target, "old target"));
  ASSERT_TRUE (ovtest::WriteFileText (target + L".tmp", "stale temporary file, longer than the body"));

  DWORD status = 77;
  ASSERT_TRUE (Get (L"/ok", target, nullptr, &status));
  EXPECT_EQ (status, 200u);
  EXPECT_EQ (ovtest::ReadFileText (target), "hello world");
  EXPECT_FALSE (ovtest::FileExists (target + L".tmp"));
}

TEST_F (NaroWeb, FailuresLeaveTheTargetAlone)
{
  struct Case { const wchar_t* path; DWORD status; const char* why; };
  const Case cases [] = {
    { L"/404",   404, "not found" },
    { L"/204",   204, "only 200 counts" },
    { L"/206",   206, "a partial answer is no download" },
    { L"/short", 200, "a body shorter than its Content-Length" },
  };
  const std::wstring target = m_dir / L"keep.bin";
  for (const Case& c : cases)
  {
    ASSERT_TRUE (ovtest::WriteFileText (target, "untouched"));
    std::string response = "unchanged";
    DWORD       status   = 0;
    EXPECT_FALSE (Get (c.path, target, &response, &status)) << c.why;
    EXPECT_EQ (status, c.status) << c.why;
    EXPECT_EQ (ovtest::ReadFileText (target), "untouched") << c.why;
    EXPECT_FALSE (ovtest::FileExists (target + L".tmp")) << c.why;
    EXPECT_EQ (response, "unchanged") << c.why;
  }
}

TEST_F (NaroWeb, ModesAndLengths)
{
  // Without Content-Length any length succeeds; response only, no file.
  std::string response;
  ASSERT_TRUE (Get (L"/nolen", L"", &response));
  EXPECT_EQ (response, std::string (5000, 'n'));

  // Discard: neither file nor response, success on 200.
  const int before = m_server.requests ();
  EXPECT_TRUE (Get (L"/ok", L""));
  EXPECT_EQ (m_server.requests (), before + 1);

  // File and response together.
  response.clear ();
  ASSERT_TRUE (Get (L"/ok?x=1", m_dir / L"both.txt", &response));
  EXPECT_EQ (response, "hello world");
  EXPECT_EQ (ovtest::ReadFileText (m_dir / L"both.txt"), "hello world");
}

TEST_F (NaroWeb, TooLongTargetFailsBeforeAnyRequest)
{
  ovtest::LaunchLogCapture log;
  const std::wstring target = L"C:\\" + std::wstring (258, L'x');  // 261 characters
  ASSERT_EQ (target.size (), 261u);
  EXPECT_FALSE (Get (L"/ok", target));
  EXPECT_TRUE (log.has ("The target path is too long: "));
  EXPECT_EQ (m_server.requests (), 0);

  // 260 is still allowed (the folder does not exist, so the file cannot be made).
  EXPECT_FALSE (Get (L"/ok", target.substr (0, 260)));
  EXPECT_EQ (m_server.requests (), 1);
  EXPECT_TRUE (log.has ("Failed to create the temporary file: "));
}

TEST_F (NaroWeb, PrimaryHostIsRetriedOnTheCdnHost)
{
  ovtest::LaunchLogCapture log;
  std::string response;
  // The server answers this path only for the CDN host; the primary is given in another case.
  EXPECT_TRUE (Get (L"/cdn-only", L"", &response, nullptr, L"LocalHost"));
  EXPECT_EQ (response, "from the cdn");
  EXPECT_EQ (m_server.requests (), 2);
  const std::string text = log.text ();
  EXPECT_NE (text.find ("localhost"), std::string::npos);
  EXPECT_NE (text.find ("retrying on 127.0.0.1"), std::string::npos);

  // Another host is not retried, whatever the failure.
  DWORD status = 0;
  EXPECT_FALSE (Get (L"/404", L"", nullptr, &status, L"127.0.0.1"));
  EXPECT_EQ (status, 404u);
  EXPECT_EQ (m_server.requests (), 3);
}

TEST_F (NaroWeb, PostBodyAndHeaderReachTheServerButNotTheLog)
{
  ovtest::LaunchLogCapture log;
  std::string response;
  const std::wstring url = m_server.url (L"127.0.0.1", L"/echo") + L"?api_key=SECRETVALUE&page=2";
  ASSERT_TRUE (NARO_Util_GetWebResource (url, L"", L"POST", L"X-Api-Token: HEADERSECRET\r\n", "{\"q\":\"BODYSECRET\"}",
                                         L"", &response, nullptr)) << log.text ();
  EXPECT_EQ (response.rfind ("POST /echo?api_key=SECRETVALUE&page=2 HTTP/1.1", 0), 0u) << response;
  EXPECT_NE (response.find ("X-Api-Token: HEADERSECRET"), std::string::npos);
  EXPECT_NE (response.find ("{\"q\":\"BODYSECRET\"}"), std::string::npos);
  EXPECT_NE (response.find ("User-Agent: Orvane - Asset Crawler"), std::string::npos);

  const std::string text = log.text ();
  EXPECT_NE (text.find ("Method: POST"), std::string::npos);
  EXPECT_NE (text.find ("127.0.0.1"), std::string::npos);
  EXPECT_NE (text.find ("/echo"), std::string::npos);
  EXPECT_NE (text.find ("api_key=***&page=2"), std::string::npos);
  for (const char* secret : { "SECRETVALUE", "HEADERSECRET", "BODYSECRET", "X-Api-Token" })
    EXPECT_EQ (text.find (secret), std::string::npos) << secret;
}

TEST_F (NaroWeb, ExplicitPortIsHonouredAndStatusIsZeroWithoutReply)
{
  // Every request above used the server's ephemeral port.  A port nobody listens on: no
  // reply, so the status stays 0, and the failure names WinInet.
  ovtest::LaunchLogCapture log;
  LoopbackServer     other;
  const std::wstring deadUrl = L"http://127.0.0.1:" + std::to_wstring (other.port () == 1 ? 2 : 1) + L"/ok";
  DWORD status = 77;
  EXPECT_FALSE (NARO_Util_GetWebResource (deadUrl, L"", L"", L"", "", L"", nullptr, &status));
  EXPECT_EQ (status, 0u);
  EXPECT_TRUE (log.has ("WinInet Failure: ["));

  EXPECT_TRUE (NARO_Util_GetWebResource (other.url (L"127.0.0.1", L"/ok"), L"", L"", L"", "", L"", nullptr, &status));
  EXPECT_EQ (other.requests (), 1);
  EXPECT_EQ (m_server.requests (), 0);
}

TEST (NARO_Web, PercentEncodeAndQueryRedaction)
{
  EXPECT_EQ (NARO_Util_PercentEncode ("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ (NARO_Util_PercentEncode ("a b"), "a%20b");
  EXPECT_EQ (NARO_Util_PercentEncode ("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ (NARO_Util_PercentEncode ("{\"x\":\x80\xFF/}"), "%7B%22x%22%3A%80%FF%2F%7D");

  struct Case { const wchar_t* query; const wchar_t* logged; };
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
  EXPECT_FALSE (parts.https);
  EXPECT_EQ (parts.method, L"GET");
  EXPECT_EQ (parts.agent, NARO_WEB_DEFAULT_AGENT);

  ovtest::LaunchLogCapture log;
  const NARO_WebUrlParts_s bad = NARO_Util_CrackWebUrl (L"not an address");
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
  sameScheme.headers  = "Location: " + other.urlUTF8 ("/file") + "\r\n";
  otherScheme.status  = 301;
  otherScheme.headers = "Location: https://127.0.0.1:" + std::to_string (other.port ()) + "/file\r\n";
  server.set ("/code", sameScheme);
  server.set ("/secure", otherScheme);

  for (const bool code : { false, true })
  {
    std::string body;
    EXPECT_TRUE (NARO_Util_GetWebResourceWith (NARO_Util_DirectWebOptions (code), server.url (L"/code"), L"", L"",
                                               L"", "", L"", &body, nullptr)) << code;
    EXPECT_EQ (body, "moved here");
  }
  EXPECT_EQ (other.count ("/file"), 2u);

  ovtest::LaunchLogCapture log;
  DWORD status = 0;
  EXPECT_FALSE (NARO_Util_GetWebResourceWith (NARO_Util_DirectWebOptions (true), server.url (L"/secure"), L"", L"",
                                              L"", "", L"", nullptr, &status));
  EXPECT_EQ (status, 301u);
  EXPECT_TRUE (log.has ("Refused a redirect to another scheme"));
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
  cut.body      = "0123456789";
  cut.announced = 100;
  server.set ("/cut", cut);
  const NARO_WebOptions_s direct = NARO_Util_DirectWebOptions (false);

  const std::wstring empty = dir / L"empty.bin";
  EXPECT_TRUE (NARO_Util_GetWebResourceWith (direct, server.url (L"/empty"), empty, L"", L"", "", L"", nullptr, nullptr));
  EXPECT_TRUE (ovtest::FileExists (empty));
  EXPECT_EQ (ovtest::ReadFileText (empty), "");

  const std::wstring kept = dir / L"kept.bin";
  ASSERT_TRUE (ovtest::WriteFileText (kept, "before"));
  EXPECT_FALSE (NARO_Util_GetWebResourceWith (direct, server.url (L"/cut"), kept, L"", L"", "", L"", nullptr, nullptr));
  EXPECT_EQ (ovtest::ReadFileText (kept), "before");

  const NARO_WebEndpoint_s saved = NARO_Util_GetDataEndpoint ();
  NARO_Util_SetDataEndpoint ({ L"localhost", L"127.0.0.1" });
  const std::wstring data = L"http://LOCALHOST:" + std::to_wstring (server.port ()) + L"/missing?x=1";
  EXPECT_FALSE (NARO_Util_GetWebResourceWith (direct, data, L"", L"", L"", "", L"", nullptr, nullptr));
  const std::vector<std::string> targets = server.targets ();
  ASSERT_GE (targets.size (), 2u);
  EXPECT_EQ (targets [targets.size () - 1], "/missing?x=1");
  EXPECT_EQ (targets [targets.size () - 2], "/missing?x=1");
  NARO_Util_SetDataEndpoint (saved);
}
