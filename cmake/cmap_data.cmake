# The CMap data files (predefined CMaps and the Unicode text of the CID
# collections), generated from the Adobe CMap resources of Debian's
# poppler-data by tools/gen_cmap_data.py into ${MARLVEN_CMAP_DATA_DIR}.
# Target `marlven_cmap_data` makes them; the companion package installs them
# and the C++ tests and fuzz targets read them from there.

set(MARLVEN_CMAP_SOURCE "/usr/share/poppler/cMap" CACHE PATH
    "Folder of the Adobe CMap resources (one sub-folder per character collection)")

# Without the resources the module would install and then fail on every CJK
# font, and the tests would test nothing: stop here and say what is missing.
if(NOT IS_DIRECTORY "${MARLVEN_CMAP_SOURCE}/Adobe-Japan1")
  message(FATAL_ERROR
    "The Adobe CMap resources are not in ${MARLVEN_CMAP_SOURCE}; the CMap data is generated from "
    "them. Install the Debian package poppler-data (apt-get install poppler-data), or set "
    "MARLVEN_CMAP_SOURCE to a folder that holds them.")
endif()

find_package(Python 3.11 REQUIRED COMPONENTS Interpreter)
set(MARLVEN_CMAP_DATA_DIR "${PROJECT_BINARY_DIR}/cmap")
set(_generator "${PROJECT_SOURCE_DIR}/tools/gen_cmap_data.py")
set(_cmap_stamp "${MARLVEN_CMAP_DATA_DIR}/.generated")
# Every isolated pip build runs under another interpreter path, and the data
# does not depend on which Python makes it: keep that path out of the build
# command (in a script written at configure time), so that switching
# environments does not make the build regenerate 16 MB of data.
set(_cmap_script "${PROJECT_BINARY_DIR}/gen_cmap_data.cmake")
file(CONFIGURE OUTPUT "${_cmap_script}" @ONLY CONTENT [[
execute_process(
  COMMAND "@Python_EXECUTABLE@" "@_generator@" "@MARLVEN_CMAP_DATA_DIR@" --source "@MARLVEN_CMAP_SOURCE@"
  COMMAND_ERROR_IS_FATAL ANY)
file(TOUCH "@_cmap_stamp@")
]])
# The generator rewrites only the files whose content changed; the stamp tells
# the build when to run it again: when the generator or the resources change.
add_custom_command(
  OUTPUT "${_cmap_stamp}"
  COMMAND "${CMAKE_COMMAND}" -P "${_cmap_script}"
  DEPENDS "${_generator}" "${MARLVEN_CMAP_SOURCE}/Adobe-Japan1"
  COMMENT "Generating the CMap data from ${MARLVEN_CMAP_SOURCE}"
  VERBATIM)
add_custom_target(marlven_cmap_data ALL DEPENDS "${_cmap_stamp}")
