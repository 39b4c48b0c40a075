/*
 * Gathers facts about the machine from Windows: overlay planes per active display path, the
 * install state of a driver service, the registered Vulkan layers, and the process id of the
 * desktop window manager. Overlay and layer results are kept in process-wide lists handed out by
 * reference, while the other two are returned to the caller. The layer scan depends on registry
 * watches and does nothing while they are quiet, so it can be called in each frame. The steps that
 * format, classify or merge data take it as arguments, apart from the functions that ask the
 * system.
 */
#include "naro_hardware_info.h"

#include "utility/ov_log/ov_log.h"
#include "utility/ov_utility/naro_autofilehandle.h"
#include "utility/ov_utility/naro_display.h"
#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_path_cache.h"
#include "utility/ov_utility/naro_util_text.h"
#include "utility/ov_utility/naro_watch.h"
#include "utility/ov_utility/ov_text.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cwctype>
#include <exception>
#include <memory>

// ---- Multi-plane overlays -------------------------------------------------------------

namespace
{
  // The kernel thunk records (d3dkmthk.h, absent from MinGW), as documented.
  using D3DKMT_HANDLE = UINT;
  struct D3DKMT_OPENADAPTERFROMLUID_s { LUID AdapterLuid; D3DKMT_HANDLE hAdapter; };
  struct D3DKMT_CLOSEADAPTER_s        { D3DKMT_HANDLE hAdapter; };
  // The kernel reads and fills this memory directly, so the order and size of the fields must not
  // change. The adapter handle and source id go in; the fields after them come back.
  struct D3DKMT_GET_MULTIPLANE_OVERLAY_CAPS_s
  {
    D3DKMT_HANDLE hAdapter;
    UINT          VidPnSourceId;
    UINT          MaxPlanes;
    UINT          MaxRGBPlanes;
    UINT          MaxYUVPlanes;
    UINT          OverlayCaps;       // D3DKMT_MULTIPLANE_OVERLAY_CAPS bits
    float         MaxStretchFactor;
    float         MaxShrinkFactor;
  };

  using OpenAdapter_pfn = LONG (APIENTRY *) (void*);
  using GetCaps_pfn     = LONG (APIENTRY *) (void*);
  using CloseAdapter_pfn = LONG (APIENTRY *) (const void*);

  struct mpo_thunks_s
  {
    OpenAdapter_pfn  open  = nullptr;
    GetCaps_pfn      caps  = nullptr;
    CloseAdapter_pfn close = nullptr;
  };

  // The functions are looked up once, at the first call. The library is never released, so the
  // pointers stay valid for the life of the process.
  const mpo_thunks_s& _RealThunks (void)
  {
    static const mpo_thunks_s thunks = [] {
      mpo_thunks_s t;
      // The search flag limits the lookup to the System32 folder, so a file of the same name
      // beside the program is not loaded.
      if (HMODULE gdi = LoadLibraryExW (L"gdi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
      {
        // GetProcAddress gives null for an export that does not exist. The null is kept, and
        // GetMPOSupport takes it as the sign that the query is not available.
        t.open  = reinterpret_cast<OpenAdapter_pfn>  (reinterpret_cast<void*> (GetProcAddress (gdi, "D3DKMTOpenAdapterFromLuid")));
        t.caps  = reinterpret_cast<GetCaps_pfn>      (reinterpret_cast<void*> (GetProcAddress (gdi, "D3DKMTGetMultiPlaneOverlayCaps")));
        t.close = reinterpret_cast<CloseAdapter_pfn> (reinterpret_cast<void*> (GetProcAddress (gdi, "D3DKMTCloseAdapter")));
      }
      return t;
    } ();
    return thunks;
  }

  NARO_MPOSeam_s& _MPOSeam (void) { static NARO_MPOSeam_s seam; return seam; }

  // Goes through the replaceable display source. A source without this function reports
  // ERROR_NOT_SUPPORTED, which GetMPOSupport handles like any other failed name query.
  LONG _DeviceInfo (DISPLAYCONFIG_DEVICE_INFO_HEADER* header)
  {
    const NARO_DisplaySource_s& source = NARO_Util_DisplaySource ();
    return source.getDeviceInfo == nullptr ? ERROR_NOT_SUPPORTED : source.getDeviceInfo (header);
  }

  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }
}

// The struct is copied, so the caller's own may go away afterwards. Null puts back an empty one,
// and with it the real functions.
void NARO_Hardware_SetMPOSeam (const NARO_MPOSeam_s* seam)
{
  _MPOSeam () = seam != nullptr ? *seam : NARO_MPOSeam_s { };
}

// GetMPOSupport empties and refills this list, so a reference to one of its elements must not be
// kept across that call.
std::vector<mpo_info_s>& NARO_MPOList (void)
{
  static std::vector<mpo_info_s> list;
  return list;
}

// Adds one translated line for each capability that holds, in table order, each ending in a
// newline; with none the text is empty. A stretch bit counts only when its plane type is present:
// one RGB plane, one YUV plane and bits 0x30 give the YUV and STRETCH_YUV lines, but no RGB line.
std::string NARO_Hardware_MPOCapabilityText (uint32_t maxRGBPlanes, uint32_t maxYUVPlanes, uint32_t bits)
{
  struct line_s { bool on; const char* text; };
  // A single RGB plane is just the ordinary desktop, so RGB support starts at two, whereas one YUV
  // plane is already an extra.
  const bool rgb = maxRGBPlanes > 1;
  const bool yuv = maxYUVPlanes != 0;
  const auto bit = [bits] (int n) { return (bits & (1u << n)) != 0; };
  const line_s lines [] = {
    { rgb,             "Supports planes containing RGB data. [RGB]" },
    { yuv,             "Supports planes containing YUV data. [YUV]" },
    { bit (0),         "Supports full rotation of the MPO plane with Independent Flip. [ROTATION]" },
    { bit (1),         "Supports full rotation of the MPO plane, but without Independent Flip. [ROTATION_WITHOUT_INDEPENDENT_FLIP]" },
    { bit (2),         "Supports flipping the data vertically. [VERTICAL_FLIP]" },
    { bit (3),         "Supports flipping the data horizontally. [HORIZONTAL_FLIP]" },
    { bit (4) && rgb,  "Supports stretching any plane containing RGB data. [STRETCH_RGB]" },
    { bit (5) && yuv,  "Supports stretching any plane containing YUV data. [STRETCH_YUV]" },
    { bit (6),         "Supports bilinear filtering. [BILINEAR]" },
    { bit (7),         "Supports better than bilinear filtering. [HIGH_FILTER]" },
    { bit (8),         "MPO resources are shared across video present network (VidPN) sources. [SHARED]" },
    { bit (9),         "Supports immediate flips (allows tearing) of the MPO plane. [IMMEDIATE]" },
    { bit (10),        "Will always apply the stretch factor of plane 0 to the hardware cursor as well as the plane. [PLANE0_FOR_VIRTUAL_MODE_ONLY]" },
  };
  std::string text;
  for (const line_s& l : lines)
    if (l.on)
      text.append (_Tr (l.text)).append ("\n");
  return text;
}

std::string NARO_Hardware_MPODebugTable (const mpo_info_s& i)
{
  static constexpr char separator [] = "\n+------------------+-------------------------------------+";
  std::string t = "MPO support detected for this display:";
  t += separator;
  t += "\n| Monitor Name     | " + i.monitorName;
  t += "\n| Adapter Path     | " + i.adapterPath;
  t += "\n| Source Name      | " + i.sourceName;
  t += separator;
  t += "\n| MPO MaxPlanes    | " + std::to_string (i.maxPlanes);
  t += "\n| MPO MaxRGBPlanes | " + std::to_string (i.maxRGBPlanes);
  t += "\n| MPO MaxYUVPlanes:| " + std::to_string (i.maxYUVPlanes);
  // The %g format drops trailing zeros, so factors of 2 and 0.5 read "2x - 0.5x".
  t += "\n| MPO Stretch:     | " + OV_FormatString ("%g", static_cast<double> (i.stretchFactor)) + "x - "
                               + OV_FormatString ("%g", static_cast<double> (i.shrinkFactor)) + "x";
  t += separator;
  return t;
}

// True means that the query ran to its end, not that a display supports overlays; that is in the
// supported field of each entry. If the system functions are missing the old list stays as it was,
// while a later failure leaves it empty or only partly filled.
bool GetMPOSupport (void)
{
  const NARO_MPOSeam_s& seam = _MPOSeam ();
  const mpo_thunks_s&   real = _RealThunks ();
  // The missing flag wins over everything, then a replacement from the seam, then the real
  // function. Both this one and the next must be there to go on; the close function may be absent.
  const OpenAdapter_pfn  open  = seam.missing ? nullptr : seam.OpenAdapterFromLuid      != nullptr ? seam.OpenAdapterFromLuid      : real.open;
  const GetCaps_pfn      caps  = seam.missing ? nullptr : seam.GetMultiPlaneOverlayCaps != nullptr ? seam.GetMultiPlaneOverlayCaps : real.caps;
  const CloseAdapter_pfn close = seam.CloseAdapter != nullptr ? seam.CloseAdapter : real.close;
  if (open == nullptr || caps == nullptr)
    return false;

  std::vector<mpo_info_s>& list = NARO_MPOList ();
  list.clear ();

  const NARO_DisplaySource_s&         display = NARO_Util_DisplaySource ();
  std::vector<DISPLAYCONFIG_PATH_INFO> paths;
  std::vector<DISPLAYCONFIG_MODE_INFO> modes;
  LONG result = ERROR_SUCCESS;
  // The display setup can change between asking for the sizes and reading the data. If it has
  // grown in between, the read reports ERROR_INSUFFICIENT_BUFFER and both steps run again with
  // fresh sizes; any other result ends the loop.
  do
  {
    UINT32 pathCount = 0, modeCount = 0;
    result = display.getBufferSizes (QDC_ONLY_ACTIVE_PATHS, &pathCount, &modeCount);
    if (result != ERROR_SUCCESS)
    {
      LOG_ERROR << "GetDisplayConfigBufferSizes failed: " << NARO_Util_GetErrorAsWStr (static_cast<DWORD> (result));
      return false;
    }
    paths.resize (pathCount);
    modes.resize (modeCount);
    result = display.queryConfig (QDC_ONLY_ACTIVE_PATHS, &pathCount, paths.data (), &modeCount, modes.data ());
    if (result == ERROR_SUCCESS)
    {
      // The first call gives only an upper bound, and the read sets the real counts. Without the
      // cut, zeroed surplus entries would be treated as display paths.
      paths.resize (pathCount);
      modes.resize (modeCount);
    }
  } while (result == ERROR_INSUFFICIENT_BUFFER);
  if (result != ERROR_SUCCESS)
  {
    LOG_ERROR << "QueryDisplayConfig failed: " << NARO_Util_GetErrorAsWStr (static_cast<DWORD> (result));
    return false;
  }

  for (const DISPLAYCONFIG_PATH_INFO& path : paths)
  {
    DISPLAYCONFIG_TARGET_DEVICE_NAME target = { };
    target.header.type      = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    target.header.size      = sizeof (target);
    target.header.adapterId = path.targetInfo.adapterId;
    target.header.id        = path.targetInfo.id;
    DISPLAYCONFIG_ADAPTER_NAME adapter = { };
    adapter.header.type      = DISPLAYCONFIG_DEVICE_INFO_GET_ADAPTER_NAME;
    adapter.header.size      = sizeof (adapter);
    // An adapter is identified by its LUID alone, so the header's id stays zero here, unlike in
    // the other two requests.
    adapter.header.adapterId = path.targetInfo.adapterId;
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source = { };
    source.header.type      = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    source.header.size      = sizeof (source);
    source.header.adapterId = path.sourceInfo.adapterId;
    source.header.id        = path.sourceInfo.id;
    // The header is the first member of each request, so its address is also that of the whole
    // struct. Type and size in it tell the system which struct it is to fill.
    for (DISPLAYCONFIG_DEVICE_INFO_HEADER* h : { &target.header, &adapter.header, &source.header })
    {
      result = _DeviceInfo (h);
      if (result != ERROR_SUCCESS)
      {
        LOG_ERROR << "DisplayConfigGetDeviceInfo failed: " << NARO_Util_GetErrorAsWStr (static_cast<DWORD> (result));
        // A failed name query ends the whole run. A failure to open the adapter or to read its
        // capabilities, further down, skips just that path.
        return false;
      }
    }

    D3DKMT_OPENADAPTERFROMLUID_s openArgs = { };
    openArgs.AdapterLuid = path.targetInfo.adapterId;
    if (open (&openArgs) != 0)
      continue;
    D3DKMT_GET_MULTIPLANE_OVERLAY_CAPS_s capsArgs = { };
    capsArgs.hAdapter      = openArgs.hAdapter;
    capsArgs.VidPnSourceId = path.sourceInfo.id;
    // The status is kept and tested only after the handle has been closed, so a failed query does
    // not leave the adapter open.
    const LONG capsStatus = caps (&capsArgs);
    // The adapter handle is needed only for the query.
    if (close != nullptr)
    {
      const D3DKMT_CLOSEADAPTER_s closeArgs = { openArgs.hAdapter };
      close (&closeArgs);
    }
    if (capsStatus != 0)
      continue;

    mpo_info_s info;
    // The flag tells whether the monitor name was read from the display's own EDID data; otherwise
    // a translated "Unknown" takes its place.
    info.monitorName   = target.flags.friendlyNameFromEdid
                       ? OV_WideToUTF8 (target.monitorFriendlyDeviceName)
                       : OV_WideToUTF8 (NARO_L10n::GetInstance ().TranslateWide ("display", "Unknown"));
    info.cloneGroup    = path.sourceInfo.modeInfoIdx & 0xFFFFu;
    info.sourceName    = OV_WideToUTF8 (source.viewGdiDeviceName);
    info.adapterPath   = OV_WideToUTF8 (adapter.adapterDevicePath);
    info.maxPlanes     = capsArgs.MaxPlanes;
    info.maxRGBPlanes  = capsArgs.MaxRGBPlanes;
    info.maxYUVPlanes  = capsArgs.MaxYUVPlanes;
    info.stretchFactor = capsArgs.MaxStretchFactor;
    info.shrinkFactor  = capsArgs.MaxShrinkFactor;
    info.capsBits      = capsArgs.OverlayCaps;
    // Built from the fields assigned just above, so it has to stay below them.
    info.capsText      = NARO_Hardware_MPOCapabilityText (info.maxRGBPlanes, info.maxYUVPlanes, info.capsBits);
    info.adapterLuid   = path.targetInfo.adapterId;
    // One plane is the desktop itself, so overlays need at least two. A display with just one is
    // still listed, marked as not supported.
    info.supported     = info.maxPlanes > 1;
    LOG_DEBUG << NARO_Hardware_MPODebugTable (info);
    list.push_back (std::move (info));
  }
  return true;
}

// ---- The framework's CPU sensor driver ------------------------------------------------

std::wstring NARO_Hardware_DriverFilePath (std::wstring_view path, std::wstring_view windows)
{
  // Prefixes are compared without regard to case, as Windows paths are.
  const auto startsWith = [&path] (std::wstring_view prefix) {
    return path.size () >= prefix.size ()
        && std::equal (prefix.begin (), prefix.end (), path.begin (),
                       [] (wchar_t a, wchar_t b) { return std::towlower (a) == std::towlower (b); });
  };
  if (startsWith (L"\\?" L"?\\"))
    return std::wstring (path.substr (4));
  // The prefix has 12 characters but only 11 are cut, which keeps the last backslash as the
  // separator: with C:\Windows, \SystemRoot\System32\x.sys becomes C:\Windows\System32\x.sys.
  if (startsWith (L"\\SystemRoot\\"))
    return std::wstring (windows) + std::wstring (path.substr (11));
  const bool absolute = (path.size () >= 2 && path [1] == L':') || startsWith (L"\\");
  if (! absolute && ! path.empty ())
    return std::wstring (windows) + L"\\" + std::wstring (path);
  return std::wstring (path);
}

namespace
{
  // The last component of a folder path, both separators counted.
  std::wstring _FolderName (const wchar_t* folder)
  {
    // C:\Apps\Tool gives "Tool", and a path without a separator is returned whole. A trailing
    // separator gives an empty name, which the driver check below refuses to match.
    std::wstring_view f (folder);
    const size_t cut = f.find_last_of (L"\\/");
    return std::wstring (cut == std::wstring_view::npos ? f : f.substr (cut + 1));
  }

  bool _FileExists (const std::wstring& path)
  {
    const DWORD attributes = GetFileAttributesW (path.c_str ());
    // A folder of the same name does not count as the driver file.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  // unique_ptr does not call its deleter for null, so a failed open needs no special case.
  struct service_handle_deleter_s { void operator() (SC_HANDLE h) const { CloseServiceHandle (h); } };
  using service_handle_t = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, service_handle_deleter_s>;
}

// Returns the driver's file path and sets the state, which starts as not installed; the early
// returns for errors leave it so. A path can come back together with that state, when the service
// is registered but its file is gone.
std::wstring GetDrvInstallState (int& state, const std::wstring& name)
{
  static bool        obsoleteChecked = false;
  static std::wstring installName, dataName;
  static bool        namesBuilt = false;

  std::wstring result;
  state = NARO_DRIVER_NOT_INSTALLED;
  if (! namesBuilt)
  {
    installName = _FolderName (NARO_PathCache::GetInstance ().installFolder);
    dataName    = _FolderName (NARO_PathCache::GetInstance ().dataFolder);
    namesBuilt  = true;
  }

  try
  {
    // Only read access is requested, here and for the service below, so the check does not need
    // elevation.
    service_handle_t manager (OpenSCManagerW (nullptr, SERVICES_ACTIVE_DATABASEW, READ_CONTROL));
    if (manager == nullptr)
    {
      LOG_ERROR << "OpenSCManager failed with exception: " << NARO_Util_GetErrorAsWStr (GetLastError ());
      return result;
    }
    service_handle_t service (OpenServiceW (manager.get (), name.c_str (), SERVICE_QUERY_CONFIG));
    if (service == nullptr)
    {
      // The error is stored at once, because a later system call could overwrite it.
      const DWORD error = GetLastError ();
      if (error == ERROR_SERVICE_DOES_NOT_EXIST)
      {
        // The name test keeps the nested call from nesting again, and the static flag limits the
        // look for the old service to once per process.
        if (name == NARO_DRIVER_SERVICE && ! obsoleteChecked)
        {
          obsoleteChecked = true;
          manager.reset ();
          // Only the state comes back from the nested call; its path is dropped, so the path
          // returned here is empty.
          GetDrvInstallState (state, NARO_DRIVER_OBSOLETE_SERVICE);
        }
      }
      else
        LOG_ERROR << "OpenService failed with exception: " << NARO_Util_GetErrorAsWStr (error);
      return result;
    }

    DWORD needed = 0;
    // This call only asks for the size. With no buffer it is expected to fail with
    // ERROR_INSUFFICIENT_BUFFER and to fill in needed, so success counts as unexpected too.
    if (QueryServiceConfigW (service.get (), nullptr, 0, &needed) || GetLastError () != ERROR_INSUFFICIENT_BUFFER)
    {
      LOG_WARNING << "Unexpected behaviour occurred: " << NARO_Util_GetErrorAsWStr (GetLastError ());
      return result;
    }
    // The buffer is larger than the struct because Windows stores the strings behind it. The
    // pointers in config lead into this buffer and are valid only as long as it lives.
    std::vector<BYTE> buffer (needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*> (buffer.data ());
    if (! QueryServiceConfigW (service.get (), config, needed, &needed))
    {
      LOG_ERROR << "QueryServiceConfig failed with exception: " << NARO_Util_GetErrorAsWStr (GetLastError ());
      return result;
    }

    wchar_t windows [MAX_PATH] = { };
    const UINT windowsLength = GetWindowsDirectoryW (windows, MAX_PATH);
    // The function returns 0 on failure and the required size when the buffer is too short. Both
    // cases end as an empty folder and not as a view past the array.
    const std::wstring_view windowsFolder (windows, windowsLength < MAX_PATH ? windowsLength : 0);
    result = NARO_Hardware_DriverFilePath (config->lpBinaryPathName != nullptr ? config->lpBinaryPathName : L"", windowsFolder);
    LOG_VERBOSE << L"Driver " << name << L" supposedly installed at : " << result;

    if (name == NARO_DRIVER_SERVICE && _FileExists (result))
    {
      state = NARO_DRIVER_INSTALLED;
      LOG_INFO << L"Found driver " << name << L" installed at : " << result;
      return result;
    }
    LOG_VERBOSE << L"dirNameInstall:  " << installName;
    LOG_VERBOSE << L"dirNameUserdata: " << dataName;
    // An empty folder name is refused first, since an empty string is found in any path and would
    // make every driver look like one of ours.
    const auto contains = [&result] (const std::wstring& part) { return ! part.empty () && result.find (part) != std::wstring::npos; };
    // The current service with an existing file has already returned above, so this can be true
    // only for another service name, whose file lies under a folder named like the install or data
    // folder.
    if (_FileExists (result) && (contains (installName) || contains (dataName)))
    {
      state = NARO_DRIVER_OBSOLETE;
      LOG_INFO << L"Found obsolete driver " << name << L" installed at : " << result;
    }
  }
  catch (const std::exception&)
  {
    LOG_ERROR << "Unexpected exception was thrown!";
  }
  return result;
}

// ---- Vulkan layers ---------------------------------------------------------------------

const std::vector<naro_vulkan_known_layer_s>& NARO_Vulkan_KnownLayers (void)
{
  // The middle column is searched for inside the registry value name, ignoring case, so a full
  // path that contains ReShade is enough. The first column marks the layers that the status panel
  // lists.
  static const std::vector<naro_vulkan_known_layer_s> table = {
    { false, L"EOSOverlayVkLayer",         "Epic Online Services" },
    { false, L"fpsmonvk",                  "FPS Monitor" },
    { false, L"galaxy_overlay_vklayer",    "GOG Galaxy" },
    { true,  L"MirillisActionVulkanLayer", "Mirillis Action!" },
    { true,  L"obs-vulkan",                "OBS Studio" },
    { true,  L"ReShade",                   "ReShade" },
    { false, L"RTSSVkLayer",               "RTSS" },
    { false, L"SteamFossilizeVulkanLayer", "Steam Fossilize" },
    { false, L"SteamOverlayVulkanLayer",   "Steam Overlay" },
  };
  return table;
}

namespace
{
  const wchar_t* _KindSubkey (int kind) { return kind == NARO_VULKAN_IMPLICIT ? L"ImplicitLayers" : L"ExplicitLayers"; }

  bool _ContainsNoCase (std::wstring_view text, std::wstring_view part)
  {
    // std::search finds an empty part in any text, so without this test a record without a key
    // would claim every value.
    if (part.empty ())
      return false;
    return std::search (text.begin (), text.end (), part.begin (), part.end (),
                        [] (wchar_t a, wchar_t b) { return std::towlower (a) == std::towlower (b); }) != text.end ();
  }
}

// Works in three passes: clear the old findings, assign each value to a record, then derive flag,
// label and prepared writes. Records are kept from scan to scan, so a known layer holds its place
// in the list. The result tells whether a problematic layer is registered, enabled or not.
bool NARO_Vulkan_ApplyScan (std::vector<vulkan_layer_s>& layers, const std::vector<naro_vulkan_value_s>& values)
{
  bool problematicPresent = false;
  for (vulkan_layer_s& layer : layers)
  {
    layer.enabled = false;
    layer.instances.clear ();
  }

  for (const naro_vulkan_value_s& value : values)
  {
    vulkan_layer_s* record = nullptr;
    // The kind must match too, so a product registered as both implicit and explicit layer gets
    // two records. The loop does not stop at the first hit; if several fit, the last one is used.
    for (vulkan_layer_s& layer : layers)
      if (layer.kind == value.kind && _ContainsNoCase (value.name, layer.matchKey))
        record = &layer;
    if (record == nullptr)
    {
      vulkan_layer_s layer;
      layer.name = OV_WideToUTF8 (value.name);
      layer.kind = value.kind;
      for (const naro_vulkan_known_layer_s& known : NARO_Vulkan_KnownLayers ())
        if (_ContainsNoCase (value.name, known.matchKey))
        {
          layer.name        = known.productName;
          layer.matchKey    = known.matchKey;
          layer.problematic = known.problematic;
        }
      layers.push_back (std::move (layer));
      // The pointer is good only until the next push_back, which may move the records. It is
      // therefore looked up anew for each value.
      record = &layers.back ();
    }
    vulkan_layer_instance_s instance;
    instance.keyPath   = std::wstring (value.hklm ? L"HKLM\\" : L"HKCU\\") + NARO_VULKAN_KEY + L"\\" + _KindSubkey (value.kind);
    instance.valueName = value.name;
    instance.data      = value.data;
    instance.view32    = value.view32;
    record->instances.push_back (std::move (instance));
    if (record->problematic)
      problematicPresent = true;
  }

  for (vulkan_layer_s& layer : layers)
  {
    if (layer.instances.empty ())
      continue;
    // For the Vulkan loader a value of 0 means on and any other number off. One instance that is
    // on makes the whole layer count as enabled: values 0 and 1 give enabled, so the prepared
    // writes put 1 in both and switch all of them off together.
    layer.enabled = std::any_of (layer.instances.begin (), layer.instances.end (),
                                 [] (const vulkan_layer_instance_s& i) { return ! i.valueName.empty () && i.data == 0; });
    layer.label = " " + layer.name + (layer.enabled ? "  \xef\x81\xb1" : "");
    // These fields are appended to below, so what the previous scan left has to go first.
    layer.valueNames.clear ();
    layer.summary.clear ();
    layer.toggle.clear ();
    for (const vulkan_layer_instance_s& i : layer.instances)
    {
      if (i.valueName.empty ())
        continue;
      naro_registry_write_s write;
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      write.hklm   = i.keyPath.rfind (L"HKLM\\", 0) == 0;
      write.view32 = i.view32;
      write.key    = i.keyPath.substr (5);
      write.name   = i.valueName;
      write.data   = layer.enabled ? 1u : 0u;
      layer.toggle.push_back (std::move (write));
      if (! layer.valueNames.empty ())
        layer.valueNames += "\n";
      layer.valueNames += OV_WideToUTF8 (i.valueName);
      // Only the first instance is shown; the dots stand for the rest of the command and any
      // further instances.
      if (layer.summary.empty ())
        layer.summary = OV_FormatString ("cmd /c reg add \"%s\"...", OV_WideToUTF8 (i.keyPath).c_str ());
    }
  }
  return problematicPresent;
}

naro_vulkan_state_s& NARO_VulkanLayers (void)
{
  static naro_vulkan_state_s state;
  return state;
}

namespace
{
  // Ties a watch to the hive and registry view it covers, so the scan reads the same places that
  // are being watched.
  struct vulkan_watch_s
  {
    HKEY                               hive;
    bool                               view32;
    std::unique_ptr<NARO_RegistryWatch> watch;
  };

  std::vector<vulkan_watch_s>& _VulkanWatches (void)
  {
    static std::vector<vulkan_watch_s> watches = [] {
      struct spec_s { HKEY hive; const wchar_t* event; bool view32; };
      std::vector<spec_s> specs = {
        { HKEY_LOCAL_MACHINE, L"NARO_HKLM_Vulkan", false },
        { HKEY_CURRENT_USER,  L"NARO_HKCU_Vulkan", false },
      };
#ifdef _WIN64
      // A 64-bit build looks at the 32-bit registry view as well, since under HKLM that is where
      // layers for 32-bit programs are registered. A 32-bit build sees that view by default.
      specs.push_back ({ HKEY_LOCAL_MACHINE, L"NARO_HKLM32_Vulkan", true });
      specs.push_back ({ HKEY_CURRENT_USER,  L"NARO_HKCU32_Vulkan", true });
#endif
      std::vector<vulkan_watch_s> list;
      // The notification filter reports written values, which is the kind of change that switching
      // a layer makes.
      for (const spec_s& s : specs)
        list.push_back ({ s.hive, s.view32,
                          std::make_unique<NARO_RegistryWatch> (s.hive, NARO_VULKAN_KEY, s.event, TRUE,
                                                                REG_NOTIFY_CHANGE_LAST_SET, s.view32, false) });
      return list;
    } ();
    return watches;
  }

  // The REG_DWORD values of one kind's subkey, from the highest index down.
  void _ReadValues (HKEY hive, bool view32, int kind, std::vector<naro_vulkan_value_s>& out)
  {
    const std::wstring path = std::wstring (NARO_VULKAN_KEY) + L"\\" + _KindSubkey (kind);
    HKEY key = nullptr;
    // A missing subkey is normal where no layer of that kind is registered; it simply adds
    // nothing.
    if (RegOpenKeyExW (hive, path.c_str (), 0, KEY_READ | (view32 ? KEY_WOW64_32KEY : 0), &key) != ERROR_SUCCESS)
      return;
    const bool hklm = hive == HKEY_LOCAL_MACHINE;
    DWORD count = 0, longestName = 0;
    if (RegQueryInfoKeyW (key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
    {
      // The reported length leaves out the terminating null, so at least one more character is
      // needed.
      std::vector<wchar_t> name (longestName + 2);
      // The index is tested before it is lowered, so the unsigned counter does not run below zero
      // in the body: a count of 3 visits 2, 1, 0, and a count of 0 visits nothing.
      for (DWORD index = count; index-- > 0; )
      {
        // These must be set afresh in each round, because RegEnumValueW replaces both sizes with
        // what it found.
        DWORD nameLength = static_cast<DWORD> (name.size ()), type = 0, data = 0, dataSize = sizeof (data);
        const LSTATUS status = RegEnumValueW (key, index, name.data (), &nameLength, nullptr, &type,
                                              reinterpret_cast<BYTE*> (&data), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS)
          break;
        // Data longer than four bytes makes the call fail with ERROR_MORE_DATA, so long strings
        // drop out here along with the other types.
        if (status != ERROR_SUCCESS || type != REG_DWORD)
          continue;
        out.push_back ({ hklm, view32, kind, std::wstring (name.data (), nameLength), data });
      }
    }
    RegCloseKey (key);
  }
}

void GetVulkanLayers (void)
{
  naro_vulkan_state_s& state = NARO_VulkanLayers ();
  std::vector<vulkan_watch_s>& watches = _VulkanWatches ();
  // All watches are asked even after one has fired, so several changes at once are served by a
  // single scan.
  for (vulkan_watch_s& w : watches)
    if (w.watch->isSignaled ())
      state.changed = true;
  if (! state.changed)
    return;
  // Cleared before the registry is read, so a change that arrives during the reading can set it
  // again and lead to another scan.
  state.changed = false;

  std::vector<naro_vulkan_value_s> values;
  // Every place is read, even if only one has changed, because NARO_Vulkan_ApplyScan first drops
  // all instances and would otherwise lose the layers of the unchanged ones.
  for (vulkan_watch_s& w : watches)
    for (int kind : { NARO_VULKAN_IMPLICIT, NARO_VULKAN_EXPLICIT })
      _ReadValues (w.hive, w.view32, kind, values);
  state.problematicPresent = NARO_Vulkan_ApplyScan (state.layers, values);
}

// ---- Desktop window manager ------------------------------------------------------------

DWORD NARO_Util_GetDwmProcessId (void)
{
  // Each logged-on session runs its own dwm.exe, so the name alone is not enough; the process must
  // share this program's session.
  DWORD session = 0;
  if (! ProcessIdToSessionId (GetCurrentProcessId (), &session))
    return 0;
  NARO_AutoFileHandle snapshot (CreateToolhelp32Snapshot (TH32CS_SNAPPROCESS, 0));
  if (! snapshot)
    return 0;
  DWORD result = 0;
  PROCESSENTRY32W entry = { };
  entry.dwSize = sizeof (entry);
  // The search ends at the first match. A result of 0 can serve as "not found" because that id
  // belongs to the system idle process.
  for (BOOL more = Process32FirstW (snapshot.Get (), &entry); more && result == 0; more = Process32NextW (snapshot.Get (), &entry))
  {
    DWORD processSession = 0;
    // The session is asked for only after the name has matched. If that query fails the process is
    // passed over.
    if (_wcsicmp (entry.szExeFile, L"dwm.exe") == 0
        && ProcessIdToSessionId (entry.th32ProcessID, &processSession) && processSession == session)
      result = entry.th32ProcessID;
  }
  return result;
}
