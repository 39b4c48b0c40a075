// Web image downloads: the stored file name, and whole runs against a loopback server with
// a recording window standing in for the hidden notification window.
#include <gtest/gtest.h>

#include "harness/harness.h"
#include "harness/log_capture.h"
#include "harness/loopback_server.h"

#include "shell/pela_paths.h"
#include "shell/pela_state.h"
#include "shell/pela_viewer.h"
#include "shell/pela_workers.h"
#include "shell/pela_wndproc.h"
#include "tab/pela_viewer_download.h"

#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/ov_text.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// Exercises the download code at three levels: the file name builder alone,
// PELA_Viewer_RunDownload called directly, and SaveTempImage with its worker threads. A run
// fetches from a local server into a temporary folder and sends the stored path to m_window as
// WM_COPYDATA; RecorderProc notes it, and its answer decides whether the file stays. Failures
// arrive instead as posted PELA_WM_WORKER_NOTICE messages, which wait in the queue until they are
// taken. The recorder is one static object, so SetUp clears it before each test.
TEST (PelaViewerDownloadName, NamesOnePlainFileThatFits)
{
  const std::wstring long_stem (300, L'a');
  // The room counts the whole name in wchar_t units. With room 20 and copy 3, " (3)" and ".png"
  // take 4 each, which leaves 12 for the stem. The underscore before a device name counts too, so
  // "_CON" is cut to "_CO" in room 7. An emoji is two units: room 6 leaves exactly 2 after ".png",
  // room 5 leaves only half a pair. Copy 1 adds no number, and an empty result means that no name
  // fits.
  const struct { std::wstring name; size_t room; unsigned copy; std::wstring expected; } cases [] = {
    { L"image.png",                  100, 1, L"image.png" },
    { L"image.png",                  100, 2, L"image (2).png" },
    { L"image.png",                  100, 3, L"image (3).png" },
    // A stream name is no part of the file.
    { L"cover.png:Zone.Identifier",  100, 1, L"cover.png" },
    { L"a*b?c\"d<e>f|g\\h/i.png",    100, 1, L"abcdefghi.png" },
    { L"tab\tname\x01\x7F.png",      100, 1, L"tabname.png" },
    { L"name. . .png",               100, 1, L"name.png" },
    { L"????.png",                   100, 1, L"image.png" },
    // Device names, with or without more dots, in any case; near misses stay.
    { L"CON.png",                    100, 1, L"_CON.png" },
    { L"con.png",                    100, 2, L"_con (2).png" },
    { L"nul.tar.png",                100, 1, L"_nul.tar.png" },
    { L"CON .png",                   100, 1, L"_CON.png" },
    { L"COM1.jpg",                   100, 1, L"_COM1.jpg" },
    { L"LPT9.png",                   100, 1, L"_LPT9.png" },
    { L"COM0.png",                   100, 1, L"COM0.png" },
    { L"CONSOLE.png",                100, 1, L"CONSOLE.png" },
    // The stem is shortened, the extension and the copy number kept.
    { long_stem + L".png",           20,  1, std::wstring (16, L'a') + L".png" },
    { long_stem + L".png",           20,  3, std::wstring (12, L'a') + L" (3).png" },
    { L"a.b.png",                    6,   1, L"a.png" },     // the cut's trailing dot goes
    { L"abc.png",                    5,   1, L"a.png" },
    { L"abc.png",                    4,   1, L"" },          // no room for a stem
    { L"\xD83D\xDE00x.png",          6,   1, L"\xD83D\xDE00.png" },
    { L"\xD83D\xDE00x.png",          5,   1, L"" },          // half a pair is never kept
    { L"CON.png",                    7,   1, L"_CO.png" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (OV_WideToUTF8 (c.name) + " room " + std::to_string (c.room) + " copy " + std::to_string (c.copy));
    EXPECT_EQ (PELA_Viewer_SafeDownloadName (c.name, c.room, c.copy), c.expected);
  }
}

namespace
{
  // The vectors grow together, one entry for each WM_COPYDATA, so the same index in each belongs
  // to the same message.
  struct recorder_s
  {
    std::vector<std::wstring> paths;
    std::vector<ULONG_PTR>    tags;
    std::vector<DWORD>        sizes;
    std::vector<WPARAM>       senders;
    // What the window returns to the sender: 1 takes the file, 0 refuses it.
    LRESULT                   answer = 1;
  };
  // A window procedure is a plain function without an object, so it reaches the record through
  // this static.
  recorder_s& Recorder (void)
  {
    static recorder_s r;
    return r;
  }

  LRESULT CALLBACK RecorderProc (HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam)
  {
    if (msg == WM_COPYDATA)
    {
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*> (lParam);
      recorder_s& r = Recorder ();
      r.tags.push_back (cds->dwData);
      r.sizes.push_back (cds->cbData);
      r.senders.push_back (wParam);
      // lpData is valid only while the message is handled, so the path is copied here, up to its
      // terminating zero.
      r.paths.push_back (static_cast<const wchar_t*> (cds->lpData));
      return r.answer;
    }
    return DefWindowProcW (hWnd, msg, wParam, lParam);
  }

  // Gives each test its own folder, server, log and window. The window belongs to the test's
  // thread, so a download run on that thread reaches RecorderProc without a message loop, while
  // one on another thread needs the test to pump messages.
  class PelaViewerDownload : public testing::Test
  {
  protected:
    void SetUp (void) override
    {
      Recorder () = recorder_s ();
      WNDCLASSW wc = { };
      wc.lpfnWndProc   = RecorderProc;
      wc.hInstance     = GetModuleHandleW (nullptr);
      wc.lpszClassName = L"PelaDownloadRecorder";
      // The class stays registered after the first test. Later calls fail, which is harmless
      // because CreateWindowExW finds the class by its name.
      RegisterClassW (&wc);
      m_window = CreateWindowExW (0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
      ASSERT_NE (m_window, nullptr);
      // Neither level exists yet, so a run has to create both. The trailing backslash matters: the
      // tests build full paths by appending the file name.
      m_folder = m_temp.path () + L"\\dl\\sub\\";
    }
    void TearDown (void) override { DestroyWindow (m_window); }

    // The job of one download into the (at first missing) folder.
    PELA_DownloadJob_s& Job (const std::wstring& path, const std::wstring& name)
    {
      // Each call replaces the previous job, so a reference returned earlier must not be used
      // after the next call.
      m_job = std::make_unique<PELA_DownloadJob_s> ();
      m_job->url         = m_server.url (path);
      m_job->temp_folder = m_folder;
      m_job->file_name   = name;
      m_job->notify      = m_window;
      // Not a real window. The value only has to come back as the wParam of the hand-over message.
      m_job->main        = reinterpret_cast<HWND> (0x1234);
      return *m_job;
    }
    // The failure notices posted to the window so far (taken from the queue).
    int Failures (void)
    {
      int n = 0;
      MSG msg;
      // Removes only this one message type and leaves the rest of the queue alone. A notice with
      // other parameters adds 100, so it can't pass for the 0 or 1 that the tests expect.
      while (PeekMessageW (&msg, m_window, PELA_WM_WORKER_NOTICE, PELA_WM_WORKER_NOTICE, PM_REMOVE))
        n += msg.wParam == 0 && msg.lParam == 0 ? 1 : 100;
      return n;
    }
    std::vector<std::wstring> Files (void)
    {
      std::vector<std::wstring> out;
      std::error_code ec;
      // With an error code given, a folder that was never created yields an empty list instead of
      // an exception.
      for (const auto& e : fs::directory_iterator (fs::path (m_folder), ec))
        out.push_back (e.path ().filename ().wstring ());
      // Directory order is not defined, so the names are sorted before they are compared.
      std::sort (out.begin (), out.end ());
      return out;
    }
    static std::string Read (const std::wstring& path)
    {
      // Binary mode keeps line ends as they are; a missing file reads as an empty string.
      std::ifstream f (fs::path (path), std::ios::binary);
      return std::string ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char> ());
    }

    ovtest::TempDir                     m_temp { L"pela-download" };
    ovtest::LoopbackServer              m_server;
    ovtest::LogCapture                  m_log;
    std::wstring                        m_folder;
    HWND                                m_window = nullptr;
    std::unique_ptr<PELA_DownloadJob_s> m_job;
  };
}

TEST_F (PelaViewerDownload, AWholeAnswerIsStoredUnderASafeFreshNameAndHandedOver)
{
  m_server.set ("/img/cover.png", 200, "first");
  ASSERT_TRUE (PELA_Viewer_RunDownload (Job (L"/img/cover.png?x=1", L"cover.png")));
  ASSERT_EQ (Recorder ().paths.size (), 1u);
  EXPECT_EQ (Recorder ().paths [0], m_folder + L"cover.png");
  EXPECT_EQ (Recorder ().tags [0], ULONG_PTR (13));
  // 520 bytes are 260 wchar_t of two bytes each: the block has a fixed size, whatever the path's
  // length.
  EXPECT_EQ (Recorder ().sizes [0], DWORD (520));
  EXPECT_EQ (Recorder ().senders [0], WPARAM (0x1234));
  EXPECT_EQ (Read (m_folder + L"cover.png"), "first");
  // The query goes out with the request but takes no part in the file name.
  EXPECT_EQ (m_server.targets ().back (), "/img/cover.png?x=1");
  EXPECT_TRUE (m_log.has ("Downloading web image asynchronously..."));
  EXPECT_TRUE (m_log.has ("Finished downloading web image asynchronously..."));

  // The same name again keeps the first file.
  m_server.set ("/img/cover.png", 200, "second");
  ASSERT_TRUE (PELA_Viewer_RunDownload (Job (L"/img/cover.png", L"cover.png")));
  // The number comes from the copy argument of PELA_Viewer_SafeDownloadName, raised while the name
  // is taken.
  EXPECT_EQ (Recorder ().paths.back (), m_folder + L"cover (2).png");
  EXPECT_EQ (Read (m_folder + L"cover.png"), "first");
  EXPECT_EQ (Read (m_folder + L"cover (2).png"), "second");

  // Names that would reach a stream or a device.
  m_server.set ("/CON.png", 200, "con");
  ASSERT_TRUE (PELA_Viewer_RunDownload (Job (L"/CON.png", L"CON.png")));
  EXPECT_EQ (Recorder ().paths.back (), m_folder + L"_CON.png");
  m_server.set ("/s.png", 200, "stream");
  ASSERT_TRUE (PELA_Viewer_RunDownload (Job (L"/s.png", L"s.png:hidden")));
  EXPECT_EQ (Recorder ().paths.back (), m_folder + L"s.png");
  // On NTFS "s.png:hidden" would open a stream beside the file's data. Had the body gone there,
  // this plain read would come back empty.
  EXPECT_EQ (Read (m_folder + L"s.png"), "stream");

  EXPECT_EQ (Failures (), 0);
  // In sort order the underscore comes before "c", and the space in "cover (2)" before the dot in
  // "cover.png".
  EXPECT_EQ (Files (), (std::vector<std::wstring> { L"_CON.png", L"cover (2).png", L"cover.png", L"s.png" }));
}

TEST_F (PelaViewerDownload, AFailedDownloadLeavesNoFileAndPostsTheFailure)
{
  m_server.set ("/missing.png", 404, "not here");
  ovtest::LoopbackServer::reply_s cut;
  // Ten bytes are sent where 1000 are announced, so the transfer ends early although the status is
  // fine.
  cut.body      = "0123456789";
  cut.announced = 1000;
  m_server.set ("/cut.png", cut);
  ovtest::LoopbackServer::reply_s silent;
  silent.status = 0;
  m_server.set ("/silent.png", silent);

  for (const wchar_t* path : { L"/missing.png", L"/cut.png", L"/silent.png" })
  {
    SCOPED_TRACE (OV_WideToUTF8 (path));
    // A fresh capture for each path, so lines logged by the previous one can't satisfy the checks
    // below.
    m_log = ovtest::LogCapture ();
    // path + 1 skips the leading slash and leaves the bare file name.
    EXPECT_FALSE (PELA_Viewer_RunDownload (Job (path, std::wstring (path + 1))));
    EXPECT_EQ (Failures (), 1);
    EXPECT_TRUE (Recorder ().paths.empty ());
    EXPECT_TRUE (Files ().empty ());
    EXPECT_TRUE (m_log.has ("Could not save the source image to the destination path!"));
    EXPECT_TRUE (m_log.has ("Source:      " + OV_WideToUTF8 (m_server.url (path))));
    EXPECT_TRUE (m_log.has ("Destination: "));
    EXPECT_TRUE (m_log.has ("Failed to process the new cover image!"));
  }
}

TEST_F (PelaViewerDownload, AFileNobodyTakesIsDeletedAndTheFailurePosted)
{
  m_server.set ("/a.png", 200, "body");

  // The window refuses the path.
  Recorder ().answer = 0;
  EXPECT_FALSE (PELA_Viewer_RunDownload (Job (L"/a.png", L"a.png")));
  // The path was offered once, so the file was complete on disk before the refusal had it deleted.
  EXPECT_EQ (Recorder ().paths.size (), 1u);
  EXPECT_EQ (Failures (), 1);
  EXPECT_TRUE (Files ().empty ());

  // A folder too long for any name to fit the hand-over buffer.
  Recorder ().answer = 1;
  PELA_DownloadJob_s& job = Job (L"/a.png", L"a.png");
  // At most three characters remain after the folder, fewer than ".png" alone needs, so no name
  // can be built and the recorder's count stays at 1.
  job.path_limit = m_folder.size () + 3;
  EXPECT_FALSE (PELA_Viewer_RunDownload (job));
  EXPECT_EQ (Recorder ().paths.size (), 1u);
  EXPECT_EQ (Failures (), 1);
  EXPECT_TRUE (Files ().empty ());

  // Asked to stop (the program quits): nothing is handed over any more.
  PELA_DownloadJob_s& stopped = Job (L"/a.png", L"a.png");
  // Set before the run starts, so even an answer that would succeed must not reach the window.
  stopped.stop = true;
  EXPECT_FALSE (PELA_Viewer_RunDownload (stopped));
  EXPECT_EQ (Recorder ().paths.size (), 1u);
  EXPECT_TRUE (Files ().empty ());
  // Empties the queue without a check; whether a stopped run posts a notice is left open here.
  Failures ();
}

TEST_F (PelaViewerDownload, TheThreadRunsInTheWorkerRegistryAndTheWindowProcedureEndsTheDownload)
{
  PELA_Paths& paths = PELA_Paths::GetInstance ();
  const std::wstring saved_temp = paths [PELA_PATH_TEMP];
  const HWND saved_notify = NARO_Notify_hWnd;
  // SaveTempImage takes neither a folder nor a window, so both are set through the process-wide
  // values before it is called, and put back below.
  paths [PELA_PATH_TEMP] = m_folder;
  NARO_Notify_hWnd = m_window;

  m_server.set ("/t.png", 200, "threaded");
  m_server.set ("/gone.png", 404);
  // Other workers of this program (the image store's) may stay registered.
  const size_t others = PELA_Workers_Running ();
  // An empty address is refused at once and starts no worker.
  EXPECT_FALSE (SaveTempImage (L"", L"t.png"));
  ASSERT_TRUE (SaveTempImage (m_server.url (L"/t.png"), L"t.png"));
  ASSERT_TRUE (SaveTempImage (m_server.url (L"/gone.png"), L"gone.png"));

  // The window's thread answers the hand-over while it waits.
  int failures = 0;
  const auto until = std::chrono::steady_clock::now () + std::chrono::seconds (20);
  // The worker's hand-over is a sent message and waits for this thread, so merely sleeping here
  // would hold the worker up. Both conditions are needed: the failure notice is posted and may
  // still be queued when its worker has already left the registry.
  while ((PELA_Workers_Running () > others || failures == 0) && std::chrono::steady_clock::now () < until)
  {
    MSG msg;
    // Sent messages are delivered to RecorderProc inside this call and never show up in msg; only
    // posted ones do.
    while (PeekMessageW (&msg, nullptr, 0, 0, PM_REMOVE))
    {
      if (msg.message == PELA_WM_WORKER_NOTICE && msg.hwnd == m_window && msg.wParam == 0)
        ++failures;
      else
        DispatchMessageW (&msg);
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (10));
  }
  EXPECT_EQ (PELA_Workers_Running (), others);
  EXPECT_EQ (failures, 1);
  EXPECT_EQ (Recorder ().paths, (std::vector<std::wstring> { m_folder + L"t.png" }));
  EXPECT_EQ (Files (), (std::vector<std::wstring> { L"t.png" }));

  paths [PELA_PATH_TEMP] = saved_temp;
  NARO_Notify_hWnd = saved_notify;

  // The failure notice ends the download's state, unless a load started since.
  PELA_ViewerState& v = PELA_Viewer ();
  const struct { bool load_pending; bool downloading_after; bool failed_after; } cases [] = {
    { false, false, true },
    { true,  true,  false },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.load_pending);
    v.downloading  = true;
    v.failed_event = false;
    v.loadPending  = c.load_pending;
    // The notice goes straight to the program's own window procedure, with the same zero
    // parameters a failed worker posts.
    NARO_WndProc (m_window, PELA_WM_WORKER_NOTICE, 0, 0);
    EXPECT_EQ (v.downloading, c.downloading_after);
    EXPECT_EQ (v.failed_event, c.failed_after);
  }
  // The viewer state is shared by the whole process, so later tests must find these flags cleared.
  v.downloading  = false;
  v.failed_event = false;
  v.loadPending  = false;
  v.loading      = false;
}

namespace
{
  // A server that answers 200 with a body it never finishes: a byte at a time, until the
  // client goes.  A download from it is in flight for as long as the client lets it run.
  class StallingServer
  {
  public:
    StallingServer (void)
    {
      WSADATA wsa;
      WSAStartup (MAKEWORD (2, 2), &wsa);
      m_listen = socket (AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in addr = { };
      addr.sin_family      = AF_INET;
      addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
      bind (m_listen, reinterpret_cast<sockaddr*> (&addr), sizeof (addr));
      int size = sizeof (addr);
      // The address was bound with port 0, which lets the system choose a free one; this reads
      // back which.
      getsockname (m_listen, reinterpret_cast<sockaddr*> (&addr), &size);
      m_port = ntohs (addr.sin_port);
      listen (m_listen, 4);
      // Started last, because Run uses the listening socket at once.
      m_thread = std::thread ([this] { Run (); });
    }
    // The order matters. The flag ends the sending loop, closing the socket wakes an accept that
    // no client ever reached, and Winsock is shut down only after the thread that uses it has
    // ended.
    ~StallingServer (void)
    {
      m_stop = true;
      closesocket (m_listen);
      m_thread.join ();
      WSACleanup ();
    }
    std::wstring url (const wchar_t* path) const { return L"http://127.0.0.1:" + std::to_wstring (m_port) + path; }
    // Body bytes sent so far, and whether the client closed the connection.
    size_t sent   (void) const { return m_sent.load (); }
    bool   closed (void) const { return m_closed.load (); }

  private:
    void Run (void)
    {
      // One connection is served, then the thread ends.
      const SOCKET s = accept (m_listen, nullptr, nullptr);
      if (s == INVALID_SOCKET)
        return;
      char buffer [4096];
      std::string request;
      // A request may arrive in pieces, so it is collected until the blank line that ends its
      // headers.
      while (request.find ("\r\n\r\n") == std::string::npos)
      {
        const int n = recv (s, buffer, sizeof (buffer), 0);
        if (n <= 0)
          break;
        request.append (buffer, size_t (n));
      }
      // At one byte per round of up to 20 ms, 100 million bytes would take about 23 days, so the
      // body can't complete during a test.
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\nConnection: close\r\n\r\n";
      bool open = send (s, head.data (), int (head.size ()), 0) == int (head.size ());
      while (open && ! m_stop)
      {
        open = send (s, "x", 1, 0) == 1;
        if (open)
          ++m_sent;
        // The client's close shows as a readable socket (recv of 0 or an error).
        fd_set readable;
        FD_ZERO (&readable);
        FD_SET (s, &readable);
        timeval slice = { 0, 20000 };
        // The 20 ms timeout also paces the sending. Data from the client reads as more than 0 and
        // keeps the connection open.
        if (select (0, &readable, nullptr, nullptr, &slice) > 0 && recv (s, buffer, sizeof (buffer), 0) <= 0)
          open = false;
      }
      // A loop ended by the destructor does not count as the client's doing.
      m_closed = ! m_stop;
      closesocket (s);
    }

    SOCKET              m_listen = INVALID_SOCKET;
    int                 m_port   = 0;
    // Written on one thread and read on another, hence atomic.
    std::atomic<bool>   m_stop { false }, m_closed { false };
    std::atomic<size_t> m_sent { 0 };
    std::thread         m_thread;
  };
}

// The exit asks the download to stop: a transfer from a server that keeps it going ends at
// once, with nothing handed over and no file left behind.
TEST_F (PelaViewerDownload, TheExitEndsATransferAServerKeepsGoing)
{
  // Held by pointer so that it can be destroyed before the download thread is joined.
  auto server = std::make_unique<StallingServer> ();
  PELA_DownloadJob_s& job = Job (L"/endless.png", L"endless.png");
  job.url = server->url (L"/endless.png");
  std::atomic<bool> ended { false };
  std::thread download ([&] {
    PELA_Viewer_RunDownload (job);
    ended = true;
  });
  // Waiting for more than three body bytes makes the stop hit a running transfer, not a connection
  // still being made.
  const bool under_way = ovtest::WaitUntil ([&] { return server->sent () > 3; }, std::chrono::seconds (20));
  PELA_Viewer_StopDownload (job);
  // The checks up to the join only record a failure. An ASSERT would return while the thread is
  // still joinable, and destroying it then ends the whole process.
  EXPECT_TRUE (under_way) << "the body was under way";
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return ended.load (); }, std::chrono::milliseconds (PELA_WORKERS_EXIT_WAIT_MS)))
    << "the transfer ended within the exit's bound";
  EXPECT_TRUE (ovtest::WaitUntil ([&] { return server->closed (); }, std::chrono::seconds (20)))
    << "the transfer let the connection go";
  server.reset ();   // a transfer that did not end sees the body cut off
  download.join ();
  EXPECT_TRUE (Recorder ().paths.empty ());
  EXPECT_TRUE (Files ().empty ());
  Failures ();
}
