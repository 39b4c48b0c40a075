// Process-wide state of the shared layers (see the header).
#include "naro_process_state.h"
#include "naro_ui_device.h"
#include "naro_main_window_open.h"

#include "../naro_imgui/naro_imgui_impl_win32.h"
#include "../ov_log/ov_log.h"

#include <algorithm>
#include <d3d11.h>

HWND               NARO_Notify_hWnd          = nullptr;
HWND               NARO_ImGui_hWnd           = nullptr;
HINSTANCE          NARO_hInstance            = nullptr;
HICON              NARO_DefaultIcon          = nullptr;

int                NARO_FramesToRender       = 0;
std::atomic<bool>  NARO_ExitRequested        { false };
int                NARO_ShowCommand          = -1;
uint32_t           NARO_StartTime            = 0;

int                NARO_DeviceChangeState    = 0;
bool               NARO_KeyCaptureActive     = false;
bool               NARO_CloseToTrayAllowed   = true;
RECT               NARO_CaptionRect          = { };
bool               NARO_CaptionDoubleClicked = false;
bool               NARO_WindowIconQueried    = false;
bool               NARO_MouseDragMoveAllowed = true;
std::atomic<bool>  NARO_FirstFramePresented  { false };
HMONITOR           NARO_RendererMonitor      = nullptr;

ID3D11Device*        NARO_D3D11Device        = nullptr;
ID3D11DeviceContext* NARO_D3D11DeviceContext = nullptr;

std::mutex& NARO_D3D11DeviceLock (void)
{
  static std::mutex lock;
  return lock;
}

std::atomic<bool> NARO_D3D11_Exchanging           { false };
std::atomic<bool> NARO_D3D11_ExchangeAcknowledged { false };

ID3D11Device* NARO_D3D11_AcquireDevice (void)
{
  std::lock_guard<std::mutex> guard (NARO_D3D11DeviceLock ());
  if (NARO_D3D11Device == nullptr || NARO_D3D11DeviceContext == nullptr || NARO_D3D11_Exchanging.load ())
    return nullptr;
  NARO_D3D11Device->AddRef ();
  return NARO_D3D11Device;
}

bool NARO_IsMainWindowFocused (void)
{
  const HWND main = NARO_ImGui_hWnd;
  return main != nullptr && NARO_ImGui_FocusedHwnd.load () == main;
}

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
    IUnknown* object = NARO_ResourcesToFree.pop ();
    if (object == nullptr)
      continue;
    if (released++ == 0)
      first = object;
    object->Release ();
  }
  // A reload under way ends with this drain even when it had nothing to release: the frame
  // that started it was not shown, and the next one, built after it, draws only new views.
  if (NARO_DeviceChangeState == 2)
  {
    NARO_DeviceChangeState = 0;
    NARO_FramesToRender    = std::max (NARO_FramesToRender, 1);
  }
  if (released == 1)
    LOG_VERBOSE << "NARO_ResourcesToFree: Released " << first;
  else if (released > 1)
    LOG_VERBOSE << "NARO_ResourcesToFree: Released " << released << " resources";
  if (released > 0)
    NARO_ResourcesReleased = true;
}
