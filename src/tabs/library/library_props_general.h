// The first group of the properties window, shown without a heading: how the game shows
// in the library (name, favourite, hidden, category) and how the Play button starts it
// (which launch option, through the store's client or directly, and when the injection
// service stops after a launch).
//
//   PropertiesSection_General ........ Name, Library and Category rows; db.json's Name,
//                                      Hidden, Pin and Category
//   PropertiesSection_LaunchBehavior . Play, Start and Auto-stop rows; db.json's
//                                      InstantPlay and the game folder's auto-stop field
//
// Neither section fails an Apply: a failed auto-stop write is logged, and the reload after
// the Apply shows what is stored.
#pragma once

#include "library_properties.h"

#include <string>
#include <vector>

class PropertiesSection_LaunchOptions;

// The new-category field's buffer: the category fields of the library all hold 49 bytes.
constexpr size_t NARO_PROPS_CATEGORY_BYTES = 50;

// Instant Play choices as db.json stores them.
enum : int { NARO_InstantPlay_Default = 0, NARO_InstantPlay_Always = 1, NARO_InstantPlay_Never = 2 };

// The longest prefix of text that fits a category field (49 bytes), cut between characters.
std::string NARO_Props_CategoryText (const std::string& text);

class PropertiesSection_General : public IPropertySection
{
public:
  int  GetGroup (void) override { return NARO_PropsGroup_Store; }
  int  GetOrder (void) override { return 10; }
  void Load     (app_record_s& record) override;
  void Draw     (app_record_s& record) override;
  bool IsDirty  (void) override;
  int  Apply    (app_record_s& record) override;

  // The new-category field confirmed with text: "Favorites" ticks the favourite, "Games"
  // empties the category, other text becomes the category; empty text changes nothing.
  void ConfirmNewCategory (const std::string& text);
  // The settings' categories the combo offers: the built-in ones left out, in list order.
  std::vector<std::string> CategoryChoices (void) const;
  // The name Apply would store: empty when it is the store's own name of the game or
  // nothing but white space.
  std::string StoredName (void) const;

  // ---- Edit state
  std::string name;                 // grows with the text: a long name is never cut
  char        new_category [NARO_PROPS_CATEGORY_BYTES] = { };
  std::string name_loaded;
  std::string name_hint;
  std::string store_title;          // the store's name of the game
  std::string alternative_title;    // its cleaned-up form
  bool        favorite            = false;
  bool        favorite_loaded     = false;
  bool        favorite_from_store = false;
  std::string store_name;
  bool        hidden              = false;
  bool        hidden_loaded       = false;
  std::string category;
  std::string category_loaded;
};

class PropertiesSection_LaunchBehavior : public IPropertySection
{
public:
  // The launch options section of the same window: the Play rows are its rows.
  explicit PropertiesSection_LaunchBehavior (PropertiesSection_LaunchOptions* options) : launch_options (options) { }

  int  GetGroup (void) override { return NARO_PropsGroup_Store; }
  int  GetOrder (void) override { return 20; }
  void Load     (app_record_s& record) override;
  void Draw     (app_record_s& record) override;
  bool IsDirty  (void) override;
  int  Apply    (app_record_s& record) override;

  // The untranslated label of the default auto-stop choice: by the parent folders' value,
  // else by the settings' behaviour (1 stop on injection, 2 on game exit).
  const char* AutoStopDefaultLabel (int settings_behavior) const;
  // The row the Play button uses: the chosen default, else the primary row; -1 for none.
  int  CurrentPlayRow (void) const;
  // Whether the Start row offers a choice (the current row can go through the client).
  bool ClientCanStartCurrent (void) const;
  // The Play chooser's label of a row (state icon, description, "(primary)").
  std::string PlayRowLabel (int row) const;
  // Whether a row may not be the default: an unchanged duplicate of another option.
  bool PlayRowBlocked (int row) const;
  // Choosing a row in the Play chooser.
  void ChoosePlayRow (int row);

  void DrawPlayChooser (void);

  // ---- Edit state
  PropertiesSection_LaunchOptions* launch_options = nullptr;
  bool         supports_instant_play = false;
  bool         instant_play_default  = false;
  int          instant_play          = NARO_InstantPlay_Default;
  int          instant_play_loaded   = NARO_InstantPlay_Default;
  std::string  store_name;
  std::wstring install_path;
  int          auto_stop             = 0;
  int          auto_stop_loaded      = 0;
  int          parent_auto_stop      = 0;
};
