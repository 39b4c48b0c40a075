/* The 32-bit system winsqlite3.dll is built with __stdcall as the default calling
   convention: its functions and the callbacks it calls.  GCC has no safe way to build all
   of SQLite that way (-mrtd also changes the helper calls into libgcc), so the 32-bit test
   library keeps SQLite's own cdecl build inside and exports __stdcall wrappers under the
   undecorated names (winsqlite3_x86.def), for the functions the product and the tests use. */
#include "sqlite3.h"

#define STDCALL __attribute__ ((stdcall))

typedef int (STDCALL *stdcall_exec_callback) (void*, int, char**, char**);

struct exec_forward_s
{
  stdcall_exec_callback callback;
  void*                 argument;
};

static int forward_exec_row (void* context, int columns, char** values, char** names)
{
  struct exec_forward_s* forward = (struct exec_forward_s*) context;
  return forward->callback (forward->argument, columns, values, names);
}

int STDCALL winsqlite3_open_v2 (const char* file, sqlite3** db, int flags, const char* vfs)
{ return sqlite3_open_v2 (file, db, flags, vfs); }
int STDCALL winsqlite3_close (sqlite3* db)
{ return sqlite3_close (db); }
int STDCALL winsqlite3_busy_timeout (sqlite3* db, int ms)
{ return sqlite3_busy_timeout (db, ms); }
int STDCALL winsqlite3_prepare_v2 (sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt, const char** tail)
{ return sqlite3_prepare_v2 (db, sql, bytes, stmt, tail); }
int STDCALL winsqlite3_step (sqlite3_stmt* stmt)
{ return sqlite3_step (stmt); }
int STDCALL winsqlite3_finalize (sqlite3_stmt* stmt)
{ return sqlite3_finalize (stmt); }
const unsigned char* STDCALL winsqlite3_column_text (sqlite3_stmt* stmt, int column)
{ return sqlite3_column_text (stmt, column); }
sqlite3_int64 STDCALL winsqlite3_column_int64 (sqlite3_stmt* stmt, int column)
{ return sqlite3_column_int64 (stmt, column); }
const char* STDCALL winsqlite3_errmsg (sqlite3* db)
{ return sqlite3_errmsg (db); }
void STDCALL winsqlite3_free (void* memory)
{ sqlite3_free (memory); }
int STDCALL winsqlite3_exec (sqlite3* db, const char* sql, stdcall_exec_callback callback, void* argument, char** error)
{
  struct exec_forward_s forward = { callback, argument };
  return sqlite3_exec (db, sql, callback != 0 ? forward_exec_row : 0, callback != 0 ? &forward : 0, error);
}
