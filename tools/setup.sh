# tools/setup.sh: sourced by ./run and ./test. Installs the Debian packages
# that are missing (as root), or prints the apt-get line and stops.
# Usage: quibex_setup PACKAGE...

quibex_setup() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installazione dei pacchetti mancanti: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq || true
        apt-get install -y -qq "${missing[@]}"
    else
        echo "Mancano alcuni pacchetti. Installarli con:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
}

QUIBEX_BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libncurses-dev libdeflate-dev libcli11-dev libtomlplusplus-dev python3)
QUIBEX_TEST_PACKAGES=(googletest libgtest-dev libbenchmark-dev tmux clang groff-base zlib1g-dev)
