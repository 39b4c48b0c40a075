// The editor model and the construction of its settings.
#include "utility/ini_reader/naro_ini_model.h"

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "tabs/ini_editor/naro_ini_widgets.h"
#include "utility/ov_utility/ov_text.h"

namespace
{
  // Turns parsed keys and catalog rows into one flat list of settings, each with a draw function.
  // NARO_IniEditor_BuildModel walks the file's keys first and the catalog second, sending both
  // through NARO_IniEditor_BuildValueWidgets, which fills the texts and then picks the widget by
  // type or, for unknown keys, by name and value. The joined section and key is the identity that
  // ties the two passes together. The tables here are constant, so the functions share no changing
  // state beyond the setting or model being built.
  struct default_keybind_s
  {
    const char* section;
    const char* key;
    const char* binding;
  };
  // The bindings with a factory default.
  constexpr default_keybind_s kDefaultKeybinds [] = {
    { "ImGui.Global", "ControlPanelToggle", "Ctrl+Shift+Backspace" },
  };

  // The key names of the catalog's bindings; an unknown key of one of these names is a
  // binding too.
  constexpr std::string_view kKeybindNames [] = {
    "HUDToggle", "ConsoleToggle", "HUDFree", "WithoutOSD", "InsertOSD", "Without3rdParty", "ClipboardOnly",
    "Snipping", "ToggleADHDMultiMonitor", "MoveToPrimaryMonitor", "MoveToNextMonitor", "MoveToPrevMonitor",
    "ToggleHDR", "MoveTearlineDown", "MoveTearlineUp", "ManualResync", "ToggleFCATBars", "MuteGame",
    "VolumePlus10%", "VolumeMinus10%", "HideAllWidgets", "ToggleReShadeOverlay", "InjectReShade",
    "ControlPanelToggle",
  };
  // Further binding names, known by their NARO_IniEditor_HashKeyName values.
  constexpr uint32_t kKeybindNameHashes [] = {
    0x3799e092, 0x4bd69fe0, 0x9c7400b4, 0xd2347bca, 0xd2347bcb, 0xd2347bcc, 0xd2347bcd,
  };
  // Unknown keys whose values are button names, never booleans.
  constexpr std::string_view kTextNames [] = {
    "LeftFunction", "RightFunction", "LeftPaddle", "RightPaddle", "TouchpadClick",
  };

  struct enum_options_s
  {
    std::string_view key;
    std::initializer_list<const char*> options;
  };
  // Consulted only for catalog keys of type String, and matched on the key name alone, so a row
  // applies in whichever section the key stands.
  const enum_options_s kEnumOptions [] = {
    { "PopupOrigin",   { "DontCare", "TopLeft", "TopRight", "BottomLeft", "BottomRight" } },
    { "NotifyCorner",  { "DontCare", "TopLeft", "TopRight", "BottomLeft", "BottomRight" } },
    { "ScanlineOrder", { "DontCare", "Unspecified", "Progressive", "LowerFieldFirst", "UpperFieldFirst" } },
    { "ExceptionMode", { "DontCare", "Raise", "Ignore" } },
    { "Scaling",       { "DontCare", "Unspecified", "Centered", "Stretched" } },
  };

  template <class List>
  bool _Contains (const List& list, std::string_view key)
  {
    for (std::string_view name : list)
      if (name == key)
        return true;
    return false;
  }

  bool _IsKeybindName (std::string_view key)
  {
    if (_Contains (kKeybindNames, key))
      return true;
    // The listed names are tried first; the hash only decides for names that are not among them,
    // and a match on the number alone is enough to make the key a binding.
    const uint32_t h = NARO_IniEditor_HashKeyName (key);
    for (uint32_t v : kKeybindNameHashes)
      if (v == h)
        return true;
    return false;
  }

  void _ChooseWidget (ini_setting_s& s)
  {
    switch (s.type)
    {
      case IniValue_Bool:
        NARO_IniEditor_InitBoolWidget (s);
        return;
      case IniValue_Int:
      case IniValue_UInt:
      case IniValue_Float:
        s.draw = &NARO_IniEditor_DrawTextInput;
        return;
      case IniValue_String:
        for (const enum_options_s& e : kEnumOptions)
          if (e.key == s.key)
          {
            s.options.assign (e.options.begin (), e.options.end ());
            s.draw = &NARO_IniEditor_DrawEnumCombo;
            return;
          }
        s.draw = s.key == "EnvironmentVars" ? &NARO_IniEditor_DrawEnvVarsEditor : &NARO_IniEditor_DrawTextInput;
        return;
      case IniValue_Keybind:
        NARO_IniEditor_ParseKeybind (s);
        return;
      default:
        // The order matters for a key the catalog doesn't know: names are judged before values.
        // "LeftPaddle=true" gets a text field because its name is found first, while "Foo=true"
        // becomes a checkbox and "Foo=True" a text field.
        if (_IsKeybindName (s.key))
          NARO_IniEditor_ParseKeybind (s);
        else if (_Contains (kTextNames, s.key))
          s.draw = &NARO_IniEditor_DrawTextInput;
        else if (s.text == "true" || s.text == "false")
          NARO_IniEditor_InitBoolWidget (s);
        else
          s.draw = &NARO_IniEditor_DrawTextInput;
        return;
    }
  }
}

uint32_t NARO_IniEditor_HashKeyName (std::string_view name)
{
  // For "A" the result is 5385 * 33 + 65 = 177770. The signed step matters for bytes above 127:
  // 0xC3 counts as -61, giving 177644, so reading it as 195 would no longer match a stored hash of
  // such a name.
  uint32_t h = 5385;
  for (char c : name)
    h = h * 33u + static_cast<uint32_t> (static_cast<int32_t> (static_cast<signed char> (c)));
  return h;
}

std::optional<std::string_view> NARO_IniEditor_GetDefaultKeybind (std::string_view section, std::string_view key)
{
  for (const default_keybind_s& row : kDefaultKeybinds)
    if (section == row.section && key == row.key)
      return std::string_view (row.binding);
  return std::nullopt;
}

std::string NARO_IniEditor_JoinKey (std::string_view section, std::string_view key)
{
  std::string joined;
  joined.reserve (section.size () + 1 + key.size ());
  // Without the separator, section "ab" with key "c" and section "a" with key "bc" would both join
  // to "abc" and be taken for one setting.
  joined.append (section).push_back (NARO_INI_KEY_SEPARATOR);
  joined.append (key);
  return joined;
}

bool NARO_IniEditor_EqualKeys (std::string_view a, std::string_view b) { return a == b; }

std::string NARO_IniEditor_FindSetting (const NARO_IniParser& parsed, const std::string& section,
                                        const std::string& key)
{
  const auto sec = parsed.sections.find (section);
  if (sec == parsed.sections.end ())
    throw std::runtime_error ("section '" + section + "' not found.");
  const auto it = sec->second.find (key);
  if (it == sec->second.end ())
    throw std::runtime_error ("key '" + key + "' not found in section '" + section + "'.");
  return it->second;
}

void NARO_IniEditor_InitBoolWidget (ini_setting_s& s)
{
  // Ticked only for exactly "true"; the texts keep what the setting was built with, so an
  // unusual spelling ("True", "1") is written back unchanged unless the user clicks.
  s.loadedBool = s.loadedText == "true";
  s.boolValue  = s.loadedBool;
  s.draw       = &NARO_IniEditor_DrawBoolCheckbox;
}

void NARO_IniEditor_ParseKeybind (ini_setting_s& s)
{
  const std::optional<std::string_view> def = NARO_IniEditor_GetDefaultKeybind (s.section, s.key);
  s.keybind = OV_KeybindMultiState (s.key, OV_UTF8ToWide (def ? *def : std::string_view (s.text)));
  // A binding with a factory default may not be cleared; the others may.
  s.keybind.clearingAllowed = def ? 0 : 1;

  auto follow = [&] (std::string_view text) {
    s.keybind.working.text = OV_UTF8ToWide (text);
    s.keybind.working.parse ();
    // working takes the new text in either case, but confirmed is replaced only when the codes
    // differ, so an equal binding keeps the text it already had.
    if (s.keybind.working.code != s.keybind.confirmed.code)
      s.keybind.confirmed = s.keybind.working;
  };
  follow (s.text);
  // The file's text gave no key, so the factory binding takes its place. Both texts are set
  // together, so the substitution doesn't look like a user's edit and Undo returns to the factory
  // binding.
  if (def && s.keybind.confirmed.key == 0)
  {
    follow (*def);
    s.loadedText.assign (*def);
    s.text.assign (*def);
  }
  s.draw = &NARO_IniEditor_DrawKeybind;
}

void NARO_IniEditor_BuildValueWidgets (ini_setting_s& s, uint32_t type, std::string_view section,
                                       std::string_view key, std::string_view value)
{
  // Starts from a fresh record, so nothing of an earlier use of the object, such as combo options,
  // survives. The fields below must be filled before _ChooseWidget, which reads type, section, key
  // and texts.
  s = ini_setting_s { };
  s.type = type;
  s.section.assign (section);
  s.key.assign (key);
  s.loadedText.assign (value);
  s.text = s.loadedText;
  s.comboId.reserve (3 + section.size () + 1 + key.size ());
  s.comboId.append ("###").append (section).append ("-").append (key);
  s.widgetId.reserve (s.comboId.size () + 1 + value.size ());
  // Built from the value as read and not from s.text, so the identifier stays the same while the
  // user edits. For key "b" in section "A" with value "1" it is "###A-b-1".
  s.widgetId.append (s.comboId).append ("-").append (value);
  _ChooseWidget (s);
}

ini_model_t NARO_IniEditor_BuildModel (const NARO_IniParser* parsed, int32_t kind)
{
  const std::vector<const ini_known_key_s*> rows = NARO_IniEditor_GetKnownSettings (kind);
  std::unordered_map<std::string, const ini_known_key_s*> index;
  index.reserve (rows.size ());
  for (const ini_known_key_s* row : rows)
    index.emplace (NARO_IniEditor_JoinKey (row->section, row->key), row);

  std::unordered_set<std::string>         seen;
  std::unordered_map<std::string, size_t> sectionNumbers;
  std::vector<ini_model_t>                perSection;
  auto sectionList = [&] (const std::string& name) -> ini_model_t& {
    auto [it, added] = sectionNumbers.try_emplace (name, perSection.size ());
    if (added)
      perSection.emplace_back ();
    // The reference holds only until another section is added, since perSection may then move its
    // lists. Callers use it at once and don't keep it across calls.
    return perSection [it->second];
  };

  if (parsed != nullptr)
    for (const auto& [section, key] : parsed->keyOrder)
    {
      const std::string value  = NARO_IniEditor_FindSetting (*parsed, section, key);
      std::string       joined = NARO_IniEditor_JoinKey (section, key);
      const auto        row    = index.find (joined);
      // A key without a row for this file kind is kept with type Unknown and no description, so it
      // still appears in the editor and is written back.
      const ini_known_key_s* known = row != index.end () ? row->second : nullptr;
      ini_setting_s& s = sectionList (section).emplace_back ();
      NARO_IniEditor_BuildValueWidgets (s, known != nullptr ? static_cast<uint32_t> (known->type) : uint32_t (IniValue_Unknown),
                                        section, key, value);
      s.description = known != nullptr ? known->description : nullptr;
      s.unused      = false;
      seen.insert (std::move (joined));
    }

  for (const ini_known_key_s* row : rows)
  {
    // One insert does two jobs: it skips rows the file already supplied and also a row repeated in
    // the catalog.
    if (! seen.insert (NARO_IniEditor_JoinKey (row->section, row->key)).second)
      continue;
    ini_setting_s& s = sectionList (row->section).emplace_back ();
    NARO_IniEditor_BuildValueWidgets (s, static_cast<uint32_t> (row->type), row->section, row->key, "");
    s.description = row->description;
    s.unused      = true;
  }

  // Joining the lists keeps each section together. With file keys A.x, B.y and catalog rows A.x,
  // A.z, C.w, the model is A.x, A.z, B.y, C.w, with A.z and C.w unused. NARO_IniReader_FormatIni
  // relies on this grouping to write one header per section.
  size_t total = 0;
  for (const ini_model_t& list : perSection)
    total += list.size ();
  ini_model_t model;
  model.reserve (total);
  for (ini_model_t& list : perSection)
    for (ini_setting_s& s : list)
      model.push_back (std::move (s));
  return model;
}
