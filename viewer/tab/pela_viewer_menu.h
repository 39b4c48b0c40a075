// pela_viewer_menu: the viewer tab's right-click menu "ContextMenu" and the encoder set-up
// pop-up "ConfigEncoders".  Both run inside the tab's frame on the GUI thread; their
// entries set the tab's requests (open, save, export, copy) or act at once.
//
// Index:
//   PELA_Viewer_DrawContextMenu ...... opens on a right click or the controller, draws the entries
//   PELA_Viewer_DrawEncoderPopup ..... AVIF, JPEG XL and PNG settings, written on change
//   PELA_Viewer_AVIFBitDepthIndex .... the combo row a stored AVIF depth shows as
//   PELA_SetViewerShellMenu .......... the shell's context menu for a file (a seam)
#pragma once

#include <windows.h>

#include <string>

// Opens like the settings tab's menu (PELA_CONTEXT_MENU_* in pela_settings_tab.h).
void PELA_Viewer_DrawContextMenu  (void);
void PELA_Viewer_DrawEncoderPopup (void);

// " 8-bpc" (0) for 8, " 10-bpc" (1) for 10, " 12-bpc" (2) for anything else.
int  PELA_Viewer_AVIFBitDepthIndex (int stored);

// Shows the shell's context menu for a file, owned by a window, at a screen point.  Null
// restores NARO_Util_ShowExplorerContextMenu.
using PELA_ShellMenu_pfn = HRESULT (*) (HWND owner, const std::wstring& path, POINT at);
void PELA_SetViewerShellMenu (PELA_ShellMenu_pfn show);
