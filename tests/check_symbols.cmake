# Compares the dynamic symbol table of the shared library with the names
# listed in tests/symbols/*.txt.
#   cmake -DNM=<nm> -DLIBRARY=<libvxcom02W.so> -DLISTS=<tests/symbols> -P check_symbols.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE nm_out ERROR_VARIABLE nm_err RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${nm_err}")
endif()

# Symbols the linker defines in every shared object; they are not ours.
set(linker_symbols _init _fini _edata _end __bss_start _etext __data_start)

set(exported "")
string(REPLACE "\n" ";" nm_lines "${nm_out}")
foreach(line IN LISTS nm_lines)
  # "<address> <type> <name>[@version]"; upper-case types and 'u' (unique)
  # are global, lower-case ones local.
  if(line MATCHES "^[0-9a-fA-F]* ([A-Za-z]) ([^ @]+)")
    set(type "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    # AddressSanitizer adds an __odr_asan.<name> marker for each exported
    # global object; it is the sanitizer's, not part of the interface.
    if(type MATCHES "^[A-Zu]$" AND NOT name IN_LIST linker_symbols
       AND NOT name MATCHES "^__odr_asan")
      list(APPEND exported "${name}")
    endif()
  endif()
endforeach()

set(listed "")
set(twice "")
file(GLOB list_files ${LISTS}/*.txt)
foreach(f IN LISTS list_files)
  file(STRINGS ${f} names)
  foreach(name IN LISTS names)
    string(STRIP "${name}" name)
    if(name STREQUAL "" OR name MATCHES "^#")
      continue()
    endif()
    if(name IN_LIST listed)
      list(APPEND twice "${name}")
    endif()
    list(APPEND listed "${name}")
  endforeach()
endforeach()

set(missing "")
foreach(name IN LISTS listed)
  if(NOT name IN_LIST exported)
    list(APPEND missing "${name}")
  endif()
endforeach()
set(extra "")
foreach(name IN LISTS exported)
  if(NOT name IN_LIST listed)
    list(APPEND extra "${name}")
  endif()
endforeach()
list(REMOVE_DUPLICATES missing)
list(REMOVE_DUPLICATES twice)
list(SORT missing)
list(SORT extra)

list(LENGTH exported n_exported)
message("exported symbols: ${n_exported}")
foreach(name IN LISTS missing)
  message("missing (listed, not exported): ${name}")
endforeach()
foreach(name IN LISTS extra)
  message("extra (exported, not listed):   ${name}")
endforeach()
foreach(name IN LISTS twice)
  message("listed more than once:          ${name}")
endforeach()
if(missing OR extra OR twice)
  message(FATAL_ERROR "the exported symbols differ from tests/symbols/*.txt (see tests/symbols/README)")
endif()
