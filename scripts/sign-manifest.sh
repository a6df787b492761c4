#!/usr/bin/env bash
# The release process's signing step for the client's updater.
#
#   sign-manifest.sh keygen DIR
#       Makes an ECDSA P-256 key pair: DIR/manifest-signing.key (private,
#       mode 0600; keep it offline) and DIR/manifest-signing.pub.b64 (the
#       public key as one Base64 line, for the build setting
#       NIMBAR_UPDATE_SIGNING_KEYS; several keys are separated by ";").
#   sign-manifest.sh sign KEY manifest.json
#       Writes manifest.json.sig beside the manifest: a DER ECDSA signature
#       over SHA-256 of the file's exact bytes. Publish both files as assets
#       of the release; change nothing in manifest.json afterwards.
#   sign-manifest.sh verify PUB_B64 manifest.json
#       Checks manifest.json.sig against a public key line.
set -euo pipefail
umask 077
cmd=${1:-}
case "$cmd" in
  keygen)
    dir=${2:?usage: sign-manifest.sh keygen DIR}
    mkdir -p "$dir"
    if [ -e "$dir/manifest-signing.key" ]; then
      echo "refusing to overwrite $dir/manifest-signing.key" >&2
      exit 1
    fi
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/manifest-signing.key"
    openssl pkey -in "$dir/manifest-signing.key" -pubout -outform DER | base64 -w0 > "$dir/manifest-signing.pub.b64"
    echo >> "$dir/manifest-signing.pub.b64"
    echo "public key (NIMBAR_UPDATE_SIGNING_KEYS): $(cat "$dir/manifest-signing.pub.b64")"
    ;;
  sign)
    key=${2:?usage: sign-manifest.sh sign KEY manifest.json}
    manifest=${3:?usage: sign-manifest.sh sign KEY manifest.json}
    openssl dgst -sha256 -sign "$key" -out "$manifest.sig" "$manifest"
    echo "wrote $manifest.sig"
    ;;
  verify)
    pub=${2:?usage: sign-manifest.sh verify PUB_B64 manifest.json}
    manifest=${3:?usage: sign-manifest.sh verify PUB_B64 manifest.json}
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    if [ -f "$pub" ]; then pub=$(cat "$pub"); fi
    printf '%s' "$pub" | base64 -d > "$tmp/pub.der"
    openssl pkey -pubin -inform DER -in "$tmp/pub.der" -out "$tmp/pub.pem"
    openssl dgst -sha256 -verify "$tmp/pub.pem" -signature "$manifest.sig" "$manifest"
    ;;
  *)
    sed -n '2,15p' "$0" >&2
    exit 2
    ;;
esac
