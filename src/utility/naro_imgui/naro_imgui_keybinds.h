// One row of a key-binding table: the binding, its stored text, the action run after it
// changed (re-registers its hotkey) and whether the row is shown.
#pragma once

#include <functional>
#include <string>

#include "../ov_utility/naro_registry_value.h"
#include "../ov_utility/ov_keybind.h"

struct kb_kv_s
{
  OV_KeybindMultiState*                     binding = nullptr;
  NARO_RegistryValue<std::wstring>*         value   = nullptr;
  std::function<bool (OV_KeybindMultiState&)> action;
  std::function<bool (void)>                visible;
};
