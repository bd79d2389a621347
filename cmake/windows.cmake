# The Windows parts of the build, cross-compiled by scripts/build-windows.sh.

# The static libraries that scripts/build-windows.sh makes from Debian's sources.
set(ORVELTAX_WINDOWS_DEPS "" CACHE PATH "Prefix of the Windows build's static libraries")
list(APPEND CMAKE_FIND_ROOT_PATH ${ORVELTAX_WINDOWS_DEPS})
# Debian's stb_image header, copied there: the program builds its decoders from it.
find_path(STB_INCLUDE_DIRS stb_image.h PATH_SUFFIXES stb REQUIRED)

# Tests, and their discovery, run the programs under wine in the build's own prefix.
set(ORVELTAX_WINE_PREFIX "" CACHE PATH "Wine prefix the tests of a cross build run in")
if(CMAKE_CROSSCOMPILING AND ORVELTAX_WINE_PREFIX)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/cmake/wine-run.sh;${ORVELTAX_WINE_PREFIX}")
endif()

# Every program gets the manifest that makes its command line and file names UTF-8.
enable_language(RC)
set(ORVELTAX_MANIFEST ${PROJECT_BINARY_DIR}/orveltax.manifest)
configure_file(${PROJECT_SOURCE_DIR}/cmake/orveltax.manifest.in ${ORVELTAX_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/orveltax.rc.in ${PROJECT_BINARY_DIR}/orveltax.rc @ONLY)
set(ORVELTAX_RESOURCES ${PROJECT_BINARY_DIR}/orveltax.rc)
