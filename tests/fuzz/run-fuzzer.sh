#!/bin/sh
# Runs one fuzz target of the fuzz build for a fixed time, from its generated
# seeds into a fresh corpus. A crash, a failed check or a report of
# AddressSanitizer or UndefinedBehaviorSanitizer fails it; libFuzzer keeps
# that input under artifacts/ and prints how to run it again.
# Leaks are the sanitized test build's to find: telling Qt's own (its JSON
# parser loses the first value of a repeated key) from the project's needs
# whole allocation stacks, which would slow the targets down tenfold.
#   run-fuzzer.sh FOLDER NAME SECONDS     (FOLDER: build-fuzz/tests/fuzz)
set -eu
folder=$1
name=$2
seconds=$3
corpus=$folder/corpus/$name
rm -rf "$corpus"
mkdir -p "$corpus" "$folder/artifacts"
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
set -- -max_total_time="$seconds" -detect_leaks=0 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$folder/artifacts/$name-"
if [ -f "$folder/seeds/$name.dict" ]; then
  set -- "$@" -dict="$folder/seeds/$name.dict"
fi
exec "$folder/fuzz_$name" "$@" "$corpus" "$folder/seeds/$name"
