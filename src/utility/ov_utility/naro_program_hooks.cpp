// Program hooks (see the header).
#include "naro_program_hooks.h"

static NARO_ProgramHooks_s _hooks;

void NARO_SetProgramHooks (const NARO_ProgramHooks_s* hooks) { _hooks = hooks != nullptr ? *hooks : NARO_ProgramHooks_s { }; }

const NARO_ProgramHooks_s& NARO_ProgramHooks (void) { return _hooks; }
