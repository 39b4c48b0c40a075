// Crash handlers and the minidump writer (see naro_crash.h).
//
// What must hold: the once-flag is exchanged atomically, so two failing threads give one
// report; the dump is written from its own thread so the crashed thread's stack is
// captured intact; the record the dump thread reads is shared with it, because it may
// outlive the crashing thread's 60-second wait.
#include "naro_crash.h"

#include <windows.h>
#include <dbghelp.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>
#include <typeinfo>

#include "../utility/ov_utility/naro_util_system.h"
#include "../utility/ov_log/ov_log.h"

namespace
{
  constexpr DWORD kMsvcCppExceptionCode = 0xE06D7363;  // MSVC runtime throw
  constexpr DWORD kGccCppExceptionCode  = 0x20474343;  // GCC's SEH throw ("CCG ")
  constexpr DWORD kDumpWaitMs           = 60000;
  constexpr MINIDUMP_TYPE kDumpType     = static_cast<MINIDUMP_TYPE> (
    MiniDumpWithHandleData | MiniDumpWithUnloadedModules | MiniDumpWithThreadInfo);
  static_assert (kDumpType == 0x1024);
  static_assert (sizeof (EXCEPTION_RECORD) == (sizeof (void*) == 8 ? 152 : 80));
  constexpr size_t kWhatCapacity = 512;  // 511 characters and the NUL

  std::wstring                 s_dumpPath;
  std::atomic<bool>            s_crashed { false };
  LPTOP_LEVEL_EXCEPTION_FILTER s_previousFilter    = nullptr;
  std::terminate_handler       s_previousTerminate = nullptr;

  // The calling thread's last C++ exception: its SEH record where the runtime raises one,
  // and the std::exception text noted when it was thrown.
  struct thread_slot_s
  {
    bool             hasException = false;
    EXCEPTION_RECORD record { };
    bool             isStdException = false;
    char             what [kWhatCapacity] = { };
  };
  thread_local thread_slot_s t_slot;

  struct dump_handover_s
  {
    EXCEPTION_POINTERS* pointers = nullptr;
    DWORD               threadId = 0;
    std::wstring        path;
    std::atomic<bool>   result { false };
  };

  int _FormatToBuffer (char* buffer, size_t size, const char* format, va_list args)
  {
    // The MS runtime's formatter: "%p" is the pointer in fixed-width upper-case hex.
    const int n = _vsnprintf (buffer, size - 1, format, args);
    buffer [size - 1] = '\0';
    return (n < 0 || static_cast<size_t> (n) >= size - 1) ? -1 : n;
  }

  int _FormatToBuffer64 (char (&buffer) [64], const char* format, ...)
  {
    va_list args;
    va_start (args, format);
    const int n = _FormatToBuffer (buffer, sizeof (buffer), format, args);
    va_end (args);
    return n;
  }

  int _FormatToBuffer96 (char (&buffer) [96], const char* format, ...)
  {
    va_list args;
    va_start (args, format);
    const int n = _FormatToBuffer (buffer, sizeof (buffer), format, args);
    va_end (args);
    return n;
  }

  bool _IsCppExceptionCode (DWORD code)
  {
    return code == kMsvcCppExceptionCode || code == kGccCppExceptionCode;
  }

  // The std::exception text of a C++ exception record raised on this thread.  The GCC
  // runtime carries no type information in the record, so the text noted at throw time
  // stands for it.
  void _CopyText (char (&buffer) [kWhatCapacity], const char* text)
  {
    const size_t n = strnlen (text, kWhatCapacity - 1);
    memcpy (buffer, text, n);
    buffer [n] = '\0';
  }

  bool _GetStdExceptionWhat (const EXCEPTION_RECORD* record, char (&buffer) [kWhatCapacity])
  {
    if (record == nullptr || !_IsCppExceptionCode (record->ExceptionCode) || !t_slot.isStdException)
      return false;
    _CopyText (buffer, t_slot.what);
    return true;
  }

  DWORD WINAPI _WriteDumpThread (LPVOID param)
  {
    // The thread owns one reference of the shared record.
    std::unique_ptr<std::shared_ptr<dump_handover_s>> owner (static_cast<std::shared_ptr<dump_handover_s>*> (param));
    dump_handover_s& handover = **owner;
    NARO_Util_SetThreadDescription (L"NARO_WriteDump");

    HMODULE dbghelp = LoadLibraryExW (L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dbghelp == nullptr)
      return 0;
    using MiniDumpWriteDump_pfn = BOOL (WINAPI *)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
      PMINIDUMP_EXCEPTION_INFORMATION, PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);
    auto writeDump = reinterpret_cast<MiniDumpWriteDump_pfn> (
      reinterpret_cast<void*> (GetProcAddress (dbghelp, "MiniDumpWriteDump")));
    if (writeDump != nullptr)
    {
      HANDLE file = CreateFileW (handover.path.c_str (), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE)
      {
        MINIDUMP_EXCEPTION_INFORMATION info { };
        info.ThreadId          = handover.threadId;
        info.ExceptionPointers = handover.pointers;
        info.ClientPointers    = FALSE;
        const BOOL ok = writeDump (GetCurrentProcess (), GetCurrentProcessId (), file, kDumpType,
                                   handover.pointers != nullptr ? &info : nullptr, nullptr, nullptr);
        CloseHandle (file);
        if (!ok)
          DeleteFileW (handover.path.c_str ());
        handover.result.store (ok != FALSE);
      }
    }
    FreeLibrary (dbghelp);
    return 0;
  }

  void _WriteDump (EXCEPTION_POINTERS* pointers)
  {
    if (s_dumpPath.empty ())
      return;
    auto handover = std::make_shared<dump_handover_s> ();
    handover->pointers = pointers;
    handover->threadId = GetCurrentThreadId ();
    handover->path     = s_dumpPath;

    auto* threadRef = new std::shared_ptr<dump_handover_s> (handover);
    HANDLE thread = CreateThread (nullptr, 0, _WriteDumpThread, threadRef, 0, nullptr);
    if (thread == nullptr)
      delete threadRef;
    else
    {
      WaitForSingleObject (thread, kDumpWaitMs);
      CloseHandle (thread);
    }

    OV_LOG_NAMED (::ovlog::fatal, "`anonymous-namespace'::_WriteDump")
      << (handover->result.load () ? "A minidump was written to " : "Could not write a minidump to ")
      << s_dumpPath;
  }

  LONG WINAPI _UnhandledExceptionFilter (EXCEPTION_POINTERS* pointers)
  {
    if (!s_crashed.exchange (true) && pointers != nullptr && pointers->ExceptionRecord != nullptr)
    {
      const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
      const DWORD threadId = GetCurrentThreadId ();

      HMODULE module = nullptr;
      wchar_t modulePath [MAX_PATH] = L"?";
      if (GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR> (record->ExceptionAddress), &module) && module != nullptr)
      {
        if (GetModuleFileNameW (module, modulePath, MAX_PATH) == 0)
          wcscpy (modulePath, L"?");
      }
      else
        module = nullptr;

      if (_IsCppExceptionCode (record->ExceptionCode))
      {
        char what [kWhatCapacity];
        if (_GetStdExceptionWhat (record, what))
          LOG_FATAL << "Unhandled C++ exception on thread " << threadId << ": " << what;
        else
          LOG_FATAL << "Unhandled C++ exception on thread " << threadId << " (not a std::exception)";
      }
      else
      {
        char code [64];
        _FormatToBuffer64 (code, "0x%08X", static_cast<unsigned> (record->ExceptionCode));
        const uintptr_t offset = (module != nullptr)
          ? reinterpret_cast<uintptr_t> (record->ExceptionAddress) - reinterpret_cast<uintptr_t> (module) : 0;
        std::ostringstream hex;
        hex << std::hex << offset;
        LOG_FATAL << "Unhandled exception " << code << " on thread " << threadId << " at " << modulePath
                  << "+0x" << hex.str ();
        if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2)
        {
          const ULONG_PTR kind = record->ExceptionInformation [0];
          char text [96];
          _FormatToBuffer96 (text, "%s of address 0x%p", kind == 0 ? "Read" : (kind == 1 ? "Write" : "Execution"),
                             reinterpret_cast<void*> (record->ExceptionInformation [1]));
          LOG_FATAL << text;
        }
      }
      _WriteDump (pointers);
    }
    return (s_previousFilter != nullptr) ? s_previousFilter (pointers) : EXCEPTION_CONTINUE_SEARCH;
  }

  [[noreturn]] void _Terminate (void)
  {
    if (!s_crashed.exchange (true))
    {
      const DWORD threadId = GetCurrentThreadId ();
      if (std::exception_ptr current = std::current_exception ())
      {
        try
        {
          std::rethrow_exception (current);
        }
        catch (const std::exception& e)
        {
          LOG_FATAL << "std::terminate ( ) was called on thread " << threadId
                    << " for an unhandled C++ exception: " << e.what ();
        }
        catch (...)
        {
          LOG_FATAL << "std::terminate ( ) was called on thread " << threadId
                    << " for an unhandled C++ exception (not a std::exception)";
        }
      }
      else
        LOG_FATAL << "std::terminate ( ) was called on thread " << threadId << " without an exception";
      _WriteDump (nullptr);
    }
    if (s_previousTerminate != nullptr)
      s_previousTerminate ();
    abort ();
  }

  void __cdecl _OnAbort (int)
  {
    if (s_crashed.exchange (true))
      return;
    const DWORD threadId = GetCurrentThreadId ();
    char what [kWhatCapacity];
    if (t_slot.hasException && _GetStdExceptionWhat (&t_slot.record, what))
      LOG_FATAL << "abort ( ) was called on thread " << threadId << "; the last C++ exception thrown on it: " << what;
    else
      LOG_FATAL << "abort ( ) was called on thread " << threadId;
    _WriteDump (nullptr);
  }

  LONG WINAPI _RecordLastException (EXCEPTION_POINTERS* pointers)
  {
    if (pointers != nullptr && pointers->ExceptionRecord != nullptr &&
        _IsCppExceptionCode (pointers->ExceptionRecord->ExceptionCode))
    {
      memcpy (&t_slot.record, pointers->ExceptionRecord, sizeof (EXCEPTION_RECORD));
      // The nested record may be gone by the time the copy is read.
      t_slot.record.ExceptionRecord = nullptr;
      t_slot.hasException = true;
    }
    return EXCEPTION_CONTINUE_SEARCH;
  }
}

// The runtime's throw entry, wrapped at link time: notes the thrown object's
// std::exception text for this thread, then throws as usual.  The destructor pointer is
// passed through untouched (its calling convention differs between the two builds).
extern "C" [[noreturn]] void __real___cxa_throw (void* object, std::type_info* type, void* destructor);
extern "C" [[noreturn]] void __wrap___cxa_throw (void* object, std::type_info* type, void* destructor)
{
  void* adjusted = object;
  t_slot.isStdException = false;
  if (type != nullptr && typeid (std::exception).__do_catch (type, &adjusted, 1))
  {
    const char* what = static_cast<std::exception*> (adjusted)->what ();
    _CopyText (t_slot.what, what != nullptr ? what : "");
    t_slot.isStdException = true;
  }
  // Where the runtime raises no SEH record (DWARF unwinding), the slot still says a C++
  // exception was thrown on this thread.
  t_slot.hasException = true;
  t_slot.record.ExceptionCode = kGccCppExceptionCode;
  __real___cxa_throw (object, type, destructor);
}

void NARO_Crash_InstallHandlers (const std::wstring& dumpPath)
{
  s_dumpPath          = dumpPath;
  s_previousFilter    = SetUnhandledExceptionFilter (_UnhandledExceptionFilter);
  s_previousTerminate = std::set_terminate (_Terminate);
  AddVectoredExceptionHandler (0, _RecordLastException);
  signal (SIGABRT, _OnAbort);
}

const std::wstring& NARO_Crash_GetDumpPath (void)
{
  return s_dumpPath;
}
