// The rules of the details pane, the cover pane and the grid (values in, values out).
#include "tabs/library/library_panes.h"

#include <algorithm>
#include <cmath>

#include "utility/ov_utility/naro_l10n.h"
#include "utility/ov_utility/naro_util_text.h"

// Turns plain values into the choices the details pane, cover pane and grid draw by, with no
// drawing of its own. For the Play button, one function picks a state from the inputs, and two
// others turn that state into its label and its disabled flag. Loading progress and the cover
// layout carry over between calls in structs the caller owns, so the same struct must be passed
// back each time. The patron text is the one string held here, and the launch warnings go through
// the translation singleton.
bool NARO_Lib_ServiceLineShown (int injectionType, int runState)
{
  // The test excludes local rather than asking for global, so a type that is neither constant
  // shows the line too.
  return injectionType != NARO_INJECTION_LOCAL && runState != 2 && runState != 3;
}

bool NARO_Lib_LocalUpdateOffered (const app_record_s& record, bool pending, std::string_view frameworkVersion)
{
  // The framework version is the first argument, so a positive result means it is newer; equal
  // versions offer nothing.
  return ! pending && record.injection.type == NARO_INJECTION_LOCAL && ! record.IsExemptFromLocalUpdate () &&
         NARO_Util_CompareVersionStringsA (frameworkVersion, record.injection.dll.dll_version_utf8) > 0;
}

NARO_Lib_ServiceClickAction NARO_Lib_ServiceClick (bool pending, bool serviceRunning)
{
  // While the record is pending, a click can only stop a running service, never start one.
  if (pending)
    return serviceRunning ? NARO_Lib_ServiceClickAction::Stop : NARO_Lib_ServiceClickAction::Nothing;
  return NARO_Lib_ServiceClickAction::Toggle;
}

naro_version_label_s NARO_Lib_VersionLabel (const std::string& label, float width, float space)
{
  naro_version_label_s out;
  // ImGui hides whatever follows "##", so "1.2##x" shows as "1.2". Without a "##", find returns
  // npos and substr keeps the whole label.
  const size_t hashes = label.find ("##");
  out.text = label.substr (0, hashes);
  out.cut  = width > space;
  // ImGui takes the id from "###" onwards, so a cut label keeps the same id however its visible
  // text is shortened. A label exactly as wide as the space is not cut.
  out.id   = out.cut ? std::string ("###LabelVersion") : label;
  return out;
}

// ---- Play ------------------------------------------------------------------------------------

NARO_Lib_PlayText NARO_Lib_PlayButtonText (const naro_play_inputs_s& in)
{
  NARO_Lib_PlayText text = in.viewer ? NARO_Lib_PlayText::Open : NARO_Lib_PlayText::Play;
  bool modMode = false;
  // A mod is considered only once the record has settled and injection is not local; otherwise the
  // text stays Play or Open unless a later state replaces it.
  if (! in.pending && in.offersMod && ! in.local)
  {
    modMode = true;
    text = NARO_Lib_PlayText::InstallMod;
    // A target of 0 means no game. When the target is this game, the installer wins over the
    // worker if both flags are set; when it is another game, either flag makes this button wait as
    // Pending.
    if (in.modTarget != 0 && static_cast<uint32_t> (in.modTarget) == in.appId)
    {
      if (in.installerRunning)   text = NARO_Lib_PlayText::Installing;
      else if (in.workerRunning) text = NARO_Lib_PlayText::Downloading;
    }
    else if (in.workerRunning || in.installerRunning)
      text = NARO_Lib_PlayText::Pending;
  }
  // Busy mod states win over everything below. An idle Install Mod falls through, so a running
  // game that offers a mod still reads "Running...".
  if (modMode && text != NARO_Lib_PlayText::InstallMod)
    return text;
  if (in.running)         return NARO_Lib_PlayText::Running;
  if (in.blockedByUpdate) return NARO_Lib_PlayText::Updating;
  if (in.loading)         return NARO_Lib_PlayText::Loading;
  return text;
}

bool NARO_Lib_PlayTextIsModBusy (NARO_Lib_PlayText t)
{
  return t == NARO_Lib_PlayText::Installing || t == NARO_Lib_PlayText::Downloading || t == NARO_Lib_PlayText::Pending;
}

bool NARO_Lib_PlayButtonDisabled (NARO_Lib_PlayText t)
{
  return NARO_Lib_PlayTextIsModBusy (t) || t == NARO_Lib_PlayText::Running || t == NARO_Lib_PlayText::Updating ||
         t == NARO_Lib_PlayText::Loading;
}

const char* NARO_Lib_PlayTextLabel (NARO_Lib_PlayText t)
{
  switch (t)
  {
    case NARO_Lib_PlayText::Open:        return "\xef\x80\xbe  Open";          // U+F03E
    case NARO_Lib_PlayText::InstallMod:  return "\xef\x80\x99  Install Mod";   // U+F019
    case NARO_Lib_PlayText::Installing:  return "Installing...";
    case NARO_Lib_PlayText::Downloading: return "Downloading...";
    case NARO_Lib_PlayText::Pending:     return "Pending...";
    case NARO_Lib_PlayText::Running:     return "Running...";
    case NARO_Lib_PlayText::Updating:    return "Updating...";
    case NARO_Lib_PlayText::Loading:     return "Loading...";
    default:                             return "\xef\x84\x9b  Play";          // U+F11B
  }
}

void NARO_Lib_StepLoading (naro_loading_s& s, bool pending, uint32_t frame)
{
  if (! pending)
  {
    s = naro_loading_s ();
    return;
  }
  // Target 0 doubles as "not started". If the first pending call is at frame 100, the target is
  // 132 and shown turns true at frame 133, so short recomputations never flash the loading text.
  if (s.target == 0)
    s.target = frame + NARO_PLAY_LOADING_FRAMES;
  else if (frame > s.target)
    s.shown = true;
}

std::string NARO_Lib_JoinLaunchWarnings (const std::string& launchWarning, bool vacProtected, bool viewer,
                                         const std::string& antiCheat, bool detectionNotice)
{
  std::string out = launchWarning;
  auto add = [&out] (const std::string& part)
  {
    // The separator goes in only after existing text, so an empty launch warning leaves no blank
    // lines at the top.
    if (! out.empty ())
      out += "\n\n";
    out += part;
  };
  if (vacProtected)
    add (NARO_L10n::GetInstance ().Translate (nullptr, "Warning: VAC protected game; injection is not recommended!"));
  // The viewer's entry drops the anti-cheat warning but not the VAC one above.
  if (! viewer && ! antiCheat.empty ())
    add (detectionNotice
           ? NARO_L10n_Format ("Anti-cheat detected ({0}): Orvane is disabled by default for this game.\nIt can be enabled in Properties > Launch options.", antiCheat)
           : NARO_L10n_Format ("Warning: Anti-cheat detected ({0}); injection is not recommended!", antiCheat));
  return out;
}

// ---- Launch bar ----------------------------------------------------------------------------

naro_indicators_s NARO_Lib_LaunchBarIndicators (const naro_indicator_inputs_s& in)
{
  naro_indicators_s out;
  if (! in.hasOption)
    return out;
  // Missing files end the evaluation here, so instantPlay also stays false. Local injection skips
  // this check.
  if (! in.local && ! in.hasServlet)
  {
    out.missingFiles = true;
    return out;
  }
  if (! in.local)
  {
    // Detected anti-cheat disables an option only while no explicit blacklist choice was made; a
    // pattern match or a blacklist entry disables it regardless.
    out.disabled = in.blacklisted || (in.defaultChoice && in.antiCheat) || in.patternMatch;
    if (out.disabled)
    {
      out.lockOpen = in.ignoresBlacklist;
      // The order matters: the override is reported first, and Pattern only when the pattern is
      // the sole reason. An option both blacklisted and matched by pattern gets AntiCheat or
      // Disabled, depending on needsNotice.
      if (in.ignoresBlacklist)                        out.tip = NARO_Lib_DisabledTip::IgnoredBlacklist;
      else if (in.patternMatch && ! in.blacklisted && ! (in.defaultChoice && in.antiCheat))
                                                      out.tip = NARO_Lib_DisabledTip::Pattern;
      else if (in.needsNotice)                        out.tip = NARO_Lib_DisabledTip::AntiCheat;
      else                                            out.tip = NARO_Lib_DisabledTip::Disabled;
    }
    // Elevation is shown only where injection would go ahead, either because nothing disables it
    // or because the blacklist is ignored.
    out.elevated = (! out.disabled || in.ignoresBlacklist) && in.elevated;
  }
  out.instantPlay = ! in.userOrViewer && in.instantPlay;
  return out;
}

// ---- Cover pane ----------------------------------------------------------------------------

NARO_Lib_CoverMessageKind NARO_Lib_CoverMessage (const naro_cover_message_inputs_s& in)
{
  // The first match wins, so the order is the rule: a reload shows dots even over an existing
  // cover, and a fresh selection stays blank even while the worker start is pending.
  if (in.reloadPending)      return NARO_Lib_CoverMessageKind::Dots;
  if (in.newSelectionAsked)  return NARO_Lib_CoverMessageKind::None;
  if (in.workerStartPending) return NARO_Lib_CoverMessageKind::Dots;
  if (in.requestInFlight || in.hasCover || in.builtIn)
    return NARO_Lib_CoverMessageKind::None;
  if (in.clientMissing)      return NARO_Lib_CoverMessageKind::GogSignIn;
  return NARO_Lib_CoverMessageKind::Missing;
}

std::optional<ImVec2> NARO_Lib_LayoutCover (naro_cover_layout_s& c, ImVec2 region, ImVec2 texture, bool forceDefault,
                                            int mode, float maxHeight)
{
  // Returning before the cache is touched keeps the last good layout and avoids dividing by a zero
  // height below.
  if (texture.x <= 0.0f || texture.y <= 0.0f)
    return std::nullopt;
  // Exact float comparison is enough because the cache holds copies of earlier inputs. The initial
  // -1 texture size can never match, so the first valid call computes.
  if (c.region.x == region.x && c.region.y == region.y && c.texture.x == texture.x && c.texture.y == texture.y &&
      c.mode == mode && c.forced == forceDefault && c.maxH == maxHeight)
    return c.offset;
  c.region = region; c.texture = texture; c.mode = mode; c.forced = forceDefault; c.maxH = maxHeight;

  const float aspect = texture.x / texture.y;
  const float regionAspect = region.y > 0.0f ? region.x / region.y : aspect;
  ImVec2 size = region;
  switch (forceDefault ? NARO_CoverScale_Default : mode)
  {
    // Fill covers the region and lets one side overflow. A 920x430 texture in a 400x600 region
    // becomes 1284x600 with an x offset of -442.
    case NARO_CoverScale_Fill:
      if (aspect > regionAspect) size.x = aspect * region.y;
      else                       size.y = region.x / aspect;
      break;
    // Fit keeps the whole image inside the region: the same texture becomes 400x187, with empty
    // bands above and below.
    case NARO_CoverScale_Fit:
      if (aspect >= regionAspect) size.y = region.x / aspect;
      else                        size.x = aspect * region.y;
      break;
    case NARO_CoverScale_None:
      size = texture;
      break;
    default:
      // Only the height is bounded here, so the width may overflow: a 600x900 texture in a
      // 400x1000 region with a cap of 900 stays 600x900, at offset (-100, 50).
      size.y = std::min (region.y, maxHeight);
      size.x = size.y * aspect;
      break;
  }
  c.size   = ImVec2 (std::round (size.x), std::round (size.y));
  c.offset = ImVec2 (std::round ((region.x - c.size.x) * 0.5f), std::round ((region.y - c.size.y) * 0.5f));
  return c.offset;
}

ImVec4 NARO_Lib_CoverTint (bool lightTheme, float alpha, float dim)
{
  return lightTheme ? ImVec4 (1, 1, 1, alpha * dim) : ImVec4 (dim, dim, dim, alpha);
}

int NARO_Lib_PatronPanelLayout (float freeWidth, float scale)
{
  // At scale 1, widths below 150 hide the panel, 150 to 380 inclusive show the logo, and anything
  // wider adds the list.
  if (freeWidth < NARO_PATRON_MIN_W * scale)
    return 0;
  return freeWidth > NARO_PATRON_LIST_MIN_W * scale ? 2 : 1;
}

std::string& NARO_Lib_PatronText (void)
{
  // Callers share this one string by reference and no lock is taken here, so access from several
  // threads must be ordered by the callers.
  static std::string text;
  return text;
}

// ---- Grid ----------------------------------------------------------------------------------

naro_grid_layout_s NARO_Lib_GridLayout (int gridSize, float s, float fontSize, bool titles, float availWidth)
{
  naro_grid_layout_s l;
  l.g        = std::clamp (gridSize, 80, 480);
  const float g = static_cast<float> (l.g);
  l.coverW   = std::floor (g * s);
  l.coverH   = std::floor (g * 1.5f * s);
  l.padding  = std::floor (3.0f * s);
  l.titleH   = titles ? l.padding + fontSize : 0.0f;
  l.cellW    = 2.0f * l.padding + l.coverW;
  l.cellH    = 2.0f * l.padding + l.coverH + l.titleH;
  // 0.08 g = 2g / 25 and 0.04 g = g / 25, worked out exactly so that whole results stay
  // whole on every FPU (0.08 has no exact binary form).
  const double ds = static_cast<double> (s);
  l.spacing  = static_cast<float> (std::floor (std::max (2.0 * l.g, 150.0) * ds / 25.0));
  l.rounding = static_cast<float> (std::floor (std::max (1.0 * l.g, 75.0) * ds / 25.0));
  // A row of n cells has n - 1 gaps, hence the one spacing added to the width. With g 240, scale 1
  // and 1000 available, cells are 246 and spacing 19: 1019 / 265 gives 3 columns.
  l.columns  = std::max (1, static_cast<int> (std::floor ((availWidth + l.spacing) / (l.cellW + l.spacing))));
  // The leftover width is spread between the columns, (1000 - 738) / 2 = 131 in that example, so
  // the row spans the full width. A single column has no gap to divide by.
  l.hSpacing = l.columns >= 2 ? std::floor ((availWidth - static_cast<float> (l.columns) * l.cellW) / static_cast<float> (l.columns - 1))
                              : l.spacing;
  // Two thumbnail sizes serve every grid size, each at least as large as its tile; 240 itself
  // still uses the small one.
  const bool large = l.g > 240;
  l.thumbW = static_cast<int> (std::floor ((large ? 480.0f : 240.0f) * s));
  l.thumbH = static_cast<int> (std::floor ((large ? 720.0f : 360.0f) * s));
  l.otherThumbW = static_cast<int> (std::floor ((large ? 240.0f : 480.0f) * s));
  l.otherThumbH = static_cast<int> (std::floor ((large ? 360.0f : 720.0f) * s));
  return l;
}

ImVec4 NARO_Lib_FillUVs (float sw, float sh, float rw, float rh, ImVec4 uv)
{
  // Sizes that are not positive give no usable ratio, so the rectangle comes back uncropped.
  if (sw <= 0 || sh <= 0 || rw <= 0 || rh <= 0)
    return uv;
  const float sa = sw / sh, ra = rw / rh;
  float cx = 0, cy = 0;
  // Only the side that is too long is cropped: a 200x100 source in a square gives cx 0.25, so u
  // runs from 0.25 to 0.75. The crop is a fraction of uv, so it also works inside a partial
  // rectangle.
  if (sa > ra)      cx = (1.0f - ra / sa) * 0.5f;
  else if (sa < ra) cy = (1.0f - sa / ra) * 0.5f;
  const float w = uv.z - uv.x, h = uv.w - uv.y;
  return ImVec4 (uv.x + cx * w, uv.y + cy * h, uv.z - cx * w, uv.w - cy * h);
}

NARO_Lib_ThumbnailAsk NARO_Lib_ThumbnailRequest (int slotState, int firstRunning, int retriesRunning,
                                                 bool storeDataPending, bool hasAppInfoReader)
{
  // First requests and retries have separate limits, so a backlog of retries cannot hold up tiles
  // in state 0. States other than 0 and 3 ask for nothing.
  if (slotState == 0 && firstRunning < NARO_GRID_FIRST_REQUESTS)
    return NARO_Lib_ThumbnailAsk::First;
  // Pending store data holds retries back unless an app info reader is present.
  if (slotState == 3 && retriesRunning < NARO_GRID_RETRIES && (! storeDataPending || hasAppInfoReader))
    return NARO_Lib_ThumbnailAsk::Retry;
  return NARO_Lib_ThumbnailAsk::None;
}

float NARO_Lib_GridFade (uint32_t now, uint32_t fadeStart)
{
  if (fadeStart == 0)
    return 1.0f;
  // 0.004 per millisecond reaches 1 at 250 ms, so 125 ms gives 0.5. The unsigned subtraction stays
  // correct when the tick counter wraps.
  return std::min (1.0f, static_cast<float> (now - fadeStart) * 0.004f);
}

const char* NARO_Lib_StoreBadge (int32_t storeId)
{
  switch (storeId)
  {
    case 1: return "\xef\x86\xb6";   // U+F1B6
    case 2: return "GOG";
    case 4: return "Epic";
    case 5: return "\xef\x90\x92";   // U+F412
    case 6: return "EA";
    case 7: return "\xef\xa0\xba";   // U+F83A
    case 8: return "Ubisoft";
    default: return nullptr;
  }
}

int NARO_Lib_StatusBadge (bool running, bool updating)
{
  return updating ? 2 : (running ? 1 : 0);
}

bool NARO_Lib_GridDoubleClick (bool sameTile, uint32_t lastClick, uint32_t now, bool canLaunch)
{
  // A lastClick of 0 means no earlier click. The unsigned difference survives a counter wrap, and
  // exactly 500 ms still counts.
  return canLaunch && sameTile && lastClick != 0 && now - lastClick <= 500;
}
