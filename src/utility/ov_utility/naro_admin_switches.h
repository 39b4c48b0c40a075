// The launcher's administrator switches (served at start-up by the display maintenance) and
// the one own-elevation query they and the launcher's tabs share.
#pragma once

inline constexpr wchar_t NARO_SWITCH_DISABLE_OVERLAY [] = L"DisableOverlayMode";
inline constexpr wchar_t NARO_SWITCH_RESET_OVERLAY []   = L"ResetOverlayMode";
inline constexpr wchar_t NARO_SWITCH_RESTART_DRIVER []  = L"RestartDisplDrv";
inline constexpr wchar_t NARO_SWITCH_RESTART_DWM []     = L"RestartDWM";

// shell32's IsUserAnAdmin (ordinal 680), resolved once from the system folder; false when
// it is missing.
bool NARO_Util_IsUserAnAdmin (void);
