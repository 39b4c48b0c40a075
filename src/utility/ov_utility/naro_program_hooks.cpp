// Program hooks (see the header).
#include "naro_program_hooks.h"

// Holds the program's hook record for the shared layers and resolves null members to their
// fallbacks, so callers need no null checks of their own. The copy has no lock, so it must be set
// before another thread reads it.
static NARO_ProgramHooks_s _hooks;

// A null argument restores the record's member initialisers, so the names and sizes return to the
// launcher's values too.
void NARO_SetProgramHooks (const NARO_ProgramHooks_s* hooks) { _hooks = hooks != nullptr ? *hooks : NARO_ProgramHooks_s { }; }

const NARO_ProgramHooks_s& NARO_ProgramHooks (void) { return _hooks; }

const char* NARO_Translate (const char* msgid)
{
  if (msgid == nullptr)
    return "";
  // The hook takes a context first; texts asked for here pass null for it.
  return _hooks.translate != nullptr ? _hooks.translate (nullptr, msgid) : msgid;
}

const char* NARO_TranslateLabel (const char* prefix, const char* label)
{
  if (label == nullptr)
    return "";
  return _hooks.translateLabel != nullptr ? _hooks.translateLabel (nullptr, prefix, label) : label;
}

const wchar_t* NARO_MainWindowClass (void)
{
  return _hooks.mainWindowClass != nullptr ? _hooks.mainWindowClass : NARO_IMGUI_WINDOW_CLASS;
}

const wchar_t* NARO_AppUserModelId (void)
{
  return _hooks.appUserModelId != nullptr ? _hooks.appUserModelId : NARO_APP_USER_MODEL_ID;
}

size_t NARO_WaitListSlots (void)
{
  return _hooks.waitListSlots < NARO_WAIT_LIST_MAX ? _hooks.waitListSlots : NARO_WAIT_LIST_MAX;
}
