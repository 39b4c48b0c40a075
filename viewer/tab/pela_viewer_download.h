// pela_viewer_download: web images open through a download into the viewer's temporary
// folder.  A named worker thread ("PELA_ImageWorkerHTTP", in the worker registry) fetches
// the file and hands its path to the GUI thread through the hidden notification window
// (WM_COPYDATA 13); a failure is posted there as 0x2450 with wParam 0.
//
// Index:
//   PELA_Viewer_SafeDownloadName .. the file name a download is stored under (pure)
//   PELA_DownloadJob_s ............ one download's facts
//   PELA_Viewer_RunDownload ....... the thread's work, callable on any thread (tests)
//   PELA_Viewer_StopDownload ...... the shutdown's request to stop (any thread)
//   SaveTempImage ................. starts the thread (the tab's call)
#pragma once

#include <windows.h>

#include <utility/ov_utility/naro_web.h>

#include <atomic>
#include <cstddef>
#include <string>

// The name a file taken from a URL's last path segment is stored under, so that it names
// one plain file in the folder and nothing else: what follows a ':' (a stream) is dropped;
// \ / : * ? " < > | and control characters are removed; trailing dots and spaces go; a
// reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without extension)
// gets a leading "_"; the extension is kept and the stem shortened so the name fits in
// `room` characters.  copy 2, 3 ... adds " (2)", " (3)" ... before the extension.  Empty
// when not even one character of the stem fits.
std::wstring PELA_Viewer_SafeDownloadName (const std::wstring& file_name, size_t room, unsigned copy = 1);

struct PELA_DownloadJob_s
{
  std::wstring      url;
  std::wstring      temp_folder;     // ends in a separator or not
  std::wstring      file_name;       // as taken from the URL
  HWND              notify     = nullptr;   // gets WM_COPYDATA 13 or 0x2450 (wParam 0)
  HWND              main       = nullptr;   // the WM_COPYDATA's wParam
  size_t            path_limit = 260;       // characters of a destination, with its zero
  std::atomic<bool> stop { false };         // the shutdown asks: no hand-over any more
  NARO_WebStop      transfer;                // ends the transfer itself (Stop at the shutdown)
};

// Downloads job.url into the folder (created when missing) under a fresh safe name and
// hands the path over; on any failure the file is gone and the failure is posted.  True
// when the path was taken by the window.
bool PELA_Viewer_RunDownload (PELA_DownloadJob_s& job);

// The shutdown's stop (the worker registry calls it): no hand-over any more, and the
// transfer ends at its next read, or at once where closing its request ends a wait on a
// silent server (Windows does; Wine ends that wait at the receive timeout).  Any thread.
void PELA_Viewer_StopDownload (PELA_DownloadJob_s& job);

// Starts the download thread; false when the URL is empty or the thread could not start
// (the link is then dropped silently).
bool SaveTempImage (const std::wstring& url, const std::wstring& file_name);
