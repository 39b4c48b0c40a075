# cmake -DNM=<nm> -DFILE=<program> -P check-thread-exit.cmake
# Fails when FILE links the runtime's thread_local destructor registration (see
# ov_check_thread_exit in project_options.cmake).
execute_process(COMMAND ${NM} ${FILE} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} could not list the symbols of ${FILE}")
endif()
if(symbols MATCHES "__cxa_thread_atexit")
  file(REMOVE ${FILE})
  message(FATAL_ERROR "${FILE} has a thread_local object with a destructor: its thread's end can deadlock "
                      "with another thread's. Keep such objects in NARO_ThreadStorage "
                      "(src/utility/ov_utility/naro_thread_storage.h).")
endif()
