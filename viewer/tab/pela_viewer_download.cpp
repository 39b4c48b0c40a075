// Web image download (see pela_viewer_download.h).
#include "tab/pela_viewer_download.h"

#include "shell/pela_paths.h"
#include "shell/pela_state.h"
#include "shell/pela_workers.h"
#include "tab/pela_viewer_rules.h"

#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/ov_utility/naro_web.h>

#include <objbase.h>
#include <process.h>

#include <cwctype>
#include <filesystem>
#include <memory>

namespace
{
  // How long the thread waits for the window to take the path.  Shorter than the exit-time
  // wait of the worker registry: the GUI thread does not answer sent messages while it
  // waits for the workers, so a send must give up before that wait does.
  constexpr UINT PELA_DOWNLOAD_SEND_TIMEOUT_MS = 3000;
  // Names tried before the folder is taken as full of copies.
  constexpr unsigned PELA_DOWNLOAD_MAX_COPIES = 1000;

  bool _Forbidden (wchar_t c)
  {
    return c < 0x20 || c == 0x7F || wcschr (L"\\/:*?\"<>|", c) != nullptr;
  }

  void _TrimTrailing (std::wstring& text)
  {
    while (! text.empty () && (text.back () == L'.' || text.back () == L' '))
      text.pop_back ();
  }

  bool _IsDeviceName (const std::wstring& stem)
  {
    // The device is the part before the first dot, trailing spaces ignored ("CON .a.png").
    std::wstring head = stem.substr (0, stem.find (L'.'));
    while (! head.empty () && head.back () == L' ')
      head.pop_back ();
    for (wchar_t& c : head)
      c = wchar_t (std::towupper (c));
    for (const wchar_t* name : { L"CON", L"PRN", L"AUX", L"NUL" })
      if (head == name)
        return true;
    return head.size () == 4 && (head.compare (0, 3, L"COM") == 0 || head.compare (0, 3, L"LPT") == 0) &&
           head [3] >= L'1' && head [3] <= L'9';
  }

  void _CutTo (std::wstring& text, size_t units)
  {
    if (text.size () <= units)
      return;
    // A surrogate pair is kept whole or dropped whole.
    if (units > 0 && IS_HIGH_SURROGATE (text [units - 1]))
      --units;
    text.resize (units);
  }

  std::wstring _Join (std::wstring folder, const std::wstring& name)
  {
    if (! folder.empty () && folder.back () != L'\\' && folder.back () != L'/')
      folder += L'\\';
    return folder + name;
  }

  // Takes a fresh name in the folder by creating it empty (no other download can pick it
  // any more); the download then replaces the empty file.
  std::wstring _ReserveDestination (const PELA_DownloadJob_s& job)
  {
    const std::wstring base = _Join (job.temp_folder, std::wstring ());
    if (base.size () + 1 >= job.path_limit)
      return std::wstring ();
    const size_t room = job.path_limit - 1 - base.size ();
    for (unsigned copy = 1; copy <= PELA_DOWNLOAD_MAX_COPIES; ++copy)
    {
      const std::wstring name = PELA_Viewer_SafeDownloadName (job.file_name, room, copy);
      if (name.empty ())
        return std::wstring ();
      const std::wstring path = base + name;
      HANDLE h = CreateFileW (path.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h != INVALID_HANDLE_VALUE)
      {
        CloseHandle (h);
        return path;
      }
      const DWORD error = GetLastError ();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
        return std::wstring ();
    }
    return std::wstring ();
  }

  struct start_s
  {
    std::shared_ptr<PELA_DownloadJob_s> job;
    uint64_t                            id = 0;
  };

  unsigned __stdcall _Thread (void* argument)
  {
    std::unique_ptr<start_s> start (static_cast<start_s*> (argument));
    NARO_Util_SetThreadDescription (L"PELA_ImageWorkerHTTP");
    NARO_Util_SetThreadPowerThrottling (GetCurrentThread ());
    SetThreadPriority (GetCurrentThread (), THREAD_MODE_BACKGROUND_BEGIN);
    const HRESULT com = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
    PELA_Viewer_RunDownload (*start->job);
    if (SUCCEEDED (com))
      CoUninitialize ();
    const uint64_t id = start->id;
    start.reset ();
    // The last act: the shutdown may go on once the registry is empty.
    PELA_Workers_Unregister (id);
    return 0;
  }
}

std::wstring PELA_Viewer_SafeDownloadName (const std::wstring& file_name, size_t room, unsigned copy)
{
  // What follows a ':' would name a stream of the file; the extension the caller checked
  // is the one before it.
  const std::wstring plain = file_name.substr (0, file_name.find (L':'));
  const std::wstring extension = PELA_Viewer_ExtensionOf (plain);
  std::wstring stem;
  for (wchar_t c : plain.substr (0, plain.size () - extension.size ()))
    if (! _Forbidden (c))
      stem += c;
  _TrimTrailing (stem);
  std::wstring ext;
  for (wchar_t c : extension)
    if (! _Forbidden (c))
      ext += c;
  _TrimTrailing (ext);
  if (ext == L".")
    ext.clear ();
  if (stem.empty ())
    stem = L"image";
  if (_IsDeviceName (stem))
    stem.insert (0, L"_");

  const std::wstring suffix = copy > 1 ? L" (" + std::to_wstring (copy) + L")" : std::wstring ();
  if (room < ext.size () + suffix.size () + 1)
    return std::wstring ();
  _CutTo (stem, room - ext.size () - suffix.size ());
  // A cut may leave dots or spaces at the end, or cut "_" off a device name's prefix.
  _TrimTrailing (stem);
  if (stem.empty () || _IsDeviceName (stem))
    return std::wstring ();
  return stem + suffix + ext;
}

bool PELA_Viewer_RunDownload (PELA_DownloadJob_s& job)
{
  LOG_INFO << "Downloading web image asynchronously...";
  std::error_code ec;
  std::filesystem::create_directories (std::filesystem::path (job.temp_folder), ec);

  const std::wstring reserved = _ReserveDestination (job);
  const std::wstring destination = reserved.empty () ? _Join (job.temp_folder, job.file_name) : reserved;
  bool taken = false;
  NARO_WebOptions_s options = NARO_Util_DirectWebOptions (false);
  options.stop = &job.transfer;
  if (! reserved.empty () &&
      NARO_Util_GetWebResourceWith (options, job.url, destination, L"GET", L"", "", L"", nullptr, nullptr,
                                    NARO_WEB_CAP_FILE))
  {
    const DWORD attributes = GetFileAttributesW (destination.c_str ());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
      SetFileAttributesW (destination.c_str (), attributes & ~DWORD (FILE_ATTRIBUTE_READONLY));

    if (destination.size () < job.path_limit && destination.size () < PELA_COPYDATA_PATH_UNITS && ! job.stop.load ())
    {
      wchar_t buffer [PELA_COPYDATA_PATH_UNITS] = { };
      destination.copy (buffer, destination.size ());
      COPYDATASTRUCT cds = { };
      cds.dwData = PELA_COPYDATA_PATH;
      cds.cbData = DWORD (sizeof (buffer));
      cds.lpData = buffer;
      DWORD_PTR answer = 0;
      const LRESULT sent = SendMessageTimeoutW (job.notify, WM_COPYDATA, reinterpret_cast<WPARAM> (job.main),
                                                reinterpret_cast<LPARAM> (&cds), SMTO_ABORTIFHUNG,
                                                PELA_DOWNLOAD_SEND_TIMEOUT_MS, &answer);
      taken = sent != 0 && answer != 0;
      if (taken)
        LOG_VERBOSE << "Data transfer successful!";
    }
    if (! taken)
    {
      // Nobody will open it: not handed over, or the window did not take it.
      DeleteFileW (destination.c_str ());
      LOG_ERROR << "Could not hand the downloaded image over: " << destination;
      PostMessageW (job.notify, PELA_WM_WORKER_NOTICE, 0, 0);
    }
  }
  else
  {
    // The download writes nothing on failure; the empty file that reserved the name goes.
    if (! reserved.empty ())
      DeleteFileW (reserved.c_str ());
    LOG_ERROR << "Could not save the source image to the destination path!";
    LOG_ERROR << "Source:      " << job.url;
    LOG_ERROR << "Destination: " << destination;
    PostMessageW (job.notify, PELA_WM_WORKER_NOTICE, 0, 0);
    LOG_ERROR << "Failed to process the new cover image!";
  }
  LOG_INFO << "Finished downloading web image asynchronously...";
  return taken;
}

void PELA_Viewer_StopDownload (PELA_DownloadJob_s& job)
{
  job.stop = true;
  job.transfer.Stop ();
}

bool SaveTempImage (const std::wstring& url, const std::wstring& file_name)
{
  if (url.empty ())
    return false;
  auto job = std::make_shared<PELA_DownloadJob_s> ();
  job->url         = url;
  job->temp_folder = PELA_Paths::GetInstance () [PELA_PATH_TEMP];
  job->file_name   = file_name;
  job->notify      = NARO_Notify_hWnd;
  job->main        = NARO_ImGui_hWnd;

  auto* start = new start_s { job, 0 };
  // The exit does not wait on a server that stalls: the transfer ends when asked.
  start->id = PELA_Workers_Register ([job] { PELA_Viewer_StopDownload (*job); });
  const uintptr_t thread = _beginthreadex (nullptr, 0, _Thread, start, 0, nullptr);
  if (thread == 0)
  {
    PELA_Workers_Unregister (start->id);
    delete start;
    return false;
  }
  CloseHandle (reinterpret_cast<HANDLE> (thread));
  return true;
}
