# Fails when a source file includes a header of a folder above its own:
#   engine/core <- engine/vm <- engine/resources <- engine/world
#     <- engine/render, engine/audio, engine/net <- engine/natives
#     <- game/, compiler/ <- editor/ <- tools/
# The gameplay natives reach into every other engine folder; render, audio
# and net stand side by side and include none of each other. A lower folder
# reaches a higher one only through a hook or service table it declares,
# which the higher one installs. Run as: cmake -DROOT=<source dir> -P check_layering.cmake
if(NOT ROOT)
  message(FATAL_ERROR "check_layering: pass -DROOT=<source dir>")
endif()

set(order "engine/core <- engine/vm <- engine/resources <- engine/world <- engine/render, engine/audio, engine/net "
          "<- engine/natives <- game/, compiler/ <- editor/ <- tools/")
string(CONCAT order ${order})

# The tier of a path below ROOT (a file or an included header); -1 for none.
# Folders of one tier may not include each other either: `group` names the
# folder within its tier, empty where a tier has one folder.
function(layer_of path out group)
  set(${group} "" PARENT_SCOPE)
  if(path MATCHES "^engine/core/")
    set(${out} 0 PARENT_SCOPE)
  elseif(path MATCHES "^engine/vm/")
    set(${out} 1 PARENT_SCOPE)
  elseif(path MATCHES "^engine/resources/")
    set(${out} 2 PARENT_SCOPE)
  elseif(path MATCHES "^engine/world/")
    set(${out} 3 PARENT_SCOPE)
  elseif(path MATCHES "^engine/(render|audio|net)/")
    set(${out} 4 PARENT_SCOPE)
    set(${group} ${CMAKE_MATCH_1} PARENT_SCOPE)
  elseif(path MATCHES "^engine/")
    # engine/natives, and any engine folder not placed above.
    set(${out} 5 PARENT_SCOPE)
  elseif(path MATCHES "^(game|compiler)/")
    set(${out} 6 PARENT_SCOPE)
    set(${group} ${CMAKE_MATCH_1} PARENT_SCOPE)
  elseif(path MATCHES "^editor/")
    set(${out} 7 PARENT_SCOPE)
  elseif(path MATCHES "^tools/")
    set(${out} 8 PARENT_SCOPE)
  else()
    set(${out} -1 PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE ${ROOT}
     ${ROOT}/engine/*.h ${ROOT}/engine/*.cpp ${ROOT}/engine/*.def
     ${ROOT}/game/*.h ${ROOT}/game/*.cpp
     ${ROOT}/compiler/*.h ${ROOT}/compiler/*.cpp
     ${ROOT}/editor/*.h ${ROOT}/editor/*.cpp
     ${ROOT}/tools/*.h ${ROOT}/tools/*.cpp)
set(violations "")
foreach(source ${sources})
  layer_of(${source} own own_group)
  file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    layer_of(${header} target target_group)
    if(target GREATER own OR (target EQUAL own AND NOT own_group STREQUAL target_group))
      string(APPEND violations "  ${source} includes ${header}\n")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes against the layering (${order}):\n${violations}")
endif()
message(STATUS "check_layering: no include points upward")
