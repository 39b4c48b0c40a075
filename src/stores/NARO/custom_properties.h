// The properties section of a game the user added by hand: its executable, working
// directory and launch options, which no store could tell.  The custom record adds it
// first in the window's first group; Apply stores it through the custom-games registry
// store and replaces the game's icon with the new executable's.
#pragma once

#include <string>
#include <string_view>

#include "tabs/library/library_properties.h"
#include "utility/ov_utility/naro_shortcut.h"

class PropertiesSection_CustomExecutable : public IPropertySection
{
public:
  int         GetGroup (void) override { return NARO_PropsGroup_Store; }
  int         GetOrder (void) override { return 0; }
  void        Load     (app_record_s& record) override;
  void        Draw     (app_record_s& record) override;
  void        Validate (app_record_s& record, property_issue_list_t& issues) override;
  bool        IsDirty  (void) override;
  int         Apply    (app_record_s& record) override;
  std::string GetError (void) override { return apply_error; }

  // A file chosen with Browse: an executable, a batch file or a shortcut to one.  False
  // (the fields unchanged, the error shown) for anything else.
  bool ChooseExecutable    (const std::wstring& chosen);
  void ChooseWorkingFolder (const std::wstring& chosen);

  // ---- Edit state, all empty until Load
  std::wstring executable;
  std::wstring executable_loaded;
  std::wstring working_directory;
  std::wstring working_directory_loaded;
  std::string  launch_options;          // grows with the text: nothing is cut
  std::string  launch_options_loaded;
  std::string  error_text;              // the last rejected file choice
  std::string  apply_error;             // the last failed Apply
};

// The game's icon file, replaced when its executable changes.
std::wstring NARO_Custom_IconFile (uint32_t id);

// ---- Seam --------------------------------------------------------------------------------------

// A null member keeps the real one.
struct naro_custom_props_ops_s
{
  bool            (*modify)       (app_record_s& record, std::wstring_view exe, std::wstring_view options,
                                   std::wstring working_directory) = nullptr;
  launch_target_s (*resolve)      (const std::wstring& path) = nullptr;
  bool            (*extract_icon) (const std::wstring& source, const std::wstring& target) = nullptr;
};
void NARO_CustomProps_SetOps (const naro_custom_props_ops_s& ops);
