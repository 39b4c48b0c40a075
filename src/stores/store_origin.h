// A host that a machine-wide value may override (the store configuration key below
// HKLM, NARO_Store_MachineConfigKey).
#pragma once

#include <string>

// The origin a machine-wide value configures (trailing "/" dropped), else builtIn; an
// override that is no allowed origin (NARO_Store_IsAllowedOrigin) is ignored with a
// warning naming the area.
std::wstring NARO_Store_ConfiguredOrigin (const wchar_t* value, const wchar_t* builtIn, const char* area);
