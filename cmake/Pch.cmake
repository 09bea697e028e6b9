# Precompiled headers. Most translation units include the same heavy headers (the standard
# library, nlohmann/json and spdlog through global/; Beast and Asio in the HTTP server, the
# gateway and the relay; Qt in the window; GoogleTest in the tests): each family is compiled
# once into a PCH target, and every target of the tree reuses the one that fits it. A target
# counts as a Beast one when it defines BOOST_BEAST_USE_STD_STRING_VIEW, as a Qt one when it
# links Qt6::Widgets. The flags that must match a PCH (build type, sanitizers) are set for the
# whole tree, so one PCH of each family serves a whole build.
option(REELWICK_PCH "Build with precompiled headers" ON)

set(REELWICK_PCH_COMMON
  <algorithm> <chrono> <cstdint> <filesystem> <fstream> <functional> <map> <memory> <mutex>
  <optional> <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>
  <nlohmann/json.hpp> <spdlog/spdlog.h>)

# reelwick_add_pch(NAME target HEADERS ... LIBS ... DEFINITIONS ...): an object library
# with an empty source whose only product is the PCH of the given headers.
function(reelwick_add_pch)
  cmake_parse_arguments(P "" "NAME" "HEADERS;LIBS;DEFINITIONS" ${ARGN})
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/pch/${P_NAME}.cpp CONTENT "")
  add_library(${P_NAME} OBJECT ${CMAKE_BINARY_DIR}/pch/${P_NAME}.cpp)
  target_link_libraries(${P_NAME} PRIVATE ${P_LIBS})
  target_compile_definitions(${P_NAME} PRIVATE ${P_DEFINITIONS})
  target_precompile_headers(${P_NAME} PRIVATE ${P_HEADERS})
endfunction()

if(REELWICK_PCH)
  reelwick_add_pch(NAME reelwick_pch HEADERS ${REELWICK_PCH_COMMON}
    LIBS nlohmann_json::nlohmann_json spdlog::spdlog)
  reelwick_add_pch(NAME reelwick_beast_pch
    HEADERS ${REELWICK_PCH_COMMON} <boost/asio.hpp> <boost/asio/ssl.hpp> <boost/beast/core.hpp>
            <boost/beast/http.hpp> <boost/beast/ssl.hpp>
    LIBS nlohmann_json::nlohmann_json spdlog::spdlog Boost::boost OpenSSL::SSL
    DEFINITIONS BOOST_BEAST_USE_STD_STRING_VIEW)
  # Not in a build of the relay alone, which has neither Qt nor tests.
  if(TARGET Qt6::Widgets)
    reelwick_add_pch(NAME reelwick_qt_pch
      HEADERS ${REELWICK_PCH_COMMON} <QApplication> <QCheckBox> <QComboBox> <QDialog>
              <QHBoxLayout> <QLabel> <QLineEdit> <QListWidget> <QMessageBox> <QObject>
              <QPushButton> <QString> <QTimer> <QVBoxLayout> <QWidget>
      LIBS nlohmann_json::nlohmann_json spdlog::spdlog Qt6::Widgets)
  endif()
  if(TARGET GTest::gtest)
    reelwick_add_pch(NAME reelwick_test_pch
      HEADERS ${REELWICK_PCH_COMMON} <gmock/gmock.h> <gtest/gtest.h>
      LIBS nlohmann_json::nlohmann_json spdlog::spdlog GTest::gmock GTest::gtest)
  endif()
endif()

# Every library that target links, directly or through other targets, by name.
function(reelwick_link_closure target out)
  set(seen ${${out}})
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libraries ${target} ${property})
    foreach(library IN LISTS libraries)
      if(library AND NOT library IN_LIST seen)
        list(APPEND seen ${library})
        if(TARGET ${library})
          reelwick_link_closure(${library} seen)
        endif()
      endif()
    endforeach()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The PCH target that fits target: Beast, Qt, test or common; none for a target that does
# not use spdlog (packed/).
function(reelwick_pch_of target out)
  get_target_property(definitions ${target} COMPILE_DEFINITIONS)
  set(libraries "")
  reelwick_link_closure(${target} libraries)
  if(NOT "spdlog::spdlog" IN_LIST libraries)
    # The PCHs are built with spdlog's definitions, which GCC wants in every user too.
    set(pch "")
  elseif("BOOST_BEAST_USE_STD_STRING_VIEW" IN_LIST definitions)
    set(pch reelwick_beast_pch)
  elseif(libraries MATCHES "Qt6::")
    set(pch reelwick_qt_pch)
  elseif(libraries MATCHES "GTest::")
    set(pch reelwick_test_pch)
  else()
    set(pch reelwick_pch)
  endif()
  set(${out} ${pch} PARENT_SCOPE)
endfunction()

# Gives every C++ library and program defined under dir (and its subfolders) the PCH of its
# family; call it once all targets exist.
function(reelwick_use_pch dir)
  if(NOT REELWICK_PCH)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$" OR reused OR target MATCHES "_pch$")
      continue()
    endif()
    reelwick_pch_of(${target} pch)
    if(pch)
      target_precompile_headers(${target} REUSE_FROM ${pch})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    reelwick_use_pch(${subdir})
  endforeach()
endfunction()
