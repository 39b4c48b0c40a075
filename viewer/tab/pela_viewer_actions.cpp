// The viewer's file actions (see pela_viewer_actions.h).
#include "tab/pela_viewer_actions.h"

#include "store/pela_image_directory.h"
#include "tab/pela_viewer_tab.h"

#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_shell_dialogs.h>
#include <utility/ov_utility/ov_text.h>

#include <shellapi.h>
#include <knownfolders.h>
#include <shobjidl.h>

namespace
{
  constexpr int32_t PELA_DELETE_TOAST_MS = 2000;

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
      hr = op->SetOperationFlags (FOF_NOCONFIRMATION | FOF_FILESONLY | FOFX_RECYCLEONDELETE | FOFX_ADDUNDORECORD);
      if (SUCCEEDED (hr))
        hr = op->DeleteItem (item, nullptr);
      if (SUCCEEDED (hr))
        hr = op->PerformOperations ();
      BOOL aborted = FALSE;
      if (SUCCEEDED (hr) && SUCCEEDED (op->GetAnyOperationsAborted (&aborted)) && aborted)
        hr = E_ABORT;
      op->Release ();
    }
    item->Release ();
    return hr;
  }

  PELA_Recycle_pfn& _Recycle (void)
  {
    static PELA_Recycle_pfn recycle = _ShellRecycle;
    return recycle;
  }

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

PELA_FileFilter_s PELA_Viewer_BuildFileFilterFrom (std::span<const image_format_s> formats)
{
  PELA_FileFilter_s out;
  std::wstring all;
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

void PELA_Viewer_DeleteImage (void)
{
  pela_image_directory_s::fl_s& list = PELA_CurrentFolder ().fileList;
  const std::wstring path = list.getActiveFile ();
  if (path.empty ())
    return;
  // A failure leaves the file and the view as they are, without a message.
  if (FAILED (_Recycle () (path)))
    return;
  NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Success, PELA_DELETE_TOAST_MS, "Deleted image:", "%s",
                                   OV_WideToUTF8 (path).c_str ()));
  const std::wstring next = list.deleteImage ();
  if (next.empty ())
    PELA_Viewer_CloseImage ();
  else
    PELA_Viewer ().path_to_open = next;
}

void PELA_Viewer_PendingFileActions (void)
{
  PELA_ViewerState& v = PELA_Viewer ();
  if (v.open_request != 1)
    return;
  v.open_request = 2;
  // Built once: the decoder's formats do not change while the program runs.
  static const PELA_FileFilter_s filter = PELA_Viewer_BuildFileFilter (0);
  PWSTR path = nullptr;
  if (OV_FileOpenDialog (&path, filter.specs.data (), UINT (filter.specs.size ()), NARO_ImGui_hWnd, FOLDERID_Pictures) == S_OK &&
      path != nullptr)
    v.path_to_open = path;
  if (path != nullptr)
    CoTaskMemFree (path);
  v.open_request = 0;
}
