# Imported targets for every system library, so folders link by name (ovrin::sdl2, ovrin::ssh2, ...).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(ovrin_pkg target)
  pkg_check_modules(${target}_PC REQUIRED IMPORTED_TARGET ${ARGN})
  add_library(ovrin::${target} ALIAS PkgConfig::${target}_PC)
endfunction()

ovrin_pkg(sdl2 sdl2)
ovrin_pkg(curl libcurl)
ovrin_pkg(sqlite3 sqlite3)
ovrin_pkg(freetype freetype2)
ovrin_pkg(harfbuzz harfbuzz)
ovrin_pkg(argon2 libargon2)
ovrin_pkg(webp libwebp)
ovrin_pkg(webpdemux libwebpdemux)
ovrin_pkg(gdkpixbuf gdk-pixbuf-2.0)
ovrin_pkg(zip libzip)
ovrin_pkg(zlib zlib)
ovrin_pkg(png libpng)
ovrin_pkg(gtk3 gtk+-3.0)
ovrin_pkg(gio gio-2.0)
ovrin_pkg(x11 x11)
ovrin_pkg(crypto libcrypto)
ovrin_pkg(ssl libssl)
# The crash handler's stack walk and the redaction's bounded regular expressions. Never libc++'s libunwind: it
# conflicts with this one.
ovrin_pkg(unwind libunwind)
ovrin_pkg(pcre2 libpcre2-8)

# Libraries built from newer Debian source packages (third_party/, scripts/third-party.sh). The script is run at
# every configure; it does nothing when a library's pinned source, patches and build recipe have not changed.
set(OVRIN_THIRD_PARTY_DIR ${CMAKE_BINARY_DIR}/third_party)
function(ovrin_third_party name)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/third-party.sh --root ${OVRIN_THIRD_PARTY_DIR} ${name}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Could not build ${name} from its Debian source package (see the lines above).")
  endif()
  file(GLOB inputs ${CMAKE_SOURCE_DIR}/third_party/${name}/* ${CMAKE_SOURCE_DIR}/third_party/${name}/patches/*)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${inputs})
endfunction()

# libssh2 1.11.1, static, over OpenSSL's libcrypto.
ovrin_third_party(libssh2)
add_library(ovrin_ssh2 STATIC IMPORTED GLOBAL)
set_target_properties(ovrin_ssh2 PROPERTIES
  IMPORTED_LOCATION ${OVRIN_THIRD_PARTY_DIR}/libssh2/lib/libssh2.a
  INTERFACE_INCLUDE_DIRECTORIES ${OVRIN_THIRD_PARTY_DIR}/libssh2/include
  INTERFACE_LINK_LIBRARIES "PkgConfig::crypto_PC")
add_library(ovrin::ssh2 ALIAS ovrin_ssh2)

# libvterm 0.3.3, static.
ovrin_third_party(libvterm)
add_library(ovrin_vterm STATIC IMPORTED GLOBAL)
set_target_properties(ovrin_vterm PROPERTIES
  IMPORTED_LOCATION ${OVRIN_THIRD_PARTY_DIR}/libvterm/lib/libvterm.a
  INTERFACE_INCLUDE_DIRECTORIES ${OVRIN_THIRD_PARTY_DIR}/libvterm/include)
add_library(ovrin::vterm ALIAS ovrin_vterm)

# Lua 5.4.4, static, compiled as C++: a Lua error unwinds C++ destructors instead of longjmp-ing over them.
ovrin_third_party(lua)
add_library(ovrin_lua STATIC IMPORTED GLOBAL)
set_target_properties(ovrin_lua PROPERTIES
  IMPORTED_LOCATION ${OVRIN_THIRD_PARTY_DIR}/lua/lib/liblua5.4-c++.a
  INTERFACE_INCLUDE_DIRECTORIES ${OVRIN_THIRD_PARTY_DIR}/lua/include
  INTERFACE_LINK_LIBRARIES "m;dl")
add_library(ovrin::lua ALIAS ovrin_lua)

find_package(nlohmann_json REQUIRED)
find_package(pugixml REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
find_package(GTest REQUIRED)

# Mbed TLS 2.28 ships no pkg-config or CMake package on Debian 12.
find_library(OVRIN_MBEDTLS mbedtls REQUIRED)
find_library(OVRIN_MBEDX509 mbedx509 REQUIRED)
find_library(OVRIN_MBEDCRYPTO mbedcrypto REQUIRED)
add_library(ovrin_mbedtls INTERFACE)
target_link_libraries(ovrin_mbedtls INTERFACE ${OVRIN_MBEDTLS} ${OVRIN_MBEDX509} ${OVRIN_MBEDCRYPTO})
add_library(ovrin::mbedtls ALIAS ovrin_mbedtls)

add_library(ovrin_stb INTERFACE)
target_include_directories(ovrin_stb SYSTEM INTERFACE /usr/include/stb)
# Debian builds the stb implementations into libstb, so no source file defines STB_*_IMPLEMENTATION.
target_link_libraries(ovrin_stb INTERFACE stb)
add_library(ovrin::stb ALIAS ovrin_stb)
