// Web requests: the one download function of the launcher (and the viewer).
//
// NARO_Util_GetWebResource sends one HTTP request through WinINet and accepts only status
// 200 with a complete body (the announced length, when there is one).  A target file is
// written through "<target>.tmp", which replaces the target only after the whole body
// arrived; a failed request never touches the target.  A request to the data endpoint's
// primary host that fails for any reason is retried once on its CDN host.
//
// Request logs never carry secrets: header and body appear by length only, and the values
// of query parameters whose names suggest a credential are replaced by "***".
#pragma once

#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// The host names of the maker's data endpoint.  Configuration: set once at start-up (tests
// point it at loopback names).
struct NARO_WebEndpoint_s
{
  std::wstring primaryHost;
  std::wstring cdnHost;
};
void               NARO_Util_SetDataEndpoint (const NARO_WebEndpoint_s& endpoint);
NARO_WebEndpoint_s NARO_Util_GetDataEndpoint (void);

// The default user agent of every request.
inline constexpr wchar_t NARO_WEB_DEFAULT_AGENT [] = L"Orvane - Asset Crawler";
// The longest target path accepted, in characters.
inline constexpr size_t  NARO_WEB_MAX_TARGET_CHARS = 260;

// The most bytes a caller takes from one answer; a body past its cap stops the transfer and
// fails the request, so a broken or hostile server cannot grow a worker's memory or fill the
// disk.  Each is well above what a real answer of its kind holds.
inline constexpr uint64_t NARO_WEB_CAP_ANSWER = 8ull   << 20;  // JSON and text answers
inline constexpr uint64_t NARO_WEB_CAP_IMAGE  = 64ull  << 20;  // covers, artwork and icons
inline constexpr uint64_t NARO_WEB_CAP_FILE   = 1ull   << 30;  // installers, libraries, images a user asked for

// How long a request waits to connect, to send and for each read, in milliseconds.
inline constexpr DWORD NARO_WEB_CONNECT_TIMEOUT_MS = 10000;
inline constexpr DWORD NARO_WEB_SEND_TIMEOUT_MS    = 10000;
inline constexpr DWORD NARO_WEB_RECEIVE_TIMEOUT_MS = 5000;

// A transfer another thread may end (a program's exit): Stop sets the flag, which the
// transfer checks between reads, and closes the request handle in flight, which on Windows
// ends a send or a read that waits on a silent server at once.  Serves one transfer at a
// time and outlives it.
class NARO_WebStop
{
public:
  void Stop    (void);
  bool Stopped (void) const { return m_stopped.load (); }
  // The transfer's side.  Attach: the request handle now in flight (false when stopped
  // already: the handle stays the caller's).  Detach: takes it back before the caller
  // closes it (false when Stop closed it: the caller must not close it again).
  bool Attach (HINTERNET request);
  bool Detach (void);

private:
  std::mutex        m_lock;
  HINTERNET         m_request = nullptr;
  std::atomic<bool> m_stopped { false };
};

// How a program's requests go out.  The launcher's form follows its settings (system proxy,
// low-bandwidth mode); the viewer always connects directly.
struct NARO_WebOptions_s
{
  DWORD openType   = INTERNET_OPEN_TYPE_DIRECT;  // InternetOpenW access type
  DWORD cacheFlags = 0;     // INTERNET_FLAG_* cache flags of the request
  // Follow a redirect from https to http (the viewer's image downloads do).
  bool  followToHttp = false;
  // A download of code: redirects are followed only within the address's own scheme, a
  // redirect to another scheme fails the request before it is sent on.
  bool  sameSchemeOnly = false;
  // Set: another thread may end the transfer (it then fails, and the target is untouched).
  NARO_WebStop* stop = nullptr;
};
// The launcher's form: NARO_RegistrySettings' proxy and low-bandwidth choices.
NARO_WebOptions_s NARO_Util_LauncherWebOptions (void);
// A direct connection, no cache (the viewer); `code` selects the form for code downloads.
NARO_WebOptions_s NARO_Util_DirectWebOptions (bool code);

// url: http or https; an explicit port is used.  target: the file to write (empty: none).
// method: empty means "GET".  header: extra request headers as given.  body: request bytes.
// agent: empty keeps the default.  response (may be null): the whole body on success, left
// untouched on failure.  status (may be null): 0 on entry, then the HTTP status as soon as
// one is received.  maxBytes: the most body bytes taken (one of NARO_WEB_CAP_*); a longer
// body, announced or received, fails the request with an error line naming the host and the
// cap, its ".tmp" deleted.  True only for status 200 with a complete body written into place.
bool NARO_Util_GetWebResource (std::wstring url, std::wstring_view target, std::wstring method,
                               std::wstring header, std::string body, std::wstring agent,
                               std::string* response, DWORD* status, uint64_t maxBytes);
// The same with the request options given (NARO_Util_GetWebResource uses the launcher's).
bool NARO_Util_GetWebResourceWith (const NARO_WebOptions_s& options, std::wstring url, std::wstring_view target,
                                   std::wstring method, std::wstring header, std::string body, std::wstring agent,
                                   std::string* response, DWORD* status, uint64_t maxBytes);

// An address split into its parts, for callers that derive names from it.  `extra` holds
// the query (with its "?") and fragment; `https` stays false whatever the scheme; port 0
// when the address has none.  A failed split logs
// "Failed to cracks a URL into its component parts! URL: <address>" and leaves all empty.
struct NARO_WebUrlParts_s
{
  std::wstring  host;
  std::wstring  path;
  std::wstring  extra;
  std::wstring  method = L"GET";
  std::wstring  agent  = NARO_WEB_DEFAULT_AGENT;
  INTERNET_PORT port   = 0;
  bool          https  = false;
};
NARO_WebUrlParts_s NARO_Util_CrackWebUrl (const std::wstring& url);

// Every byte but A-Z a-z 0-9 - . _ ~ becomes "%XX" (upper-case hexadecimal).
std::string NARO_Util_PercentEncode (std::string_view text);
// The same of UTF-8 text, as the wide text a URL is built of.
std::wstring NARO_Util_URLEncode (std::string_view utf8);

// The query (with its "?" and any "#fragment") as the log may show it: the values of
// parameters whose names contain "key", "token", "secret", "auth" or "password" (any case)
// become "***".
std::wstring NARO_Util_RedactQueryForLog (std::wstring_view query);
