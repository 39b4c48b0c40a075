#!/bin/sh
# Runs one compile step of the build: "$@" is the compiler cache and the compiler's command.
# A precompiled header's step (-o <name>.gch) first removes the header's earlier build: the
# compiler cache takes a .gch lying beside the header it compiles for one the step reads,
# and keys the step by it.  Two builds of one header differ byte for byte, so a build folder
# that rebuilds its header would store it under a key no other folder asks for, and a fresh
# clone would then miss the header and every unit that uses it.
out=
prev=
for arg do
  [ "$prev" = -o ] && out=$arg
  prev=$arg
done
case $out in
  *.gch) rm -f "$out" ;;
esac
# OV_COMPILE_TIMES=<file>: each step appends "<user s> <system s> <peak kB> <output>" to the
# file (tools/compile_times.py sums and ranks them).  Set CCACHE_DISABLE=1 beside it for a
# cold build's figures: a cache hit costs next to nothing.
if [ -n "${OV_COMPILE_TIMES:-}" ] && [ -x /usr/bin/time ]; then
  exec /usr/bin/time -a -o "$OV_COMPILE_TIMES" -f "%U %S %M $out" "$@"
fi
exec "$@"
