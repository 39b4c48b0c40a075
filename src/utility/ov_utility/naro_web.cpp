/*
 * Sends one HTTP or HTTPS request through WinINet and delivers the body to a string, a file, or
 * both. The public entry points split the URL into a request record, prepare a second record when
 * the host is the configured primary one, and hand a record to NARO_Util_GetWebUri, which
 * connects, sends, deals with redirects, checks status and length, and reads the body under a byte
 * cap. The endpoint pair is shared between threads behind a mutex, and a NARO_WebStop shares the
 * request handle with the thread that may end the transfer. Failures travel as false plus the
 * thread's last error, so an error code has to be set right before _Fail reads it.
 */
#include "naro_web.h"

#include <wininet.h>

#include <cwctype>
#include <memory>
#include <mutex>
#include <vector>

#include "../ov_log/ov_log.h"
#include "naro_build_config.h"
#include "naro_registry_settings.h"
#include "naro_replace_file.h"
#include "naro_util_text.h"
#include "ov_text.h"

// ---------------------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------------------

static std::mutex         s_endpointLock;
// Starts with the hosts of the build configuration, so requests work before any call to
// NARO_Util_SetDataEndpoint. Both strings are read and written under s_endpointLock.
static NARO_WebEndpoint_s s_endpoint { NARO_DataEndpointHost, NARO_DataEndpointCdnHost };

// A request copies the pair once, before its first attempt, so a change made here reaches later
// requests and leaves one already under way on its old hosts.
void NARO_Util_SetDataEndpoint (const NARO_WebEndpoint_s& endpoint)
{
  std::lock_guard<std::mutex> lock (s_endpointLock);
  s_endpoint = endpoint;
}

// Returns a copy made under the lock: the two hosts belong to the same setting, and the caller can
// use them without holding the lock.
NARO_WebEndpoint_s NARO_Util_GetDataEndpoint (void)
{
  std::lock_guard<std::mutex> lock (s_endpointLock);
  return s_endpoint;
}

// ---------------------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------------------

std::string NARO_Util_PercentEncode (std::string_view text)
{
  static constexpr char Hex [] = "0123456789ABCDEF";
  std::string out;
  // The worst case is three characters for one byte, so the loop never reallocates.
  out.reserve (text.size () * 3);
  for (const char ch : text)
  {
    // A plain char may be signed. Byte 0xC3 would then be negative, and the shift below would
    // index in front of Hex; as unsigned it gives 12 and 3, hence "%C3".
    const unsigned char c = static_cast<unsigned char> (ch);
    // Explicit ASCII ranges keep the result independent of the locale. "/", "?" and "&" are
    // encoded too ("a b/c" becomes "a%20b%2Fc"), so pass single components here and not a whole
    // URL.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '.' || c == '_' || c == '~')
      out.push_back (static_cast<char> (c));
    else
    {
      out.push_back ('%');
      out.push_back (Hex [c >> 4]);
      out.push_back (Hex [c & 0x0F]);
    }
  }
  return out;
}

std::wstring NARO_Util_URLEncode (std::string_view utf8)
{
  const std::string encoded = NARO_Util_PercentEncode (utf8);
  // The encoded text is pure ASCII, so widening it character by character loses nothing.
  return std::wstring (encoded.begin (), encoded.end ());
}

// Matches a word anywhere in the name, so "api_key" and "AuthToken" count, and so does "monkey".
// It errs towards hiding a harmless value.
static bool _IsSecretName (std::wstring_view name)
{
  std::wstring lower (name);
  for (wchar_t& c : lower)
    c = static_cast<wchar_t> (std::towlower (c));
  for (const wchar_t* word : { L"key", L"token", L"secret", L"auth", L"password" })
    if (lower.find (word) != std::wstring::npos)
      return true;
  return false;
}

std::wstring NARO_Util_RedactQueryForLog (std::wstring_view query)
{
  // Parameters are separated by "&" (or ";"), the query and fragment start with "?" / "#";
  // the same rule covers both, since fragments carry tokens too.
  std::wstring out;
  size_t       i = 0;
  // Separators are copied through and the text between them is judged as one parameter:
  // "?id=5&api_key=abc#x" becomes "?id=5&api_key=***#x".
  while (i < query.size ())
  {
    const wchar_t c = query [i];
    if (c == L'?' || c == L'#' || c == L'&' || c == L';')
    {
      out.push_back (c);
      ++i;
      continue;
    }
    const size_t end = query.find_first_of (L"?#&;", i);
    const std::wstring_view param = query.substr (i, end == std::wstring_view::npos ? std::wstring_view::npos : end - i);
    const size_t eq = param.find (L'=');
    // Only the part before the first "=" is tested, so a value that happens to contain one of the
    // words stays readable.
    if (eq != std::wstring_view::npos && _IsSecretName (param.substr (0, eq)))
    {
      out.append (param.substr (0, eq + 1));
      out.append (L"***");
    }
    else
      out.append (param);
    // Advances by the length of the original parameter, not of what was written, since "***" may
    // differ in length. The parameter holds at least the non-separator at i, so the loop makes
    // progress.
    i += param.size ();
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// The request record and one request
// ---------------------------------------------------------------------------------------

namespace
{
  // Fixed buffers, because InternetCrackUrlW writes into memory the caller supplies; zeroing them
  // makes unused parts empty strings. The record is copied as a value for the retry and for a
  // redirect, and the copies share the method pointer, so the caller's method string must outlive
  // them.
  struct web_request_s
  {
    wchar_t         host   [256]  = { };
    wchar_t         path   [2048] = { };
    wchar_t         query  [2048] = { };
    wchar_t         target [NARO_WEB_MAX_TARGET_CHARS + 2] = { };
    INTERNET_PORT   port   = 0;  // as written in the URL, or the scheme's default
    const wchar_t*  method = L"GET";  // points into the caller's argument
    bool            secure = false;
    std::string     body;
    std::wstring    header;
    std::wstring    agent  = NARO_WEB_DEFAULT_AGENT;
  };

  // Closes request, connection and internet handles, in that order; a request handle a
  // stop took over is left to it.
  struct inet_handles_s
  {
    HINTERNET     internet = nullptr, connection = nullptr, request = nullptr;
    NARO_WebStop* stop = nullptr;
    // Detach decides who closes the handle: false means Stop already did, and closing it again
    // could hit a handle reused by someone else. Calling this twice is harmless because request is
    // cleared.
    void CloseRequest (void)
    {
      if (request != nullptr && (stop == nullptr || stop->Detach ()))
        InternetCloseHandle (request);
      request = nullptr;
    }
    ~inet_handles_s (void)
    {
      CloseRequest ();
      if (connection != nullptr) InternetCloseHandle (connection);
      if (internet   != nullptr) InternetCloseHandle (internet);
    }
  };
}

void NARO_WebStop::Stop (void)
{
  // Flag and handle change under the lock that Attach takes, so a handle is either attached before
  // and closed here, or refused afterwards; none slips through between the two. Nothing resets the
  // flag, so a stopped object also refuses the CDN retry.
  std::lock_guard<std::mutex> lock (m_lock);
  m_stopped = true;
  if (m_request != nullptr)
    InternetCloseHandle (m_request);
  m_request = nullptr;
}

// Must be called before the request is sent, otherwise Stop has no handle to close while the send
// waits.
bool NARO_WebStop::Attach (HINTERNET request)
{
  std::lock_guard<std::mutex> lock (m_lock);
  if (m_stopped)
    return false;
  m_request = request;
  return true;
}

bool NARO_WebStop::Detach (void)
{
  std::lock_guard<std::mutex> lock (m_lock);
  // A null handle here means that Stop closed it or that nothing was attached; in both cases the
  // caller has nothing to close.
  const bool owned = m_request != nullptr;
  m_request = nullptr;
  return owned;
}

static std::wstring _WinInetErrorText (DWORD error)
{
  // The texts for WinINet's own error codes are in the message table of wininet.dll, hence the
  // module handle. GetModuleHandleW adds no reference, so there is nothing to release.
  return NARO_Util_GetErrorAsWStr (error, GetModuleHandleW (L"wininet.dll"));
}

// "http://host[:port]/path" for the log.
static std::wstring _LogTarget (const web_request_s& req)
{
  std::wstring text = req.secure ? L"https://" : L"http://";
  text += req.host;
  // The port appears only when it differs from the scheme's default: 8443 over https is shown, 443
  // is not. The query is left out because it may hold credentials; it is logged separately in
  // redacted form.
  const INTERNET_PORT defaultPort = req.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (req.port != defaultPort)
    text += L":" + std::to_wstring (req.port);
  text += req.path;
  return text;
}

static bool _Fail (const char* what = nullptr)
{
  // Read first, since logging may overwrite the thread's last error. The constant false result
  // lets callers write "return _Fail ()".
  const DWORD error = GetLastError ();
  if (what != nullptr)
    LOG_ERROR << what;
  LOG_ERROR << "WinInet Failure: " << _WinInetErrorText (error);
  return false;
}

NARO_WebOptions_s NARO_Util_LauncherWebOptions (void)
{
  // The settings are read on every call, so a changed choice applies from the next request on.
  // Redirect options and stop keep their defaults.
  NARO_RegistrySettings& settings = NARO_RegistrySettings::GetInstance ();
  NARO_WebOptions_s      options;
  options.openType   = settings.bUseSystemProxy ? INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY : INTERNET_OPEN_TYPE_DIRECT;
  // Low-bandwidth mode lets WinINet reuse a cached copy that is still current, or fall back to it
  // when the network fails. The other form fetches from the server and writes no cache.
  options.cacheFlags = settings.bLowBandwidthMode
    ? INTERNET_FLAG_CACHE_IF_NET_FAIL | INTERNET_FLAG_RESYNCHRONIZE | INTERNET_FLAG_CACHE_ASYNC
    : INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;
  return options;
}

NARO_WebOptions_s NARO_Util_DirectWebOptions (bool code)
{
  NARO_WebOptions_s options;
  options.openType       = INTERNET_OPEN_TYPE_DIRECT;
  options.cacheFlags     = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;
  // The two redirect options are opposites here: code is confined to its scheme, while other
  // downloads may go from https to http.
  options.followToHttp   = ! code;
  options.sameSchemeOnly = code;
  return options;
}

// The most redirects a code download follows within its scheme.
static constexpr int NARO_WEB_MAX_REDIRECTS = 5;

static bool _IsRedirect (DWORD code)
{
  // Consulted only for sameSchemeOnly requests; for the others WinINet follows redirects itself.
  // 304 is absent because it names no new address.
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Splits url into req's host, path, query, port and scheme; false when it cannot be split
// or is neither http nor https.
// Splits url into req's host, path and query buffers; parts receives the rest.
static bool _CrackParts (const std::wstring& url, web_request_s& req, URL_COMPONENTSW& parts)
{
  // The lengths go in as buffer sizes in characters, terminator included, so a host can have at
  // most 255. A component that does not fit makes the call fail instead of being cut. Scheme and
  // port come back as numbers and need no buffer.
  parts = { };
  parts.dwStructSize      = sizeof (parts);
  parts.lpszHostName      = req.host;
  parts.dwHostNameLength  = static_cast<DWORD> (std::size (req.host));
  parts.lpszUrlPath       = req.path;
  parts.dwUrlPathLength   = static_cast<DWORD> (std::size (req.path));
  parts.lpszExtraInfo     = req.query;
  parts.dwExtraInfoLength = static_cast<DWORD> (std::size (req.query));
  return InternetCrackUrlW (url.c_str (), static_cast<DWORD> (url.size ()), 0, &parts) != FALSE;
}

static bool _CrackInto (const std::wstring& url, web_request_s& req)
{
  URL_COMPONENTSW parts;
  if (! _CrackParts (url, req, parts))
    return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP)
    return false;
  req.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  // An explicit port is honoured; the scheme's default applies only when the URL has none
  // (InternetCrackUrlW reports the default then).
  req.port = parts.nPort != 0 ? parts.nPort
                              : (req.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  return true;
}

static std::wstring _RequestUrl (const web_request_s& req)
{
  return (req.secure ? L"https://" : L"http://") + std::wstring (req.host) + L":" + std::to_wstring (req.port) +
         req.path + req.query;
}

static bool NARO_Util_GetWebUri (std::unique_ptr<web_request_s> req, const NARO_WebOptions_s& options,
                                 std::string* response, DWORD* status, uint64_t maxBytes)
{
  LOG_VERBOSE << "Method: " << req->method;
  LOG_VERBOSE << "Target: " << _LogTarget (*req);
  if (req->query [0] != L'\0')
    LOG_VERBOSE << " Query: " << NARO_Util_RedactQueryForLog (req->query);
  LOG_VERBOSE << "   U-A: " << req->agent;
  if (!req->header.empty ())
    LOG_VERBOSE << "Header: " << req->header.size () << " characters";
  if (!req->body.empty ())
    LOG_VERBOSE << "  Body: " << req->body.size () << " bytes";

  // Declared ahead of the first handle, so every return below closes whatever has been opened by
  // then.
  inet_handles_s h;
  h.stop     = options.stop;
  h.internet = InternetOpenW (req->agent.c_str (), options.openType, nullptr, nullptr, 0);
  if (h.internet == nullptr)
    return _Fail ();
  // Set on the session, so every connection and request of it inherits them: a server that
  // never accepts, never takes the request or goes quiet ends the request in bounded time.
  DWORD connectTimeout = NARO_WEB_CONNECT_TIMEOUT_MS, sendTimeout = NARO_WEB_SEND_TIMEOUT_MS,
        receiveTimeout = NARO_WEB_RECEIVE_TIMEOUT_MS;
  InternetSetOptionW (h.internet, INTERNET_OPTION_CONNECT_TIMEOUT, &connectTimeout, sizeof (connectTimeout));
  InternetSetOptionW (h.internet, INTERNET_OPTION_SEND_TIMEOUT,    &sendTimeout,    sizeof (sendTimeout));
  InternetSetOptionW (h.internet, INTERNET_OPTION_RECEIVE_TIMEOUT, &receiveTimeout, sizeof (receiveTimeout));

  DWORD code = 0, size = 0;
  for (int hop = 0; ; ++hop)
  {
    // Before a further hop the old request goes first, then its connection; the session stays open
    // and keeps its timeouts. In the first round both are null. CloseRequest also detaches the old
    // handle from stop, which holds one at a time.
    h.CloseRequest ();
    if (h.connection != nullptr) { InternetCloseHandle (h.connection); h.connection = nullptr; }

    h.connection = InternetConnectW (h.internet, req->host, req->port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (h.connection == nullptr)
      return _Fail ();

    // Lets WinINet follow a redirect from http to https by itself; the step down to http needs the
    // caller's consent through followToHttp.
    DWORD flags = options.cacheFlags | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS;
    if (options.followToHttp)
      flags |= INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP;
    // Code downloads see every redirect themselves, so none crosses schemes unseen.
    if (options.sameSchemeOnly)
      flags = (flags & ~(INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS)) |
              INTERNET_FLAG_NO_AUTO_REDIRECT;
    if (req->secure)
      flags |= INTERNET_FLAG_SECURE;
    // The query buffer already begins with its "?", so "/a" and "?b=1" join to "/a?b=1".
    const std::wstring object      = std::wstring (req->path) + req->query;
    const wchar_t*     accept [2]  = { L"*/*", nullptr };
    h.request = HttpOpenRequestW (h.connection, req->method, object.c_str (), L"HTTP/1.1", nullptr, accept, flags, 0);
    if (h.request == nullptr)
      return _Fail ();
    if (options.stop != nullptr && ! options.stop->Attach (h.request))
    {
      // Closed by hand and cleared: after a refused Attach, Detach would answer false and
      // CloseRequest would leak the handle.
      InternetCloseHandle (h.request);
      h.request = nullptr;
      SetLastError (ERROR_INTERNET_OPERATION_CANCELLED);
      return _Fail ("The transfer was stopped");
    }

    InternetSetOptionW (h.request, INTERNET_OPTION_RECEIVE_TIMEOUT, &receiveTimeout, sizeof (receiveTimeout));

    if (!HttpSendRequestW (h.request, req->header.empty () ? nullptr : req->header.c_str (),
                           static_cast<DWORD> (req->header.size ()),
                           req->body.empty () ? nullptr : req->body.data (), static_cast<DWORD> (req->body.size ())))
      return _Fail ();

    // WinINet overwrites size with the bytes it returned, so it is set again for each hop.
    code = 0, size = sizeof (code);
    if (!HttpQueryInfoW (h.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr))
      return _Fail ();
    // Stored before the code is judged, so a caller can tell a 404 from a server that never
    // answered, although both return false.
    if (status != nullptr)
      *status = code;
    if (! options.sameSchemeOnly || ! _IsRedirect (code))
      break;

    // A redirect of a code download: followed only within the scheme asked for.
    wchar_t location [4096] = { };
    // One character less than the buffer: 8190 of 8192 bytes, which leaves the zeroed last element
    // as terminator.
    DWORD   bytes = sizeof (location) - sizeof (wchar_t);
    if (! HttpQueryInfoW (h.request, HTTP_QUERY_LOCATION, location, &bytes, nullptr))
      return _Fail ("A redirect without a location");
    wchar_t combined [4096] = { };
    DWORD   chars = static_cast<DWORD> (std::size (combined));
    const std::wstring current = _RequestUrl (*req);
    if (! InternetCombineUrlW (current.c_str (), location, combined, &chars, ICU_NO_ENCODE))
      return _Fail ("A redirect to an address that cannot be read");
    // The copy carries method, header, body, agent and target over to the next hop; just the
    // address is replaced.
    web_request_s next = *req;
    // Emptied so that the refusal below does not log the old host as the new one when the split
    // fails.
    next.host [0] = next.path [0] = next.query [0] = L'\0';
    // Compared with the current hop, which itself matched the one before, so the whole chain keeps
    // the scheme of the first address. A step up from http to https is refused as well.
    if (! _CrackInto (combined, next) || next.secure != req->secure)
    {
      LOG_ERROR << "Refused a redirect to another scheme: " << req->host << " -> " << next.host;
      SetLastError (ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR);
      return _Fail ();
    }
    if (hop + 1 >= NARO_WEB_MAX_REDIRECTS)
    {
      LOG_ERROR << "Too many redirects: " << _LogTarget (next);
      SetLastError (ERROR_HTTP_REDIRECT_FAILED);
      return _Fail ();
    }
    LOG_VERBOSE << "Redirected to: " << _LogTarget (next);
    *req = std::move (next);
  }
  // Other success codes fail too, such as 206, whose body is only a part of the resource.
  if (code != HTTP_STATUS_OK)
  {
    LOG_WARNING << "HttpSendRequestW failed -> HTTP Status Code: " << code;
    return _Fail ();
  }

  DWORD announced = 0;
  size = sizeof (announced);
  // An answer without a length, such as a chunked one, leaves 0, which turns off the completeness
  // check further down. The cap still applies while reading.
  if (!HttpQueryInfoW (h.request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &announced, &size, nullptr))
    announced = 0;

  // A body over the cap ends the request, whether the server announces it or just sends it.
  const auto overCap = [&] (void) {
    LOG_ERROR << "[Web] The answer from " << req->host << " is larger than its cap of " << maxBytes
              << " bytes; the transfer was stopped.";
    SetLastError (ERROR_FILE_TOO_LARGE);
    return _Fail ();
  };
  // Checked before the temporary file is created, so an announced oversize costs neither a read
  // nor disk space.
  if (announced > maxBytes)
    return overCap ();

  const bool toFile = req->target [0] != L'\0';
  // Collected apart from *response, so the caller's string stays as it was when the transfer fails
  // halfway.
  std::string text;
  uint64_t    received = 0;
  // Tells a failure inside readBody, which is already logged, from one that happens afterwards
  // while the file is being finished.
  bool        bodyRead = false;
  // Reads the whole body, into file when one is given (INVALID_HANDLE_VALUE: none); logs
  // the first failure and answers false with its error in GetLastError.
  const auto readBody = [&] (HANDLE file) {
    std::vector<char> buffer;
    for (;;)
    {
      // Catches a stop that arrives between two reads, when no WinINet call is waiting on the
      // handle.
      if (options.stop != nullptr && options.stop->Stopped ())
      {
        SetLastError (ERROR_INTERNET_OPERATION_CANCELLED);
        return _Fail ("The transfer was stopped");
      }
      DWORD available = 0;
      if (!InternetQueryDataAvailable (h.request, &available, 0, 0))
      {
        if (GetLastError () == ERROR_NO_MORE_FILES)
          break;
        return _Fail ();
      }
      if (available == 0)
        break;
      // Grows to the largest block seen and is then reused, so most rounds need no allocation.
      if (buffer.size () < available)
        buffer.resize (available);
      DWORD read = 0;
      if (!InternetReadFile (h.request, buffer.data (), available, &read))
        return _Fail ();
      if (read == 0)
        break;
      // received never exceeds maxBytes, so the subtraction cannot wrap, while a sum might. With a
      // cap of 8388608 and 8388000 received, 608 more bytes pass and 609 fail; a body of exactly
      // the cap is accepted.
      if (read > maxBytes - received)
        return overCap ();
      if (response != nullptr)
        text.append (buffer.data (), read);
      received += read;
      if (file != INVALID_HANDLE_VALUE)
      {
        DWORD written = 0;
        // A write that succeeds but stores fewer bytes counts as a failure, since the file would
        // have a gap in its content.
        if (!WriteFile (file, buffer.data (), read, &written, nullptr) || written != read)
        {
          LOG_ERROR << "Failed to write to the temporary file: " << std::wstring (req->target) + L".tmp";
          return _Fail ();
        }
      }
    }
    // A connection that ends early can look like a normal end of the body to the loop above;
    // comparing the counts is what reveals it.
    if (announced != 0 && received != announced)
    {
      LOG_ERROR << "The response was incomplete! Received " << received << " of " << announced << " bytes.";
      return _Fail ();
    }
    bodyRead = true;
    return true;
  };

  if (!toFile)
  {
    if (!readBody (INVALID_HANDLE_VALUE))
      return false;
  }
  else
  {
    // The body goes to "<target>.tmp", flushed, which replaces the target only when whole.
    const naro_replace_s r = NARO_Util_ReplaceFileWithEx (req->target, readBody, true);
    if (r.result != NARO_Replace_Done)
    {
      // Restores the error saved in the result, because _Fail takes its text from the thread's
      // last error.
      SetLastError (r.error);
      if (r.result == NARO_Replace_OpenFailed)
        return _Fail ((std::string ("Failed to create the temporary file: ") + OV_WideToUTF8 (r.tmp)).c_str ());
      if (r.result == NARO_Replace_MoveFailed)
        return _Fail ((std::string ("Failed to move the downloaded file into place: ") + OV_WideToUTF8 (req->target)).c_str ());
      if (bodyRead)
        return _Fail ();  // flushing or closing the temporary file failed
      return false;       // the body's failure is logged
    }
  }

  // Reached only when the body is complete and any target file is in place, so a caller asking for
  // both gets both or neither.
  if (response != nullptr)
    *response = std::move (text);
  return true;
}

bool NARO_Util_GetWebResource (std::wstring url, std::wstring_view target, std::wstring method,
                               std::wstring header, std::string body, std::wstring agent,
                               std::string* response, DWORD* status, uint64_t maxBytes)
{
  // The launcher's options carry no stop object, so a transfer that another thread must be able to
  // end has to use NARO_Util_GetWebResourceWith.
  return NARO_Util_GetWebResourceWith (NARO_Util_LauncherWebOptions (), std::move (url), target, std::move (method),
                                       std::move (header), std::move (body), std::move (agent), response, status,
                                       maxBytes);
}

NARO_WebUrlParts_s NARO_Util_CrackWebUrl (const std::wstring& url)
{
  NARO_WebUrlParts_s out;
  web_request_s      req;
  URL_COMPONENTSW    parts;
  // Uses _CrackParts and not _CrackInto, so a scheme other than http or https is split too. The
  // request record serves merely as buffer space.
  if (! _CrackParts (url, req, parts))
  {
    LOG_ERROR << "Failed to cracks a URL into its component parts! URL: " << url;
    return out;
  }
  out.host  = req.host;
  out.path  = req.path;
  out.extra = req.query;
  const INTERNET_PORT defaultPort = parts.nScheme == INTERNET_SCHEME_HTTPS ? INTERNET_DEFAULT_HTTPS_PORT
                                                                            : INTERNET_DEFAULT_HTTP_PORT;
  out.port = parts.nPort != defaultPort ? parts.nPort : 0;
  return out;
}

bool NARO_Util_GetWebResourceWith (const NARO_WebOptions_s& options, std::wstring url, std::wstring_view target,
                                   std::wstring method, std::wstring header, std::string body, std::wstring agent,
                                   std::string* response, DWORD* status, uint64_t maxBytes)
{
  // Cleared before the first check, so a rejected URL or target leaves 0 and not a value from an
  // earlier call.
  if (status != nullptr)
    *status = 0;

  auto req = std::make_unique<web_request_s> ();
  // Stores a pointer into this function's own parameter, which lives until the return and so
  // covers both attempts. Empty arguments keep the record's defaults.
  if (!method.empty ()) req->method = method.c_str ();
  if (!agent.empty ())  req->agent  = agent;
  if (!body.empty ())   req->body   = body;
  if (!header.empty ()) req->header = header;

  if (! _CrackInto (url, *req))
  {
    LOG_ERROR << "Failed to cracks a URL into its component parts!";
    if (!method.empty ())
      LOG_VERBOSE << "Method: " << method;
    // The URL's own query may carry credentials.
    const size_t q = url.find_first_of (L"?#");
    LOG_VERBOSE << "Target: " << url.substr (0, q)
                << (q == std::wstring::npos ? std::wstring () : NARO_Util_RedactQueryForLog (std::wstring_view (url).substr (q)));
    if (!header.empty ())
      LOG_VERBOSE << "Header: " << header.size () << " characters";
    if (!body.empty ())
      LOG_VERBOSE << "  Body: " << body.size () << " bytes";
    return false;
  }

  // Must precede the copy, which does no bounds check on the destination. The longest target, 260
  // characters, puts its terminator at index 260 of 262 elements.
  if (target.size () > NARO_WEB_MAX_TARGET_CHARS)
  {
    LOG_ERROR << "The target path is too long: " << target;
    return false;
  }
  target.copy (req->target, target.size ());
  req->target [target.size ()] = L'\0';

  std::unique_ptr<web_request_s> retry;
  const NARO_WebEndpoint_s endpoint = NARO_Util_GetDataEndpoint ();
  // Both hosts must be set, and the whole host name has to match, ignoring case. A subdomain of
  // the primary host gets no retry.
  if (!endpoint.primaryHost.empty () && !endpoint.cdnHost.empty () &&
      CompareStringOrdinal (req->host, -1, endpoint.primaryHost.c_str (), -1, TRUE) == CSTR_EQUAL)
  {
    // Copied now because the first attempt takes ownership of req and may rewrite it on a
    // redirect. Path, query, port and scheme stay; the host alone changes.
    retry = std::make_unique<web_request_s> (*req);
    // Cuts an overlong name to 255 characters so that the terminator fits.
    const size_t n = std::min (endpoint.cdnHost.size (), std::size (retry->host) - 1);
    endpoint.cdnHost.copy (retry->host, n);
    retry->host [n] = L'\0';
  }

  // Any failure leads on to the retry, including a 404 or a file that could not be written. The
  // byte count starts again at zero there, so each attempt has the full cap.
  if (NARO_Util_GetWebUri (std::move (req), options, response, status, maxBytes))
    return true;
  if (!retry)
    return false;

  LOG_WARNING << "Could not retrieve the resource from " << endpoint.primaryHost
              << "; retrying on " << endpoint.cdnHost << "...";
  // The result of this attempt is final; there is no third one.
  return NARO_Util_GetWebUri (std::move (retry), options, response, status, maxBytes);
}
