# Sourced by scripts/third-party.sh: builds the unpacked, patched source in $1 and installs it under $2.
build_package() {
  local src=$1 prefix=$2
  cmake -S "$src" -B "$src/_build" -G Ninja -Wno-dev \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
    -DCRYPTO_BACKEND=OpenSSL -DENABLE_ZLIB_COMPRESSION=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$src/_build" >/dev/null
  cmake --install "$src/_build" >/dev/null
}
