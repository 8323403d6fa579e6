# Sourced by scripts/third-party.sh: builds the unpacked, patched source in $1 and installs it under $2. Compiled
# as C++, as Debian's liblua5.4-c++ is, so a Lua error unwinds C++ destructors instead of jumping over them; the
# API keeps C linkage (Debian's own patch to luaconf.h). The flags are Debian's: 5.3 compatibility, Linux.
build_package() {
  local src=$1 prefix=$2 objects=()
  mkdir -p "$src/_build" "$prefix/lib" "$prefix/include"
  # Debian's luaconf.h takes the multiarch triplet from a header its rules write at configure time (the system's copy
  # comes with liblua5.4-dev, which this build does not need): written here the same way, beside luaconf.h.
  local multiarch
  multiarch=$(g++ -print-multiarch)
  printf '#ifndef _LUA_DEB_MULTIARCH_\n#define _LUA_DEB_MULTIARCH_\n#define DEB_HOST_MULTIARCH "%s"\n#endif\n' \
    "$multiarch" >"$src/src/lua5.4-deb-multiarch.h" || return 1
  for c in "$src"/src/*.c; do
    case $(basename "$c") in lua.c | luac.c) continue ;; esac
    local o=$src/_build/$(basename "${c%.c}").o
    g++ -x c++ -O2 -g -fPIC -Wall -Wextra -DLUA_COMPAT_5_3 -DLUA_USE_LINUX -c "$c" -o "$o" || return 1
    objects+=("$o")
  done
  ar rcs "$prefix/lib/liblua5.4-c++.a" "${objects[@]}" || return 1
  cp "$src"/src/lua.h "$src"/src/luaconf.h "$src"/src/lualib.h "$src"/src/lauxlib.h "$src"/src/lua.hpp \
    "$src"/src/lua5.4-deb-multiarch.h "$prefix/include/"
}
