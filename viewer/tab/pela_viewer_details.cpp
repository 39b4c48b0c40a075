// The image details panel (see pela_viewer_details.h).
#include "tab/pela_viewer_details.h"

#include "decode/pela_animation.h"
#include "decode/pela_color_source.h"
#include "decode/pela_image_formats.h"
#include "shell/pela_renderer_rules.h"
#include "shell/pela_settings.h"
#include "shell/pela_window.h"
#include "store/pela_image_store.h"
#include "tab/pela_viewer_icons.h"
#include "tab/pela_viewer_tab.h"

#include "utility/ov_image/ov_image_core.h"

#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/ov_log/ov_log.h>
#include <utility/ov_utility/naro_display.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_util_system.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/ov_text.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
  // Binary units: the size texts below divide by 1024 and 1024 * 1024.
  constexpr double PELA_KIB = 1024.0;
  constexpr double PELA_MIB = 1048576.0;

  // The text is cut at 255 characters, so longer ones need their own buffer, as the DDS header
  // dump has. The arguments go through C varargs: pass c_str () and never a std::string.
  template <typename... A> std::string _Format (const char* format, A... args)
  {
    char text [256];
    snprintf (text, sizeof (text), format, args...);
    return text;
  }
}

// The limits belong to the smaller unit: 1024 gives "1024.00 Bytes", 1025 gives "1.00 KiB" and
// 1048576 still gives "1024.00 KiB".
std::string PELA_Details_FileSize (uint64_t bytes)
{
  const double b = double (bytes);
  if (bytes <= 1024)
    return _Format ("%4.2f %s", b, "Bytes");
  if (bytes <= 1048576)
    return _Format ("%4.2f %s", b / PELA_KIB, "KiB");
  return _Format ("%4.2f %s", b / PELA_MIB, "MiB");
}

// Takes a double and prints plain bytes without decimals, unlike the file size: 1024 gives "1024
// Bytes" and 1536 gives "1.50 KiB".
std::string PELA_Details_TextureData (double bytes)
{
  if (bytes > PELA_MIB)
    return _Format ("%.2f MiB", bytes / PELA_MIB);
  if (bytes > PELA_KIB)
    return _Format ("%.2f KiB", bytes / PELA_KIB);
  return _Format ("%.0f Bytes", bytes);
}

// Halves the longest side, rounding down, until it is 1. For 1920x1080 the sides run 1920, 960,
// 480, 240, 120, 60, 30, 15, 7, 3, 1, so the chain has 11 levels. A side of 0 gives 1. Depth
// counts for volumes only, since array slices do not shrink.
uint32_t PELA_Details_FullMipChain (uint32_t width, uint32_t height, uint32_t depth, bool volume)
{
  uint32_t side = std::max (width, height);
  if (volume)
    side = std::max (side, depth);
  uint32_t levels = 1;
  while (side > 1)
  {
    side /= 2;
    ++levels;
  }
  return levels;
}

// The single level is tested first, so a 1x1 texture reads "1 (none)" and not as a full chain; a
// count of 0 reads the same. With a full chain of 11, 11 levels give "11 (full chain)" and 5 give
// "5 of 11".
std::string PELA_Details_MipLevels (uint32_t levels, uint32_t full)
{
  if (levels <= 1)
    return "1 (none)";
  if (levels == full)
    return _Format ("%u%s", levels, " (full chain)");
  return _Format ("%u%s of %u", levels, "", full);
}

// The order of the tests matters: a cubemap is reported as such whatever its dimension, and a
// volume shows its three sizes and ignores the array size. An array size of 0 or 1 counts as a
// plain texture.
std::string PELA_Details_TextureType (bool cube, uint32_t dimension, uint32_t arraySize, uint32_t width,
                                      uint32_t height, uint32_t depth)
{
  if (cube)
    return arraySize > 1 ? _Format ("Cubemap Array (%u cubes)", arraySize) : std::string ("Cubemap");
  if (dimension == 3)
    return _Format ("3D / Volume (%ux%ux%u)", width, height, depth);
  if (arraySize < 2)
    return _Format ("%uD", dimension);
  return _Format ("%uD Array (%u slices)", dimension, arraySize);
}

const char* PELA_Details_AlphaMode (uint32_t mode)
{
  switch (mode)
  {
  case 1:  return "Straight";
  case 2:  return "Premultiplied";
  case 3:  return "Opaque";
  case 4:  return "Custom";
  default: return "Unspecified";
  }
}

std::string PELA_Details_FrameDuration (uint64_t microseconds)
{
  if (microseconds % 1000 != 0)
    return _Format ("%.2f ms", double (microseconds) / 1000.0);
  return _Format ("%u ms", unsigned (microseconds / 1000));
}

const char* PELA_Details_Compression (uint32_t dxgi_format)
{
  const DXGI_FORMAT format = DXGI_FORMAT (dxgi_format);
  // MakeTypeless folds the variants of a block format into one case, so BC7_UNORM and
  // BC7_UNORM_SRGB both reach the BC7 line. The original format is used for the fallback test.
  switch (DirectX::MakeTypeless (format))
  {
  case DXGI_FORMAT_BC1_TYPELESS:  return "BC1 (DXT1), 4x4 blocks";
  case DXGI_FORMAT_BC2_TYPELESS:  return "BC2 (DXT2/DXT3), 4x4 blocks";
  case DXGI_FORMAT_BC3_TYPELESS:  return "BC3 (DXT4/DXT5), 4x4 blocks";
  case DXGI_FORMAT_BC4_TYPELESS:  return "BC4 (ATI1), 4x4 blocks";
  case DXGI_FORMAT_BC5_TYPELESS:  return "BC5 (ATI2/3Dc), 4x4 blocks";
  case DXGI_FORMAT_BC6H_TYPELESS: return "BC6H (HDR), 4x4 blocks";
  case DXGI_FORMAT_BC7_TYPELESS:  return "BC7, 4x4 blocks";
  default: return DirectX::IsCompressed (format) ? "Block compressed" : "None";
  }
}

// Judges by the format alone: data that is sRGB encoded but stored in a plain UNORM format is
// still reported as having no sRGB flag.
const char* PELA_Details_Encoding (uint32_t dxgi_format)
{
  return DirectX::IsSRGB (DXGI_FORMAT (dxgi_format)) ? "sRGB (_SRGB format)" : "Linear (no sRGB flag)";
}

std::string PELA_Details_DDSHeader (const dds_info_s& dds)
{
  // The extended header is tested first, because such a file also carries a FourCC and would
  // otherwise be reported as legacy.
  if (dds.has_dx10_header)
    return "DX10 (extended)";
  // A FourCC may fill all four characters without a terminating zero, so strnlen bounds the copy.
  if (dds.fourcc [0] != '\0')
    return _Format ("Legacy (FourCC \"%s\")", std::string (dds.fourcc, strnlen (dds.fourcc, 4)).c_str ());
  return _Format ("Legacy (%u-bit masks)", dds.pf_rgb_bit_count);
}

// Builds the text in one fixed buffer with two calls, the second one appending the DX10 part where
// the first stopped.
std::string PELA_Details_DDSHeaderDump (const dds_info_s& dds)
{
  constexpr size_t kRoom = 768;
  char text [kRoom] = { };
  const std::string fourcc = dds.fourcc [0] != '\0' ? std::string (dds.fourcc, strnlen (dds.fourcc, 4)) : "(none)";
  int used = snprintf (text, kRoom,
                       "DDS_HEADER\n  flags:             0x%08X\n  pitchOrLinearSize: %u\n  caps / caps2:      0x%08X / 0x%08X\n"
                       "DDS_PIXELFORMAT\n  flags:             0x%08X\n  fourCC:            %s\n  RGBBitCount:       %u\n"
                       "  R/G/B/A masks:     %08X %08X %08X %08X",
                       dds.header_flags, dds.pitch_or_linear_size, dds.caps, dds.caps2, dds.pf_flags, fourcc.c_str (),
                       dds.pf_rgb_bit_count, dds.pf_r_mask, dds.pf_g_mask, dds.pf_b_mask, dds.pf_a_mask);
  if (used < 0)
    return std::string ();
  // snprintf returns the length the text would have had, which can exceed the buffer. Without this
  // test kRoom - used would wrap to a huge size.
  if (dds.has_dx10_header && size_t (used) < kRoom)
  {
    const char* name = PELA_DXGI_FormatToStr (int (dds.dx10_format));
    // A format without a known name must not reach %s as a null pointer, so it is shown as empty
    // brackets.
    snprintf (text + used, kRoom - size_t (used),
              "\nDDS_HEADER_DXT10\n  dxgiFormat:        %u (%s)\n  miscFlag:          0x%08X\n  miscFlags2:        0x%08X",
              dds.dx10_format, name != nullptr ? name : "", dds.dx10_misc_flag, dds.dx10_misc_flags2);
  }
  return text;
}

double PELA_Details_GamutPercent (uint32_t count, uint32_t total)
{
  // A total of 0, as before any pixel was counted, gives 0 instead of a division by zero.
  return (count != 0 && total != 0) ? double (count) / double (total) * 100.0 : 0.0;
}

const char* PELA_Details_Range (const image_s& image)
{
  // HDR wins over wide gamut. For an animation the flag may be set on the animation and not on the
  // image, so both are asked.
  if (image.is_hdr)
    return "HDR";
  if (image.wide_gamut || (image.anim && image.anim->wide_gamut))
    return "SDR, wide gamut";
  return "SDR";
}

const char* PELA_Details_Channels (int channels)
{
  switch (channels)
  {
  case 1:  return "R";
  case 2:  return "RG";
  case 3:  return "RGB";
  case 4:  return "RGBA";
  default: return "Unknown";
  }
}

// Expects a frame number counted from 1. Frame 3 of 24 at 40000 us, paused, with a total of 960000
// us gives "3 / 24 (40 ms), paused" and "0.96 s" on the next line. A total of 0 stands for a
// length not yet known and prints "...".
std::string PELA_Details_Animation (size_t current, size_t count, uint64_t frame_us, bool paused, uint64_t total_us,
                                    bool streamed)
{
  const std::string total = total_us != 0 ? _Format ("%.2f s", double (total_us) / 1e6) : std::string ("...");
  return _Format ("%zu / %zu (%s)%s\n%s%s\n", current, count, PELA_Details_FrameDuration (frame_us).c_str (),
                  paused ? ", paused" : "", total.c_str (), streamed ? " (streamed)" : "");
}

std::string PELA_Details_ColorLogLine (const std::string& description, const std::string& report)
{
  std::string joined;
  for (size_t i = 0; i < report.size (); ++i)
  {
    // The CR of a CR LF pair is skipped and its LF then adds the one semicolon; a lone CR or LF
    // adds one too. So "a", CR LF, "b", LF, "c" becomes "a;b;c" and the report stays on one log
    // line.
    if (report [i] == '\r' && i + 1 < report.size () && report [i + 1] == '\n')
      continue;
    joined += (report [i] == '\n' || report [i] == '\r') ? ';' : report [i];
  }
  return "Color space: " + description + " [" + joined + "]";
}

void _LogColorSource (const image_s& image)
{
  // Leaves before the description and the report are built, so they cost nothing when the info
  // level is off.
  if (! ovlog::IsEnabled (ovlog::info))
    return;
  LOG_INFO << PELA_Details_ColorLogLine (_DescribeColorSource (image.color_source), _ReportColorSource (image.color_source));
}

// ---- The panel ------------------------------------------------------------------------------

namespace
{
  bool _SystemBuild16299 (void) { return NARO_Util_IsWindows10v1709OrGreater (); }
  bool _SystemHDRSupported (void)
  {
    const HWND window = NARO_ImGui_hWnd;
    // Asks for the monitor the window is on, or the nearest one, so the answer can change when the
    // window moves. Without a window HDR counts as unsupported.
    return window != nullptr && NARO_Util_IsHDRSupported (MonitorFromWindow (window, MONITOR_DEFAULTTONEAREST));
  }
  // The two system questions as replaceable functions. The panel calls them without a null test,
  // so neither may ever be null; PELA_SetViewerDetailsSystem keeps that rule.
  PELA_ViewerDetailsSystem_s g_details_system = { _SystemBuild16299, _SystemHDRSupported };

  // A scale that is not set yet would collapse the value column to 0, so 1 is used instead.
  float _Scale (void) { return NARO_ImGui_UIScale > 0.0f ? NARO_ImGui_UIScale : 1.0f; }

  // Two multi-line texts side by side: labels, then values at the value column.
  void _Pair (const char* labels, const std::string& values)
  {
    ImGui::BeginGroup ();
    ImGui::TextUnformatted (labels);
    ImGui::EndGroup ();
    ImGui::SameLine (150.0f * _Scale ());
    ImGui::BeginGroup ();
    ImGui::TextUnformatted (values.c_str ());
    ImGui::EndGroup ();
  }

  // The record the panel describes while the store shows a preview of the awaited image.
  const image_s& _PreviewRecord (const image_s& preview, const std::wstring& awaited)
  {
    image_s& record = PELA_Viewer ().details_preview;
    // The name conversions and the file size query run only when the awaited path changes, not on
    // every frame.
    if (record.file.path != awaited)
    {
      record.reset ();
      const size_t slash = awaited.find_last_of (L"\\/");
      record.file.path        = awaited;
      record.file.path_utf8   = OV_WideToUTF8 (awaited);
      record.file.name        = slash == std::wstring::npos ? awaited : awaited.substr (slash + 1);
      record.file.name_utf8   = OV_WideToUTF8 (record.file.name);
      record.file.folder      = _FolderOf (awaited);
      record.file.folder_utf8 = OV_WideToUTF8 (record.file.folder);
      record.file.size        = NARO_Util_GetFileSize (awaited);
    }
    // The fields from the preview are copied on every call, since it may change while the path
    // stays the same. The size comes from full_size, so the panel shows the resolution of the
    // image itself and not that of the smaller preview.
    record.width            = preview.full_size.x;
    record.height           = preview.full_size.y;
    record.full_size        = preview.full_size;
    record.bits_per_channel = preview.bits_per_channel;
    record.channels         = preview.channels;
    record.is_hdr           = preview.is_hdr;
    record.wide_gamut       = preview.wide_gamut;
    record.is_dds           = preview.is_dds;
    record.dds              = preview.dds;
    record.color_source     = preview.color_source;
    record.light            = preview.light;
    return record;
  }

  void _DDSRows (const dds_info_s& dds)
  {
    ImGui::TextUnformatted ("");
    const char* name = PELA_DXGI_FormatToStr (int (dds.format));
    PELA_Viewer_DetailsRow ("DDS Format:", name != nullptr ? name : "",
                            "DXGI_FORMAT as loaded (legacy formats are mapped to their DXGI equivalent).\nClick to copy.");
    // The click is tested on the value, the last text PELA_Viewer_DetailsRow submits. An unnamed
    // format leaves the clipboard as it is.
    if (ImGui::IsItemClicked () && name != nullptr)
      ImGui::SetClipboardText (name);
    PELA_Viewer_DetailsRow ("Compression:", PELA_Details_Compression (dds.format));
    PELA_Viewer_DetailsRow ("Encoding:", PELA_Details_Encoding (dds.format));
    PELA_Viewer_DetailsRow ("Texture Type:", PELA_Details_TextureType (dds.is_cubemap, dds.dimension, dds.array_size, dds.width,
                                                                       dds.height, dds.depth).c_str ());
    // The chain is worked out from the top level's size, to tell a complete set of mips from a
    // partial one.
    const uint32_t full = PELA_Details_FullMipChain (dds.width, dds.height, dds.depth, dds.dimension == 3);
    PELA_Viewer_DetailsRow ("Mip Levels:", PELA_Details_MipLevels (dds.mip_levels, full).c_str (),
                            "Only the top mip level is shown.");
    PELA_Viewer_DetailsRow ("Alpha Mode:", PELA_Details_AlphaMode (dds.alpha_mode),
                            "From the DX10 header's miscFlags2 (or DXT2/DXT4, which are premultiplied).");
    PELA_Viewer_DetailsRow ("DDS Header:", PELA_Details_DDSHeader (dds).c_str (), PELA_Details_DDSHeaderDump (dds).c_str ());
    PELA_Viewer_DetailsRow ("Texture Data:", PELA_Details_TextureData (double (dds.pixel_bytes)).c_str (),
                            "The size of all its surfaces (mips, array slices, cube faces), as stored on the GPU.");
  }

  // The floor is a percentage the share must exceed for the row to appear.
  struct gamut_row_s { const char* label; uint32_t count; const float* colour; double floor; };

  void _GamutRows (const image_s& image, bool tabs)
  {
    const light_info_s&           l   = image.light;
    const PELA_HDRPresentation_s& hdr = PELA_HDRPresentation ();
    // The labels take the colours of the gamut visualization while it is shown, so the table
    // serves as its legend.
    const bool coloured = PELA_Viewer ().hdr_visualization == 2;
    const gamut_row_s rows [] = {
      { tabs ? "Rec. 709:\t\t "  : "Rec. 709:",  l.pixels_709,     hdr.rec709,  0.0   },
      { tabs ? "DCI-P3:\t\t "    : "DCI-P3:",    l.pixels_p3,      hdr.dcip3,   0.001 },
      { tabs ? "Rec. 2020:\t\t " : "Rec. 2020:", l.pixels_2020,    hdr.rec2020, 0.001 },
      { tabs ? "ACES AP1:\t\t "  : "ACES AP1:",  l.pixels_ap1,     hdr.ap1,     0.001 },
      { tabs ? "ACES AP0:\t\t "  : "ACES AP0:",  l.pixels_ap0,     hdr.ap0,     0.001 },
      { tabs ? "Undefined:\t\t " : "Undefined:", l.pixels_invalid, hdr.invalid, 0.001 },
    };
    for (const gamut_row_s& r : rows)
    {
      const double share = PELA_Details_GamutPercent (r.count, l.pixels_total);
      // In the HDR table a single Rec. 709 pixel is enough, as its floor is 0; elsewhere the share
      // must exceed 0.001 %. For 3840x2160 pixels that limit is 82.9, so 83 pixels make a row
      // appear.
      if (! (share > (tabs ? r.floor : 0.001)))
        continue;
      if (coloured)
        ImGui::TextColored (ImVec4 (r.colour [0], r.colour [1], r.colour [2], r.colour [3]), "%s", r.label);
      else
        ImGui::TextUnformatted (r.label);
      ImGui::SameLine (150.0f * _Scale ());
      ImGui::Text ("%8.4f %%", share);
    }
  }

  void _Chart (const image_s& image)
  {
    if (image.analysis_srv == nullptr)
      return;
    ImGui::Image (ImTextureRef (static_cast<ImTextureID> (reinterpret_cast<uintptr_t> (image.analysis_srv))),
                  ImVec2 (256.0f * _Scale (), 256.0f * _Scale ()));
  }

  void _OutputFormat (void)
  {
    PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
    const bool hdr_ok = g_details_system.hdrSupported ();
    // A stored HDR mode counts only while the display supports HDR. Otherwise the SDR choice is
    // marked, and the stored mode stays untouched until the user picks a row.
    const int  shown  = (s.iHDRMode >= 1 && hdr_ok) ? 2 : s.iSDRMode;
    ImGui::TextUnformatted ("Output Format");
    struct { const char* label; int value; bool offered; int hdr, sdr; } rows [] = {
      { " 8 bpc SDR", 0, true,                            0, 0 },
      { "10 bpc SDR", 1, g_details_system.build16299 (),  0, 1 },
      { "16 bpc HDR", 2, hdr_ok,                          2, 0 },
    };
    for (const auto& r : rows)
    {
      if (! r.offered)
        continue;
      // The second test ignores a click on the row already marked, which would rebuild the swap
      // chain for nothing.
      if (ImGui::RadioButton (r.label, shown == r.value) && shown != r.value)
      {
        // The settings in memory and in the registry are changed first, so they already hold the
        // new format when the rebuild is requested. Picking HDR also sets the SDR mode back to 0.
        s.iHDRMode = r.hdr;
        s.iSDRMode = r.sdr;
        s.regKVHDR.putValue (r.hdr);
        s.regKVSDR.putValue (r.sdr);
        PELA_MainWindow_RequestSwapChainRebuild ();
      }
    }
  }

  void _ActionButtons (bool preview_only)
  {
    PELA_ViewerState& v = PELA_Viewer ();
    for (int i = 0; i < 4; ++i)
      ImGui::Spacing ();
    // A preview is not the full image, so saving, exporting and copying wait until that is loaded.
    // The buttons just leave requests in the viewer state and do no work here.
    ImGui::BeginDisabled (preview_only);
    if (ImGui::Button ((std::string (PELA_ICON_SAVE) + "  Save As...").c_str ()))
      v.save_request = 1;
    if (ImGui::Button ((std::string (PELA_ICON_EXPORT) + " Export to SDR").c_str ()))
      v.export_request = 1;
    for (int i = 0; i < 4; ++i)
      ImGui::Spacing ();
    if (ImGui::Button ((std::string (PELA_ICON_COPY) + "  Copy to Clipboard").c_str ()))
      v.copy_request = true;
    ImGui::EndDisabled ();
  }

  void _Brightness (void)
  {
    PELA_HDRPresentation_s& hdr = PELA_HDRPresentation ();
    ImGui::Spacing ();
    ImGui::Spacing ();
    ImGui::SliderFloat ("Brightness", &hdr.brightnessPercent, 1.0f, 2000.0f, "%.3f %%");
    // The reset button exists only while there is something to reset. An exact comparison is
    // enough, because the button stores exactly 100.
    if (hdr.brightnessPercent != 100.0f)
    {
      ImGui::SameLine ();
      if (ImGui::Button ((std::string (PELA_ICON_UNDO) + "###Brightness_Reset").c_str ()))
        hdr.brightnessPercent = 100.0f;
    }
  }

  void _ToneMapTip (const char* title, const ImVec4& colour, const char* first, const char* second)
  {
    // The order matters: BeginTooltip runs only for a hovered item, and EndTooltip may be called
    // only after BeginTooltip returned true.
    if (! ImGui::IsItemHovered () || ! ImGui::BeginTooltip ())
      return;
    ImGui::TextUnformatted ("If Content Exceeds Display's Maximum Luminance:\t");
    ImGui::SameLine ();
    ImGui::TextColored (colour, "%s", title);
    ImGui::Separator ();
    ImGui::PushStyleColor (ImGuiCol_Text, ImVec4 (0.65f, 0.65f, 0.65f, 1.0f));
    ImGui::TextWrapped ("%s", first);
    if (second != nullptr)
      ImGui::TextWrapped ("%s", second);
    ImGui::PopStyleColor ();
    ImGui::EndTooltip ();
  }

  // The sign of luminance_override carries the state: 0 is no override, negative is a value being
  // adjusted while unlocked, positive is a locked value. With a maximum of 800, unlocking stores
  // -800, moving the slider to 1000 stores -1000, and locking turns that into 1000.
  void _Calibration (const image_s& image)
  {
    PELA_ViewerState&       v   = PELA_Viewer ();
    PELA_HDRPresentation_s& hdr = PELA_HDRPresentation ();
    PELA_RegistrySettings&  s   = PELA_RegistrySettings::GetInstance ();
    if (! s._hdrOutputActive || s.iHDRMode != 2)
      return;
    if (ImGui::Button (v.calibration_locked ? (std::string (PELA_ICON_LOCK) + "###LockCalibration").c_str ()
                                            : (std::string (PELA_ICON_UNLOCK) + "###UnlockCalibration").c_str ()))
    {
      v.calibration_locked = ! v.calibration_locked;
      // std::min of the value and its negation gives the negative one whatever sign displayMaxNits
      // has at this moment.
      if (! v.calibration_locked && v.luminance_override >= 0.0f)
        v.luminance_override = std::min (-hdr.displayMaxNits, hdr.displayMaxNits);
      else if (v.calibration_locked)
        v.luminance_override = std::fabs (v.luminance_override);
    }
    // Applied on each frame the controls are drawn, so the presentation follows the override.
    // While unlocked it receives the negative value.
    if (v.luminance_override != 0.0f)
      hdr.displayMaxNits = v.calibration_locked ? std::fabs (v.luminance_override) : v.luminance_override;
    ImGui::SameLine ();
    ImGui::BeginDisabled (v.calibration_locked);
    // A fixed width: in the auto-sized panel "the rest of the row" would grow it each frame.
    ImGui::SetNextItemWidth (300.0f * _Scale ());
    if (v.luminance_override != 0.0f)
    {
      // The slider works on the magnitude, and the sign is put back when the value is stored.
      float nits = std::fabs (v.luminance_override);
      if (ImGui::SliderFloat ("###Display Luminance", &nits, 300.0f, 1500.0f, "%.1f cd / m\xc2\xb2"))
        v.luminance_override = hdr.displayMaxNits = -nits;
    }
    else
    {
      float nits = hdr.displayMaxNits;
      if (ImGui::SliderFloat ("###Display Luminance", &nits, 300.0f, 1500.0f, "%.1f cd / m\xc2\xb2"))
      {
        hdr.displayMaxNits   = nits;
        // The first movement of the slider starts an override, which from the next frame on takes
        // the branch above.
        v.luminance_override = -nits;
      }
    }
    ImGui::EndDisabled ();
    if (! v.calibration_locked && v.luminance_override != 0.0f && ImGui::IsItemHovered () && ImGui::BeginTooltip ())
    {
      ImGui::TextUnformatted ("Ctrl-Click to Manually Input Precise Values");
      ImGui::Separator ();
      ImGui::TextWrapped ("Accurate maximum luminance is necessary to display content brighter than your display supports.");
      ImGui::Separator ();
      ImGui::Text ("%s the slider to dismiss the test pattern.", PELA_ICON_LOCK);
      ImGui::EndTooltip ();
    }
    else if (v.calibration_locked && ImGui::IsItemHovered (ImGuiHoveredFlags_AllowWhenDisabled) && ImGui::BeginTooltip ())
    {
      const ImVec4 grey (0.55f, 0.55f, 0.55f, 1.0f);
      ImGui::TextUnformatted ("Validate or Override EDID/ICC Profile Display Maximum Luminance");
      ImGui::Separator ();
      ImGui::Spacing ();
      ImGui::PushStyleColor (ImGuiCol_Text, grey);
      ImGui::TextWrapped ("Many TVs do not supply actual luminance capabilities to Windows !!");
      ImGui::TextWrapped ("Do not trust PELA's default values unless you have run Windows 11 HDR Calibration.");
      ImGui::PopStyleColor ();
      ImGui::Spacing ();
      ImGui::Spacing ();
      ImGui::Text ("To validate display luminance clipping, %s the slider and adjust until the white checkerboard "
                   "pattern appears solid white.", PELA_ICON_UNLOCK);
      ImGui::Spacing ();
      ImGui::TextColored (grey, "Find the -smallest- value that causes the test pattern to disappear (clip).");
      ImGui::Spacing ();
      ImGui::Spacing ();
      ImGui::TextUnformatted ("If the default values fail to clip, run Windows HDR Calibration and/or disable driver "
                              "color management (i.e. Reference Mode).");
      ImGui::Spacing ();
      ImGui::Spacing ();
      ImGui::Separator ();
      ImGui::TextColored (NARO_ImGui_GetStyleColorVec4 (NARO_Info), "%s", PELA_ICON_INFO);
      ImGui::SameLine ();
      ImGui::TextUnformatted ("This test measures signal processing / driver color management bugs; it cannot measure "
                              "ABL or physical light output.");
      ImGui::EndTooltip ();
    }
    if (v.luminance_override != 0.0f)
    {
      ImGui::SameLine ();
      if (ImGui::Button ((std::string (PELA_ICON_UNDO) + "###Calibration_Reset").c_str ()))
        v.luminance_override = 0.0f;
    }
    // Compared only while locked, since an unlocked maximum can be negative and would always seem
    // exceeded. The brightness scales the content: 600 nits at 150 % make 900, which exceeds a
    // display of 800 and shows the warning.
    if (v.calibration_locked && hdr.displayMaxNits < hdr.brightnessPercent / 100.0f * image.light.max_luminance)
    {
      ImGui::Spacing ();
      ImGui::Spacing ();
      ImGui::TextColored (ImVec4 (1.0f, 0.6f, 0.0f, 1.0f), "%s", PELA_ICON_WARNING);
      ImGui::SameLine ();
      ImGui::TextUnformatted ("Content Exceeds Display Capabilities");
      // The value column is what gets stored as the tone map setting, so the rows may be reordered
      // but their values must stay.
      const struct { const char* label; int value; const char* title; ImVec4 colour; const char* first; const char* second; } rows [] = {
        { "Do Nothing", 0, "Nasal Demons...?", NARO_ImGui_GetStyleColorVec4 (NARO_Info),
          "You are going to need a pixel exorcist.", nullptr },
        { "Clip to Display", 1, "Clip Luminance at Display's Limit", NARO_ImGui_GetStyleColorVec4 (NARO_Yellow),
          "Produces the brightest highlights possible, even if it means loss of image detail.",
          "Some HDR scenes are intentionally too bright, and clipping is intended behavior." },
        { "Map to Display", 8, "Tone-map for Maximum Visibility", NARO_ImGui_GetStyleColorVec4 (NARO_Success),
          "Causes some loss in white luminance on highlights.",
          "May expose details you were not intended to see (i.e. calibration test patterns)." },
      };
      bool first = true;
      for (const auto& r : rows)
      {
        if (! first)
          ImGui::SameLine ();
        first = false;
        // Writes the registry only on a real change, not on a click on the row already chosen.
        if (ImGui::RadioButton (r.label, s.iHDRTonemap == r.value) && s.iHDRTonemap != r.value)
        {
          s.iHDRTonemap = r.value;
          s.regKVHDRTonemapType.putValue (r.value);
        }
        // Must directly follow its radio button, because the tip tests the last item for hover.
        _ToneMapTip (r.title, r.colour, r.first, r.second);
      }
      if (s.iHDRTonemap == 8)
      {
        if (ImGui::Checkbox ("Use 99th Percentile Luminance as MaxCLL", &s.b99thPercentileMaxCLL))
        {
          s.regKV99thPercentileMaxCLL.putValue (s.b99thPercentileMaxCLL);
          // The checkbox has already changed the setting in memory; this call passes it on to the
          // tone mapping.
          PELA_Settings_ApplyToneMapSettings (s);
        }
        NARO_ImGui_SetHoverTip ("Increase brightness on scenes with very bright localized peak highlights");
      }
    }
  }

  void _GrayscaleSwitches (void)
  {
    PELA_HDRPresentation_s& hdr = PELA_HDRPresentation ();
    ImGui::TextUnformatted ("");
    ImGui::TextUnformatted ("SDR Grayscale Settings");
    ImGui::Indent ();
    ImGui::BeginGroup ();
    // The three boxes switch separate bits, 1, 2 and 4, of one flag word, so they combine freely:
    // the first and the third together give 5.
    ImGui::CheckboxFlags ("Test HDR Luminance", &hdr.visualizationFlags, 1u);
    ImGui::CheckboxFlags ("Test HDR Gamut", &hdr.visualizationFlags, 2u);
    ImGui::CheckboxFlags ("Test HDR Overbright", &hdr.visualizationFlags, 4u);
    ImGui::EndGroup ();
    ImGui::Unindent ();
  }
}

void PELA_SetViewerDetailsSystem (const PELA_ViewerDetailsSystem_s* system)
{
  // Each function falls back on its own, so a caller may replace just one of them; a null table
  // restores both defaults.
  g_details_system.build16299   = system != nullptr && system->build16299 != nullptr ? system->build16299 : _SystemBuild16299;
  g_details_system.hdrSupported = system != nullptr && system->hdrSupported != nullptr ? system->hdrSupported : _SystemHDRSupported;
}

void PELA_Viewer_DetailsRow (const char* label, const char* value, const char* tip)
{
  ImGui::TextUnformatted (label);
  // The same column as in _Pair, so single rows and text blocks line up.
  ImGui::SameLine (150.0f * _Scale ());
  ImGui::TextUnformatted (value);
  // The tip belongs to the value, the last item submitted. An empty text, which the DDS header
  // dump can return, shows none.
  if (tip != nullptr && tip [0] != '\0')
    NARO_ImGui_SetHoverTip (tip);
}

// Draws the panel as an auto-sized child over the image. It describes the cover, or a record made
// from the preview while the cover has no texture yet, then adds the DDS, animation and HDR or
// gamut parts that apply.
void PELA_Viewer_DrawDetailsPanel (const image_s* preview, const std::wstring& awaited)
{
  PELA_ViewerState&            v = PELA_Viewer ();
  const PELA_RegistrySettings& s = PELA_RegistrySettings::GetInstance ();
  const bool use_preview = v.cover.srv == nullptr && preview != nullptr && ! awaited.empty ();
  // Dropping the record once it is not needed makes a later preview, even one of the same path,
  // read its file details afresh.
  if (! use_preview)
    v.details_preview.reset ();
  const image_s& image = use_preview ? _PreviewRecord (*preview, awaited) : v.cover;
  // Until the size is known, the resolution, range and colour space show "..." and no colour
  // report is offered.
  const bool full = image.width > 0.0f && image.height > 0.0f;

  const ImVec2 keep = ImGui::GetCursorPos ();
  // Cursor positions include the scroll offset, so adding it pins the panel to the visible corner:
  // in a view scrolled by 200, position 200 is the top edge.
  ImGui::SetCursorPos (ImVec2 (ImGui::GetScrollX (), ImGui::GetScrollY ()));
  ImGui::PushStyleColor (ImGuiCol_ChildBg, ImGui::GetStyleColorVec4 (ImGuiCol_WindowBg));
  const bool open = ImGui::BeginChild ("###ImageDetails", ImVec2 (0.0f, 0.0f),
                                       ImGuiChildFlags_AutoResizeX | ImGuiChildFlags_AutoResizeY |
                                         ImGuiChildFlags_AlwaysUseWindowPadding | (s.bBorders ? ImGuiChildFlags_Borders : 0),
                                       ImGuiWindowFlags_NoScrollbar);
  // The colour is needed only while the child is opened; popping it here keeps it from children
  // opened inside the panel.
  ImGui::PopStyleColor ();
  if (open)
  {
    const std::string size = PELA_Details_FileSize (image.file.size);
    if (s.bDeveloperMode)
      _Pair ("Image:\nFolder:\nFile Size:", image.file.name_utf8 + "\n" + image.file.folder_utf8 + "\n" + size);
    else
      _Pair ("Image:\nFile Size:", image.file.name_utf8 + "\n" + size);
    if (s.bDeveloperMode)
    {
      ImGui::TextUnformatted ("");
      const ImVec2 viewport = ImGui::GetMainViewport ()->Size;
      const ImVec2 frame = GetCurrentAspectRatio (const_cast<image_s&> (image));
      _Pair ("Viewport Size:\nFrame Size:\n", _Format ("%.0fx%.0f\n%.0fx%.0f\n", viewport.x, viewport.y, frame.x, frame.y));
    }
    if (full)
      _Pair ("Resolution:\nZoom Level:\nDynamic Range:\n",
             _Format ("%.0fx%.0f\n%3.0f %%\n%s (%s @ %d-bpc)\n", image.width, image.height, v.zoom_level * 100.0f,
                      PELA_Details_Range (image), PELA_Details_Channels (image.channels),
                      int (std::min<uint32_t> (image.bits_per_channel, 32))));
    else
      _Pair ("Resolution:\nZoom Level:\nDynamic Range:\n", _Format ("...\n%3.0f %%\n...\n", v.zoom_level * 100.0f));
    if (v.zoom_level != 1.0f)
    {
      ImGui::SameLine ();
      ImGui::Spacing ();
      ImGui::SameLine ();
      ImGui::Spacing ();
      ImGui::SameLine ();
      if (ImGui::Button ((std::string (PELA_ICON_UNDO) + "###Zoom_Reset").c_str ()))
        v.zoom_level = 1.0f;
    }
    const std::string space = full ? PELA_Image_DescribeColorSource (image.color_source) : std::string ("...");
    PELA_Viewer_DetailsRow ("Color Space:", space.c_str ());
    // The hover is tested first so that the report is not built on frames where nobody looks at
    // it.
    if (full && ImGui::IsItemHovered ())
      NARO_ImGui_SetHoverTip (PELA_Image_ReportColorSource (image.color_source));

    if (image.is_dds && image.dds.present)
      _DDSRows (image.dds);

    if (image.anim && image.anim->FrameCount () > 0)
    {
      // The current frame can be negative, which counts as the first. The index starts at 0, and 1
      // is added for display.
      const size_t current = size_t (std::max<int64_t> (image.anim->play.current, 0));
      _Pair ("Frame:\nDuration:\n",
             PELA_Details_Animation (current + 1, image.anim->FrameCount (), image.anim->FrameDuration (current),
                                     image.anim->play.paused, image.anim->TotalDuration (), image.anim->streamed));
    }

    // Decided by the measured HDR pixels and not by is_hdr. The wide gamut part below is the
    // alternative, so its table appears only without such pixels.
    if (image.light.hdr_pixels)
    {
      const light_info_s& l = image.light;
      ImGui::TextUnformatted ("");
      ImGui::BeginGroup ();
      // Labels, values and units are three groups of four lines each; they stay aligned only while
      // all three have the same number of lines.
      ImGui::TextUnformatted ("MaxCLL (scRGB): \nMax Luminance: \nAvg Luminance: \nMin Luminance: ");
      ImGui::EndGroup ();
      ImGui::SameLine (150.0f * _Scale ());
      ImGui::BeginGroup ();
      ImGui::Text ("%.3f \n%.3f \n%.3f \n%.3f ", l.max_cll, l.max_luminance, l.avg_luminance, l.min_luminance);
      ImGui::EndGroup ();
      ImGui::SameLine ();
      ImGui::BeginGroup ();
      ImGui::Text ("(%c)\ncd / m\xc2\xb2\ncd / m\xc2\xb2\ncd / m\xc2\xb2", l.max_cll_channel);
      ImGui::EndGroup ();
      ImGui::BeginGroup ();
      _GamutRows (image, true);
      ImGui::EndGroup ();
      _Chart (image);
      ImGui::SameLine ();
      ImGui::BeginGroup ();
      _OutputFormat ();
      // Disabled for a preview, whose record stands in for the image until the cover has its
      // texture.
      _ActionButtons (use_preview);
      _Brightness ();
      _Calibration (image);
      ImGui::EndGroup ();
      if (v.hdr_visualization == 3)
        _GrayscaleSwitches ();
    }
    else if (image.wide_gamut)
    {
      ImGui::TextUnformatted ("");
      _GamutRows (image, false);
      ImGui::Spacing ();
      _Chart (image);
      if (v.hdr_visualization != 2)
        NARO_ImGui_SetHoverTip ("Charted while the Gamut Coverage visualization is shown (context menu: Visualization).");
    }
  }
  ImGui::EndChild ();
  // Puts the cursor of the image window back, so that what is drawn after the panel is placed as
  // if the panel were not there.
  ImGui::SetCursorPos (keep);
}
