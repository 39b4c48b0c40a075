// Monitors and HDR state.
#include "naro_display.h"

#include <cstdio>
#include <sstream>

#include <roapi.h>
#include <winstring.h>

#include "../ov_log/ov_log.h"
#include "naro_process_state.h"
#include "naro_util_system.h"
#include "naro_util_text.h"
#include "ov_text.h"

// Cache of the active displays, rebuilt by NARO_UtilInt_UpdateMonitors when NARO_MonitorsChanged
// is up. The HDR and white-level functions below call that update first and then search the list,
// so raising the flag is enough to make the next question read fresh data. A rebuild clears the
// vector, so no pointer or reference to a record may be kept across an update.
std::vector<monitor_s> NARO_Monitors;
std::atomic<bool>      NARO_MonitorsChanged    { true };
uint32_t               NARO_MonitorRefreshRate = NARO_DEFAULT_REFRESH_MHZ;

// Converts millihertz to whole milliseconds, rounding down: 60000 gives 16 and 144000 gives 6.
// Zero is replaced by the default rate, which also avoids a division by zero.
uint32_t NARO_Util_RefreshPeriodMs (uint32_t refreshMilliHz)
{
  return 1000000u / (refreshMilliHz != 0 ? refreshMilliHz : NARO_DEFAULT_REFRESH_MHZ);
}

// ---- WinRT interop (declared from the documented interfaces) ---------------------------

namespace
{
  // {7449121C-382B-4705-8DA7-A795BA482013}
  const GUID IID_IDisplayInformationStaticsInterop_ =
    { 0x7449121C, 0x382B, 0x4705, { 0x8D, 0xA7, 0xA7, 0x95, 0xBA, 0x48, 0x20, 0x13 } };
  // {3A5442DC-2CDE-4A8D-80D1-21DC5ADCC1AA}: IDisplayInformation5 (GetAdvancedColorInfo)
  const GUID IID_IDisplayInformation5_ =
    { 0x3A5442DC, 0x2CDE, 0x4A8D, { 0x80, 0xD1, 0x21, 0xDC, 0x5A, 0xDC, 0xC1, 0xAA } };

  // These interfaces are called through their vtables, so the order and number of the virtuals
  // must match the system's. Entries nobody calls here still hold their slot; removing one would
  // shift every later call to the wrong function.
  struct IInspectable_ : IUnknown
  {
    virtual HRESULT STDMETHODCALLTYPE GetIids (ULONG*, IID**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeClassName (HSTRING*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTrustLevel (int*) = 0;
  };
  struct IDisplayInformationStaticsInterop_ : IInspectable_
  {
    virtual HRESULT STDMETHODCALLTYPE GetForWindow  (HWND, REFIID, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetForMonitor (HMONITOR, REFIID, void**) = 0;
  };
  struct IAdvancedColorInfo_ : IInspectable_
  {
    virtual HRESULT STDMETHODCALLTYPE get_CurrentAdvancedColorKind (int*) = 0;
    // The primaries and the white point are declared as void* because only the slot matters; they
    // are not called here.
    virtual HRESULT STDMETHODCALLTYPE get_RedPrimary (void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_GreenPrimary (void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BluePrimary (void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WhitePoint (void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MaxLuminanceInNits (float*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MinLuminanceInNits (float*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MaxAverageFullFrameLuminanceInNits (float*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SdrWhiteLevelInNits (float*) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsHdrMetadataFormatCurrentlySupported (int, boolean*) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsAdvancedColorKindAvailable (int, boolean*) = 0;
  };
  struct IDisplayInformation5_ : IInspectable_
  {
    virtual HRESULT STDMETHODCALLTYPE GetAdvancedColorInfo (IAdvancedColorInfo_**) = 0;
  };

  using WindowsCreateStringReference_pfn = HRESULT (WINAPI *)(PCWSTR, UINT32, HSTRING_HEADER*, HSTRING*);
  using RoGetActivationFactory_pfn       = HRESULT (WINAPI *)(HSTRING, REFIID, void**);
  using WindowsDeleteString_pfn          = HRESULT (WINAPI *)(HSTRING);

  struct _Combase
  {
    HMODULE                          module = nullptr;
    WindowsCreateStringReference_pfn createRef = nullptr;
    RoGetActivationFactory_pfn       getFactory = nullptr;
    WindowsDeleteString_pfn          deleteString = nullptr;
  };

  // State of one rebuild's WinRT queries, made by _WinRTBegin, handed around as void* and
  // destroyed by _WinRTEnd. A null factory means that the setup failed and makes each query answer
  // false.
  struct _WinRTSession
  {
    bool                                comInitialised = false;
    _Combase                            combase;
    IDisplayInformationStaticsInterop_* factory = nullptr;
  };

  template <typename T> T _Proc (HMODULE m, const char* name, const char* missing)
  {
    // A null module is accepted and ends in the same null result as a missing export, so the
    // caller checks the pointers alone.
    T fn = m != nullptr ? reinterpret_cast<T> (reinterpret_cast<void*> (GetProcAddress (m, name))) : nullptr;
    if (fn == nullptr)
    {
      static std::atomic<int> logged { 0 };  // one line per missing name is enough
      if (logged.fetch_add (1) < 3)
        LOG_ERROR << missing;
    }
    return fn;
  }

  // Returns a session even when a step fails, so that _WinRTEnd can undo whatever did succeed. The
  // caller learns of a failure from _WinRTQuery.
  void* _WinRTBegin (void)
  {
    auto* s = new _WinRTSession;
    // S_FALSE (already initialised on this thread) counts as success and must be balanced as well.
    // A thread already in another apartment mode fails here, and then no CoUninitialize may
    // follow. The session therefore has to end on the thread that began it.
    s->comInitialised = SUCCEEDED (CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED));
    wchar_t sys [MAX_PATH] = { };
    GetSystemDirectoryW (sys, MAX_PATH);
    // The full system path keeps the DLL search order out of the lookup.
    s->combase.module = LoadLibraryW ((std::wstring (sys) + L"\\combase.dll").c_str ());
    HMODULE m = s->combase.module;
    s->combase.createRef    = _Proc<WindowsCreateStringReference_pfn> (m, "WindowsCreateStringReference",
                                "WindowsCreateStringReference (...) not found in combase.dll!");
    s->combase.getFactory   = _Proc<RoGetActivationFactory_pfn> (m, "RoGetActivationFactory",
                                "RoGetActivationFactory (...) not found in combase.dll!");
    s->combase.deleteString = _Proc<WindowsDeleteString_pfn> (m, "WindowsDeleteString",
                                "WindowsDeleteString (...) not found in combase.dll!");
    if (s->combase.createRef != nullptr && s->combase.getFactory != nullptr && s->combase.deleteString != nullptr)
    {
      // A string reference points at these characters instead of copying them, so they must
      // outlive the name; the length passed below leaves out the terminator.
      static const wchar_t cls [] = L"Windows.Graphics.Display.DisplayInformation";
      HSTRING_HEADER header = { };
      HSTRING name = nullptr;
      if (SUCCEEDED (s->combase.createRef (cls, ARRAYSIZE (cls) - 1, &header, &name)))
      {
        if (FAILED (s->combase.getFactory (name, IID_IDisplayInformationStaticsInterop_,
                                           reinterpret_cast<void**> (&s->factory))))
          s->factory = nullptr;
        s->combase.deleteString (name);
      }
    }
    return s;
  }

  // Writes *out only when all four reads succeed, so a false result leaves the caller's value
  // untouched and the next source can be tried. Both interfaces are released on each path that
  // obtained them.
  bool _WinRTQuery (void* session, HMONITOR monitor, NARO_WinRTColor_s* out)
  {
    auto* s = static_cast<_WinRTSession*> (session);
    if (s == nullptr || s->factory == nullptr)
      return false;
    IDisplayInformation5_* info = nullptr;
    if (FAILED (s->factory->GetForMonitor (monitor, IID_IDisplayInformation5_, reinterpret_cast<void**> (&info))) || info == nullptr)
      return false;
    IAdvancedColorInfo_* color = nullptr;
    bool ok = false;
    if (SUCCEEDED (info->GetAdvancedColorInfo (&color)) && color != nullptr)
    {
      boolean hdr = 0, wcg = 0;
      int kind = 0;
      float white = 80.0f;
      // Kind 2 is HDR and kind 1 is wide colour gamut; the current kind uses the same numbering,
      // and 0 is standard range.
      ok = SUCCEEDED (color->IsAdvancedColorKindAvailable (2, &hdr)) &&
           SUCCEEDED (color->IsAdvancedColorKindAvailable (1, &wcg)) &&
           SUCCEEDED (color->get_CurrentAdvancedColorKind (&kind)) &&
           SUCCEEDED (color->get_SdrWhiteLevelInNits (&white));
      if (ok)
        *out = { hdr != 0, wcg != 0, kind, white };
      color->Release ();
    }
    info->Release ();
    return ok;
  }

  void _WinRTEnd (void* session)
  {
    auto* s = static_cast<_WinRTSession*> (session);
    if (s == nullptr)
      return;
    // The factory goes first: its Release needs the module still loaded and the apartment still
    // initialised.
    if (s->factory != nullptr)
      s->factory->Release ();
    if (s->combase.module != nullptr)
      FreeLibrary (s->combase.module);
    if (s->comInitialised)
      CoUninitialize ();
    delete s;
  }

  // The display-configuration functions are looked up in the system's user32.dll once;
  // a missing one answers ERROR_NOT_SUPPORTED.
  template <typename T> T _User32 (const char* name)
  {
    // The handle is never freed, because the wrappers below keep the function pointers they obtain
    // for the life of the process.
    static HMODULE user32 = [] {
      wchar_t sys [MAX_PATH] = { };
      GetSystemDirectoryW (sys, MAX_PATH);
      return LoadLibraryW ((std::wstring (sys) + L"\\user32.dll").c_str ());
    } ();
    return user32 != nullptr ? reinterpret_cast<T> (reinterpret_cast<void*> (GetProcAddress (user32, name))) : nullptr;
  }

  LONG _GetBufferSizes (UINT32 flags, UINT32* paths, UINT32* modes)
  {
    static const auto fn = _User32<LONG (WINAPI *)(UINT32, UINT32*, UINT32*)> ("GetDisplayConfigBufferSizes");
    return fn != nullptr ? fn (flags, paths, modes) : ERROR_NOT_SUPPORTED;
  }
  LONG _QueryConfig (UINT32 flags, UINT32* paths, DISPLAYCONFIG_PATH_INFO* pathArray, UINT32* modes, DISPLAYCONFIG_MODE_INFO* modeArray)
  {
    static const auto fn = _User32<LONG (WINAPI *)(UINT32, UINT32*, DISPLAYCONFIG_PATH_INFO*, UINT32*, DISPLAYCONFIG_MODE_INFO*,
                                                   DISPLAYCONFIG_TOPOLOGY_ID*)> ("QueryDisplayConfig");
    return fn != nullptr ? fn (flags, paths, pathArray, modes, modeArray, nullptr) : ERROR_NOT_SUPPORTED;
  }
  LONG _GetDeviceInfo (DISPLAYCONFIG_DEVICE_INFO_HEADER* r)
  {
    static const auto fn = _User32<LONG (WINAPI *)(DISPLAYCONFIG_DEVICE_INFO_HEADER*)> ("DisplayConfigGetDeviceInfo");
    return fn != nullptr ? fn (r) : ERROR_NOT_SUPPORTED;
  }
  LONG _SetDeviceInfo (DISPLAYCONFIG_DEVICE_INFO_HEADER* r)
  {
    static const auto fn = _User32<LONG (WINAPI *)(DISPLAYCONFIG_DEVICE_INFO_HEADER*)> ("DisplayConfigSetDeviceInfo");
    return fn != nullptr ? fn (r) : ERROR_NOT_SUPPORTED;
  }

  // The enumeration goes on past a monitor whose information can't be read, since returning FALSE
  // would stop it and drop the remaining ones.
  BOOL CALLBACK _EnumProc (HMONITOR m, HDC, LPRECT, LPARAM data)
  {
    MONITORINFOEXW mi = { };
    // The size tells GetMonitorInfoW that this is the extended structure; without it szDevice
    // would not be filled.
    mi.cbSize = sizeof (mi);
    if (GetMonitorInfoW (m, &mi))
      reinterpret_cast<std::vector<std::pair<HMONITOR, std::wstring>>*> (data)->emplace_back (m, mi.szDevice);
    return TRUE;
  }
  std::vector<std::pair<HMONITOR, std::wstring>> _EnumMonitors (void)
  {
    std::vector<std::pair<HMONITOR, std::wstring>> list;
    EnumDisplayMonitors (nullptr, nullptr, _EnumProc, reinterpret_cast<LPARAM> (&list));
    return list;
  }

  BOOL _GetPhysicalCursorPos (POINT* pt) { return GetPhysicalCursorPos (pt); }

  bool _IsBuildOrGreater (uint32_t build) { return NARO_Util_IsWindowsVersionOrGreater (10, 0, build); }

  bool _FloatComposedLinear (void) { return ! NARO_Util_RunningUnderWine (); }

  // Initialised by position, so the entries must stay in the order of the fields of
  // NARO_DisplaySource_s.
  const NARO_DisplaySource_s _platform = {
    NARO_Util_IsWindows10v1709OrGreater, _IsBuildOrGreater, _GetBufferSizes, _QueryConfig, _GetDeviceInfo,
    _SetDeviceInfo, _EnumMonitors, _WinRTBegin, _WinRTQuery, _WinRTEnd, _GetPhysicalCursorPos,
    _FloatComposedLinear,
  };
  const NARO_DisplaySource_s* _source = &_platform;

  std::string _ErrorText (LONG code) { return OV_WideToUTF8 (NARO_Util_GetErrorAsWStr (static_cast<DWORD> (code))); }
}

const NARO_DisplaySource_s& NARO_Util_PlatformDisplaySource (void) { return _platform; }
// Only the pointer is stored, so the source must live as long as it is installed. Null brings the
// platform's source back.
void NARO_Util_SetDisplaySource (const NARO_DisplaySource_s* source) { _source = source != nullptr ? source : &_platform; }
const NARO_DisplaySource_s& NARO_Util_DisplaySource (void) { return *_source; }
bool NARO_Util_FloatBuffersComposedLinear (void)
{
  // A source may leave this entry null and then gets the platform's answer, which is false under
  // Wine and true elsewhere.
  return _source->floatComposedLinear != nullptr ? _source->floatComposedLinear () : _FloatComposedLinear ();
}

// ---- The monitor list -----------------------------------------------------------------

void NARO_UtilInt_UpdateMonitors (void)
{
  if (!NARO_MonitorsChanged.load ())
    return;
  static bool first = true;
  if (first)
  {
    first = false;
    LOG_INFO << "NARO_UtilInt_UpdateMonitors (...), First Call";
  }
  // Lowered before the query, not after it: a display change that arrives during the rebuild
  // raises the flag again and is picked up by the next call instead of being lost.
  NARO_MonitorsChanged.store (false);
  const NARO_DisplaySource_s& src = *_source;
  if (!src.isWindows10v1709OrGreater ())
    return;
  // From here on a failed query returns with an empty list, and the next attempt waits until the
  // flag is raised again.
  NARO_Monitors.clear ();

  std::vector<DISPLAYCONFIG_PATH_INFO> paths;
  std::vector<DISPLAYCONFIG_MODE_INFO> modes;
  // The configuration can change between asking for the sizes and reading the data. The query then
  // reports a buffer that is too small, and both steps are repeated with new sizes.
  for (;;)
  {
    UINT32 np = 0, nm = 0;
    LONG r = src.getBufferSizes (QDC_ONLY_ACTIVE_PATHS, &np, &nm);
    if (r != ERROR_SUCCESS)
    {
      LOG_ERROR << "GetDisplayConfigBufferSizes failed: " << _ErrorText (r);
      return;
    }
    paths.assign (np, { });
    modes.assign (nm, { });
    r = src.queryConfig (QDC_ONLY_ACTIVE_PATHS, &np, paths.data (), &nm, modes.data ());
    if (r == ERROR_INSUFFICIENT_BUFFER)
      continue;
    if (r != ERROR_SUCCESS)
    {
      LOG_ERROR << "QueryDisplayConfig failed: " << _ErrorText (r);
      return;
    }
    // The query writes back how many entries it filled, which may be fewer than were allocated;
    // the blank rest must not be read as paths or modes.
    paths.resize (np);
    modes.resize (nm);
    break;
  }

  // Both answers are fixed for the process by the source installed when this line is first
  // reached; a source set later does not change them.
  static const bool haveSource3 = src.isBuildOrGreater (26100);
  static const bool haveSource2 = src.isBuildOrGreater (17134);
  const auto monitors = src.enumMonitors ();
  void* winrt      = nullptr;
  bool  winrtTried = false;
  int   highest    = 0;

  for (const DISPLAYCONFIG_PATH_INFO& path : paths)
  {
    constexpr UINT32 VIRTUAL_MODE_ = 0x00000001;  // DISPLAYCONFIG_PATH_SUPPORT_VIRTUAL_MODE
    // With virtual modes the index word holds the clone group (low) and the source mode (high).
    const UINT32 modeIdx = (path.flags & VIRTUAL_MODE_) ? (path.sourceInfo.modeInfoIdx >> 16) : path.sourceInfo.modeInfoIdx;
    // The invalid-index markers are far larger than any real mode count, so the range test also
    // drops paths without a source mode.
    if (modeIdx >= modes.size () || modes [modeIdx].infoType != DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE)
      continue;
    const DISPLAYCONFIG_SOURCE_MODE& sm = modes [modeIdx].sourceMode;

    DISPLAYCONFIG_SOURCE_DEVICE_NAME sourceName = { };
    sourceName.header = { DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME, sizeof (sourceName), path.targetInfo.adapterId, path.sourceInfo.id };
    if (src.getDeviceInfo (&sourceName.header) != ERROR_SUCCESS)
      continue;
    // The GDI device name is the one key that both the path and the enumerated monitor carry, so
    // it links a path to its HMONITOR. Cloned displays share a source and so give several records
    // with the same handle; lookups by handle return the first.
    const std::pair<HMONITOR, std::wstring>* match = nullptr;
    for (const auto& m : monitors)
      if (m.second == sourceName.viewGdiDeviceName) { match = &m; break; }
    if (match == nullptr)
      continue;

    monitor_s rec;
    rec.hMonitor  = match->first;
    // Right and bottom are exclusive: a 1920x1080 display at (-1920, 0) gives (-1920, 0, 0, 1080).
    rec.rect      = { sm.position.x, sm.position.y, sm.position.x + static_cast<LONG> (sm.width),
                      sm.position.y + static_cast<LONG> (sm.height) };
    rec.gdiName   = sourceName.viewGdiDeviceName;
    rec.targetId  = path.targetInfo.id;
    rec.adapterId = path.targetInfo.adapterId;

    DISPLAYCONFIG_TARGET_DEVICE_NAME targetName = { };
    targetName.header = { DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME, sizeof (targetName), path.targetInfo.adapterId, path.targetInfo.id };
    if (src.getDeviceInfo (&targetName.header) == ERROR_SUCCESS)
      rec.friendlyName = targetName.monitorFriendlyDeviceName;
    // Reached both when the name query fails and when the display reports no name, as built-in
    // panels often do.
    if (rec.friendlyName.empty ())
    {
      const auto tech = path.targetInfo.outputTechnology;
      const bool internal = tech == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_LVDS ||
                            tech == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_DISPLAYPORT_EMBEDDED ||
                            tech == DISPLAYCONFIG_OUTPUT_TECHNOLOGY_INTERNAL;
      rec.friendlyName = internal ? L"Internal Display" : L"Unknown";
    }

    // Holds which source answered for this display: 3, 2 or 1, with 0 for none yet. They are tried
    // from the most detailed to the least, and each later one runs only while this is still 0.
    int used = 0;
    if (haveSource3)
    {
      NARO_DisplayConfigAdvancedColorInfo2_s ci = { };
      ci.header = { static_cast<DISPLAYCONFIG_DEVICE_INFO_TYPE> (NARO_DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO_2),
                    sizeof (ci), path.targetInfo.adapterId, path.targetInfo.id };
      if (src.getDeviceInfo (&ci.header) == ERROR_SUCCESS)
      {
        rec.hdrSupported = ci.highDynamicRangeSupported && !ci.advancedColorLimitedByPolicy;
        // Being supported and switched on is not enough: the display must also be in colour mode 2
        // (HDR) at this moment, while mode 1 is wide gamut.
        rec.hdrEnabled   = ci.advancedColorActive && ci.highDynamicRangeUserEnabled && ci.activeColorMode == 2;
        rec.wcgSupported = ci.wideColorSupported;
        rec.wcgEnabled   = ci.activeColorMode == 1;
        used = 3;
      }
    }
    if (used == 0 && haveSource2)
    {
      // The session is opened for the first display that needs it and shared by the rest, so COM
      // is not touched when the newer query answers for all of them.
      if (!winrtTried)
      {
        winrtTried = true;
        winrt = src.winrtBegin ();
      }
      NARO_WinRTColor_s c;
      if (winrt != nullptr && src.winrtQuery (winrt, rec.hMonitor, &c))
      {
        rec.hdrSupported  = c.hdrAvailable;
        rec.wcgSupported  = c.wcgAvailable;
        rec.hdrEnabled    = c.hdrAvailable && c.currentKind == 2;
        rec.wcgEnabled    = c.wcgAvailable && c.currentKind == 1;
        rec.sdrWhiteLevel = c.sdrWhiteNits;
        used = 2;
      }
    }
    if (used == 0)
    {
      DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO ci = { };
      ci.header = { DISPLAYCONFIG_DEVICE_INFO_GET_ADVANCED_COLOR_INFO, sizeof (ci), path.targetInfo.adapterId, path.targetInfo.id };
      if (src.getDeviceInfo (&ci.header) == ERROR_SUCCESS)
      {
        // This older query has one advanced-colour state and does not tell wide gamut apart, so
        // the WCG fields keep their initial values.
        rec.hdrSupported = ci.advancedColorSupported;
        rec.hdrEnabled   = ci.advancedColorEnabled;
        used = 1;
      }
    }
    // WinRT has already supplied the white level, so only the other two sources need this extra
    // query.
    if ((used == 3 || used == 1) && rec.hdrSupported)
    {
      DISPLAYCONFIG_SDR_WHITE_LEVEL wl = { };
      wl.header = { DISPLAYCONFIG_DEVICE_INFO_GET_SDR_WHITE_LEVEL, sizeof (wl), path.targetInfo.adapterId, path.targetInfo.id };
      if (src.getDeviceInfo (&wl.header) == ERROR_SUCCESS && wl.SDRWhiteLevel != 0)
        rec.sdrWhiteLevel = static_cast<float> (wl.SDRWhiteLevel) * 0.08f;
    }
    highest = std::max (highest, used);
    NARO_Monitors.push_back (std::move (rec));
  }
  // Tests the attempt, not the pointer, so a begin that returned null is still paired with an end;
  // the platform's end accepts null.
  if (winrtTried)
    src.winrtEnd (winrt);

  // Logs only the best source that any display used: with one display on 3 and another on 1, just
  // the first line appears. Nothing is logged at 0.
  if (highest == 3) LOG_DEBUG << "HDR and WCG metadata was read using DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO_2.";
  if (highest == 2) LOG_DEBUG << "HDR and WCG metadata was read using WinRT.";
  if (highest == 1) LOG_DEBUG << "HDR and WCG metadata was read using DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO.";

  if (!NARO_Monitors.empty ())
  {
    static const char* sep = "+------------------+-------------------------------------+";
    std::ostringstream out;
    out << "Detected display capabilities:";
    for (const monitor_s& m : NARO_Monitors)
    {
      char white [32];
      std::snprintf (white, sizeof (white), "%f", m.sdrWhiteLevel);
      out << "\n" << sep
          << "\n| Display          | " << OV_WideToUTF8 (m.friendlyName)
          << "\n| > GDI Name       | " << OV_WideToUTF8 (m.gdiName)
          << "\n| > HDR Support    | " << (m.hdrSupported ? 1 : 0)
          << "\n| > HDR Active     | " << (m.hdrEnabled ? 1 : 0)
          << "\n| > WCG Support    | " << (m.wcgSupported ? 1 : 0)
          << "\n| > WCG Active     | " << (m.wcgEnabled ? 1 : 0)
          << "\n| > SDR Whitepoint | " << white;
    }
    out << "\n" << sep;
    LOG_INFO << out.str ();
  }
}

bool NARO_Util_IsHDRActive (void)
{
  if (!_source->isWindows10v1709OrGreater ())
    return false;
  NARO_UtilInt_UpdateMonitors ();
  for (const monitor_s& m : NARO_Monitors)
    if (m.hdrEnabled)
      return true;
  return false;
}

bool NARO_Util_IsHDRSupported (HMONITOR monitor)
{
  // A null handle asks about the whole desktop: true when any display has HDR on.
  if (monitor == nullptr)
    return NARO_Util_IsHDRActive ();
  if (!_source->isWindows10v1709OrGreater ())
    return false;
  NARO_UtilInt_UpdateMonitors ();
  for (const monitor_s& m : NARO_Monitors)
    if (m.hMonitor == monitor)
      return m.hdrEnabled;
  return false;
}

namespace
{
  // The last handle that GetSDRWhiteLevel did not find; it limits the rebuilds asked for on its
  // behalf.
  HMONITOR _unlistedWhiteMonitor = nullptr;
}

float NARO_Util_GetSDRWhiteLevel (HMONITOR monitor)
{
  NARO_UtilInt_UpdateMonitors ();
  for (const monitor_s& m : NARO_Monitors)
    if (m.hMonitor == monitor)
      return m.sdrWhiteLevel;
  // The first miss for a handle raises the flag, so the next call rebuilds the list and may find
  // the display. If it is still missing, the handle equals the remembered one and no further
  // rebuild is asked for; otherwise a caller polling each frame would query the display
  // configuration each time. Until then 80 nits, the SDR reference white, is returned.
  if (monitor != _unlistedWhiteMonitor)
  {
    _unlistedWhiteMonitor = monitor;
    NARO_MonitorsChanged = true;
  }
  return 80.0f;
}

// Allows the same handle to ask for one more rebuild the next time it is not found.
void NARO_Util_ForgetUnlistedWhiteMonitor (void)
{
  _unlistedWhiteMonitor = nullptr;
}

// Works as a toggle on the display under the cursor: HDR is switched off when the list shows it
// on. True means that the system accepted the request. The cached record is not altered here, so
// the new state shows after a rebuild.
bool NARO_Util_EnableHDROutput (void)
{
  POINT pt = { };
  if (!_source->isWindows10v1709OrGreater () || !_source->getPhysicalCursorPos (&pt))
    return false;
  NARO_UtilInt_UpdateMonitors ();
  const monitor_s* hit = nullptr;
  // The physical cursor position is in the same unscaled pixels as the rectangles taken from the
  // source modes. PtInRect leaves out the right and bottom edges, so a point on the border of two
  // adjacent displays matches only one.
  for (const monitor_s& m : NARO_Monitors)
    if (PtInRect (&m.rect, pt)) { hit = &m; break; }
  if (hit == nullptr)
    return false;
  if (!hit->hdrSupported)
  {
    LOG_WARNING << "HDR display output is not supported on the current display";
    return false;
  }
  DISPLAYCONFIG_SET_ADVANCED_COLOR_STATE state = { };
  state.header = { DISPLAYCONFIG_DEVICE_INFO_SET_ADVANCED_COLOR_STATE, sizeof (state), hit->adapterId, hit->targetId };
  state.enableAdvancedColor = hit->hdrEnabled ? 0 : 1;
  const LONG r = _source->setDeviceInfo (&state.header);
  if (r != ERROR_SUCCESS)
  {
    LOG_ERROR << "DisplayConfigSetDeviceInfo failed: " << _ErrorText (r);
    return false;
  }
  LOG_INFO << "Toggled HDR HDR display output on the current display to " << (state.enableAdvancedColor ? 1 : 0);
  return true;
}

uint32_t NARO_Util_RefreshRateFromFrequency (DWORD frequencyHz)
{
  // 0 and 1 both mean "the hardware's default rate", not a number to divide by.
  if (frequencyHz <= 1)
  {
    LOG_WARNING << "Monitor refresh rate period is zero?! Raising to 60 (16ms)";
    return NARO_DEFAULT_REFRESH_MHZ;
  }
  // Whole hertz to millihertz, so 144 becomes 144000.
  return frequencyHz * 1000u;
}

void NARO_Util_GetMonitorHzPeriod (DWORD monitorFlags)
{
  HMONITOR monitor = MonitorFromWindow (NARO_ImGui_hWnd, monitorFlags);
  MONITORINFOEXW mi = { };
  mi.cbSize = sizeof (mi);
  DEVMODEW dm = { };
  dm.dmSize = sizeof (dm);
  // When any of these steps fails, the previous refresh rate stays in force.
  if (monitor == nullptr || !GetMonitorInfoW (monitor, &mi) ||
      !EnumDisplaySettingsW (mi.szDevice, ENUM_CURRENT_SETTINGS, &dm))
    return;
  NARO_MonitorRefreshRate = NARO_Util_RefreshRateFromFrequency (dm.dmDisplayFrequency);
  // The same limit as in NARO_Util_RefreshRateFromFrequency, so success is not logged right after
  // its warning about a replaced rate.
  if (dm.dmDisplayFrequency > 1)
    LOG_INFO << "Successfully retrieved the monitor refresh rate period (" << NARO_MonitorRefreshRate / 1000 << ") !";
}
