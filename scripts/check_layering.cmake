# Fails when a source file includes a header of a folder above its own:
#   engine/core <- engine/vm <- other engine folders <- game/, compiler/, editor/ <- tools/
# A lower folder reaches a higher one only through a hook or service table it
# declares. Run as: cmake -DROOT=<source dir> -P check_layering.cmake
if(NOT ROOT)
  message(FATAL_ERROR "check_layering: pass -DROOT=<source dir>")
endif()

# The tier of a path below ROOT (a file or an included header); -1 for none.
function(layer_of path out)
  if(path MATCHES "^engine/core/")
    set(${out} 0 PARENT_SCOPE)
  elseif(path MATCHES "^engine/vm/")
    set(${out} 1 PARENT_SCOPE)
  elseif(path MATCHES "^engine/[^/]+/")
    set(${out} 2 PARENT_SCOPE)
  elseif(path MATCHES "^(game|compiler|editor)/")
    set(${out} 3 PARENT_SCOPE)
  elseif(path MATCHES "^tools/")
    set(${out} 4 PARENT_SCOPE)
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
  layer_of(${source} own)
  file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    layer_of(${header} target)
    if(target GREATER own)
      string(APPEND violations "  ${source} includes ${header}\n")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes against the layering (engine/core <- engine/vm <- other engine folders "
                      "<- game/, compiler/, editor/ <- tools/):\n${violations}")
endif()
message(STATUS "check_layering: no include points upward")
