# Fails when a source file includes a header of a library its own target does
# not link. Each library and program is a tier of its own, ordered by its
# links in the CMake files: MAP is the file scripts/layering_map.cmake writes
# at configure time (each target's sources and links). A header belongs to
# the target whose sources share its folder, the lowest one where several do
# (the editor library rather than the editor program); a file of the checked
# folders that belongs to no target fails the check too.
#
# Within the engine, one library, its folders keep an order of their own:
#   engine/core <- engine/vm <- engine/resources <- engine/world
#     <- engine/render, engine/audio, engine/net <- engine/natives
# The gameplay natives reach into every other engine folder; render, audio
# and net stand side by side and include none of each other.
#
# A lower library or folder reaches a higher one only through a hook or
# service table it declares, which the higher one installs.
# Run as: cmake -DROOT=<source dir> -DMAP=<build dir>/layering_map.cmake -P check_layering.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT OR NOT MAP)
  message(FATAL_ERROR "check_layering: pass -DROOT=<source dir> -DMAP=<layering map>")
endif()
include(${MAP})

set(engine_order "engine/core <- engine/vm <- engine/resources <- engine/world <- engine/render, engine/audio, engine/net "
                 "<- engine/natives")
string(CONCAT engine_order ${engine_order})

# The tier of an engine path; `group` names the folder within its tier, empty
# where a tier has one folder.
function(engine_layer_of path out group)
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
  else()
    # engine/natives, and any engine folder not placed above.
    set(${out} 5 PARENT_SCOPE)
  endif()
endfunction()

# What a target's users get of its headers: the targets it links PUBLIC or
# INTERFACE, and theirs in turn.
function(interface_closure target out)
  set(closure "")
  foreach(link ${interface_${target}})
    interface_closure(${link} below)
    list(APPEND closure ${link} ${below})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set(${out} ${closure} PARENT_SCOPE)
endfunction()

# The targets whose headers each target may include: itself, what it links
# and what those pass on.
foreach(target ${targets})
  set(reach ${target})
  foreach(link ${links_${target}})
    interface_closure(${link} passed)
    list(APPEND reach ${link} ${passed})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set(reach_${target} ${reach})
endforeach()

# The owners of each source file and of each folder holding sources; the
# checked folders are the top folders of all sources.
set(tops "")
set(folders "")
foreach(target ${targets})
  foreach(source ${sources_${target}})
    list(APPEND owner_${source} ${target})
    cmake_path(GET source PARENT_PATH folder)
    list(APPEND folder_${folder} ${target})
    list(APPEND folders ${folder})
    string(REGEX REPLACE "/.*" "" top ${source})
    list(APPEND tops ${top})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES tops)
list(REMOVE_DUPLICATES folders)
# A folder's headers belong to the lowest of its targets: those that link
# none of the others.
foreach(folder ${folders})
  set(owners ${folder_${folder}})
  list(REMOVE_DUPLICATES owners)
  set(lowest "")
  foreach(owner ${owners})
    set(links_another FALSE)
    foreach(other ${owners})
      if(NOT other STREQUAL owner AND other IN_LIST reach_${owner})
        set(links_another TRUE)
      endif()
    endforeach()
    if(NOT links_another)
      list(APPEND lowest ${owner})
    endif()
  endforeach()
  set(folder_${folder} ${lowest})
endforeach()

# The targets a file belongs to: the ones that list it as a source, else the
# lowest target of its folder or of the nearest folder above it with sources.
function(owners_of path out)
  if(DEFINED owner_${path})
    set(${out} ${owner_${path}} PARENT_SCOPE)
    return()
  endif()
  cmake_path(GET path PARENT_PATH folder)
  while(folder)
    if(DEFINED folder_${folder})
      set(${out} ${folder_${folder}} PARENT_SCOPE)
      return()
    endif()
    cmake_path(GET folder PARENT_PATH folder)
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

set(patterns "")
foreach(top ${tops})
  list(APPEND patterns ${ROOT}/${top}/*.h ${ROOT}/${top}/*.cpp ${ROOT}/${top}/*.def)
endforeach()
file(GLOB_RECURSE files RELATIVE ${ROOT} ${patterns})
set(violations "")
foreach(file ${files})
  owners_of(${file} own)
  if(NOT own)
    string(APPEND violations "  ${file} belongs to no library or program\n")
    continue()
  endif()
  cmake_path(GET file PARENT_PATH folder)
  file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    # A path from the top of the tree, else from the including file's folder;
    # anything else (a generated file) is no header of the tree.
    if(NOT EXISTS ${ROOT}/${header})
      set(header ${folder}/${header})
      cmake_path(NORMAL_PATH header)
      if(NOT EXISTS ${ROOT}/${header})
        continue()
      endif()
    endif()
    owners_of(${header} theirs)
    if(NOT theirs)
      continue()
    endif()
    foreach(target ${own})
      set(reached FALSE)
      foreach(owner ${theirs})
        if(owner IN_LIST reach_${target})
          set(reached TRUE)
        endif()
      endforeach()
      if(NOT reached)
        list(JOIN theirs ", " names)
        string(APPEND violations "  ${file} includes ${header}: ${target} does not link ${names}\n")
      endif()
    endforeach()
    if(file MATCHES "^engine/" AND header MATCHES "^engine/")
      engine_layer_of(${file} layer group)
      engine_layer_of(${header} header_layer header_group)
      if(header_layer GREATER layer OR (header_layer EQUAL layer AND NOT group STREQUAL header_group))
        string(APPEND violations "  ${file} includes ${header}: against the engine's order (${engine_order})\n")
      endif()
    endif()
  endforeach()
endforeach()

if(violations)
  set(graph "")
  foreach(target ${targets})
    list(REMOVE_ITEM reach_${target} ${target})
    list(JOIN reach_${target} ", " names)
    string(APPEND graph "  ${target}: ${names}\n")
  endforeach()
  message(FATAL_ERROR "Includes against the layering:\n${violations}What each target may include besides its own headers:\n${graph}")
endif()
message(STATUS "check_layering: no include points upward")
