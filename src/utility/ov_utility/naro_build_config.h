// Configuration constants of the build: values that another build of the suite may set
// differently (-D on the compiler's command line).
#pragma once

#include <cstdint>

// The framework's own Steam app id: its library entry and the default selection.
#ifndef NARO_FRAMEWORK_STEAM_APPID
#define NARO_FRAMEWORK_STEAM_APPID 1840150u
#endif
constexpr uint32_t NARO_FrameworkSteamAppId = NARO_FRAMEWORK_STEAM_APPID;

// The framework installer's uninstall key below HKEY_LOCAL_MACHINE.
#ifndef NARO_FRAMEWORK_UNINSTALL_KEY
#define NARO_FRAMEWORK_UNINSTALL_KEY L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{3A8C5E0B-7D41-4C63-9E2F-0B6A1D8F4C27}_is1\\"
#endif
constexpr const wchar_t* NARO_FrameworkUninstallKey = NARO_FRAMEWORK_UNINSTALL_KEY;

// The maker's data endpoint: its primary host and the CDN host a failed request is retried
// on.  A release build names the real hosts; NARO_Util_SetDataEndpoint replaces them at run
// time.
#ifndef NARO_DATA_ENDPOINT_HOST
#define NARO_DATA_ENDPOINT_HOST L"data.orvane.invalid"
#endif
#ifndef NARO_DATA_ENDPOINT_CDN_HOST
#define NARO_DATA_ENDPOINT_CDN_HOST L"cdn.orvane.invalid"
#endif
constexpr const wchar_t* NARO_DataEndpointHost    = NARO_DATA_ENDPOINT_HOST;
constexpr const wchar_t* NARO_DataEndpointCdnHost = NARO_DATA_ENDPOINT_CDN_HOST;

// The framework's wiki (its pages, the privacy page among them), as an origin; a
// machine-wide "Wiki Host" value overrides it.  Narrow, as the launcher's host table takes it.
#ifndef NARO_WIKI_HOST
#define NARO_WIKI_HOST "https://wiki.orvane.invalid"
#endif

// The cover-metadata proxies and the IGDB image service, as origins (https://host[:port]).
// None is named by default: a packager sets the CMake cache values of the same names, and
// the machine-wide values "IGDB Cover Proxy Host", "PCGW Cover Proxy Host" and "IGDB Image
// Host" override them.  With neither, a proxy is not asked and says so in the log once.
#ifndef NARO_IGDB_COVER_PROXY_ORIGIN
#define NARO_IGDB_COVER_PROXY_ORIGIN L""
#endif
#ifndef NARO_PCGW_COVER_PROXY_ORIGIN
#define NARO_PCGW_COVER_PROXY_ORIGIN L""
#endif
#ifndef NARO_IGDB_IMAGE_ORIGIN
#define NARO_IGDB_IMAGE_ORIGIN L""
#endif
constexpr const wchar_t* NARO_IGDBCoverProxyOrigin = NARO_IGDB_COVER_PROXY_ORIGIN;
constexpr const wchar_t* NARO_PCGWCoverProxyOrigin = NARO_PCGW_COVER_PROXY_ORIGIN;
constexpr const wchar_t* NARO_IGDBImageOrigin      = NARO_IGDB_IMAGE_ORIGIN;

// The common name a downloaded framework installer's Authenticode signer must carry; empty
// accepts any signature the system trusts.
#ifndef NARO_INSTALLER_PUBLISHER
#define NARO_INSTALLER_PUBLISHER L""
#endif
constexpr const wchar_t* NARO_InstallerPublisher = NARO_INSTALLER_PUBLISHER;
