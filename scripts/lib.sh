# Shared by the scripts: dependency installation and build configuration.
# shellcheck shell=bash

LX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LX_JOBS=$(nproc 2>/dev/null || echo 2)

# Debian packages every build needs; scripts may pass extra ones.
LX_BASE_PACKAGES=(cmake make g++ g++-multilib zlib1g-dev lib32z1-dev googletest qemu-user file)

lx_install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Prints the emulator needed to run 32-bit x86 programs here, or nothing
# when the kernel runs them natively.
lx_i386_emulator() {
    local probe
    probe=$(mktemp -d)
    printf 'int main(void){return 0;}\n' > "$probe/p.c"
    if gcc -m32 "$probe/p.c" -o "$probe/p" 2>/dev/null && "$probe/p" 2>/dev/null; then
        :
    else
        command -v qemu-i386
    fi
    rm -rf "$probe"
}

# lx_configure BUILD_DIR [cmake args...]
lx_configure() {
    local dir=$1
    shift
    cmake -S "$LX_ROOT" -B "$LX_ROOT/$dir" "$@" >/dev/null
}

# lx_build BUILD_DIR [cmake --build args...]
lx_build() {
    local dir=$1
    shift
    cmake --build "$LX_ROOT/$dir" -j "$LX_JOBS" "$@"
}

# Configures build-fuzz (clang with the sanitizers, no tests) and builds
# the fuzz targets and their seed writer.
lx_build_fuzz() {
    lx_configure build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DLX_SANITIZE=ON -DLX_FUZZ=ON -DLX_BUILD_TESTS=OFF \
        && lx_build build-fuzz --target fuzz_all
}
