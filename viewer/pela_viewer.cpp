// Stand-ins of the viewer tab and capture (see pela_viewer.h).
#include "pela_viewer.h"

#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/naro_imgui/naro_imgui_widgets.h>

#include <imgui.h>

#include "decode/pela_animation.h"
#include "decode/pela_decode.h"
#include "pela_state.h"
#include "pela_workers.h"
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/ov_text.h>

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

PELA_ViewerFlags_s& PELA_Viewer (void)
{
  static PELA_ViewerFlags_s flags;
  return flags;
}

// ---- Placeholder stage --------------------------------------------------------------
//
// Until the viewer tab lands, the pending path is decoded on one worker thread at a time
// and the result is drawn with a line naming its format, size and range.

namespace
{
  struct placeholder_s
  {
    std::mutex   lock;
    bool         busy = false;       // a worker is decoding
    std::wstring asked;              // the last path handed to a worker
    std::wstring shown;              // the path of the result below
    bool         ok   = false;
    image_s      image;              // holds the views while shown
    std::string  line;
    std::atomic<bool> stopping { false };
    uint32_t     wake = 0;           // an animation's next frame (timeGetTime ms); 0 none
  };

  std::shared_ptr<placeholder_s>& _Placeholder (void)
  {
    static std::shared_ptr<placeholder_s> state = std::make_shared<placeholder_s> ();
    return state;
  }

  std::string _NameOf (const std::wstring& path)
  {
    const size_t slash = path.find_last_of (L"\\/");
    return OV_WideToUTF8 (slash == std::wstring::npos ? path : path.substr (slash + 1));
  }

  void _ReleaseViews (image_s& image)
  {
    NARO_ResourcesToFree.push (image.srv);
    NARO_ResourcesToFree.push (image.analysis_uav);
    NARO_ResourcesToFree.push (image.analysis_srv);
    image.srv = nullptr;
    image.analysis_uav = nullptr;
    image.analysis_srv = nullptr;
  }

  void _DecodeWorker (std::shared_ptr<placeholder_s> state, std::wstring path, uint64_t id)
  {
    NARO_Util_SetThreadDescription (L"PELA_ImageWorker");
    const HRESULT com = CoInitializeEx (nullptr, COINIT_MULTITHREADED);
    PELA_DecodeRequest request;
    request.path = path;
    request.animate = true;
    request.keep_going = [state] { return ! state->stopping.load (); };
    image_s image;
    std::vector<ImGuiToast> toasts;
    const bool ok = ! state->stopping && PELA_Image_Decode (request, image, toasts, nullptr);
    std::string line;
    if (ok)
      line = std::string (PELA_DXGI_FormatToStr (image.srv != nullptr ? [&] {
               D3D11_SHADER_RESOURCE_VIEW_DESC desc;
               image.srv->GetDesc (&desc);
               return int (desc.Format);
             } () : 0)) + ", " + std::to_string (int (image.width)) + "x" + std::to_string (int (image.height)) +
             (image.is_hdr ? ", HDR" : ", SDR");
    else
      line = "Could not decode " + _NameOf (path);
    LOG_INFO << "[Viewer] " << line;
    {
      std::lock_guard<std::mutex> hold (state->lock);
      if (state->image.anim)
        state->image.anim->Stop ();
      _ReleaseViews (state->image);
      state->image = image;        // the copy takes its own references
      state->shown = path;
      state->ok    = ok;
      state->line  = line;
      state->busy  = false;
    }
    _ReleaseViews (image);
    if (SUCCEEDED (com))
      CoUninitialize ();
    if (NARO_Notify_hWnd != nullptr)
      PostMessageW (NARO_Notify_hWnd, PELA_WM_WORKER_NOTICE, 1, 0);
    PELA_Workers_Unregister (id);
  }
}

std::wstring PELA_Viewer_UnquotePath (const std::wstring& path)
{
  std::wstring out = path;
  if (! out.empty () && out.front () == L'"')
  {
    const size_t close = out.find (L'"', 1);
    out = out.substr (1, close == std::wstring::npos ? std::wstring::npos : close - 1);
  }
  const size_t first = out.find_first_not_of (L' ');
  if (first == std::wstring::npos)
    return std::wstring ();
  return out.substr (first, out.find_last_not_of (L' ') - first + 1);
}

void NARO_UI_Tab_DrawViewer (void)
{
  const std::wstring path = PELA_Viewer_UnquotePath (PELA_State ().pendingPath);
  std::shared_ptr<placeholder_s> state = _Placeholder ();
  std::lock_guard<std::mutex> hold (state->lock);
  if (! path.empty () && path != state->asked && ! state->busy)
  {
    state->asked = path;
    state->busy  = true;
    const uint64_t id = PELA_Workers_Register ([state] { state->stopping = true; });
    try
    {
      std::thread (_DecodeWorker, state, path, id).detach ();
    }
    catch (const std::system_error& e)
    {
      LOG_ERROR << "[Image Processing] Could not start the decoding thread: " << e.what ();
      state->busy = false;
      state->shown = path;
      state->ok = false;
      state->line = "Could not decode " + _NameOf (path);
      PELA_Workers_Unregister (id);
    }
  }

  if (path.empty () && state->shown.empty ())
  {
    ImGui::TextUnformatted ("Drop an image here or open one from the notification area.");
    return;
  }
  if (state->shown.empty ())
  {
    ImGui::Text ("Decoding %s...", _NameOf (state->asked).c_str ());
    return;
  }
  ImGui::TextUnformatted (state->line.c_str ());
  ID3D11ShaderResourceView* view = state->image.srv;
  state->wake = 0;
  if (state->ok && state->image.anim)
  {
    int  wake    = 0;
    bool changed = false;
    if (ID3D11ShaderResourceView* frame = state->image.anim->CurrentFrame (wake, changed))
      view = frame;
    state->wake = uint32_t (wake);
    // Only the texture differs from the last frame's draw data: present it anyway.
    if (changed)
      PELA_State ().forcePresent = true;
  }
  if (state->ok && view != nullptr)
  {
    const ImVec2 room  = ImGui::GetContentRegionAvail ();
    const float  w     = std::max (state->image.width, 1.0f), h = std::max (state->image.height, 1.0f);
    const float  scale = std::min ({ room.x / w, room.y / h, 1.0f });
    NARO_ImGui_Image (static_cast<ImTextureID> (reinterpret_cast<uintptr_t> (view)),
                      ImVec2 (std::max (w * scale, 1.0f), std::max (h * scale, 1.0f)));
  }
}

uint32_t PELA_Viewer_GetWaitTimeout (void)
{
  std::shared_ptr<placeholder_s> state = _Placeholder ();
  std::lock_guard<std::mutex> hold (state->lock);
  if (state->wake == 0)
    return UINT32_MAX;
  // Unsigned: the wake time and the clock wrap together.
  const int32_t left = int32_t (state->wake - NARO_Util_timeGetTime ());
  return left <= 0 ? 1 : uint32_t (left);
}

bool PELA_HoverTipPending (void) { return NARO_ImGui_HoverTipStartMs != 0; }
