// The file-type lists of the viewer's open and save dialogs.
#include <gtest/gtest.h>

#include "shell/pela_viewer.h"
#include "tab/pela_viewer_actions.h"

#include <utility/ov_utility/naro_shell_dialogs.h>

#include <utility/ov_utility/ov_text.h>

#include <string>
#include <vector>

namespace
{
  using rows_t = std::vector<std::pair<std::wstring, std::wstring>>;
}

// A format is skipped when it has the same name as the one just before it, and its extensions are
// then missing from the combined first row too: .jpe shows up nowhere. The second image/png
// follows image/bmp, so it gets a row of its own.
TEST (PelaViewerFileFilter, AllFormatsFirstThenOneRowPerNameWithRepeatsSkipped)
{
  const std::vector<image_format_s> formats = {
    { L"image/png",  { L".png" },             { 0x89 } },
    { L"image/jpeg", { L".jpg", L".jpeg" },   { 0xFF } },
    { L"image/jpeg", { L".jpe" },             { 0xFF } },   // the same name again
    { L"image/bmp",  { L".bmp" },             { 'B' } },
    { L"image/png",  { L".apng" },            { 0x89 } },   // not next to its namesake: kept
  };
  const PELA_FileFilter_s filter = PELA_Viewer_BuildFileFilterFrom (formats);
  EXPECT_EQ (filter.rows, (rows_t {
    { L"All supported formats", L"*.png;*.jpg;*.jpeg;*.bmp;*.apng" },
    { L"image/png",  L"*.png" },
    { L"image/jpeg", L"*.jpg;*.jpeg" },
    { L"image/bmp",  L"*.bmp" },
    { L"image/png",  L"*.apng" },
  }));
  // This has to be an ASSERT, because the loop below indexes both lists with the same i.
  ASSERT_EQ (filter.specs.size (), filter.rows.size ());
  for (size_t i = 0; i < filter.rows.size (); ++i)
  {
    // Pointers are compared here, not text: each spec must point into the string held by its row.
    // The rows therefore have to outlive any dialog that uses the specs.
    EXPECT_EQ (filter.specs [i].pszName, filter.rows [i].first.c_str ());
    EXPECT_EQ (filter.specs [i].pszSpec, filter.rows [i].second.c_str ());
  }

  // The dialog's view still points into the list after it moved.
  PELA_FileFilter_s moved = PELA_Viewer_BuildFileFilterFrom (formats);
  // Moving a vector hands over its heap buffer, so the strings keep their addresses and the
  // pointers in specs stay good. A plain memberwise copy would leave them pointing at the source's
  // strings.
  PELA_FileFilter_s taken = std::move (moved);
  EXPECT_EQ (std::wstring (taken.specs [2].pszSpec), L"*.jpg;*.jpeg");

  // With no formats the combined row is still there with an empty pattern, so row 0 can be relied
  // on.
  EXPECT_EQ (PELA_Viewer_BuildFileFilterFrom ({ }).rows, (rows_t { { L"All supported formats", L"" } }));
}

TEST (PelaViewerFileFilter, EachKindListsItsOwnTable)
{
  const struct { int kind; std::span<const image_format_s> table; } cases [] = {
    { 0, PELA_SupportedImageFormats () },
    { 1, PELA_SDRSaveFormats () },
    { 2, PELA_HDRSaveFormats () },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE (c.kind);
    const PELA_FileFilter_s filter = PELA_Viewer_BuildFileFilter (c.kind);
    // Rows 0 and 1 are read below, the combined row and the table's first format, so fewer than
    // two must end the test here.
    ASSERT_GE (filter.rows.size (), 2u);
    EXPECT_EQ (filter.rows [0].first, L"All supported formats");
    EXPECT_EQ (filter.rows [1].first, c.table [0].mime);
    for (const std::wstring& e : c.table [0].extensions)
      EXPECT_NE (filter.rows [0].second.find (L"*" + e), std::wstring::npos) << OV_WideToUTF8 (e);
  }
  // Saving HDR and saving SDR offer different lists.
  EXPECT_NE (PELA_Viewer_BuildFileFilter (1).rows, PELA_Viewer_BuildFileFilter (2).rows);
}

namespace
{
  // What the dialog hook saw is kept at file scope, since the hook is a plain function and has no
  // other place to leave it.
  struct open_shown_s
  {
    int                   calls   = 0;
    int                   request = -1;   // open_request while the dialog is up
    FILEOPENDIALOGOPTIONS options = 0;
  };
  open_shown_s s_open;
  HRESULT RecordOpen (IFileDialog* dialog, HWND)
  {
    ++s_open.calls;
    // The request is read inside the hook because its value of 2 exists only while the dialog is
    // up; afterwards it is 0 again.
    s_open.request = PELA_Viewer ().open_request;
    dialog->GetOptions (&s_open.options);
    // This is the result a real file dialog returns when the user cancels it.
    return HRESULT_FROM_WIN32 (ERROR_CANCELLED);
  }
}

// A request goes from 1 (asked) to 2 (dialog up) and back to 0. The second call after the request
// proves that it was used up: the count stays at 1.
TEST (PelaViewerOpen, ARequestShowsTheOpenDialogOnceAndACancelOpensNothing)
{
  const HRESULT init = CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED);
  NARO_Util_SetDialogShow (RecordOpen);
  PELA_ViewerState& v = PELA_Viewer ();
  v.path_to_open.clear ();

  PELA_Viewer_PendingFileActions ();
  EXPECT_EQ (s_open.calls, 0) << "nothing asked";

  v.open_request = 1;
  PELA_Viewer_PendingFileActions ();
  PELA_Viewer_PendingFileActions ();
  EXPECT_EQ (s_open.calls, 1);
  EXPECT_EQ (s_open.request, 2) << "running while shown";
  // Equality rather than a mask test: an additional option would fail as well.
  EXPECT_EQ (s_open.options, FILEOPENDIALOGOPTIONS (FOS_FILEMUSTEXIST));
  EXPECT_EQ (v.open_request, 0);
  EXPECT_TRUE (v.path_to_open.empty ());

  NARO_Util_SetDialogShow (nullptr);
  // A successful CoInitializeEx, S_FALSE included, needs its own CoUninitialize. A failed one, for
  // instance when the thread already has another apartment model, must not be balanced.
  if (SUCCEEDED (init))
    CoUninitialize ();
}

// The recycle bin takes the file with an undo record (FOF_ALLOWUNDO where the Windows 8
// flags are unknown); one that cannot be recycled is asked about rather than deleted for
// good without a word.
TEST (PelaViewerDelete, TheShellAsksBeforeAFileIsDeletedForGood)
{
  // Flags are tested one by one, so a failure names the missing one, and further flags do not fail
  // the test. FOF_NOCONFIRMATION silences the usual prompts; FOF_WANTNUKEWARNING partly overrides
  // it, and that is what keeps the question before a permanent delete.
  for (const DWORD flag : { DWORD (FOF_WANTNUKEWARNING), DWORD (FOFX_RECYCLEONDELETE), DWORD (FOFX_ADDUNDORECORD),
                            DWORD (FOF_ALLOWUNDO), DWORD (FOF_NOCONFIRMATION), DWORD (FOF_FILESONLY) })
    EXPECT_EQ (PELA_RECYCLE_FLAGS & flag, flag) << std::hex << flag;
}
