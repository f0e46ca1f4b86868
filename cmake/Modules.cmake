# kelvane_module(NAME DIRS folders... LIBS libs...)
# Makes the static library kelvane_NAME from the .cpp files directly in the
# folders (an interface library while there are none). Its files compile
# with kelvane_strict_warnings too; the libraries and programs that link it
# do not inherit them.
#
# Each library sees only its own headers and those of the libraries it
# links: the .h files of its folders are staged as links under
# ${CMAKE_BINARY_DIR}/include/NAME/<path under src>, and that folder is its
# public include directory. An include of a header from a layer above does
# not compile. The staging follows the folders at each configure (a new
# header re-runs it through CONFIGURE_DEPENDS).
function(kelvane_module name)
  cmake_parse_arguments(M "" "" "DIRS;LIBS" ${ARGN})
  set(src_root ${CMAKE_CURRENT_SOURCE_DIR}/src)
  set(stage ${CMAKE_BINARY_DIR}/include/${name})
  set(files "")
  set(wanted "")
  foreach(dir IN LISTS M_DIRS)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
    list(APPEND files ${sources})
    foreach(header IN LISTS headers)
      file(RELATIVE_PATH rel ${src_root} ${header})
      set(link ${stage}/${rel})
      list(APPEND wanted ${link})
      if(NOT IS_SYMLINK ${link})
        get_filename_component(link_dir ${link} DIRECTORY)
        file(MAKE_DIRECTORY ${link_dir})
        file(CREATE_LINK ${header} ${link} SYMBOLIC)
      endif()
    endforeach()
  endforeach()
  # Links of headers that moved away or were removed.
  file(GLOB_RECURSE staged LIST_DIRECTORIES false ${stage}/*)
  foreach(link IN LISTS staged)
    if(NOT link IN_LIST wanted)
      file(REMOVE ${link})
    endif()
  endforeach()

  if(files)
    add_library(kelvane_${name} STATIC ${files})
    target_link_libraries(kelvane_${name} PUBLIC kelvane_settings ${M_LIBS})
    target_include_directories(kelvane_${name} PUBLIC ${stage})
    target_link_libraries(kelvane_${name} PRIVATE kelvane_strict_warnings)
  else()
    add_library(kelvane_${name} INTERFACE)
    target_link_libraries(kelvane_${name} INTERFACE kelvane_settings ${M_LIBS})
    target_include_directories(kelvane_${name} INTERFACE ${stage})
  endif()
endfunction()
