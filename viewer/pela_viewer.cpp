// Stand-ins of the viewer tab and capture (see pela_viewer.h).
#include "pela_viewer.h"

#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/naro_imgui/naro_imgui_widgets.h>

#include <imgui.h>

#include "decode/pela_animation.h"
#include "decode/pela_decode.h"
#include "pela_settings.h"
#include "store/pela_image_directory.h"
#include "store/pela_image_store.h"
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
#include <vector>

PELA_ViewerFlags_s& PELA_Viewer (void)
{
  static PELA_ViewerFlags_s flags;
  return flags;
}

// ---- Placeholder stage --------------------------------------------------------------
//
// Until the viewer tab lands, the pending path is shown through the image store (decoded
// on its workers, with its folder's neighbours preloaded) and drawn with a line naming its
// format, size and range.  The browsed folder follows the shown image; the arrow keys step
// through it.

namespace
{
  struct placeholder_s
  {
    std::wstring asked;              // the last path handed to the store
    std::wstring shown;              // the path of the image below
    bool         ok   = false;
    image_s      image;              // the store hands its records over into this one
    std::string  line;
    uint32_t     wake = 0;           // an animation's next frame (timeGetTime ms); 0 none
  };

  placeholder_s& _Placeholder (void)
  {
    static placeholder_s state;
    return state;
  }

  std::string _NameOf (const std::wstring& path)
  {
    const size_t slash = path.find_last_of (L"\\/");
    return OV_WideToUTF8 (slash == std::wstring::npos ? path : path.substr (slash + 1));
  }

  std::string _Describe (const image_s& image, bool ok, const std::wstring& path)
  {
    if (! ok)
      return "Could not decode " + _NameOf (path);
    int format = 0;
    if (image.srv != nullptr)
    {
      D3D11_SHADER_RESOURCE_VIEW_DESC desc;
      image.srv->GetDesc (&desc);
      format = int (desc.Format);
    }
    return std::string (PELA_DXGI_FormatToStr (format)) + ", " + std::to_string (int (image.width)) + "x" +
           std::to_string (int (image.height)) + (image.is_hdr ? ", HDR" : ", SDR");
  }

  // The folder follows the shown image: a new folder is listed and watched.
  void _SyncFolder (const std::wstring& path)
  {
    pela_image_directory_s& folder = PELA_CurrentFolder ();
    const std::wstring parent = _FolderOf (path);
    if (_wcsicmp (parent.c_str (), folder.folder_path.c_str ()) != 0)
    {
      folder.reset ();
      folder.folder_path = parent;
      folder.workerThread (true);
    }
    else if (! parent.empty ())
    {
      folder.fileList.setActiveFile (path);
      if (folder.fileList.active < 0)
        folder.workerThread (true);   // a file the list does not hold yet
    }
  }

  void _FolderFrame (placeholder_s& ph)
  {
    pela_image_directory_s& folder = PELA_CurrentFolder ();
    if (folder.folder_path.empty ())
      return;
    if (folder.pollWatch ())
    {
      if (folder.fileList.skip)
        folder.fileList.skip = false;
      else
        folder.workerThread (true);
    }
    if (folder.workerThread (false) == 2)
      folder.fileList.setActiveFileOrFirst (ph.shown.empty () ? ph.asked : ph.shown);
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
  PELA_State_s& st = PELA_State ();
  PELA_RegistrySettings& settings = PELA_RegistrySettings::GetInstance ();
  const std::wstring path = PELA_Viewer_UnquotePath (st.pendingPath);
  placeholder_s& ph = _Placeholder ();
  PELA_ImageStore& store = PELA_ImageStore::Instance ();
  ph.wake = 0;
  if (! path.empty () && path != ph.asked)
  {
    ph.asked = path;
    PELA_Viewer ().loading = true;
    store.Request (path, settings.bAnimatedImages);
    _SyncFolder (path);
  }

  bool ok = false;
  if (store.TakeResult (ph.image, ok))
  {
    ph.shown = ph.asked;
    ph.ok    = ok;
    ph.line  = _Describe (ph.image, ok, ph.shown);
    PELA_Viewer ().loading = false;
    LOG_INFO << "[Viewer] " << ph.line;
    // The frame test compares vertices only: a new image of the old one's size draws the
    // same vertices with another texture, so it is presented on purpose.
    PELA_State ().forcePresent = true;
  }
  // The decode's toasts (a document's reason, say) belong to the main window: they were
  // made on a worker, outside any window being drawn.
  ImGuiToast toast (0, 0);
  while (store.toasts.try_pop (toast))
  {
    toast.owner = 0;
    NARO_UI_InsertToast (toast);
  }

  _FolderFrame (ph);
  pela_image_directory_s& folder = PELA_CurrentFolder ();
  if (! ph.shown.empty ())
  {
    std::vector<std::wstring> neighbours;
    if (folder.fileList.getActiveFile () == ph.shown)
      for (int offset : { 1, -1, 2, -2 })
      {
        const std::wstring n = folder.fileList.getFileAt (offset);
        if (! n.empty ())
          neighbours.push_back (n);
      }
    store.SetNeighbours (ph.shown, neighbours, settings.bAnimatedImages, settings.iThumbnailCarousel != 0);
    // Stepping: the next or previous image of the folder becomes the one to open.
    if (folder.fileList.getActiveFile () == ph.shown && ! ImGui::GetIO ().WantTextInput)
    {
      std::wstring step;
      if (ImGui::IsKeyPressed (ImGuiKey_RightArrow, false))
        step = folder.fileList.getFileAt (1);
      else if (ImGui::IsKeyPressed (ImGuiKey_LeftArrow, false))
        step = folder.fileList.getFileAt (-1);
      if (! step.empty ())
        st.pendingPath = step;
    }
  }

  if (path.empty () && ph.shown.empty ())
  {
    ImGui::TextUnformatted ("Drop an image here or open one from the notification area.");
    return;
  }
  if (ph.shown.empty ())
  {
    ImGui::Text ("Decoding %s...", _NameOf (ph.asked).c_str ());
    return;
  }
  ImGui::TextUnformatted (ph.line.c_str ());
  ID3D11ShaderResourceView* view = ph.image.srv;
  if (ph.ok && ph.image.anim)
  {
    int  wake    = 0;
    bool changed = false;
    if (ID3D11ShaderResourceView* frame = ph.image.anim->CurrentFrame (wake, changed))
      view = frame;
    ph.wake = uint32_t (wake);
    // Only the texture differs from the last frame's draw data: present it anyway.
    if (changed)
      PELA_State ().forcePresent = true;
  }
  if (ph.ok && view != nullptr)
  {
    const ImVec2 room  = ImGui::GetContentRegionAvail ();
    const float  w     = std::max (ph.image.width, 1.0f), h = std::max (ph.image.height, 1.0f);
    const float  scale = std::min ({ room.x / w, room.y / h, 1.0f });
    NARO_ImGui_Image (static_cast<ImTextureID> (reinterpret_cast<uintptr_t> (view)),
                      ImVec2 (std::max (w * scale, 1.0f), std::max (h * scale, 1.0f)));
  }
}

uint32_t PELA_Viewer_GetWaitTimeout (void)
{
  const uint32_t wake = _Placeholder ().wake;
  if (wake == 0)
    return UINT32_MAX;
  // Unsigned: the wake time and the clock wrap together.
  const int32_t left = int32_t (wake - NARO_Util_timeGetTime ());
  return left <= 0 ? 1 : uint32_t (left);
}

bool PELA_HoverTipPending (void) { return NARO_ImGui_HoverTipStartMs != 0; }
