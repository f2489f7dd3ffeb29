# Plants includes that point against the targets' links into a copy of the
# source tree and runs the layering check on it: it must report each planted
# include, and nothing else.
# Run as: cmake -DROOT=<source dir> -DMAP=<layering map> -DSCRATCH=<folder> -P layering_planted.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT OR NOT MAP OR NOT SCRATCH)
  message(FATAL_ERROR "layering_planted: pass -DROOT, -DMAP and -DSCRATCH")
endif()

# file|header: each a library including one it does not link, or an engine
# folder including a later one.
set(planted
    # The geometry, the kit and the services link neither the editor nor the compiler.
    "editor/geometry/bounds.cpp|editor/app/editor.h"
    "tools/kit/box_room.cpp|editor/app/editor.h"
    "editor/services/editor_history.cpp|compiler/script_compiler.h"
    # The asset tools sit below the compiler, the game beside it.
    "editor/assets/image_files.h|compiler/package_compiler.h"
    "game/game.cpp|compiler/script_compiler.h"
    # Programs link their own libraries only.
    "tools/content/startup_report.cpp|compiler/package_compiler.h"
    # One library, two engine folders in the wrong order.
    "engine/core/object.h|engine/world/world.h")

include(${MAP})
set(tops "")
foreach(target ${targets})
  foreach(source ${sources_${target}})
    string(REGEX REPLACE "/.*" "" top ${source})
    list(APPEND tops ${top})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES tops)
file(REMOVE_RECURSE ${SCRATCH})
foreach(top ${tops})
  file(COPY ${ROOT}/${top} DESTINATION ${SCRATCH} FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp" PATTERN "*.def")
endforeach()

set(expected "")
foreach(entry ${planted})
  string(REPLACE "|" ";" pair ${entry})
  list(GET pair 0 file)
  list(GET pair 1 header)
  if(NOT EXISTS ${SCRATCH}/${file} OR NOT EXISTS ${SCRATCH}/${header})
    message(FATAL_ERROR "layering_planted: ${file} or ${header} is gone; plant another include")
  endif()
  file(APPEND ${SCRATCH}/${file} "#include \"${header}\"\n")
  list(APPEND expected "${file} includes ${header}")
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${SCRATCH} -DMAP=${MAP} -P ${ROOT}/scripts/check_layering.cmake
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE ${SCRATCH})
string(REGEX MATCHALL "[^ \n]+ includes [^ \n:]+:" reported "${output}")
list(TRANSFORM reported REPLACE ":$" "")
list(REMOVE_DUPLICATES reported)
list(SORT reported)
list(SORT expected)
if(result EQUAL 0 OR NOT reported STREQUAL expected)
  list(JOIN expected "\n  " expected)
  message(FATAL_ERROR "layering_planted: the check should report exactly\n  ${expected}\nIt said:\n${output}")
endif()
message(STATUS "layering_planted: every planted include was reported")
