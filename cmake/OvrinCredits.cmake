# The credits table: the open-source projects this build links, vendors or ships, found from the build itself.
# Included once every target exists. The link libraries of the program are walked through the project's own targets
# down to the imported ones; their library files (a header-only library: its package file), the vendored sources of
# third_party/*/source.conf and the terminal font go to scripts/credits.py, which finds the Debian package of each,
# reads its version, home page and copyright file, copies that file to <build>/assets/licenses/ and writes the table
# as a C++ source in the build tree, compiled into ovrin_maintenance_ui.

# Readable project names, and the fields a package's copyright file does not give in machine-readable form. Keyed by
# Debian source package; a field left empty by both fails the configure with the package's name.
set(OVRIN_CREDITS_OVERRIDES
  "argon2|name|Argon2"
  "curl|name|libcurl"
  "fmtlib|name|{fmt}"
  "fonts-jetbrains-mono|name|JetBrains Mono"
  "freetype|name|FreeType"
  "gdk-pixbuf|name|GdkPixbuf"
  "glib2.0|name|GLib"
  "gtk+3.0|name|GTK"
  "gtk+3.0|attribution|Copyright (C) 1997-2010 The GTK Team and others"
  "harfbuzz|name|HarfBuzz"
  "libpng1.6|name|libpng"
  "libsdl2|name|SDL2"
  "libstb|name|stb"
  "libunwind|name|libunwind"
  "libwebp|name|libwebp"
  "libwebp|license|BSD-3-Clause"
  "libwebp|attribution|Copyright (c) 2010, Google Inc. All rights reserved."
  "libx11|name|libX11"
  "libx11|website|https://www.x.org/"
  "libx11|license|MIT/X11"
  "libx11|attribution|Copyright 1984-1994, 1996, 1998-2004, 2006-2008 The Open Group and others"
  "libzip|license|BSD-3-Clause"
  "libzip|attribution|Copyright (C) 1999-2020 Dieter Baron and Thomas Klausner"
  "lua5.4|name|Lua"
  "mbedtls|name|Mbed TLS"
  "nlohmann-json3|name|JSON for Modern C++"
  "openssl|name|OpenSSL"
  "pcre2|name|PCRE2"
  "pugixml|name|pugixml"
  "spdlog|name|spdlog"
  "sqlite3|name|SQLite"
  "sqlite3|attribution|D. Richard Hipp and the SQLite contributors, who put it in the public domain"
  "zlib|name|zlib")

set(OVRIN_CREDITS_FONT /usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf)

# Libraries the program opens when it first needs them instead of linking them (app/platform: the HTTP client's
# libcurl, the file dialogs' GTK). Credited like the linked ones.
set(OVRIN_CREDITS_LOADED libcurl.so.4 libgtk-3.so.0)

# Appends "<origin>\t<what>" lines for one link item to the global OVRIN_CREDITS_INPUTS, once per item.
function(ovrin_credits_walk item)
  if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
    set(item "${CMAKE_MATCH_1}")
  endif()
  # Flags (-pthread) and other generator expressions name no library.
  if(item STREQUAL "" OR item MATCHES "^[-$]")
    return()
  endif()
  get_property(seen GLOBAL PROPERTY OVRIN_CREDITS_SEEN)
  if(item IN_LIST seen)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY OVRIN_CREDITS_SEEN "${item}")

  if(NOT TARGET ${item})
    if(IS_ABSOLUTE "${item}")
      set_property(GLOBAL APPEND PROPERTY OVRIN_CREDITS_INPUTS "linked\t${item}")
    else()
      # A bare library name ("stb", "X11"): the file the linker finds for it. The C and C++ runtimes are the
      # system's, not credited.
      if(item MATCHES "^(c|m|dl|rt|pthread|gcc_s|gcc|stdc\\+\\+|atomic)$")
        return()
      endif()
      string(MAKE_C_IDENTIFIER "OVRIN_CREDITS_LIB_${item}" var)
      find_library(${var} ${item})
      if(NOT ${var})
        message(FATAL_ERROR "Credits: the program links '${item}', but no library file of that name is found")
      endif()
      set_property(GLOBAL APPEND PROPERTY OVRIN_CREDITS_INPUTS "linked\t${${var}}")
    endif()
    return()
  endif()

  get_target_property(aliased ${item} ALIASED_TARGET)
  if(aliased)
    ovrin_credits_walk(${aliased})
    return()
  endif()
  get_target_property(type ${item} TYPE)
  get_target_property(imported ${item} IMPORTED)
  if(NOT imported)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${item} LINK_LIBRARIES)
    endif()
    get_target_property(iface ${item} INTERFACE_LINK_LIBRARIES)
    foreach(dep IN LISTS links iface)
      if(dep)
        ovrin_credits_walk("${dep}")
      endif()
    endforeach()
    return()
  endif()

  set(location "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(location ${item} IMPORTED_LOCATION)
    if(NOT location)
      get_target_property(configs ${item} IMPORTED_CONFIGURATIONS)
      foreach(config IN LISTS configs)
        get_target_property(location ${item} IMPORTED_LOCATION_${config})
        if(location)
          break()
        endif()
      endforeach()
    endif()
  endif()
  get_target_property(iface ${item} INTERFACE_LINK_LIBRARIES)
  if(location)
    cmake_path(IS_PREFIX OVRIN_THIRD_PARTY_DIR "${location}" NORMALIZE vendored)
    if(vendored)
      # Counted from its source.conf below.
    else()
      set_property(GLOBAL APPEND PROPERTY OVRIN_CREDITS_INPUTS "linked\t${location}")
    endif()
  elseif(NOT iface AND item MATCHES "^([^:]+)::")
    # A header-only library from a CMake package: the package's own config file names its Debian package.
    set(config "${${CMAKE_MATCH_1}_CONFIG}")
    if(config)
      set_property(GLOBAL APPEND PROPERTY OVRIN_CREDITS_INPUTS "headers\t${config}")
    endif()
  endif()
  foreach(dep IN LISTS iface)
    if(dep)
      ovrin_credits_walk("${dep}")
    endif()
  endforeach()
endfunction()

function(ovrin_credits_generate root)
  set_property(GLOBAL PROPERTY OVRIN_CREDITS_SEEN "")
  set_property(GLOBAL PROPERTY OVRIN_CREDITS_INPUTS "")
  ovrin_credits_walk(${root})

  file(GLOB confs ${CMAKE_SOURCE_DIR}/third_party/*/source.conf)
  list(SORT confs)
  foreach(conf IN LISTS confs)
    get_filename_component(dir ${conf} DIRECTORY)
    get_filename_component(name ${dir} NAME)
    file(STRINGS ${conf} package_line REGEX "^PACKAGE=")
    file(STRINGS ${conf} version_line REGEX "^VERSION=")
    string(REGEX REPLACE "^PACKAGE=" "" package "${package_line}")
    string(REGEX REPLACE "^VERSION=" "" version "${version_line}")
    set_property(GLOBAL APPEND PROPERTY OVRIN_CREDITS_INPUTS
      "vendored\t${package}\t${version}\t${OVRIN_THIRD_PARTY_DIR}/${name}/debian")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY OVRIN_CREDITS_INPUTS "font\t${OVRIN_CREDITS_FONT}")
  foreach(soname IN LISTS OVRIN_CREDITS_LOADED)
    string(MAKE_C_IDENTIFIER "OVRIN_CREDITS_LOADED_${soname}" var)
    find_library(${var} NAMES ${soname})
    if(NOT ${var})
      message(FATAL_ERROR "Credits: the program opens '${soname}' at run time, but no such library is installed "
                          "(scripts/install-deps.sh installs it)")
    endif()
    set_property(GLOBAL APPEND PROPERTY OVRIN_CREDITS_INPUTS "loaded\t${${var}}")
  endforeach()

  get_property(inputs GLOBAL PROPERTY OVRIN_CREDITS_INPUTS)
  list(JOIN inputs "\n" inputs_text)
  set(overrides_text "")
  foreach(line IN LISTS OVRIN_CREDITS_OVERRIDES)
    string(REPLACE "|" "\t" line "${line}")
    string(APPEND overrides_text "${line}\n")
  endforeach()
  set(work ${CMAKE_BINARY_DIR}/credits)
  file(WRITE ${work}/inputs.tsv "${inputs_text}\n")
  file(WRITE ${work}/overrides.tsv "${overrides_text}")

  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/credits.py
      --inputs ${work}/inputs.tsv --overrides ${work}/overrides.tsv
      --licenses ${CMAKE_BINARY_DIR}/assets/licenses --cpp ${work}/CreditsEntries.cpp --table ${work}/credits.tsv
      --depends ${work}/depends.txt
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Could not write the credits table: ${errors}")
  endif()
  # A package upgraded or a source pinned anew writes the table again.
  file(STRINGS ${work}/depends.txt read_files)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/scripts/credits.py ${CMAKE_SOURCE_DIR}/cmake/OvrinCredits.cmake ${confs} ${read_files})
  target_sources(ovrin_maintenance_ui PRIVATE ${work}/CreditsEntries.cpp)
endfunction()

# The program's links decide the table; a build of a few folders without the program credits the view's own library.
if(TARGET ovrin_maintenance_ui)
  if(TARGET ovrin)
    ovrin_credits_generate(ovrin)
  else()
    ovrin_credits_generate(ovrin_maintenance_ui)
  endif()
endif()
