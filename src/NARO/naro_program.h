// The launcher's program hooks: what the shared layers reach of the launcher (its device
// worker, injection service, library popup, jump list and Steam folder).
#pragma once

// Fills and sets the launcher's NARO_ProgramHooks_s (naro_program_hooks.h) and the shared
// UI's view of its settings (naro_ui_settings.h).  First thing in NARO_WinMain, before the
// window class, device and UI context exist.
void NARO_InstallProgramHooks (void);
