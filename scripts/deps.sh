#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing:
# as root directly, as a user through sudo.
set -euo pipefail
PKGS=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      zlib1g-dev libssl-dev iproute2 tshark libpri-dev python3-scapy python3-cryptography libsrtp2-dev clang libclang-rt-14-dev
      bubblewrap python3 openssl nlohmann-json3-dev curl python3-pyftpdlib python3-crcmod nftables
      chromium chromium-driver python3-selenium iputils-arping
      libosip2-dev sipsak sip-tester)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "installing: ${missing[*]}"
# tshark asks whether non-root users may capture; they may not.
echo "wireshark-common wireshark-common/install-setuid boolean false" | "${as_root[@]}" debconf-set-selections
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
