// The cover proxies' interface (see naro_cover_proxy.h).
#include "utility/games/naro_cover_proxy.h"

#include "utility/games/naro_library_files.h"
#include "utility/ov_log/ov_log.h"

namespace
{
  struct ops_slot_s
  {
    std::mutex             lock;
    bool                   set = false;
    naro_cover_proxy_ops_s ops = { };
  };
  ops_slot_s& _Ops (void)
  {
    static ops_slot_s slot;
    return slot;
  }
  bool _CurrentOps (naro_cover_proxy_ops_s& out)
  {
    ops_slot_s&                 s = _Ops ();
    std::lock_guard<std::mutex> guard (s.lock);
    out = s.ops;
    return s.set;
  }
}

naro_cover_proxy_s& NARO_CoverProxy_PCGW (void)
{
  static naro_cover_proxy_s proxy { "PCGW", { }, { } };
  return proxy;
}

void NARO_CoverProxy_SetOps (const naro_cover_proxy_ops_s* ops)
{
  ops_slot_s&                 s = _Ops ();
  std::lock_guard<std::mutex> guard (s.lock);
  s.set = ops != nullptr;
  s.ops = ops != nullptr ? *ops : naro_cover_proxy_ops_s { };
}

int NARO_CoverProxy_RememberLookup (naro_cover_proxy_s& proxy, const std::string& key)
{
  std::lock_guard<std::mutex> guard (proxy.lock);
  proxy.lookedUp.insert (key);
  return 1;
}

int NARO_CoverProxy_Lookup (naro_cover_proxy_s& proxy, const std::string& key, nlohmann::json& out)
{
  {
    std::lock_guard<std::mutex> guard (proxy.lock);
    if (proxy.lookedUp.count (key) != 0)
      return 1;
  }
  naro_cover_proxy_ops_s ops;
  if (! _CurrentOps (ops) || ops.lookup == nullptr)
  {
    LOG_DEBUG << "[Artwork] The " << proxy.name << " cover proxy is not available; no cover for " << key << ".";
    return 2;
  }
  nlohmann::json answer;
  const int      status = ops.lookup (proxy, key, answer, ops.context);
  if (status == 0 && answer.is_object () && answer.contains ("cover") && answer ["cover"].is_object ())
  {
    out = std::move (answer);
    return 0;
  }
  if (status == 0 || status == 1)
    return NARO_CoverProxy_RememberLookup (proxy, key);
  return 2;
}

int NARO_CoverProxy_DownloadImage (naro_cover_proxy_s& proxy, const std::string& key, const std::string& address,
                                   const std::wstring& target)
{
  naro_cover_proxy_ops_s ops;
  if (! _CurrentOps (ops) || ops.download == nullptr)
  {
    LOG_DEBUG << "[Artwork] The " << proxy.name << " cover proxy is not available; " << key << " is not downloaded.";
    return 2;
  }
  return ops.download (proxy, key, address, target, ops.context);
}

naro_cover_proxy_ops_s naro_cover_proxy_fake_s::ops (void)
{
  naro_cover_proxy_ops_s o;
  o.context = this;
  o.lookup  = [] (naro_cover_proxy_s&, const std::string& key, nlohmann::json& out, void* context) -> int
  {
    auto& fake = *static_cast<naro_cover_proxy_fake_s*> (context);
    fake.calls.push_back ("lookup " + key);
    const auto it = fake.answers.find (key);
    if (it == fake.answers.end ())
      return 1;
    out = it->second.body;
    return it->second.status;
  };
  o.download = [] (naro_cover_proxy_s&, const std::string& key, const std::string& address, const std::wstring& target,
                   void* context) -> int
  {
    auto& fake = *static_cast<naro_cover_proxy_fake_s*> (context);
    fake.calls.push_back ("download " + key + " " + address);
    if (fake.downloadStatus != 0)
      return fake.downloadStatus;
    return NARO_Library_ReplaceFile (target, fake.imageBytes, false, true).result == NARO_Replace_Done ? 0 : 3;
  };
  return o;
}
