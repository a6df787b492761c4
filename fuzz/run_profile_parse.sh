#!/usr/bin/env bash
# Builds the profile parser's libFuzzer target with clang (address and
# undefined-behaviour sanitizers) and runs it for a bounded time.
#   usage: run_profile_parse.sh SOURCE_DIR WORK_DIR SECONDS
set -euo pipefail
src=$1 work=$2 secs=${3:-60}
mkdir -p "$work/corpus"
files=("$src/fuzz/profile_parse_fuzz.cpp" "$src/src/profile/profile.cpp" "$src"/src/base/*.cpp
       "$src"/src/http/{client,cookies,proxy,url,transport_linux}.cpp "$src"/src/sys/{cmdline,sys_linux}.cpp)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src/src" "${files[@]}" -lpugixml -lcurl -o "$work/profile_parse_fuzz"
# Seeds: a usual profile, namespaces, a backup-only profile, another encoding.
cat >"$work/corpus/seed1.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?><AnyConnectProfile xmlns="http://schemas.xmlsoap.org/encoding/"><ServerList><HostEntry><HostName>东京</HostName><HostNameEn>Tokyo</HostNameEn><HostAddress>jp.example</HostAddress><UserGroup>g</UserGroup></HostEntry></ServerList><BackupServerList><HostAddress>b.example</HostAddress></BackupServerList></AnyConnectProfile>
XML
printf '<a:p xmlns:a="urn:a"><a:ServerList><a:HostEntry><a:HostAddress> x </a:HostAddress></a:HostEntry></a:ServerList></a:p>' >"$work/corpus/seed2.xml"
printf '<p><BackupServerList><HostAddress><![CDATA[b]]></HostAddress></BackupServerList></p>' >"$work/corpus/seed3.xml"
printf '<?xml version="1.0" encoding="ISO-8859-1"?><p/>' >"$work/corpus/seed4.xml"
cd "$work"
./profile_parse_fuzz -max_total_time="$secs" -max_len=65536 -rss_limit_mb=1024 corpus 2>&1 | tail -n 5
