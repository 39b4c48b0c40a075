// Key bindings: one key with any of Ctrl, Shift, Alt and Windows, stored and shown as
// text ("Ctrl+Windows+Shift+H", "<Not Bound>"), compared and registered as a packed code.
// Shared by the launcher and the viewer.  GUI thread only.
//
// Code bits: key (0-255) + Ctrl 0x200 + Shift 0x400 + Alt 0x800 + Windows 0x1000;
// 0x2000 marks a binding parsed from "<Not Bound>".
//
// The owner of a binding: constructs it with the factory text, puts the stored text
// into working, parses working, and lets confirmed follow (OV_KeybindMultiState::sync).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr uint32_t OV_KEYBIND_CTRL      = 0x200;
constexpr uint32_t OV_KEYBIND_SHIFT     = 0x400;
constexpr uint32_t OV_KEYBIND_ALT       = 0x800;
constexpr uint32_t OV_KEYBIND_WINDOWS   = 0x1000;
constexpr uint32_t OV_KEYBIND_NOT_BOUND = 0x2000;
constexpr const wchar_t* OV_KEYBIND_NOT_BOUND_TEXT = L"<Not Bound>";

struct OV_KeybindMultiState;

struct OV_Keybind
{
  std::wstring text;       // e.g. "Ctrl+Windows+Shift+H"; kept as given by parse
  std::string  textUTF8;   // the same, for the UI
  bool         ctrl    = false;
  bool         shift   = false;
  bool         alt     = false;
  bool         windows = false;
  int16_t      key     = 0;   // virtual key of the non-modifier key, 0 when none
  uint32_t     code    = 0;

  // Fills the flags, key, code and the UTF-8 copy from text (cut at 127 units).
  void parse (void);
  // Rebuilds text (Ctrl, Windows, Alt, Shift, key) and its UTF-8 copy; code unchanged.
  void update (void);
  // Sets code from key and flags.
  void getMaskedCode (void);

  // Builds the two name tables on the first call (names follow the keyboard layout of
  // that moment); later calls return at once.
  static void initKeyNames (void);
  // The key's name ("" when it has none).
  static std::wstring_view keyName (int vk);
  // The confirmed binding, or a shared empty one while the binding is being captured.
  static const OV_Keybind& getActive (const OV_KeybindMultiState& binding);

  // The table hash of a name: h = h * 65599 + unit, 64-bit wrapping.
  static uint64_t hashName (std::wstring_view name);
  // Name case: upper-case first letter and after white space, lower-case elsewhere.
  static std::wstring normalizeCase (std::wstring_view name);
};

struct OV_KeybindMultiState
{
  std::string name;                    // UTF-8; also the UI id scope of its widgets
  bool        capturing        = false;
  bool        capturingAtLast  = false;
  uint32_t    clearingAllowed  = 1;    // BACKSPACE may clear the binding
  OV_Keybind  def;                     // factory binding
  OV_Keybind  working;                 // as loaded and as edited
  OV_Keybind  confirmed;               // in force
  int         dialogFrame      = 0;    // UI frame in which the capture dialog last ran for it (0: never)

  OV_KeybindMultiState (void) { Init (); }
  // Default and working get the text; confirmed stays empty; nothing is parsed yet.
  OV_KeybindMultiState (std::string name, std::wstring defaultText);
  // Everything empty, flags false, clearing allowed.
  void Init (void);
  // While not capturing, confirmed follows working when their codes differ.
  void sync (void);
};

// ---- Key-name source (seam) --------------------------------------------------------

// Gives the system's raw name of a virtual key (before case normalisation).  It is not
// asked for keys with fixed names (19, 44, 112-135, 145).
class OV_KeyNameSource
{
public:
  virtual ~OV_KeyNameSource (void) = default;
  virtual std::wstring rawName (int vk) = 0;
};

// MapVirtualKeyW, ToAscii and GetKeyNameTextW of the active keyboard layout.
OV_KeyNameSource& OV_Keybind_SystemKeyNames (void);

// Sets the source of key names (null = the system) and drops the tables, so the next
// use builds them from the new source.  Names differ per keyboard layout: tests use a
// fixed table.
void OV_Keybind_SetKeyNameSource (OV_KeyNameSource* source);
