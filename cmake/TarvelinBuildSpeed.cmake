# What makes a cold build fast on a small machine, for every build kind alike:
#   - the mold linker when it is installed (TARVELIN_MOLD=OFF keeps the default linker);
#   - precompiled headers: the JSON library for every target, GoogleTest for the test programs
#     and the Qt Widgets headers for the window and its tests (TARVELIN_PCH=OFF leaves them out);
#   - unity builds (TARVELIN_UNITY=ON, the test scripts' choice): a target's sources compiled a
#     few at a time as one unit, so the heavy headers are read once per group. Off by default,
#     since a change to one file then rebuilds its whole group.
# tarvelin_speed_up(TARGET [QT] [TEST] [NO_UNITY] [HEADERS h...]) applies the last two to one
# target; NO_UNITY for a target whose sources share names in their anonymous namespaces,
# HEADERS for further headers that most of its sources read.

option(TARVELIN_MOLD "Link with mold when it is installed" ON)
option(TARVELIN_PCH "Precompiled headers for the heavy targets" ON)
option(TARVELIN_UNITY "Unity builds of the libraries and test programs" OFF)
set(TARVELIN_UNITY_BATCH 8 CACHE STRING "Sources per unit of a unity build")

if(TARVELIN_MOLD)
  find_program(TARVELIN_MOLD_PROGRAM mold)
  if(TARVELIN_MOLD_PROGRAM)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

# The headers worth compiling once: what nearly every source reads through value_tree.h, and
# the frameworks of the tests and the window.
set(TARVELIN_PCH_BASE <nlohmann/json.hpp> <string> <vector> <memory> <optional> <functional>
    <filesystem> <algorithm>)
set(TARVELIN_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)
set(TARVELIN_PCH_QT <QWidget> <QLabel> <QString> <QObject> <QPushButton> <QPlainTextEdit>
    <QTreeWidget> <QLineEdit> <QBoxLayout> <QGridLayout> <QTabWidget> <QScrollBar> <QTimer>
    <QMetaObject> <QPainter> <QImage>)

function(tarvelin_speed_up target)
  cmake_parse_arguments(S "QT;TEST;NO_UNITY" "" "HEADERS" ${ARGN})
  if(TARVELIN_PCH)
    set(headers ${TARVELIN_PCH_BASE})
    if(S_TEST)
      list(APPEND headers ${TARVELIN_PCH_TEST})
    endif()
    if(S_QT)
      list(APPEND headers ${TARVELIN_PCH_QT})
    endif()
    list(APPEND headers ${S_HEADERS})
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
  if(TARVELIN_UNITY AND NOT S_NO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                               UNITY_BUILD_BATCH_SIZE ${TARVELIN_UNITY_BATCH})
    # A unit includes its sources, so GCC takes each for a header and warns that a class of it
    # uses that source's anonymous namespace, which is as it should be.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()
