# shellcheck shell=bash disable=SC2154
# Sourced by winlibs.sh and the shipped-version check: a private apt state
# for the one Debian release every Windows library comes from, with its
# security and updates suites, so the newest fixed version is the one taken.
# The machine's own apt configuration, lists and status are left alone.
# Needs $cache (the deps cache).
debian_release=trixie
debian_aptdir=$cache/apt-$debian_release
debian_parts=$debian_aptdir/parts
# Downloads run as root: apt's sandbox user cannot write into the cache
# under root's home.
debian_apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$debian_parts"
                 -o "Dir::State::Lists=$debian_aptdir/lists" -o "Dir::Cache=$debian_aptdir"
                 -o "Dir::State::status=/dev/null" -o "Acquire::Languages=none"
                 -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")

# Writes the sources (deb for the ready mingw packages, deb-src for the rest);
# prints "changed" when they differ from what the lists were fetched with.
debian_apt_sources() {
  mkdir -p "$debian_parts" "$debian_aptdir/lists/partial"
  local want
  want=$(cat <<SRC
Types: deb deb-src
URIs: http://deb.debian.org/debian
Suites: $debian_release $debian_release-updates
Components: main
Architectures: amd64
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb deb-src
URIs: http://deb.debian.org/debian-security
Suites: $debian_release-security
Components: main
Architectures: amd64
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
)
  # A state made by an older script had a deb-src line for the release only.
  rm -f "$debian_parts/src.sources"
  if [[ ! -f $debian_parts/debian.sources || "$(cat "$debian_parts/debian.sources")" != "$want" ]]; then
    printf '%s\n' "$want" >"$debian_parts/debian.sources"
    echo changed
  fi
}

debian_apt_update() { apt-get "${debian_apt_opts[@]}" -q update >&2; }

# Lists are fetched when missing or when the sources changed; otherwise the
# ones at hand are used (the shipped-version check refreshes them).
debian_apt_ready() {
  local changed
  changed=$(debian_apt_sources)
  if [[ -n $changed ]] || ! compgen -G "$debian_aptdir/lists/*security*Sources*" >/dev/null; then
    debian_apt_update
  fi
}

debian_newest() {  # the highest of the versions on stdin
  local best="" v
  while read -r v; do
    [[ -z $v ]] && continue
    if [[ -z $best ]] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done
  echo "$best"
}
debian_source_versions() {  # SOURCE -> its versions over the three suites, newest first
  local all v
  all=$(apt-cache "${debian_apt_opts[@]}" showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  while [[ -n $all ]]; do
    v=$(debian_newest <<<"$all")
    echo "$v"
    all=$(grep -vxF -- "$v" <<<"$all" || true)
  done
}
debian_source_version() {  # SOURCE -> newest version over the three suites
  local all
  all=$(debian_source_versions "$1")
  echo "${all%%$'\n'*}"
}
debian_fetchable() {  # SOURCE VERSION -> 0 when the archive hands out its .dsc
  local path base rc=1 tmp
  path=$(apt-cache "${debian_apt_opts[@]}" showsrc --only-source "$1" 2>/dev/null | awk -v v="$2" '
    BEGIN { RS = ""; FS = "\n" }
    index($0, "\nVersion: " v "\n") {
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Directory: /) dir = substr($i, 12)
        if ($i ~ /^ [0-9a-f]+ [0-9]+ .*\.dsc$/) { n = split($i, f, " "); dsc = f[n] }
      }
      if (dir != "" && dsc != "") { print dir "/" dsc; exit }
    }')
  [[ -n $path ]] || return 1
  tmp=$(mktemp -d)
  # The lists do not say which archive a version came from: either may.
  for base in http://deb.debian.org/debian http://deb.debian.org/debian-security; do
    if /usr/lib/apt/apt-helper "${debian_apt_opts[@]}" download-file "$base/$path" "$tmp/x.dsc" >/dev/null 2>&1; then
      rc=0; break
    fi
  done
  rm -rf "$tmp"
  return $rc
}
debian_binary_version() {  # PACKAGE -> newest version over the three suites
  apt-cache "${debian_apt_opts[@]}" show "$1" 2>/dev/null | sed -n 's/^Version: //p' | debian_newest
}
# Upstream's own version of a Debian version: no epoch, no revision, no
# repack suffix, and the real one where Debian went back ("+really").
debian_upstream() {
  local v=${1#*:}
  v=${v%-*}
  [[ $v == *really* ]] && v=${v##*really}
  v=${v%%+dfsg*}; v=${v%%.dfsg*}; v=${v%%+ds*}
  echo "$v"
}
debian_revision() { [[ $1 == *-* ]] && echo "${1##*-}" || echo ""; }
