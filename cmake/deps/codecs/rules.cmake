# Build rules of the codec libraries the viewer loads at run time (tools/setup.sh): the DLLs
# are named as the viewer looks for them, without the "lib" prefix, and static libraries are
# preferred, so no run-time library of the compiler has to travel with them.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_FIND_LIBRARY_SUFFIXES ".a")
