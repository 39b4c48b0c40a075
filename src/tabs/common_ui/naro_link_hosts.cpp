/*
 * Builds the addresses of external pages from an origin, a path and an optional anchor. All
 * origins are resolved together at the first request, from a configured value or the built-in
 * default, and then served from a cache. Clearing the read flag makes the next request resolve
 * them again.
 */
#include "naro_link_hosts.h"

#include "stores/store_origin.h"
#include "stores/store_util.h"
#include "utility/games/naro_app_record.h"  // NARO_PCGW_HOST
#include "utility/ov_utility/naro_build_config.h"  // NARO_WIKI_HOST

#include <array>

// The built-in hosts; a build for another site sets them with -D.
#ifndef NARO_DISCORD_HOST
#define NARO_DISCORD_HOST "https://discord.gg"
#endif
#ifndef NARO_PATREON_HOST
#define NARO_PATREON_HOST "https://www.patreon.com"
#endif
#ifndef NARO_GITHUB_HOST
#define NARO_GITHUB_HOST "https://github.com"
#endif
#ifndef NARO_GOGDB_HOST
#define NARO_GOGDB_HOST "https://www.gogdb.org"
#endif
// Two steps are needed: the outer macro expands its argument before the inner one pastes the L.
// Pasting directly would give the unknown name LNARO_WIKI_HOST.
#define NARO_WIDE_TEXT_(text) L##text
#define NARO_WIDE_TEXT(text)  NARO_WIDE_TEXT_(text)

namespace
{
  struct host_s { const wchar_t* value; const wchar_t* builtIn; };
  // The enum value is the index, so the rows must stay in the enum's order.
  constexpr host_s kHosts [NARO_LinkHost_Count] = {
    { L"Wiki Host",         NARO_WIDE_TEXT (NARO_WIKI_HOST) },
    { L"PCGamingWiki Host", NARO_WIDE_TEXT (NARO_PCGW_HOST) },
    { L"Discord Host",      NARO_WIDE_TEXT (NARO_DISCORD_HOST) },
    { L"Patreon Host",      NARO_WIDE_TEXT (NARO_PATREON_HOST) },
    { L"GitHub Host",       NARO_WIDE_TEXT (NARO_GITHUB_HOST) },
    { L"GOG Database Host", NARO_WIDE_TEXT (NARO_GOGDB_HOST) },
  };

  struct origins_s
  {
    bool                                          read = false;
    std::array<std::wstring, NARO_LinkHost_Count> origin;
  };
  origins_s& _Origins (void) { static origins_s o; return o; }  // GUI thread
}

std::wstring NARO_UI_LinkOrigin (naro_link_host_e host)
{
  origins_s& o = _Origins ();
  if (! o.read)
  {
    o.read = true;
    for (int i = 0; i < NARO_LinkHost_Count; ++i)
      o.origin [i] = NARO_Store_ConfiguredOrigin (kHosts [i].value, kHosts [i].builtIn, "Links");
  }
  return o.origin [host];
}

std::wstring NARO_UI_LinkURL (naro_link_host_e host, const wchar_t* path, const wchar_t* anchor)
{
  std::wstring url = NARO_UI_LinkOrigin (host) + path;
  if (anchor != nullptr && *anchor != L'\0')
    url += std::wstring (L"#") + anchor;
  return url;
}

void NARO_UI_ReloadLinkHosts (void) { _Origins ().read = false; }
