include(GNUInstallDirs)
# Where the shipped components (components/) install: a class directory of
# their header files and modules, below the library's own directory.
set(VX_INSTALL_COMPONENTSDIR ${CMAKE_INSTALL_LIBDIR}/vxcom02W/components)
# The same class directory in the build tree, where the components are built.
set(VX_CLASSES_DIR ${PROJECT_BINARY_DIR}/classes)

# vx_component(<name> SOURCES ... [DEPS ...])
# A subsystem's code as a static archive `vx_<name>`: position independent,
# hidden visibility, no exceptions and no RTTI. The shared library takes every
# component whole.
function(vx_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_library(vx_${name} STATIC ${ARG_SOURCES})
  target_include_directories(vx_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(vx_${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  set_target_properties(vx_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(ARG_DEPS)
    target_link_libraries(vx_${name} PUBLIC ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VX_COMPONENTS vx_${name})
endfunction()

# vx_test(<name> SOURCES ... [LIBS ...])
# A GoogleTest program run by CTest under the same name.
function(vx_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# vx_subsystem(<name> [DEPS ...] [TEST_LIBS ...] [FOLDERS ...])
# The usual folder: every .cpp but *_test.cpp makes the component, every
# *_test.cpp the subsystem's white-box test program <name>_test. FOLDERS
# names subfolders whose files join the same component and test program (a
# unit of the subsystem kept together, such as services/lifetime).
macro(vx_subsystem name)
  cmake_parse_arguments(SUB "" "" "DEPS;TEST_LIBS;FOLDERS" ${ARGN})
  set(_vx_dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(_vx_folder ${SUB_FOLDERS})
    list(APPEND _vx_dirs ${CMAKE_CURRENT_SOURCE_DIR}/${_vx_folder})
  endforeach()
  list(TRANSFORM _vx_dirs APPEND /*.cpp OUTPUT_VARIABLE _vx_globs)
  file(GLOB _vx_src CONFIGURE_DEPENDS ${_vx_globs})
  list(FILTER _vx_src EXCLUDE REGEX "_test\\.cpp$")
  vx_component(${name} SOURCES ${_vx_src} DEPS ${SUB_DEPS})
  if(VX_TESTS)
    list(TRANSFORM _vx_dirs APPEND /*_test.cpp OUTPUT_VARIABLE _vx_test_globs)
    file(GLOB _vx_test_src CONFIGURE_DEPENDS ${_vx_test_globs})
    if(_vx_test_src)
      vx_test(${name}_test SOURCES ${_vx_test_src} LIBS vx_${name} ${SUB_TEST_LIBS})
    endif()
  endif()
endmacro()
