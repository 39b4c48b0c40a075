// The cover-metadata proxies (IGDB and PCGW) and the IGDB image service played by one
// loopback server, for the stores' cover code: the machine configuration points all three
// hosts at it for the life of the object.  A lookup answers what was set for its path,
// else the next scripted outcome:
//   Found    200 with a cover whose image the server serves
//   NoCover  404
//   Failed   200 with a cover whose image answers 500 (the lookup fails without closing
//            the proxy for its retry wait)
#pragma once

#include <harness/harness.h>
#include <harness/loopback_server.h>

#include <utility/games/naro_cover_proxy.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace storetest
{
  class LoopbackCoverProxy
  {
  public:
    enum outcome_e { Found = 0, NoCover = 1, Failed = 2 };
    static constexpr const char* kImageBytes = "cover image";

    LoopbackCoverProxy (void)
    {
      for (const wchar_t* name : kHosts)
        ovtest::SetMachineValue (name, server.origin ());
      NARO_CoverProxy_ReloadHosts ();
      server.respond ([this] (const std::string& target) { return Answer (target); });
      reset ();
    }
    ~LoopbackCoverProxy (void)
    {
      server.respond (nullptr);
      for (const wchar_t* name : kHosts)
        ovtest::SetMachineValue (name, L"");
      NARO_CoverProxy_ReloadHosts ();
      Forget ();
    }
    LoopbackCoverProxy (const LoopbackCoverProxy&) = delete;
    LoopbackCoverProxy& operator= (const LoopbackCoverProxy&) = delete;

    // Both proxies forget their misses and retry waits; the script and the record empty.
    void reset (void)
    {
      Forget ();
      std::lock_guard<std::mutex> l (m_lock);
      m_script.clear ();
      m_lookups.clear ();
      m_fixed.clear ();
    }
    // The outcomes of the next lookups in turn; after them every lookup finds no cover.
    void script (const std::vector<int>& outcomes)
    {
      std::lock_guard<std::mutex> l (m_lock);
      m_script.assign (outcomes.begin (), outcomes.end ());
    }
    // What one lookup path (below "/v1/", e.g. "steam/440") answers, before the script.
    void set (const std::string& path, int status, const nlohmann::json& body = nullptr)
    {
      std::lock_guard<std::mutex> l (m_lock);
      m_fixed [path] = { status, body.is_null () ? std::string () : body.dump () };
    }
    // The lookup paths asked (below "/v1/", as sent), in order.
    std::vector<std::string> lookups (void)
    {
      std::lock_guard<std::mutex> l (m_lock);
      return m_lookups;
    }
    // The image service's address of an image id, as the IGDB lookup builds it.
    std::string imageTarget (const std::string& id) const { return "/igdb/image/upload/t_1080p/" + id + ".jpg"; }

    ovtest::LoopbackServer server;

  private:
    static constexpr const wchar_t* kHosts [] = { L"IGDB Cover Proxy Host", L"PCGW Cover Proxy Host", L"IGDB Image Host" };

    static void Forget (void)
    {
      for (cover_proxy_s* p : { &NARO_CoverProxy_IGDB (), &NARO_CoverProxy_PCGW () })
      {
        std::lock_guard<std::mutex> l (p->mutex);
        p->noCover.clear ();
        p->lastFailure = 0;
      }
    }

    ovtest::LoopbackServer::reply_s Answer (const std::string& target)
    {
      const std::string path = target.substr (0, target.find ('?'));
      if (path.rfind ("/igdb/image/upload/", 0) == 0)
        return path.find ("/broken.jpg") != std::string::npos ? ovtest::LoopbackServer::reply_s { 500, "no" }
                                                                : ovtest::LoopbackServer::reply_s { 200, kImageBytes };
      if (path.rfind ("/v1/", 0) != 0)
        return { 404, "missing" };
      std::lock_guard<std::mutex> l (m_lock);
      const std::string key = path.substr (4);
      m_lookups.push_back (key);
      if (const auto it = m_fixed.find (key); it != m_fixed.end ())
        return it->second;
      int outcome = NoCover;
      if (! m_script.empty ())
      {
        outcome = m_script.front ();
        m_script.pop_front ();
      }
      if (outcome == NoCover)
        return { 404, "{}" };
      const nlohmann::json body = { { "cover", { { "image_id", outcome == Found ? "found" : "broken" } } },
                                    { "game", { { "name", "Loopback Game" } } } };
      return { 200, body.dump () };
    }

    std::mutex                                             m_lock;
    std::deque<int>                                        m_script;
    std::vector<std::string>                               m_lookups;
    std::map<std::string, ovtest::LoopbackServer::reply_s> m_fixed;
  };
}
