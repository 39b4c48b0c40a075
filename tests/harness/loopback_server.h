// A small HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for tests of code that
// downloads: each path answers what the test set (status and body; 404 otherwise), one
// request per connection, and every request target is recorded.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovtest
{
  class LoopbackServer
  {
  public:
    struct reply_s
    {
      int         status = 200;
      std::string body;
      std::string headers;         // extra header lines, each ending in "\r\n"
      long long   announced = -1;  // the Content-Length sent (-1: the body's size)
      bool        length = true;   // false: no Content-Length, the body ends with the connection
    };

    LoopbackServer (void)
    {
      WSADATA wsa;
      WSAStartup (MAKEWORD (2, 2), &wsa);
      m_listen = socket (AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in addr = { };
      addr.sin_family      = AF_INET;
      addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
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
    LoopbackServer (const LoopbackServer&) = delete;
    LoopbackServer& operator= (const LoopbackServer&) = delete;

    // What a path (without its query) answers.
    void set (const std::string& path, int status, const std::string& body = std::string ())
    {
      std::lock_guard<std::mutex> l (m_lock);
      m_routes [path] = { status, body };
    }
    void set (const std::string& path, const reply_s& reply)
    {
      std::lock_guard<std::mutex> l (m_lock);
      m_routes [path] = reply;
    }
    // One whole request as received: method, target, the header lines and the body.
    struct request_s
    {
      std::string method;
      std::string target;
      std::string head;
      std::string body;
    };

    // Answers every request from the full target (path and query) instead of the routes;
    // a status of 0 closes the connection without an answer.  Runs on the server's thread.
    void respond (std::function<reply_s (const std::string& target)> responder)
    {
      if (! responder)
        respondTo (nullptr);
      else
        respondTo ([r = std::move (responder)] (const request_s& req) { return r (req.target); });
    }
    // The same, from the whole request (its header lines and body too).
    void respondTo (std::function<reply_s (const request_s& request)> responder)
    {
      std::lock_guard<std::mutex> l (m_lock);
      m_responder = std::move (responder);
    }
    // "http://127.0.0.1:<port>" and that with a path; the same port under another host name.
    std::wstring origin (void) const { return L"http://127.0.0.1:" + std::to_wstring (m_port); }
    std::wstring url (const std::wstring& path) const { return origin () + path; }
    std::wstring url (const std::wstring& host, const std::wstring& path) const
    {
      return L"http://" + host + L":" + std::to_wstring (m_port) + path;
    }
    unsigned     port (void) const { return m_port; }
    std::string  urlUTF8 (const std::string& path) const { return "http://127.0.0.1:" + std::to_string (m_port) + path; }

    std::vector<request_s> requests (void)
    {
      std::lock_guard<std::mutex> l (m_lock);
      return m_requests;
    }

    // The request targets (path and query, as sent) in arrival order.
    std::vector<std::string> targets (void)
    {
      std::lock_guard<std::mutex> l (m_lock);
      return m_targets;
    }
    size_t count (const std::string& path)
    {
      std::lock_guard<std::mutex> l (m_lock);
      size_t n = 0;
      for (const std::string& t : m_targets)
        if (t.substr (0, t.find ('?')) == path)
          ++n;
      return n;
    }

  private:
    void Run (void)
    {
      while (! m_stop)
      {
        SOCKET s = accept (m_listen, nullptr, nullptr);
        if (s == INVALID_SOCKET)
          break;
        Serve (s);
        shutdown (s, SD_SEND);
        closesocket (s);
      }
    }
    void Serve (SOCKET s)
    {
      std::string req;
      char        buf [4096];
      while (req.find ("\r\n\r\n") == std::string::npos)
      {
        const int n = recv (s, buf, sizeof (buf), 0);
        if (n <= 0)
          return;
        req.append (buf, n);
      }
      const size_t      sp1    = req.find (' ');
      const std::string target = req.substr (sp1 + 1, req.find (' ', sp1 + 1) - sp1 - 1);
      const size_t      headEnd = req.find ("\r\n\r\n") + 4;
      request_s         whole { req.substr (0, sp1), target, req.substr (0, headEnd), req.substr (headEnd) };
      std::string       lower = whole.head;
      for (char& c : lower)
        c = static_cast<char> (tolower (static_cast<unsigned char> (c)));
      if (const size_t at = lower.find ("\r\ncontent-length:"); at != std::string::npos)
      {
        const size_t length = strtoul (lower.c_str () + at + 17, nullptr, 10);
        while (whole.body.size () < length)
        {
          const int n = recv (s, buf, sizeof (buf), 0);
          if (n <= 0)
            break;
          whole.body.append (buf, n);
        }
      }
      const std::string path   = target.substr (0, target.find ('?'));
      reply_s           reply { 404, "missing" };
      std::function<reply_s (const request_s&)> responder;
      {
        std::lock_guard<std::mutex> l (m_lock);
        m_targets.push_back (target);
        m_requests.push_back (whole);
        responder = m_responder;
        if (const auto it = m_routes.find (path); it != m_routes.end ())
          reply = it->second;
      }
      if (responder)
        reply = responder (whole);
      if (reply.status == 0)
        return;
      std::string response = "HTTP/1.1 " + std::to_string (reply.status) + " X\r\nConnection: close\r\n";
      if (reply.length)
        response += "Content-Length: " +
                    std::to_string (reply.announced >= 0 ? static_cast<size_t> (reply.announced) : reply.body.size ()) + "\r\n";
      response += reply.headers + "\r\n" + reply.body;
      send (s, response.data (), static_cast<int> (response.size ()), 0);
    }

    SOCKET                         m_listen = INVALID_SOCKET;
    unsigned                       m_port   = 0;
    std::atomic<bool>              m_stop { false };
    std::mutex                     m_lock;
    std::map<std::string, reply_s> m_routes;
    std::vector<std::string>       m_targets;
    std::vector<request_s>         m_requests;
    std::function<reply_s (const request_s&)> m_responder;
    std::thread                    m_thread;
  };
}
