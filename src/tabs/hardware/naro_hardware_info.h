// Facts about the machine the Hardware tab and the platform status panel report.
//
//   MPO ............ mpo_info_s, NARO_MPOList, GetMPOSupport (+ capability text, debug table)
//   Sensor driver .. GetDrvInstallState, NARO_Hardware_DriverFilePath
//   Vulkan layers .. vulkan_layer_s, NARO_VulkanLayers, GetVulkanLayers, NARO_Vulkan_ApplyScan
//   DWM ............ NARO_Util_GetDwmProcessId
//
// Everything here runs on the GUI thread; the process-wide lists have no lock.
#pragma once

#include <windows.h>

#include "utility/ov_utility/naro_elevation.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- Multi-plane overlays -------------------------------------------------------------

struct mpo_info_s
{
  std::string monitorName;      // EDID friendly name, else the translated "Unknown"
  uint32_t    cloneGroup   = 0; // low 16 bits of the source's mode-information index
  std::string sourceName;       // GDI device name of the path's source
  std::string adapterPath;      // device path of the adapter driving the target
  uint32_t    maxPlanes    = 0;
  uint32_t    maxRGBPlanes = 0;
  uint32_t    maxYUVPlanes = 0;
  float       stretchFactor = 0.0f;
  float       shrinkFactor  = 0.0f;
  uint32_t    capsBits     = 0;
  std::string capsText;         // one translated line per capability, each ended by "\n"
  LUID        adapterLuid  = { };
  bool        supported    = false; // maxPlanes > 1
};

// One line per capability that applies, in the table's order; bits 11 and up are ignored.
std::string NARO_Hardware_MPOCapabilityText (uint32_t maxRGBPlanes, uint32_t maxYUVPlanes, uint32_t capsBits);
// The debug-severity log record of one display with capabilities.
std::string NARO_Hardware_MPODebugTable (const mpo_info_s& info);

// The displays whose capability query succeeded, in display-path order.
std::vector<mpo_info_s>& NARO_MPOList (void);

// The kernel thunks the capability query uses; each null member keeps the call resolved
// from the system's gdi32.dll.  A seam with all three null restores the real calls.
struct NARO_MPOSeam_s
{
  // D3DKMTOpenAdapterFromLuid: fills the adapter handle; 0 (STATUS_SUCCESS) on success.
  LONG (APIENTRY *OpenAdapterFromLuid) (void* args) = nullptr;
  // D3DKMTGetMultiPlaneOverlayCaps.
  LONG (APIENTRY *GetMultiPlaneOverlayCaps) (void* args) = nullptr;
  // D3DKMTCloseAdapter.
  LONG (APIENTRY *CloseAdapter) (const void* args) = nullptr;
  // True: behave as if the system lacked the thunks (the other members are ignored).
  bool missing = false;
};
void NARO_Hardware_SetMPOSeam (const NARO_MPOSeam_s* seam);

// Rebuilds NARO_MPOList.  True when every active display path was processed; false when a
// needed thunk is missing (the list is then left untouched) or a display query failed
// (records added so far stay).
bool GetMPOSupport (void);

// ---- The framework's CPU sensor driver ------------------------------------------------

inline constexpr int NARO_DRIVER_NOT_INSTALLED = 0;
inline constexpr int NARO_DRIVER_INSTALLED     = 1;
inline constexpr int NARO_DRIVER_OBSOLETE      = 3;
inline constexpr wchar_t NARO_DRIVER_SERVICE []          = L"OV_WinRing0";
inline constexpr wchar_t NARO_DRIVER_OBSOLETE_SERVICE [] = L"WinRing0_1_2_0";

// The file a service's stored binary path names: "\??\" is dropped when present,
// "\SystemRoot\" stands for the Windows folder, a relative path lies below the Windows
// folder, any other path is taken as it is.  windowsFolder has no trailing backslash.
std::wstring NARO_Hardware_DriverFilePath (std::wstring_view binaryPath, std::wstring_view windowsFolder);

// Writes the driver state (0, 1 or 3) and returns the file the service's binary path
// names (empty when it has none).  A missing "OV_WinRing0" is answered, once per process,
// by the state of the obsolete "WinRing0_1_2_0".
std::wstring GetDrvInstallState (int& state, const std::wstring& serviceName);

// ---- Vulkan layers ---------------------------------------------------------------------

inline constexpr int NARO_VULKAN_IMPLICIT = 0;
inline constexpr int NARO_VULKAN_EXPLICIT = 1;
inline constexpr wchar_t NARO_VULKAN_KEY [] = L"SOFTWARE\\Khronos\\Vulkan";

// One registry value of a layer.
struct vulkan_layer_instance_s
{
  std::wstring keyPath;     // "HKLM\" or "HKCU\" + NARO_VULKAN_KEY + "\" + the kind's subkey
  std::wstring valueName;   // the manifest path
  uint32_t     data   = 0;
  bool         view32 = false;
};

// The toggle of a layer is a list of naro_registry_write_s (utility/ov_utility/naro_elevation.h).
struct vulkan_layer_s
{
  vulkan_layer_s (void) = default;
  vulkan_layer_s (vulkan_layer_s&&) = default;
  vulkan_layer_s& operator= (vulkan_layer_s&&) = default;
  vulkan_layer_s (const vulkan_layer_s&) = delete;
  vulkan_layer_s& operator= (const vulkan_layer_s&) = delete;

  std::string                          name;
  std::wstring                         matchKey;     // empty for an unknown layer
  std::vector<vulkan_layer_instance_s> instances;
  bool                                 enabled     = false;
  bool                                 problematic = false;
  int                                  kind        = NARO_VULKAN_IMPLICIT;
  std::string                          label;        // " " + name (+ two spaces and U+F071 when enabled)
  std::string                          summary;      // "cmd /c reg add \"<key path>\"..."
  std::string                          valueNames;   // joined by "\n"
  std::vector<naro_registry_write_s>   toggle;       // switches every instance
};

struct naro_vulkan_known_layer_s
{
  bool         problematic;
  std::wstring matchKey;
  std::string  productName;
};
const std::vector<naro_vulkan_known_layer_s>& NARO_Vulkan_KnownLayers (void);

// One REG_DWORD value as a scan reads it.
struct naro_vulkan_value_s
{
  bool         hklm   = false;
  bool         view32 = false;
  int          kind   = NARO_VULKAN_IMPLICIT;
  std::wstring name;
  uint32_t     data   = 0;
};

// Applies one full scan (values in reading order) to the records: instances emptied,
// records found or appended, then every record with instances gets its texts and toggle.
// Returns true when a problematic layer has a value.
bool NARO_Vulkan_ApplyScan (std::vector<vulkan_layer_s>& layers, const std::vector<naro_vulkan_value_s>& values);

// The process-wide layer state (records are only appended).
struct naro_vulkan_state_s
{
  std::vector<vulkan_layer_s> layers;
  bool                        changed            = true;
  bool                        problematicPresent = false;
};
naro_vulkan_state_s& NARO_VulkanLayers (void);

// Rescans the registry when a watch fired since the last call (or on first use).
void GetVulkanLayers (void);

// ---- Desktop window manager ------------------------------------------------------------

// The process id of dwm.exe in the caller's session; 0 when none.
DWORD NARO_Util_GetDwmProcessId (void);
