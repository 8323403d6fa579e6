# Sourced by scripts/third-party.sh: builds the unpacked, patched source in $1 and installs it under $2. The
# library's own Makefile needs libtool; its sources are a handful of C files, compiled here directly.
build_package() {
  local src=$1 prefix=$2 objects=()
  mkdir -p "$src/_build" "$prefix/lib" "$prefix/include"
  for c in "$src"/src/*.c; do
    local o=$src/_build/$(basename "${c%.c}").o
    cc -std=c99 -O2 -g -fPIC -Wall -I"$src/include" -c "$c" -o "$o"
    objects+=("$o")
  done
  ar rcs "$prefix/lib/libvterm.a" "${objects[@]}"
  cp "$src"/include/vterm.h "$src"/include/vterm_keycodes.h "$prefix/include/"
}
