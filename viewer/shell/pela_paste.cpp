// Clipboard paste and the viewer's drop sink (see pela_paste.h).
#include "pela_paste.h"

#include <shlwapi.h>

#include "pela_clipboard_read.h"
#include "pela_html_entities.h"
#include "pela_state.h"
#include "pela_viewer.h"
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_clipboard.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/ov_text.h>

namespace
{
  constexpr int _FORMAT_NAME_CHARS = 256;

  void _Toast (const char* title, const std::wstring* detail)
  {
    // The detail goes in as an argument of "%s", so a percent sign in a path or URL, as in
    // a%20b.png, is shown as it is and not read as a format.
    if (detail != nullptr)
      NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Info, PELA_PASTE_TOAST_MS, title, "%s", OV_WideToUTF8 (*detail).c_str ()));
    else
      NARO_UI_InsertToast (ImGuiToast (ImGuiToastType_Info, PELA_PASTE_TOAST_MS, title));
  }

  void _Accept (std::wstring path, const char* toast, bool detail)
  {
    // The path is moved first, so the toast must read it from the viewer's field; the parameter no
    // longer holds the text.
    PELA_Viewer ().path_to_open = std::move (path);
    _Toast (toast, detail ? &PELA_Viewer ().path_to_open : nullptr);
  }

  std::string _FormatName (UINT format)
  {
    wchar_t name [_FORMAT_NAME_CHARS + 1] = { };
    // Formats up to 17 are predefined and have no registered name, so they skip the lookup and use
    // the fixed table, as does a higher number whose lookup fails.
    if (format > 17 && GetClipboardFormatNameW (format, name, _FORMAT_NAME_CHARS) > 0)
      return OV_WideToUTF8 (name);
    return PELA_Paste_StandardFormatName (format);
  }

  unsigned _FormatMask (void)
  {
    const PELA_State_s& st = PELA_State ();
    unsigned mask = 0;
    // Needs the clipboard open. Zero starts the enumeration and is also what it returns at its
    // end. Copied text usually appears in both forms, since Windows converts between them, giving
    // a mask of 1 | 2 = 3.
    for (UINT f = EnumClipboardFormats (0); f != 0; f = EnumClipboardFormats (f))
    {
      LOG_VERBOSE << "Supported clipboard format: " << f << " - " << _FormatName (f);
      if      (f == CF_TEXT)        mask |= PELA_PASTE_TEXT;
      else if (f == CF_UNICODETEXT) mask |= PELA_PASTE_UNICODETEXT;
      else if (f == CF_BITMAP)      mask |= PELA_PASTE_BITMAP;
      else if (f == CF_HDROP)       mask |= PELA_PASTE_HDROP;
      else if (st.cfHTML != 0 && f == st.cfHTML) mask |= PELA_PASTE_HTML;
      else if (st.cfPNG  != 0 && f == st.cfPNG)  mask |= PELA_PASTE_PNG;
    }
    return mask;
  }

  // The paste with the clipboard open.
  bool _PasteOpen (void)
  {
    const unsigned mask = _FormatMask ();

    // The ANSI branch runs only when no Unicode text is listed. Unicode text that turns out empty
    // therefore skips it and goes on to HTML and the other formats.
    if (mask & PELA_PASTE_UNICODETEXT)
    {
      LOG_VERBOSE << "Received a CF_UNICODETEXT paste!";
      std::wstring text = NARO_Util_GetClipboardTextW ();
      if (!text.empty ())
      {
        _Accept (std::move (text), "Received a Unicode paste", true);
        return true;
      }
    }
    else if (mask & PELA_PASTE_TEXT)
    {
      LOG_VERBOSE << "Received a CF_TEXT paste!";
      const std::string text = NARO_Util_GetClipboardTextA ();
      if (!text.empty ())
      {
        _Accept (PELA_Clipboard_DecodeText (text), "Received a ANSI paste", true);
        return true;
      }
    }

    if (mask & PELA_PASTE_HTML)
    {
      LOG_VERBOSE << "Received a CF_HTML paste!";
      const std::string url = PELA_Paste_ExtractImageURL (NARO_Util_GetClipboardHTML ());
      if (!url.empty ())
      {
        LOG_VERBOSE << "Extracted image URL path: " << url;
        std::wstring wide = OV_UTF8ToWide (url);
        // A value that is neither, such as a relative path from the page, falls through to the
        // PNG, bitmap and file formats below.
        if (PathIsURLW (wide.c_str ()) || PathFileExistsW (wide.c_str ()))
        {
          _Accept (std::move (wide), "Received a HTML paste", true);
          return true;
        }
        LOG_VERBOSE << "The image URL path is neither a URL nor an existing file; trying the image data instead...";
      }
    }
    if (mask & PELA_PASTE_PNG)
    {
      LOG_VERBOSE << "Received a PNG paste!";
      if (NARO_Util_GetClipboardPNGData ())
      {
        _Toast ("Received a PNG paste", nullptr);
        return true;
      }
    }
    if (mask & PELA_PASTE_BITMAP)
    {
      LOG_VERBOSE << "Received a CF_BITMAP paste!";
      NARO_Util_GetClipboardBitmapData ();
      if (!PELA_Viewer ().path_to_open.empty ())
      {
        _Toast ("Received a bitmap paste", nullptr);
        return true;
      }
    }
    if (mask & PELA_PASTE_HDROP)
    {
      LOG_VERBOSE << "Detected a drop of type CF_HDROP";
      std::wstring file = NARO_Util_GetClipboardHDrop ();
      if (!file.empty ())
      {
        _Accept (std::move (file), "Received a file path drop", true);
        return true;
      }
    }
    return false;
  }

  // ---- Drop sink ----

  void _Dropped (CLIPFORMAT format, const std::wstring* text, POINTL)
  {
    // With null text nothing is accepted, and a path already pending stays.
    if (text == nullptr)
      return;
    const char* title = format == CF_UNICODETEXT ? "Received a Unicode drop"
                      : format == CF_TEXT        ? "Received a ANSI drop"
                                                 : "Received a file path drop";
    _Accept (*text, title, true);
  }
  const NARO_DropSink_s _sink = { nullptr, nullptr, nullptr, NARO_DragDrop_ReadUTF8OrAnsiText, _Dropped };
}

const char* PELA_Paste_StandardFormatName (UINT format)
{
  // Indexed by the format number, so the order is fixed: entry 13 is CF_UNICODETEXT. The 18
  // entries match the bound of 17 below; both must change together.
  static constexpr const char* _names [] = {
    "", "CF_TEXT", "CF_BITMAP", "CF_METAFILEPICT", "CF_SYLK", "CF_DIF", "CF_TIFF", "CF_OEMTEXT", "CF_DIB",
    "CF_PALETTE", "CF_PENDATA", "CF_RIFF", "CF_WAVE", "CF_UNICODETEXT", "CF_ENHMETAFILE", "CF_HDROP",
    "CF_LOCALE", "CF_DIBV5" };
  return format <= 17 ? _names [format] : "(unnamed)";
}

std::string PELA_Paste_ExtractImageURL (const std::string& html)
{
  // Each cut is made in the text; the lower-cased copy only finds where.
  std::string text = html;
  static constexpr struct { const char* what; bool after; } _cuts [] = {
    { "<img ", true }, { "src=\"", true }, { "\"", false } };
  for (const auto& cut : _cuts)
  {
    // Lowered anew on each pass because the text has been cut since. The offset found is applied
    // to the text itself, so lowering must keep every byte position. For an img tag with alt="a"
    // SRC="Pic.PNG", the first cut leaves the text from alt on, the second the text from Pic.PNG
    // on, and the third Pic.PNG alone.
    const std::string lower = NARO_Util_ToLowerA (text);
    const size_t at = lower.find (cut.what);
    if (at == std::string::npos)
      return { };
    text = cut.after ? text.substr (at + std::char_traits<char>::length (cut.what)) : text.substr (0, at);
  }
  if (!text.empty ())
  {
    // Attribute values are escaped in HTML, so a=1&amp;b=2 becomes a=1&b=2. Decoding comes after
    // the cuts so that a decoded quote cannot end the URL early.
    const PELA_HTML_EntityMap map;
    PELA_HTML_DecodeEntities (map, text);
  }
  return text;
}

bool PELA_Paste_FromClipboard (void)
{
  // _PasteOpen has many exits, so opening and closing stay here: each exit leads to the one
  // CloseClipboard, without which other programs could not open the clipboard.
  if (!NARO_Util_OpenClipboardWithRetry (NARO_ImGui_hWnd))
    return false;
  const bool accepted = _PasteOpen ();
  CloseClipboard ();
  return accepted;
}

const NARO_DropSink_s& PELA_DropSink (void) { return _sink; }
