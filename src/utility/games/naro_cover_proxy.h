// The cover proxies of the library artwork: a process-wide proxy record per source (the
// PCGamingWiki one is "PCGW") and three operations behind one narrow interface.
//
//   NARO_CoverProxy_Lookup (proxy, key, out) ... 0 the proxy answered a JSON object with a
//       "cover" object (handed back); 1 the key was looked up already in this run, or the
//       proxy has no cover for it (HTTP 400 or 404: the key is remembered); 2 any other
//       failure, and while the retry wait after one lasts
//   NARO_CoverProxy_RememberLookup (proxy, key) -> 1: the key counts as looked up
//   NARO_CoverProxy_DownloadImage (proxy, key, address, target) -> 0 written, else a status
//
// Until the artwork service provides the web client, the operations go through the ops
// set with NARO_CoverProxy_SetOps; without any, a lookup of a key not yet remembered
// fails with 2 ("not available") and nothing is downloaded.  naro_cover_proxy_fake_s is
// a scripted proxy for tests.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct naro_cover_proxy_s
{
  std::string           name;          // "PCGW"
  std::mutex            lock;
  std::set<std::string> lookedUp;      // keys looked up in this run
};

naro_cover_proxy_s& NARO_CoverProxy_PCGW (void);

struct naro_cover_proxy_ops_s
{
  // Lookup of a key not yet remembered: 0, 1 (no cover) or 2.
  int (*lookup)   (naro_cover_proxy_s& proxy, const std::string& key, nlohmann::json& out, void* context);
  int (*download) (naro_cover_proxy_s& proxy, const std::string& key, const std::string& address,
                   const std::wstring& target, void* context);
  void* context = nullptr;
};
void NARO_CoverProxy_SetOps (const naro_cover_proxy_ops_s* ops);  // null: none (not available)

int  NARO_CoverProxy_Lookup         (naro_cover_proxy_s& proxy, const std::string& key, nlohmann::json& out);
int  NARO_CoverProxy_RememberLookup (naro_cover_proxy_s& proxy, const std::string& key);
int  NARO_CoverProxy_DownloadImage  (naro_cover_proxy_s& proxy, const std::string& key, const std::string& address,
                                     const std::wstring& target);

// A scripted proxy: answers per key (a missing key answers 1), a download writes the
// given bytes to the target (or fails with downloadStatus), and every call is recorded
// as "lookup <key>" or "download <key> <address>".
struct naro_cover_proxy_fake_s
{
  struct answer_s
  {
    int            status = 1;
    nlohmann::json body;
  };
  std::map<std::string, answer_s> answers;
  int                             downloadStatus = 0;
  std::string                     imageBytes     = "image";
  std::vector<std::string>        calls;

  naro_cover_proxy_ops_s ops (void);
};
