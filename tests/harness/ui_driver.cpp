// The UI driver: see the header.
#include "harness/ui_driver.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "utility/naro_imgui/naro_imgui_fonts.h"
#include "utility/naro_imgui/naro_imgui_impl_win32.h"
#include "utility/naro_imgui/naro_imgui_item_hooks.h"
#include "utility/naro_imgui/naro_imgui_style.h"

namespace ovtest
{
  namespace
  {
    // Cuts the label at its first "##": "Save##2" gives "Save". "###Summary" gives an empty
    // string, and callers then fall back to the full label. A null label also gives an empty
    // string.
    std::string _Visible (const char* label)
    {
      if (label == nullptr)
        return std::string ();
      const char* hash = std::strstr (label, "##");
      return hash != nullptr ? std::string (label, hash) : std::string (label);
    }

    // A child window is named "<parent>/<name>_<id in hex>" (or "<parent>/<id in hex>").
    std::string _ChildName (const ImGuiWindow* w)
    {
      std::string name = w->Name;
      if (w->ParentWindow != nullptr)
      {
        const std::string parent = w->ParentWindow->Name;
        // The '/' must follow directly, so a child of "Main" named "Main2/x" keeps its whole name.
        if (name.compare (0, parent.size (), parent) == 0 && name.size () > parent.size () && name [parent.size ()] == '/')
          name.erase (0, parent.size () + 1);
      }
      const size_t under = name.rfind ('_');
      // The suffix is '_' and eight digits, nine characters in all: "List_0012ABCD" becomes
      // "List". Only the length is tested here. A name that is nothing but an id becomes empty,
      // and path matching skips it.
      if (under != std::string::npos && name.size () - under == 9)
        name.erase (under);
      else if (name.size () == 8 && name.find_first_not_of ("0123456789ABCDEF") == std::string::npos)
        name.clear ();
      return name;
    }

    // The visible title; a window without one goes by its id ("###Summary" is "Summary").
    std::string _WindowName (const ImGuiWindow* w)
    {
      std::string name = ((w->Flags & ImGuiWindowFlags_ChildWindow) != 0 && (w->Flags & ImGuiWindowFlags_Popup) == 0)
                           ? _ChildName (w) : std::string (w->Name);
      const size_t hash = name.find ("##");
      // A name made only of '#' has no first other character; taking the substring at its end
      // gives an empty string.
      if (hash == 0)
        return name.substr (name.find_first_not_of ('#') == std::string::npos ? name.size () : name.find_first_not_of ('#'));
      return hash != std::string::npos ? name.substr (0, hash) : name;
    }

    // Walks from the window up through its parents, then reverses, so the outermost window comes
    // first as in a written path.
    std::vector<std::string> _Chain (const ImGuiWindow* w)
    {
      std::vector<std::string> chain;
      for (; w != nullptr; w = w->ParentWindow)
        chain.push_back (_WindowName (w));
      std::reverse (chain.begin (), chain.end ());
      return chain;
    }
  }

  // A label with no visible part appears in full, so a field labelled "##search" in window "Main"
  // has the path "Main/##search".
  std::string UiItem_s::path (void) const
  {
    std::string p;
    for (const std::string& w : windows)
      p += w + "/";
    return p + (visible.empty () ? label : visible);
  }

  // Windows may be left out of a path. With the chain Main, Settings, List and the label "Save",
  // the path "Settings/Save" leaves "Settings" to match: List is skipped, Settings uses up the
  // rest, and the item matches.
  bool UiPathMatches (const std::string& path, const UiItem_s& item)
  {
    // The label is the path's tail; what comes before it names windows of the chain, in
    // order, each ending at a '/'.  Names may hold '/' themselves ("Whitelist / Blacklist").
    const std::string label = item.visible.empty () ? item.label : item.visible;
    if (label.empty () || path.size () < label.size () || path.compare (path.size () - label.size (), label.size (), label) != 0)
      return false;
    std::string rest = path.substr (0, path.size () - label.size ());
    // The label alone matches the item in whatever window it stands.
    if (rest.empty ())
      return true;
    if (rest.back () != '/')
      return false;
    rest.pop_back ();
    // Match the remaining names from the innermost window outwards.
    for (auto w = item.windows.rbegin (); w != item.windows.rend () && ! rest.empty (); ++w)
    {
      const std::string& name = *w;
      if (name.empty () || rest.size () < name.size () || rest.compare (rest.size () - name.size (), name.size (), name) != 0)
        continue;
      const size_t start = rest.size () - name.size ();
      // The name must fill a whole part of the path: window "List" does not match the end of
      // "MyList".
      if (start != 0 && rest [start - 1] != '/')
        continue;
      // The '/' before the name goes too, so "Main/List" becomes "Main", ready for the next window
      // outwards.
      rest.erase (start == 0 ? 0 : start - 1);
    }
    // Text left over names a window that is not in the chain, or not in that order.
    return rest.empty ();
  }

  // Collects the items of the frame being drawn.
  class UiDriver::Recorder : public NARO_ImGuiItemRecorder
  {
  public:
    std::vector<UiItem_s> items;

    void ItemAdd (ImGuiContext& g, ImGuiID id, const ImRect& bb, const ImGuiLastItemData* data) override
    {
      UiItem_s item;
      item.id      = id;
      item.rect    = data != nullptr ? data->Rect : bb;
      item.windows = _Chain (g.CurrentWindow);
      if (data != nullptr)
      {
        // Without data the flags stay unset and flagsKnown is not raised, so a reader can tell "no
        // flags" from "not reported".
        item.itemFlags  = data->ItemFlags;
        item.status     = data->StatusFlags;
        item.flagsKnown = true;
      }
      items.push_back (std::move (item));
    }

    void ItemInfo (ImGuiContext& g, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) override
    {
      // The search runs from the back, so the label goes to the latest entry when an id was added
      // more than once in the frame.
      UiItem_s* item = nullptr;
      for (auto it = items.rbegin (); it != items.rend (); ++it)
        if (it->id == id)
        {
          item = &*it;
          break;
        }
      // Text items (id 0) are added without the hook; the label is reported alone.
      if (item == nullptr || id == 0)
      {
        UiItem_s added;
        added.id         = id;
        added.rect       = g.LastItemData.Rect;
        added.windows    = _Chain (g.CurrentWindow);
        added.itemFlags  = g.LastItemData.ItemFlags;
        added.flagsKnown = true;
        items.push_back (std::move (added));
        // The pointer is taken after the push, since a growing vector moves its elements.
        item = &items.back ();
      }
      item->label     = label != nullptr ? label : "";
      item->visible   = _Visible (label);
      item->status    = flags;
      item->infoKnown = true;
    }

    // The pointer leads into a recorded item, so it holds only until the list is cleared or grows.
    const char* DebugLabel (ImGuiID id) override
    {
      for (auto it = items.rbegin (); it != items.rend (); ++it)
        if (it->id == id && it->infoKnown)
          return it->label.c_str ();
      return nullptr;
    }
  };

  ImFontAtlas* UiProductFonts (void)
  {
    // Built in a context of its own, then shared by every driver of the test program.
    static ImFontAtlas* atlas = [] {
      ImFontAtlas* a = IM_NEW (ImFontAtlas) ();
      ImGuiContext* previous = ImGui::GetCurrentContext ();
      ImGuiContext* ctx = ImGui::CreateContext (a);
      NARO_ImGui_Configure (NARO_ImGuiConfig_s { });
      ImGui::GetIO ().BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
      NARO_ImGui_InitFonts (false);
      // The atlas was handed to the context from outside, so destroying the context leaves it
      // alive for the drivers.
      ImGui::DestroyContext (ctx);
      ImGui::SetCurrentContext (previous);
      return a;
    } ();
    return atlas;
  }

  // The harness comes first because the style calls need its ImGui context. The recorder is
  // registered by plain pointer while the driver keeps ownership.
  UiDriver::UiDriver (ImVec2 displaySize)
  {
    ImFontAtlas* fonts = UiProductFonts ();
    m_ui       = std::make_unique<UiHarness> (displaySize, fonts);
    m_recorder = std::make_unique<Recorder> ();
    NARO_ImGui_SetStyle (ImGui::GetStyle ());
    ImGui::GetStyle ().FontSizeBase = NARO_FONT_TEXT_SIZE;
    NARO_ImGui_SetItemRecorder (m_recorder.get ());
    NARO_CurrentTimeMs = m_now;
  }

  UiDriver::~UiDriver (void)
  {
    // The driver's own context is made current in case another one was in use. The recorder must
    // be unregistered before its owner, this driver, frees it.
    ImGui::SetCurrentContext (m_ui->context ());
    NARO_ImGui_SetItemRecorder (nullptr);
  }

  void UiDriver::SetTabBody (std::function<void ()> tab, const char* host)
  {
    // The name is copied because the body runs in later frames, when the caller's pointer may no
    // longer be valid.
    const std::string name = host;
    m_body = [tab = std::move (tab), name] {
      const ImGuiViewport* vp = ImGui::GetMainViewport ();
      ImGui::SetNextWindowPos (vp->WorkPos);
      ImGui::SetNextWindowSize (vp->WorkSize);
      if (ImGui::Begin (name.c_str (), nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings))
        tab ();
      // ImGui wants End after every Begin, even one that returned false.
      ImGui::End ();
    };
  }

  // The next Frame adds FrameMs before it draws, so after SetNow (5000) the first frame is drawn
  // at 5000 + FrameMs.
  void UiDriver::SetNow (uint32_t now)
  {
    m_now = now;
    NARO_CurrentTimeMs = m_now;
  }

  void UiDriver::Frame (int count)
  {
    for (int i = 0; i < count; ++i)
    {
      m_now += FrameMs;
      NARO_CurrentTimeMs = m_now;
      // Cleared before drawing, so the list holds the items of one frame only.
      m_recorder->items.clear ();
      m_ui->Frame ([this] {
        // Depth 0: the log opens no tree node by itself.
        if (m_captureText)
          ImGui::LogToBuffer (0);
        if (m_body)
          m_body ();
        if (m_captureText)
        {
          // The text is copied before LogFinish, which empties the log buffer.
          m_text = GImGui->LogBuffer.c_str ();
          ImGui::LogFinish ();
        }
      });
      ImGuiContext& g = *ImGui::GetCurrentContext ();
      // Hovering is settled only once the whole frame is drawn. Id 0 is left out because a
      // HoveredId of 0 means that nothing is hovered.
      for (UiItem_s& item : m_recorder->items)
        item.hovered = item.id != 0 && (g.HoveredId == item.id || g.HoveredIdPreviousFrame == item.id);
      m_items = m_recorder->items;
      ++m_frames;
    }
  }

  // Draws at least one frame, even for 0 ms, and rounds up to whole frames: were FrameMs 16, Wait
  // (40) would draw three. The signed difference keeps the loop right when the 32-bit clock wraps.
  void UiDriver::Wait (uint32_t ms)
  {
    const uint32_t until = m_now + ms;
    do
      Frame ();
    while (static_cast<int32_t> (m_now - until) < 0);
  }

  // The pointers lead into m_items, which the next Frame replaces. Texts with id 0 are not merged,
  // so two equal ones are two matches.
  std::vector<const UiItem_s*> UiDriver::_Matches (const std::string& path) const
  {
    std::vector<const UiItem_s*> found;
    std::vector<ImGuiID> ids;
    for (const UiItem_s& item : m_items)
      if (UiPathMatches (path, item))
      {
        // An item reported twice (a widget built of others) counts once.
        if (item.id != 0 && std::find (ids.begin (), ids.end (), item.id) != ids.end ())
          continue;
        ids.push_back (item.id);
        found.push_back (&item);
      }
    return found;
  }

  std::string UiDriver::_Candidates (const std::string& path, const std::vector<const UiItem_s*>& matches) const
  {
    std::ostringstream out;
    if (matches.empty ())
    {
      // Lists what could have been asked for, so a mistyped path can be corrected from the failure
      // text.
      out << "no item \"" << path << "\"; labelled items seen:";
      for (const UiItem_s& item : m_items)
        if (item.infoKnown)
          out << "\n  " << item.path () << (item.disabled () ? "  (disabled)" : "");
    }
    else
    {
      out << matches.size () << " items match \"" << path << "\":";
      for (const UiItem_s* item : matches)
        out << "\n  " << item->path () << "  id " << item->id << " at (" << item->rect.Min.x << ", " << item->rect.Min.y << ")";
    }
    return out.str ();
  }

  ::testing::AssertionResult UiDriver::Find (const std::string& path, UiItem_s* item)
  {
    // A new driver has no items yet, so one frame is drawn. Otherwise the search sees the last
    // frame as it was.
    if (m_frames == 0)
      Frame ();
    const std::vector<const UiItem_s*> matches = _Matches (path);
    if (matches.size () != 1)
      return ::testing::AssertionFailure () << _Candidates (path, matches);
    // Copied out, so the caller's item outlives the frames drawn afterwards.
    if (item != nullptr)
      *item = *matches [0];
    return ::testing::AssertionSuccess ();
  }

  // False also when several items match, so it does not prove that the item is absent.
  bool UiDriver::Has (const std::string& path)
  {
    if (m_frames == 0)
      Frame ();
    return _Matches (path).size () == 1;
  }

  std::optional<UiItem_s> UiDriver::Item (const std::string& path)
  {
    UiItem_s item;
    ::testing::AssertionResult r = Find (path, &item);
    if (! r)
    {
      // Records the failure without ending the test; the caller must check for an empty result.
      ADD_FAILURE () << r.message ();
      return std::nullopt;
    }
    return item;
  }

  void UiDriver::MoveMouse (ImVec2 pos)
  {
    // Input events are only queued; the frame that follows takes them in.
    ImGui::GetIO ().AddMousePosEvent (pos.x, pos.y);
    Frame ();
  }

  // Move, press and release each get a frame: the item is hovered before the press, and ImGui sees
  // the button down before it goes up.
  void UiDriver::ClickAt (ImVec2 pos, ImGuiMouseButton button)
  {
    MoveMouse (pos);
    ImGui::GetIO ().AddMouseButtonEvent (button, true);
    Frame ();
    ImGui::GetIO ().AddMouseButtonEvent (button, false);
    Frame ();
  }

  void UiDriver::Wheel (float y, float x)
  {
    ImGui::GetIO ().AddMouseWheelEvent (x, y);
    Frame ();
  }

  ::testing::AssertionResult UiDriver::Click (const std::string& path, ImGuiMouseButton button)
  {
    UiItem_s item;
    ::testing::AssertionResult r = Find (path, &item);
    // Success means that the item was found and clicked at its centre, not that it reacted; a
    // disabled item passes too.
    if (r)
      ClickAt (item.centre (), button);
    return r;
  }

  ::testing::AssertionResult UiDriver::DoubleClick (const std::string& path)
  {
    UiItem_s item;
    ::testing::AssertionResult r = Find (path, &item);
    if (! r)
      return r;
    ClickAt (item.centre ());
    // The second press comes two frames after the first with the pointer unmoved, so that ImGui
    // pairs them.
    ImGuiIO& io = ImGui::GetIO ();
    io.AddMouseButtonEvent (ImGuiMouseButton_Left, true);
    Frame ();
    io.AddMouseButtonEvent (ImGuiMouseButton_Left, false);
    Frame ();
    return r;
  }

  ::testing::AssertionResult UiDriver::Hold (const std::string& path, uint32_t ms, ImGuiMouseButton button)
  {
    UiItem_s item;
    ::testing::AssertionResult r = Find (path, &item);
    if (! r)
      return r;
    MoveMouse (item.centre ());
    ImGui::GetIO ().AddMouseButtonEvent (button, true);
    Wait (ms);
    ImGui::GetIO ().AddMouseButtonEvent (button, false);
    Frame ();
    return r;
  }

  ::testing::AssertionResult UiDriver::Hover (const std::string& path, uint32_t ms)
  {
    UiItem_s item;
    ::testing::AssertionResult r = Find (path, &item);
    if (! r)
      return r;
    MoveMouse (item.centre ());
    // MoveMouse has already drawn a frame, and Wait (0) would draw one more.
    if (ms > 0)
      Wait (ms);
    return r;
  }

  ::testing::AssertionResult UiDriver::Drag (const std::string& path, ImVec2 to, int steps)
  {
    UiItem_s item;
    ::testing::AssertionResult r = Find (path, &item);
    if (! r)
      return r;
    const ImVec2 from = item.centre ();
    MoveMouse (from);
    ImGuiIO& io = ImGui::GetIO ();
    io.AddMouseButtonEvent (ImGuiMouseButton_Left, true);
    Frame ();
    // Zero or negative steps become one, which avoids a division by zero and still moves the
    // pointer to the target.
    steps = std::max (1, steps);
    for (int i = 1; i <= steps; ++i)
    {
      // With 4 steps from x 100 to 200 the pointer stops at 125, 150, 175 and 200, a frame at
      // each, and the button is released at the target.
      const float t = static_cast<float> (i) / static_cast<float> (steps);
      MoveMouse (ImVec2 (from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
    }
    io.AddMouseButtonEvent (ImGuiMouseButton_Left, false);
    Frame ();
    return r;
  }

  void UiDriver::_SetMods (ImGuiKeyChord modifiers, bool down)
  {
    ImGuiIO& io = ImGui::GetIO ();
    const std::pair<ImGuiKeyChord, ImGuiKey> mods [] = {
      { ImGuiMod_Ctrl, ImGuiKey_LeftCtrl }, { ImGuiMod_Shift, ImGuiKey_LeftShift },
      { ImGuiMod_Alt, ImGuiKey_LeftAlt },   { ImGuiMod_Super, ImGuiKey_LeftSuper } };
    for (const auto& [mod, key] : mods)
      if ((modifiers & mod) != 0)
      {
        // ImGui tracks the modifier and the physical key separately, so both are sent.
        io.AddKeyEvent (static_cast<ImGuiKey> (mod), down);
        io.AddKeyEvent (key, down);
      }
  }

  void UiDriver::Key (ImGuiKey key, ImGuiKeyChord modifiers)
  {
    ImGuiIO& io = ImGui::GetIO ();
    // Events are taken in order: the modifiers are down before the key and go up after it.
    _SetMods (modifiers, true);
    io.AddKeyEvent (key, true);
    Frame ();
    io.AddKeyEvent (key, false);
    _SetMods (modifiers, false);
    Frame ();
  }

  // The key stays down through later frames until KeyUp.
  void UiDriver::KeyDown (ImGuiKey key)
  {
    ImGui::GetIO ().AddKeyEvent (key, true);
    Frame ();
  }

  void UiDriver::KeyUp (ImGuiKey key)
  {
    ImGui::GetIO ().AddKeyEvent (key, false);
    Frame ();
  }

  void UiDriver::HoldKey (ImGuiKey key, uint32_t ms)
  {
    ImGuiIO& io = ImGui::GetIO ();
    io.AddKeyEvent (key, true);
    Wait (ms);
    io.AddKeyEvent (key, false);
    Frame ();
  }

  void UiDriver::Type (const char* utf8)
  {
    // Sends characters, not key presses, so a text field must already be active to receive them.
    ImGui::GetIO ().AddInputCharactersUTF8 (utf8);
    Frame ();
  }
}
