// The viewer's file actions (see pela_viewer_actions.h).
#include "tab/pela_viewer_actions.h"

#include "decode/pela_animation.h"
#include "output/pela_wide_gamut_save.h"
#include "output/pela_capture_data.h"
#include "output/pela_clipboard_copy.h"
#include "shell/pela_device.h"
#include "output/pela_image_save.h"
#include "shell/pela_settings.h"
#include "store/pela_image_directory.h"
#include "tab/pela_viewer_tab.h"

#include "utility/ov_image/ov_image_d3d11.h"
#include "utility/ov_image/ov_image_ops.h"

#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_shell_dialogs.h>
#include <utility/ov_utility/ov_text.h>

#include <shellapi.h>
#include <knownfolders.h>
#include <shobjidl.h>

namespace
{
  // Carries out the viewer's file requests against the one state that PELA_Viewer () returns.
  // Open, Save As and Export wait as small integers in that state until
  // PELA_Viewer_PendingFileActions runs them. Both save paths ask for a file name first, then read
  // the texture back to the CPU and hand it to a saver. Opening and deleting load nothing
  // themselves: they leave the file to show in path_to_open. Dialogs and recycling go through
  // replaceable function pointers, so callers here must use those and not the shell directly.
  constexpr int32_t PELA_DELETE_TOAST_MS = 2000;
  constexpr int32_t PELA_COPY_TOAST_MS   = 3000;
  constexpr int32_t PELA_SAVE_TOAST_MS   = 15000;
  constexpr size_t  PELA_PROPOSED_NAME_MAX = 260;

  const PELA_ViewerDialogs_s kShellDialogs = { OV_FileOpenDialog, OV_FileSaveDialog };
  // The save and open code calls through this table; kShellDialogs stays constant so that either
  // entry can be restored.
  PELA_ViewerDialogs_s       g_dialogs     = kShellDialogs;

  // A dialog was shown in this frame: the click that closed it is no request of the next
  // frame (the context menu keeps shut).
  void _MarkModal (void)
  {
    // GetFrameCount reads the current ImGui context, so without one there is no frame to mark.
    if (ImGui::GetCurrentContext () != nullptr)
      NARO_ImGui_LastModalFrame.exchange (ImGui::GetFrameCount ());
  }

  // Owns one COM reference and releases it at the end of the scope, on early returns too. A copy
  // would take no reference of its own, so an instance must stay where it was made.
  template <typename T> struct com_ref_s
  {
    T* p = nullptr;
    ~com_ref_s (void) { if (p != nullptr) p->Release (); }
  };

  // The texture behind a view on the CPU, through the device that exists (the GUI thread
  // never waits for one), labelled as the picture was made: E_POINTER without a device or
  // a view.
  HRESULT _CaptureView (ID3D11ShaderResourceView* view, DirectX::ScratchImage& out)
  {
    com_ref_s<ID3D11Device> device { PELA_D3D11_GetDevice (false) };
    if (device.p == nullptr || view == nullptr)
      return E_POINTER;
    com_ref_s<ID3D11DeviceContext> context;
    device.p->GetImmediateContext (&context.p);
    if (context.p == nullptr)
      return E_POINTER;
    return DirectX::CaptureView (device.p, context.p, view, out);
  }

  // Each step runs only if the one before succeeded, and both COM objects are released on every
  // path that created them. CoCreateInstance needs COM to be initialised on the calling thread.
  HRESULT _ShellRecycle (const std::wstring& path)
  {
    IShellItem* item = nullptr;
    HRESULT hr = SHCreateItemFromParsingName (path.c_str (), nullptr, IID_PPV_ARGS (&item));
    if (FAILED (hr))
      return hr;
    IFileOperation* op = nullptr;
    hr = CoCreateInstance (CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS (&op));
    if (SUCCEEDED (hr))
    {
      hr = op->SetOperationFlags (PELA_RECYCLE_FLAGS);
      if (SUCCEEDED (hr))
        hr = op->DeleteItem (item, nullptr);
      if (SUCCEEDED (hr))
        hr = op->PerformOperations ();
      // PerformOperations can report success although the user declined. Turning that into E_ABORT
      // keeps PELA_Viewer_DeleteImage from dropping a file that still exists.
      BOOL aborted = FALSE;
      if (SUCCEEDED (hr) && SUCCEEDED (op->GetAnyOperationsAborted (&aborted)) && aborted)
        hr = E_ABORT;
      op->Release ();
    }
    item->Release ();
    return hr;
  }

  // Returns a reference, so PELA_SetViewerRecycle assigns through it and PELA_Viewer_DeleteImage
  // calls through it.
  PELA_Recycle_pfn& _Recycle (void)
  {
    static PELA_Recycle_pfn recycle = _ShellRecycle;
    return recycle;
  }

  // Appends to the pattern passed in, which lets the caller gather several rows: "*.png" extended
  // by .jpg and .jpeg becomes "*.png;*.jpg;*.jpeg". The semicolon is left out only while the
  // pattern is empty.
  std::wstring _Pattern (const std::vector<std::wstring>& extensions, std::wstring pattern = std::wstring ())
  {
    for (const std::wstring& e : extensions)
      pattern += (pattern.empty () ? L"*" : L";*") + e;
    return pattern;
  }
}

void PELA_SetViewerRecycle (PELA_Recycle_pfn recycle)
{
  _Recycle () = recycle != nullptr ? recycle : _ShellRecycle;
}

void PELA_SetViewerDialogs (const PELA_ViewerDialogs_s* dialogs)
{
  // The pointers are copied, so the caller's table need not outlive the call. A null table
  // restores both dialogs, and a null member only its own.
  g_dialogs.open = dialogs != nullptr && dialogs->open != nullptr ? dialogs->open : kShellDialogs.open;
  g_dialogs.save = dialogs != nullptr && dialogs->save != nullptr ? dialogs->save : kShellDialogs.save;
}

PELA_FileFilter_s PELA_Viewer_BuildFileFilterFrom (std::span<const image_format_s> formats)
{
  PELA_FileFilter_s out;
  std::wstring all;
  // Points at the MIME type of the row just passed, skipped or not. Only neighbours are compared:
  // A, A, B yields A, B, but A, B, A keeps all three. The second pass must use the same test, or
  // the combined pattern and the single entries would disagree.
  const std::wstring* previous = nullptr;
  for (const image_format_s& f : formats)
  {
    if (previous == nullptr || *previous != f.mime)
      all = _Pattern (f.extensions, all);
    previous = &f.mime;
  }
  out.rows.emplace_back (L"All supported formats", all);
  previous = nullptr;
  for (const image_format_s& f : formats)
  {
    if (previous == nullptr || *previous != f.mime)
      out.rows.emplace_back (f.mime, _Pattern (f.extensions));
    previous = &f.mime;
  }
  // Filled only once rows is complete: a growing vector moves its strings, and a short string
  // keeps its characters inside itself, so earlier pointers would dangle. Moving the finished list
  // is fine because the vector hands over its storage.
  out.specs.reserve (out.rows.size ());
  for (const auto& [name, pattern] : out.rows)
    out.specs.push_back ({ name.c_str (), pattern.c_str () });
  return out;
}

PELA_FileFilter_s PELA_Viewer_BuildFileFilter (int kind)
{
  switch (kind)
  {
  case 1:  return PELA_Viewer_BuildFileFilterFrom (PELA_SDRSaveFormats ());
  case 2:  return PELA_Viewer_BuildFileFilterFrom (PELA_HDRSaveFormats ());
  default: return PELA_Viewer_BuildFileFilterFrom (PELA_SupportedImageFormats ());
  }
}

HRESULT PELA_Viewer_CaptureImage (const image_s& image, bool keep_format, DirectX::ScratchImage& out)
{
  // An animation's texture takes the place of the still one; while it is null, the still one is
  // used.
  ID3D11ShaderResourceView* view = image.srv;
  if (image.anim && image.anim->texture != nullptr)
    view = image.anim->texture;
  DirectX::ScratchImage captured;
  HRESULT hr = _CaptureView (view, captured);
  if (FAILED (hr))
    return hr;
  const bool wide = image.wide_gamut || (image.anim && image.anim->wide_gamut);
  // HDR images pass through unconverted whatever their gamut. The conversion takes only the first
  // mip of the first slice, so its result holds a single image.
  if (! image.is_hdr && wide && ! keep_format)
  {
    const DirectX::Image* first = captured.GetImage (0, 0, 0);
    if (first == nullptr)
      return E_FAIL;
    DirectX::ScratchImage converted;
    hr = DirectX::Convert (*first, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, DirectX::TEX_FILTER_DEFAULT,
                           0.5f, converted);
    if (FAILED (hr))
      return hr;
    captured = std::move (converted);
  }
  // Written only on success: a failed capture or conversion leaves the caller's image untouched.
  out = std::move (captured);
  return S_OK;
}

void PELA_Viewer_CopyImage (void)
{
  PELA_ViewerState& v = PELA_Viewer ();
  if (v.cover.srv == nullptr)
    return;
  DirectX::ScratchImage capture;
  if (FAILED (PELA_Viewer_CaptureImage (v.cover, false, capture)))
    return;
  const DirectX::Image* whole = capture.GetImage (0, 0, 0);
  if (whole == nullptr)
    return;
  // Left, top, right and bottom, in pixels of the shown image. This points into the viewer state,
  // so zeroing it further down clears the selection itself.
  float* r = v.selection_rect;
  // A selection without width or height counts as none, and the whole image is copied.
  if ((r [2] - r [0]) * (r [3] - r [1]) != 0.0f)
  {
    // An animation's frames may be smaller than the image the selection was made on.
    const float scale = (v.cover.anim && v.cover.width > 0.0f) ? float (v.cover.anim->width) / v.cover.width : 1.0f;
    // With a cover 2000 wide and frames 1000 wide the scale is 0.5, so 100,50 to 300,250 becomes
    // 50,25 to 150,125. The width ratio serves both axes, which assumes equal proportions.
    const float x0 = r [0] * scale, y0 = r [1] * scale, x1 = r [2] * scale, y1 = r [3] * scale;
    // Converting a negative float to size_t is undefined, so the corners are checked first. The
    // negated form also turns away NaN, for which every comparison is false.
    if (! (x0 >= 0.0f && y0 >= 0.0f && x1 > x0 && y1 > y0))
      return;
    // Position and size are truncated separately: 10.6 to 20.4 gives x 10 and width 9. A side
    // under one pixel becomes 0, which Initialize2D refuses.
    const DirectX::Rect area (size_t (x0), size_t (y0), size_t (x1 - x0), size_t (y1 - y0));
    DirectX::ScratchImage cut;
    // The order matters: the target image exists only after Initialize2D succeeded, and only then
    // may GetImage be dereferenced.
    if (FAILED (cut.Initialize2D (whole->format, area.w, area.h, 1, 1)) ||
        FAILED (DirectX::CopyRectangle (*whole, area, *cut.GetImage (0, 0, 0), DirectX::TEX_FILTER_DEFAULT, 0, 0)))
      return;
    if (PELA_Image_CopyToClipboard (cut.GetImage (0, 0, 0), v.cover.is_hdr, PELA_CaptureData (0, 0, 0, 0, L"cp_rect", 0)))
    {
      // The toast reads the corners in the shown image's pixels, so it must come before they are
      // zeroed. After a failure the selection stays and the copy can be tried again.
      NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Success, PELA_COPY_TOAST_MS, "Copied area to clipboard",
                                       "%.fx%.f -> %.fx%.f", r [0], r [1], r [2], r [3]));
      r [0] = r [1] = r [2] = r [3] = 0.0f;
    }
    else
      NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Error, PELA_COPY_TOAST_MS, "Failed to copy area to clipboard",
                                       "Area: %.fx%.f -> %.fx%.f", r [0], r [1], r [2], r [3]));
    return;
  }
  if (PELA_Image_CopyToClipboard (whole, v.cover.is_hdr, PELA_CaptureData (0, 0, 0, 0, L"cp_full", 0)))
    NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Success, PELA_COPY_TOAST_MS, "Copied image to clipboard", ""));
  else
    NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Error, PELA_COPY_TOAST_MS, "Failed to copy image to clipboard", ""));
}

std::wstring PELA_Viewer_ProposedSaveName (const std::wstring& file_name)
{
  // Only the last extension goes: "a.b.png" proposes "a.b". The subtraction relies on the
  // extension being no longer than the name.
  std::wstring stem = file_name.substr (0, file_name.size () - PELA_Image_PathExtension (file_name).size ());
  if (stem.size () > PELA_PROPOSED_NAME_MAX)
    stem.resize (PELA_PROPOSED_NAME_MAX);
  return stem;
}

bool PELA_Viewer_CanDelete (const PELA_ViewerState& v)
{
  return v.cover.srv != nullptr && ! v.cover.file.path.empty ();
}

void PELA_Viewer_DeleteImage (void)
{
  PELA_ViewerState& v = PELA_Viewer ();
  if (! PELA_Viewer_CanDelete (v))
    return;
  // The file on screen, by its own path: the folder's active entry may name another file
  // (the list refreshed after the shown file was renamed, or names it in another case).
  const std::wstring path = v.cover.file.path;
  // Recycling comes first, so the list and the view change only once the shell has reported
  // success.
  if (const HRESULT hr = _Recycle () (path); FAILED (hr))
  {
    // Declined in the shell's question, aborted or refused: the file and the view stay.
    LOG_WARNING << "[Viewer] The image was not deleted (HRESULT=0x" << std::hex << unsigned (hr) << std::dec
                << "): " << OV_WideToUTF8 (path);
    return;
  }
  // The path goes in as an argument of "%s", since a percent sign in a file name would otherwise
  // be read as a format.
  NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Success, PELA_DELETE_TOAST_MS, "Deleted image:", "%s",
                                   OV_WideToUTF8 (path).c_str ()));
  pela_image_directory_s::fl_s& list = PELA_CurrentFolder ().fileList;
  const int found = list.find (path);
  // A file the list does not hold leaves nothing to step to.
  std::wstring next;
  if (found >= 0)
  {
    // deleteImage takes no index, so the entry found for the shown file is made the active one
    // first.
    list.active = found;
    next = list.deleteImage ();
  }
  // Empty either because the list did not hold the file or because no entry is left to show.
  if (next.empty ())
    PELA_Viewer_CloseImage ();
  else
    v.path_to_open = next;
}

namespace
{
  // A dialog's path, or empty when it was cancelled or failed.
  std::wstring _AskSavePath (const image_s& image, const std::wstring& extension, const PELA_FileFilter_s& filter,
                             FILEOPENDIALOGOPTIONS options)
  {
    // Shared by Save As and Export. The dialog is given the image's own folder, or null when it
    // has none, with Pictures as the known folder.
    const std::wstring name = PELA_Viewer_ProposedSaveName (image.file.name);
    PWSTR path = nullptr;
    const HRESULT hr = g_dialogs.save (&path, name.c_str (), extension.c_str (), filter.specs.data (),
                                       UINT (filter.specs.size ()), NARO_ImGui_hWnd, options, FOLDERID_Pictures,
                                       image.file.folder.empty () ? nullptr : image.file.folder.c_str ());
    // Marked after a cancelled or failed dialog too, as the closing click happens either way.
    _MarkModal ();
    std::wstring chosen;
    if (hr == S_OK && path != nullptr)
      chosen = path;
    // Freed whatever the result was, so a replacement dialog must allocate the path with
    // CoTaskMemAlloc.
    if (path != nullptr)
      CoTaskMemFree (path);
    return chosen;
  }

  void _SaveAs (PELA_ViewerState& v)
  {
    // PELA_Viewer_PendingFileActions starts a dialog only at 1, so being called again while this
    // one is open does not start a second.
    v.save_request = 2;
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    const bool hdr = v.cover.is_hdr;
    const PELA_FileFilter_s filter = PELA_Viewer_BuildFileFilter (hdr ? 2 : 1);
    // A reference into the settings: it supplies the dialog's default extension and later receives
    // the one used, separately for HDR and SDR.
    std::wstring& last = hdr ? s.wsHDRSaveExtension : s.wsSDRSaveExtension;
    const std::wstring path = _AskSavePath (v.cover, last, filter, PELA_SAVE_AS_DIALOG_OPTIONS);
    if (! path.empty ())
    {
      // Stays in place when the capture fails, so that case reaches the error toast as well.
      HRESULT hr = E_UNEXPECTED;
      // Wide-gamut SDR keeps its format here because its own saver takes the colour source along;
      // a conversion to sRGB would lose the wider colours first.
      const bool keep = ! hdr && (v.cover.wide_gamut || (v.cover.anim && v.cover.anim->wide_gamut));
      DirectX::ScratchImage capture;
      if (SUCCEEDED (PELA_Viewer_CaptureImage (v.cover, keep, capture)) && capture.GetImage (0, 0, 0) != nullptr)
      {
        const DirectX::Image& image = *capture.GetImage (0, 0, 0);
        if (hdr)
          hr = PELA_Image_SaveToDisk_HDR (image, path.c_str ());
        else if (keep)
          hr = PELA_Image_SaveWideGamutSDR (image, path, v.cover.color_source);
        else
          hr = PELA_Image_SaveToDisk_SDR (image, path.c_str ());
      }
      // The extension is remembered only after a successful save, and a path without one leaves
      // the setting as it was.
      if (FAILED (hr))
        NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Error, PELA_SAVE_TOAST_MS, "File Save",
                                         "Failed to Save '%ws', HRESULT=%x", path.c_str (), unsigned (hr)));
      else if (const std::wstring extension = PELA_Image_PathExtension (path); ! extension.empty ())
        last = extension;
    }
    // Reached after a cancel or a failure too; left at 2, the request would look as if its dialog
    // were still open.
    v.save_request = 0;
  }

  void _Export (PELA_ViewerState& v)
  {
    v.export_request = 2;
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    // Built once: the SDR save formats do not change while the program runs.
    static const PELA_FileFilter_s filter = PELA_Viewer_BuildFileFilter (1);
    const std::wstring path = _AskSavePath (v.cover, s.wsSDRSaveExtension, filter, PELA_EXPORT_DIALOG_OPTIONS);
    if (! path.empty ())
    {
      HRESULT hr = E_UNEXPECTED;
      // The texture as it is: the SDR saver tone-maps it.
      DirectX::ScratchImage capture;
      // Calls _CaptureView directly, which skips the wide-gamut conversion of
      // PELA_Viewer_CaptureImage.
      if (SUCCEEDED (_CaptureView (v.cover.srv, capture)) && capture.GetImage (0, 0, 0) != nullptr)
        hr = PELA_Image_SaveToDisk_SDR (*capture.GetImage (0, 0, 0), path.c_str ());
      // Export shares the remembered SDR extension with Save As, so each one changes the other's
      // next default.
      if (FAILED (hr))
        NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Error, PELA_SAVE_TOAST_MS, "SDR Export",
                                         "Failed to Export SDR copy to '%ws', HRESULT=%x", path.c_str (), unsigned (hr)));
      else if (const std::wstring extension = PELA_Image_PathExtension (path); ! extension.empty ())
        s.wsSDRSaveExtension = extension;
    }
    v.export_request = 0;
  }
}

// Requests pending together are served in one call: Save As, Export, then open. The open part
// returns early when it was not requested, so it has to stay last.
void PELA_Viewer_PendingFileActions (void)
{
  PELA_ViewerState& v = PELA_Viewer ();
  if (v.save_request == 1)
    _SaveAs (v);
  if (v.export_request == 1)
    _Export (v);
  if (v.open_request != 1)
    return;
  v.open_request = 2;
  // Built once: the decoder's formats do not change while the program runs.
  static const PELA_FileFilter_s filter = PELA_Viewer_BuildFileFilter (0);
  PWSTR path = nullptr;
  const HRESULT shown = g_dialogs.open (&path, filter.specs.data (), UINT (filter.specs.size ()), NARO_ImGui_hWnd, FOLDERID_Pictures);
  _MarkModal ();
  // A cancelled dialog leaves path_to_open as it was, including a path that something else has
  // already put there.
  if (shown == S_OK &&
      path != nullptr)
    v.path_to_open = path;
  if (path != nullptr)
    CoTaskMemFree (path);
  v.open_request = 0;
}
