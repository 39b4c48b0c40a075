// Efficiency mode and released resources (see the header).
#include "naro_efficiency.h"

#include <d3d11.h>
#include <dxgi1_3.h>

#include "naro_d3d11_device.h"
#include "naro_globals.h"
#include "../utility/ov_utility/naro_messages.h"
#include "naro_standins.h"
#include "../utility/ov_log/ov_log.h"
#include "../utility/ov_utility/naro_registry_settings.h"
#include "../utility/ov_utility/naro_util_system.h"

NARO_ReleaseQueue NARO_ResourcesToFree;
std::atomic<bool> NARO_ResourcesReleased { false };

// ---- The queue --------------------------------------------------------------------------

NARO_ReleaseQueue::~NARO_ReleaseQueue (void)
{
  // Entries pushed after the last drain at exit are not released: their objects may
  // belong to a device that is gone already.  Only the nodes are freed.
  for (_Node* n = m_ready; n != nullptr; ) { _Node* next = n->next; delete n; n = next; }
  for (_Node* n = m_pushed.exchange (nullptr); n != nullptr; ) { _Node* next = n->next; delete n; n = next; }
}

void NARO_ReleaseQueue::push (IUnknown* object)
{
  if (object == nullptr)
    return;
  LOG_VERBOSE << "NARO_ResourcesToFree: Pushing " << static_cast<void*> (object) << " to be released";
  _Node* node = new _Node { object, m_pushed.load (std::memory_order_relaxed) };
  while (!m_pushed.compare_exchange_weak (node->next, node, std::memory_order_release, std::memory_order_relaxed))
    ;
}

IUnknown* NARO_ReleaseQueue::pop (void)
{
  if (m_ready == nullptr)
  {
    // Take everything pushed so far at once and turn it oldest first.
    _Node* list = m_pushed.exchange (nullptr, std::memory_order_acquire);
    while (list != nullptr)
    {
      _Node* next = list->next;
      list->next = m_ready;
      m_ready = list;
      list = next;
    }
  }
  if (m_ready == nullptr)
    return nullptr;
  _Node* node = m_ready;
  m_ready = node->next;
  IUnknown* object = node->object;
  delete node;
  return object;
}

bool NARO_ReleaseQueue::empty (void) const
{
  return m_ready == nullptr && m_pushed.load (std::memory_order_acquire) == nullptr;
}

// ---- Draining and flushing --------------------------------------------------------------

void NARO_ReleaseQueuedResources (void)
{
  size_t released = 0;
  void*  first    = nullptr;
  while (!NARO_ResourcesToFree.empty ())
  {
    if (NARO_DeviceChangeState == 2)
      NARO_DeviceChangeState = 0;
    IUnknown* object = NARO_ResourcesToFree.pop ();
    if (object == nullptr)
      continue;
    if (released++ == 0)
      first = object;
    object->Release ();
  }
  if (released == 1)
    LOG_VERBOSE << "NARO_ResourcesToFree: Released " << first;
  else if (released > 1)
    LOG_VERBOSE << "NARO_ResourcesToFree: Released " << released << " resources";
  if (released > 0)
    NARO_ResourcesReleased = true;
}

void _FlushReleasedResources (void)
{
  ID3D11DeviceContext* context = NARO_D3D11DeviceContext;
  if (context == nullptr || !NARO_ResourcesReleased.exchange (false))
    return;
  context->Flush ();
  if (!NARO_RegistrySettings::GetInstance ().bEfficiencyModeEngaged)
    return;
  ID3D11Device* device = nullptr;
  context->GetDevice (&device);
  IDXGIDevice3* dxgi = nullptr;
  if (device != nullptr && SUCCEEDED (device->QueryInterface (__uuidof (IDXGIDevice3), reinterpret_cast<void**> (&dxgi))))
  {
    context->ClearState ();
    dxgi->Trim ();
    LOG_VERBOSE << "Trimmed the graphics memory of the device (efficiency mode)";
    dxgi->Release ();
  }
  if (device != nullptr)
    device->Release ();
}

// ---- Efficiency mode --------------------------------------------------------------------

void CALLBACK NARO_EfficiencyModeTimerProc (HWND hWnd, UINT, UINT_PTR id, DWORD)
{
  KillTimer (hWnd, id);
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  if (!s.bEfficiencyMode || s.bEfficiencyModeEngaged || NARO_ImGui_IsFocused ())
    return;
  s.bEfficiencyModeEngaged = true;
  NARO_NoRedraw = true;
  LOG_DEBUG << "Engaging efficiency mode";
  NARO_Util_SetProcessPowerThrottling (GetCurrentProcess (), 1);
  SetPriorityClass (GetCurrentProcess (), IDLE_PRIORITY_CLASS);

  // What was unloaded is drawn once more, so the view shows its placeholders.
  NARO_LibraryArtwork& artwork = NARO_LibraryArtwork::GetInstance ();
  const auto redraw = [] { NARO_NoRedraw = false; NARO_FramesToRender += 3; };
  if (artwork.UnloadThumbnailsOutOfView (true) > 0)
    redraw ();
  bool released = artwork.ReleaseAnimatedCover ();
  for (NARO_LibraryArtwork::thumbnail_s& thumbnail : artwork.thumbnails)
    if (thumbnail.loaded)
      released |= artwork.ReleaseAnimatedThumbnail (thumbnail);
  if (released)
    redraw ();
}
