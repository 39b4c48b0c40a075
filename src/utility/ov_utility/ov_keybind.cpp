// Key bindings (see ov_keybind.h).
#include "ov_keybind.h"

#include <windows.h>

#include <array>
#include <cwctype>
#include <unordered_map>

#include "ov_text.h"

namespace
{
  constexpr int _KeyCount   = 255;  // virtual keys 0..254
  constexpr int _MaxNameLen = 31;

  struct _KeyTables
  {
    bool                                   built = false;
    std::array<std::wstring, _KeyCount>    names;     // code -> name: the last write wins
    std::unordered_map<uint64_t, int16_t>  codes;     // hash(name) -> code: the first insert wins

    _KeyTables (void)
    {
      codes.max_load_factor (1.0f);
      codes.rehash (8);
    }
  };

  // The function-local static is built on first use, so code that runs during static
  // initialisation can already ask for key names.
  _KeyTables&       s_tables (void) { static _KeyTables t; return t; }
  // Null stands for the system source. The pointer is not owned and is read when the tables are
  // built, so a source has to outlive that build.
  OV_KeyNameSource* s_source = nullptr;

  // Codes whose generated names never enter the name -> code table: the fixed list
  // below names them instead.
  bool _KeptOutOfGeneratedNames (int code)
  {
    switch (code)
    {
      case 8: case 16: case 17: case 18: case 33: case 34: case 35: case 36: case 45: case 46:
      case 91: case 92: case 107: case 187: case 189:
        return true;
      default:
        return code >= 160 && code <= 165;
    }
  }

  const wchar_t* _FixedName (int code)
  {
    static const wchar_t* const f [] = { L"F1",  L"F2",  L"F3",  L"F4",  L"F5",  L"F6",  L"F7",  L"F8",
                                         L"F9",  L"F10", L"F11", L"F12", L"F13", L"F14", L"F15", L"F16",
                                         L"F17", L"F18", L"F19", L"F20", L"F21", L"F22", L"F23", L"F24" };
    if (code == 19)  return L"Pause Break";
    if (code == 44)  return L"Print Screen";
    if (code == 145) return L"Scroll Lock";
    // Code 112 is index 0, so 114 gives f [2], "F3", and 135 gives the last entry, "F24".
    if (code >= 112 && code <= 135) return f [code - 112];
    return nullptr;
  }

  struct _Named { int code; const wchar_t* name; };
  // These entries go in after the generated names. Each one replaces the display name of its code,
  // but takes the name -> code slot only if no generated name holds it already. "Plus" is spelled
  // out because parse splits its text at '+'.
  constexpr _Named _FixedList [] = {
    { 187, L"Plus" },       { 189, L"Minus" },       { 17, L"Ctrl" },        { 18, L"Alt" },
    { 16, L"Shift" },       { 160, L"Left Shift" },  { 161, L"Right Shift" }, { 164, L"Left Alt" },
    { 165, L"Right Alt" },  { 162, L"Left Ctrl" },   { 163, L"Right Ctrl" },  { 8, L"Backspace" },
    { 36, L"Home" },        { 35, L"End" },          { 45, L"Insert" },       { 46, L"Delete" },
    { 33, L"Page Up" },     { 34, L"Page Down" },    { 91, L"Windows" },      { 92, L"Right Windows" },
    { 107, L"Num Plus" },
  };

  class _SystemKeyNames : public OV_KeyNameSource
  {
  public:
    std::wstring rawName (int vk) override
    {
      const UINT scan = MapVirtualKeyW (static_cast<UINT> (vk), MAPVK_VK_TO_VSC) & 0xFF;
      bool charKey = vk < 33;
      if (!charKey && vk != VK_DIVIDE)
      {
        BYTE state [256] = { };
        WORD out = 0;
        // The zeroed state means that no modifier is down. A dead key returns a negative count and
        // still is a character key, so the test is for non-zero, not for a positive result.
        charKey = ToAscii (static_cast<UINT> (vk), scan, state, &out, 0) != 0;
      }
      // Left and right are not told apart (bit 25); keys that are not character keys
      // are named by their extended form (bit 24).
      const LONG lParam = static_cast<LONG> ((scan << 16) | (1u << 25) | (charKey ? 0u : (1u << 24)));
      wchar_t name [_MaxNameLen + 1] = { };
      const int len = GetKeyNameTextW (lParam, name, _MaxNameLen + 1);
      return std::wstring (name, len > 0 ? static_cast<size_t> (len) : 0);
    }
  };
}

OV_KeyNameSource& OV_Keybind_SystemKeyNames (void)
{
  static _SystemKeyNames system;
  return system;
}

void OV_Keybind_SetKeyNameSource (OV_KeyNameSource* source)
{
  s_source = source;
  _KeyTables& t = s_tables ();
  t.built = false;
  // Views returned earlier by keyName point into these strings and must not be used after this.
  t.names = { };
  t.codes.clear ();
}

uint64_t OV_Keybind::hashName (std::wstring_view name)
{
  // "Ab" gives 65 * 65599 + 98 = 4264033. The empty name gives 0.
  uint64_t h = 0;
  for (wchar_t c : name)
    h = h * 65599u + static_cast<uint16_t> (c);
  return h;
}

std::wstring OV_Keybind::normalizeCase (std::wstring_view name)
{
  std::wstring out (name);
  // Starting as if after a space raises the first letter: "LEFT SHIFT" becomes "Left Shift". Table
  // names and parsed pieces both pass through here before hashing, which makes parsing ignore
  // case.
  bool afterSpace = true;
  for (wchar_t& c : out)
  {
    c = afterSpace ? static_cast<wchar_t> (std::towupper (c)) : static_cast<wchar_t> (std::towlower (c));
    afterSpace = std::iswspace (c) != 0;
  }
  return out;
}

void OV_Keybind::initKeyNames (void)
{
  _KeyTables& t = s_tables ();
  if (t.built)
    return;
  // Set before the loop, so a source that calls back into keyName does not start a second build.
  t.built = true;

  OV_KeyNameSource& source = (s_source != nullptr) ? *s_source : OV_Keybind_SystemKeyNames ();
  for (int code = 0; code < _KeyCount; ++code)
  {
    std::wstring name;
    if (const wchar_t* fixed = _FixedName (code))
      name = fixed;
    else
      name = normalizeCase (source.rawName (code));
    if (name.size () > _MaxNameLen)
      name.resize (_MaxNameLen);

    t.names [code] = name;
    // Codes without a name all hash to 0 and the first of them takes that entry; parse skips empty
    // pieces before it looks anything up.
    if (!_KeptOutOfGeneratedNames (code))
      t.codes.emplace (hashName (name), static_cast<int16_t> (code));
  }
  for (const _Named& n : _FixedList)
  {
    t.codes.emplace (hashName (n.name), static_cast<int16_t> (n.code));
    t.names [n.code] = n.name;
  }
}

std::wstring_view OV_Keybind::keyName (int vk)
{
  initKeyNames ();
  if (vk < 0 || vk >= _KeyCount)
    return { };
  return s_tables ().names [vk];
}

void OV_Keybind::getMaskedCode (void)
{
  // Ctrl+Shift+H is 0x200 + 0x400 + 0x48 = 0x648. The cast through uint16_t keeps a negative key
  // from spreading its sign into the flag bits.
  code = (windows ? OV_KEYBIND_WINDOWS : 0u) + (alt ? OV_KEYBIND_ALT : 0u) + (shift ? OV_KEYBIND_SHIFT : 0u) +
         (ctrl ? OV_KEYBIND_CTRL : 0u) + static_cast<uint32_t> (static_cast<uint16_t> (key));
}

void OV_Keybind::parse (void)
{
  initKeyNames ();
  ctrl = shift = alt = windows = false;
  key = 0;

  // The marker is matched exactly, case included, and before the split at '+'.
  if (text == OV_KEYBIND_NOT_BOUND_TEXT)
  {
    code     = OV_KEYBIND_NOT_BOUND;
    textUTF8 = OV_WideToUTF8 (text);
    return;
  }

  // Only the lookup is cut; text and its UTF-8 copy keep their full length.
  const std::wstring_view cut = std::wstring_view (text).substr (0, 127);
  const auto&             codes = s_tables ().codes;
  size_t at = 0;
  // For "Ctrl+H" (6 units) the pieces start at 0 and 5, then at becomes 7 and the loop ends. A
  // trailing '+' leaves at equal to the size, which gives one empty piece.
  while (at <= cut.size ())
  {
    size_t end = cut.find (L'+', at);
    if (end == std::wstring_view::npos)
      end = cut.size ();
    const std::wstring_view piece = cut.substr (at, end - at);
    at = end + 1;
    if (piece.empty ())
      continue;

    const auto found = codes.find (hashName (normalizeCase (piece)));
    // An unknown name counts as key 0. The last piece that is not a modifier decides key, so in
    // "A+B" B wins.
    const int  vk    = (found != codes.end ()) ? found->second : 0;
    switch (vk)
    {
      // Left and right variants set the same flag, so "Left Shift+H" and "Shift+H" get the same
      // code.
      case VK_SHIFT:   case VK_LSHIFT:   case VK_RSHIFT:   shift   = true; break;
      case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL: ctrl    = true; break;
      case VK_MENU:    case VK_LMENU:    case VK_RMENU:    alt     = true; break;
      case VK_LWIN:    case VK_RWIN:                       windows = true; break;
      default:                                             key = static_cast<int16_t> (vk); break;
    }
  }
  getMaskedCode ();
  textUTF8 = OV_WideToUTF8 (text);
}

void OV_Keybind::update (void)
{
  const std::wstring_view name = keyName (key);
  // A key without a name makes the whole binding unbound, modifiers included. The code becomes 0
  // here, not the 0x2000 that parse gives the same text.
  if (name.empty ())
  {
    ctrl = shift = alt = windows = false;
    code     = 0;
    text     = OV_KEYBIND_NOT_BOUND_TEXT;
    textUTF8 = OV_WideToUTF8 (text);
    return;
  }

  std::wstring out;
  if (ctrl)    out += L"Ctrl+";
  if (windows) out += L"Windows+";
  if (alt)     out += L"Alt+";
  if (shift)   out += L"Shift+";
  out += name;
  text     = std::move (out);
  textUTF8 = OV_WideToUTF8 (text);
}

const OV_Keybind& OV_Keybind::getActive (const OV_KeybindMultiState& binding)
{
  // Its code is 0, and callers get a reference that stays valid for the whole run.
  static const OV_Keybind empty;
  return binding.capturing ? empty : binding.confirmed;
}

OV_KeybindMultiState::OV_KeybindMultiState (std::string name_, std::wstring defaultText)
{
  Init ();
  name          = std::move (name_);
  def.text      = std::move (defaultText);
  def.textUTF8  = OV_WideToUTF8 (def.text);
  // Neither copy is parsed, so the codes of working and confirmed are both 0 and sync changes
  // nothing until the owner parses working.
  working       = def;
}

void OV_KeybindMultiState::Init (void)
{
  name.clear ();
  capturing = capturingAtLast = false;
  clearingAllowed = 1;
  dialogFrame = 0;
  def = working = confirmed = OV_Keybind ();
}

void OV_KeybindMultiState::sync (void)
{
  // Codes are compared, not texts: a working text that differs only in case or order leaves
  // confirmed as it is.
  if (!capturing && working.code != confirmed.code)
    confirmed = working;
}
