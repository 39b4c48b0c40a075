// The detection section (see the header).
#include "library_props_detection.h"

#include "utility/naro_imgui/naro_imgui_hover.h"
#include "utility/ov_utility/naro_l10n.h"

#include <imgui.h>

namespace
{
  const char* _Tr (const char* text) { return NARO_L10n::GetInstance ().Translate (nullptr, text); }

  // Both members start out null, so the real detection service answers until
  // NARO_PropsDetection_SetOps copies in other functions. Passing a default-constructed struct
  // switches back to the service.
  naro_props_detection_ops_s s_ops;

  NARO_FileDetection::result_ptr _Request (const std::wstring& folder)
  {
    return s_ops.request != nullptr ? s_ops.request (folder) : NARO_FileDetection::Request (folder, true);
  }

  void _Rescan (const std::wstring& folder)
  {
    if (s_ops.rescan != nullptr)
      s_ops.rescan (folder);
    else
      NARO_FileDetection::Rescan (folder);
  }

  void _ReplaceAll (std::string& text, const std::string& from, const std::string& to)
  {
    // The search resumes behind the inserted text, so a replacement that contains the pattern is
    // not matched again. The pattern must not be empty, since an empty one matches at every
    // position.
    for (size_t at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size ()))
      text.replace (at, from.size (), to);
  }

  std::string _Cut (std::string text, size_t bytes)
  {
    if (text.size () <= bytes)
      return text;
    // The dots are added on top of the limit, so a cut text can end up three bytes longer than
    // bytes.
    text.resize (NARO_Props_Utf8CutLength (text, bytes));
    return text + "...";
  }

  // A row: its label in the label column, its text in the disabled colour.
  void _Row (const char* label, const char* text)
  {
    NARO_Props_RowLabel (label);
    ImGui::PushTextWrapPos (0.0f);
    // Goes through "%s" because rule names and file names may contain percent signs, which would
    // otherwise be read as format specifiers.
    ImGui::TextDisabled ("%s", text);
    ImGui::PopTextWrapPos ();
  }
}

void NARO_PropsDetection_SetOps (const naro_props_detection_ops_s& ops) { s_ops = ops; }

std::string NARO_Props_DetectionRuleName (const std::string& rule)
{
  std::string name = rule;
  // This has to run before the underscores become spaces, or the "_OR_" pattern would no longer be
  // found. "A_B_OR_C" first becomes "A_B / C" and then "A B / C".
  _ReplaceAll (name, "_OR_", " / ");
  for (char& c : name)
    if (c == '_')
      c = ' ';
  return name;
}

std::vector<naro_props_detection_row_s> NARO_Props_DetectionRows (const NARO_FileDetection::result_s& result)
{
  std::vector<naro_props_detection_row_s> rows;
  for (const naro_props_detection_kind_s& k : NARO_PROPS_DETECTION_KINDS)
  {
    const std::vector<const NARO_FileDetection::detection_s*> matches = result.GetMatchesOfKind (k.kind);
    // A kind without matches gives no row, so an empty vector means that no listed kind matched at
    // all.
    if (matches.empty ())
      continue;
    naro_props_detection_row_s row;
    row.label = k.label;
    row.text  = _Cut (result.GetMatchNames (k.kind), NARO_PROPS_DETECTION_TEXT_BYTES);
    for (size_t i = 0; i < matches.size () && i < NARO_PROPS_DETECTION_TIP_MATCHES; ++i)
    {
      // The matches are pointers, so the result has to outlive this loop. The finished rows hold
      // their own strings, and their label points at a literal of the kinds table.
      const NARO_FileDetection::detection_s& m = *matches [i];
      if (i > 0)
        row.tooltip += "\n";
      row.tooltip += NARO_Props_DetectionRuleName (m.name) + "\n  ";
      row.tooltip += m.deduced ? std::string (_Tr ("Deduced from the kinds of files the game has"))
                               : _Cut (m.example, NARO_PROPS_DISPLAY_BYTES);
    }
    // With 43 matches the loop above lists 40 and this line adds "... and 3 more".
    if (matches.size () > NARO_PROPS_DETECTION_TIP_MATCHES)
      row.tooltip += "\n" + NARO_L10n_Format ("... and {0} more", std::to_string (matches.size () - NARO_PROPS_DETECTION_TIP_MATCHES));
    rows.push_back (std::move (row));
  }
  return rows;
}

void PropertiesSection_Detection::Load (app_record_s& record)
{
  install_path = record.GetInstallPath ();
  // Dropping the cached result along with its rows makes Draw build them anew for the loaded game.
  m_rowsOf.reset ();
  m_rows.clear ();
}

void PropertiesSection_Detection::Draw (app_record_s& /*record*/)
{
  if (install_path.empty ())
  {
    _Row (_Tr ("Detected"), _Tr ("Not available for this game."));
    return;
  }
  // Looked up every frame: a scan that ends while the window is open shows at once.
  const NARO_FileDetection::result_ptr result = _Request (install_path);
  // No result at all is treated like StatusNone, so the row says that a scan is running.
  const int32_t status = result != nullptr ? result->status : NARO_FileDetection::StatusNone;
  switch (status)
  {
    case NARO_FileDetection::StatusNone:
    case NARO_FileDetection::StatusPending:
      _Row (_Tr ("Detected"), _Tr ("Scanning the game's files..."));
      break;
    case NARO_FileDetection::StatusDone:
    {
      const int32_t language = NARO_L10n::GetInstance ().GetGeneration ();
      // The tooltips hold text translated when the rows were built, so a language change has to
      // rebuild them even for the same result. The row labels are stored untranslated and
      // translated on each draw.
      if (m_rowsOf != result || m_rowsLanguage != language)
      {
        m_rows         = NARO_Props_DetectionRows (*result);
        m_rowsOf       = result;
        m_rowsLanguage = language;
      }
      if (m_rows.empty ())
        _Row (_Tr ("Detected"), _Tr ("Nothing was detected."));
      for (const naro_props_detection_row_s& row : m_rows)
      {
        _Row (_Tr (row.label), row.text.c_str ());
        NARO_ImGui_SetHoverTip (row.tooltip);
      }
      if (result->truncated)
        _Row ("", NARO_L10n_Format ("Only the first {0} files and folders were checked.",
                                    std::to_string (NARO_FileDetection::EntryLimit)).c_str ());
      break;
    }
    case NARO_FileDetection::StatusUnreadable:
      _Row (_Tr ("Detected"), _Tr ("The game's folder could not be read."));
      break;
    case NARO_FileDetection::StatusNoRules:
      _Row (_Tr ("Detected"), _Tr ("The detection rules could not be downloaded."));
      break;
    default:
      break;
  }
  // The button is left out while a scan is pending. The other states keep it, including the two
  // failures, so the user can try again.
  if (status == NARO_FileDetection::StatusPending)
    return;
  NARO_Props_RowLabel ("");
  const std::string label = std::string (_Tr ("Scan again")) + "###PropsDetectionRescan";
  if (ImGui::Button (label.c_str ()))
  {
    _Rescan (install_path);
    // Forgets the drawn result, so the next finished one rebuilds the rows.
    m_rowsOf.reset ();
  }
  NARO_ImGui_SetHoverTip (_Tr ("Checks the game's files again, for instance after it was updated."), false, true);
}
