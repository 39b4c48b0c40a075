// Start-up's system checks: the Controlled Folder Access warning, the table of the
// global registry values and the launcher's app registration.
#pragma once

// The support article on letting an app through Controlled Folder Access.
constexpr const wchar_t* NARO_CFA_SUPPORT_URL =
  L"https://support.microsoft.com/en-us/windows/allow-an-app-to-access-controlled-folders-b5b6627a-b008-2ca2-7931-7e51e912b034";

// Warns about Controlled Folder Access (unless "Disable CFA Warning" is set; Yes sets it),
// logs the global registry values and registers this install when none is registered.
void NARO_Startup_SystemChecks (void);
