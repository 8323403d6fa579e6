# Sourced by scripts/third-party.sh: builds the unpacked, patched source in $1 and installs it under $2. Compiled
# as C++, as Debian's liblua5.4-c++ is, so a Lua error unwinds C++ destructors instead of jumping over them; the
# API keeps C linkage (Debian's own patch to luaconf.h). The flags are Debian's: 5.3 compatibility, Linux.
build_package() {
  local src=$1 prefix=$2 objects=()
  mkdir -p "$src/_build" "$prefix/lib" "$prefix/include"
  for c in "$src"/src/*.c; do
    case $(basename "$c") in lua.c | luac.c) continue ;; esac
    local o=$src/_build/$(basename "${c%.c}").o
    g++ -x c++ -O2 -g -fPIC -Wall -Wextra -DLUA_COMPAT_5_3 -DLUA_USE_LINUX -c "$c" -o "$o"
    objects+=("$o")
  done
  ar rcs "$prefix/lib/liblua5.4-c++.a" "${objects[@]}"
  cp "$src"/src/lua.h "$src"/src/luaconf.h "$src"/src/lualib.h "$src"/src/lauxlib.h "$src"/src/lua.hpp \
    "$prefix/include/"
}
