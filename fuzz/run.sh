#!/usr/bin/env bash
# Builds one libFuzzer target of fuzz/<name>_fuzz.cpp with clang (address
# and undefined-behaviour sanitizers) over the parsers it needs, seeds its
# corpus from fuzz/seeds/<name>/, and runs it for a bounded time. A crash
# or a broken invariant fails the run and leaves the input in WORK_DIR.
#   usage: run.sh SOURCE_DIR BUILD_DIR NAME SECONDS
set -euo pipefail
src=$1 build=$2 name=$3 secs=${4:-60}
work=$build/fuzz/$name
mkdir -p "$work/corpus"
files=("$src"/src/base/{clock,error,format,i18n,text,utf,json,file_linux}.cpp
       "$src"/src/config/{config,store_linux}.cpp "$src"/src/profile/{profile,cache}.cpp
       "$src"/src/portal/{api,plans,websession,language_linux}.cpp
       "$src"/src/http/{client,cookies,proxy,url,transport_linux}.cpp "$src"/src/sys/{cmdline,folder_trust,sys_linux}.cpp
       "$src/src/split/chnroutes.cpp" "$src/src/vpn/traffic_history.cpp"
       "$src"/src/githubrel/{url,release}.cpp)
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -I"$src/src" -I"$src/fuzz" -I"$build/generated")
# The parsers are compiled once for all targets (again only when a source
# is newer than its object).
objs=()
mkdir -p "$build/fuzz/objs"
for f in "${files[@]}"; do
  o=$build/fuzz/objs/$(basename "$(dirname "$f")")_$(basename "${f%.cpp}").o
  if [ ! -e "$o" ] || [ "$f" -nt "$o" ]; then clang++ "${flags[@]}" -c "$f" -o "$o"; fi
  objs+=("$o")
done
clang++ "${flags[@]}" -fsanitize=fuzzer "$src/fuzz/${name}_fuzz.cpp" "${objs[@]}" \
  -lpugixml -lcurl -lcrypto -lpthread -ldl -o "$work/${name}_fuzz"
if [ -d "$src/fuzz/seeds/$name" ]; then cp -f "$src/fuzz/seeds/$name"/* "$work/corpus/"; fi
cd "$work"
./"${name}_fuzz" -max_total_time="$secs" -max_len=262144 -rss_limit_mb=2048 -timeout=20 corpus 2>&1 | tail -n 5
