// The web sites the launcher's tabs link to.  Each host is configuration: the build's
// https default (NARO_WIKI_HOST in naro_build_config.h, the others in naro_link_hosts.cpp, NARO_PCGW_HOST of the game pages), overridden by a machine-wide value of the store
// configuration key ("scheme://host[:port]"; http only for the loopback hosts).  Page
// paths and anchors are the callers'.
#pragma once

#include <string>

enum naro_link_host_e
{
  NARO_LinkHost_Wiki = 0,   // the framework's wiki        ("Wiki Host")
  NARO_LinkHost_PCGW,       // PCGamingWiki                ("PCGamingWiki Host")
  NARO_LinkHost_Discord,    // the community chat server   ("Discord Host")
  NARO_LinkHost_Patreon,    // the maker's page            ("Patreon Host")
  NARO_LinkHost_GitHub,     // the maker's organisation    ("GitHub Host")
  NARO_LinkHost_GOGDB,      // the GOG product database    ("GOG Database Host")
  NARO_LinkHost_Count
};

// The origin in effect (read once; an override that is not an allowed origin is ignored
// with a warning).
std::wstring NARO_UI_LinkOrigin (naro_link_host_e host);
// Origin + path (+ "#" + anchor when given).
std::wstring NARO_UI_LinkURL (naro_link_host_e host, const wchar_t* path, const wchar_t* anchor = nullptr);
// Reads the overrides again at the next call (tests, a changed configuration).
void NARO_UI_ReloadLinkHosts (void);
