// The Technology group of the properties window: what file detection found in the game's
// install folder (engine, anti-cheat, launcher, container, emulator, SDKs, other), each
// with the files that gave it away, and a button that scans the folder again.  Read only:
// the section is never dirty and stores nothing.
//
//   NARO_Props_DetectionRows ...... the rows a result gives (pure, in the rows' order)
//   PropertiesSection_Detection ... the section
//   naro_props_detection_ops_s .... the seam: the detection service
#pragma once

#include "library_properties.h"

#include "utility/games/naro_file_detection.h"

#include <string>
#include <vector>

// Kinds in the order their rows are drawn, with the rows' untranslated labels.
struct naro_props_detection_kind_s
{
  int32_t     kind;
  const char* label;
};
inline constexpr naro_props_detection_kind_s NARO_PROPS_DETECTION_KINDS [] = {
  { NARO_FileDetection::Engine,    "Engine"     },
  { NARO_FileDetection::AntiCheat, "Anti-cheat" },
  { NARO_FileDetection::Launcher,  "Launcher"   },
  { NARO_FileDetection::Container, "Container"  },
  { NARO_FileDetection::Emulator,  "Emulator"   },
  { NARO_FileDetection::SDK,       "SDKs"       },
  { NARO_FileDetection::Other,     "Other"      },
};

// A tooltip lists at most this many matches of a kind, and a row's text is cut after
// this many bytes: a folder can match thousands of rules of one kind, and the frame must
// stay short.
constexpr size_t NARO_PROPS_DETECTION_TIP_MATCHES = 40;
constexpr size_t NARO_PROPS_DETECTION_TEXT_BYTES  = 2048;

struct naro_props_detection_row_s
{
  const char* label = "";      // untranslated
  std::string text;            // the kind's match names
  std::string tooltip;         // one entry per match: its rule name, then its evidence
};

// A rule name as people read it: "_OR_" joins alternatives (" / "), '_' is a space.
std::string NARO_Props_DetectionRuleName (const std::string& rule);
// The rows of a finished result, kinds in the table's order whatever the match order.
std::vector<naro_props_detection_row_s> NARO_Props_DetectionRows (const NARO_FileDetection::result_s& result);

class PropertiesSection_Detection : public IPropertySection
{
public:
  int  GetGroup (void) override { return NARO_PropsGroup_Technology; }
  int  GetOrder (void) override { return 10; }
  void Load     (app_record_s& record) override;
  void Draw     (app_record_s& record) override;
  bool IsDirty  (void) override { return false; }
  int  Apply    (app_record_s&) override { return 0; }

  std::wstring install_path;

private:
  // The rows of the result last drawn: results are immutable, so a new pointer is the
  // only change.
  NARO_FileDetection::result_ptr          m_rowsOf;
  std::vector<naro_props_detection_row_s> m_rows;
  int32_t                                 m_rowsLanguage = -1;
};

// ---- Seam --------------------------------------------------------------------------------------

// A null member keeps the process's detection service.
struct naro_props_detection_ops_s
{
  NARO_FileDetection::result_ptr (*request) (const std::wstring& folder) = nullptr;
  void                           (*rescan)  (const std::wstring& folder) = nullptr;
};
void NARO_PropsDetection_SetOps (const naro_props_detection_ops_s& ops);
