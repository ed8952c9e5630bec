# The folder of each layer that holds its OS-specific sources: posix/ on UNIX,
# windows/ on WIN32. A layer's other sources are the same on every OS.
if(WIN32)
  set(PALLADOR_OS_FOLDER windows)
elseif(UNIX)
  set(PALLADOR_OS_FOLDER posix)
else()
  message(FATAL_ERROR "No OS folder for ${CMAKE_SYSTEM_NAME}: only UNIX (posix/) and WIN32 (windows/)")
endif()

# pallador_layer(<name> DEPS <targets...> [OS_LIBRARY <os-name>] [OS_INCLUDE]
#                [SOURCES <files...>])
# Builds every .cpp of the current directory and of its ${PALLADOR_OS_FOLDER}/
# folder into the static library <name>. With OS_LIBRARY the OS folder becomes
# a static library of its own, <os-name>, on top of <name>; the layer's
# CMakeLists.txt says who links it. With OS_INCLUDE the OS folder is on the
# include path of <name> and its users: a common header takes the parts that
# differ per OS (a member's type, a struct's fields) from a header of the same
# name in posix/ and windows/. With SOURCES only those files of the current
# directory are built, when it holds another library's sources too.
function(pallador_layer name)
  cmake_parse_arguments(L "OS_INCLUDE" "OS_LIBRARY" "DEPS;SOURCES" ${ARGN})
  set(_dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(L_SOURCES)
    list(TRANSFORM L_SOURCES PREPEND ${_dir}/ OUTPUT_VARIABLE _common)
  else()
    file(GLOB _common CONFIGURE_DEPENDS ${_dir}/*.cpp)
  endif()
  file(GLOB _os CONFIGURE_DEPENDS ${_dir}/${PALLADOR_OS_FOLDER}/*.cpp)
  if(L_OS_LIBRARY)
    set(_src ${_common})
  else()
    set(_src ${_common} ${_os})
  endif()
  if(_src)
    add_library(${name} STATIC ${_src})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE pallador_warnings)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
  if(L_OS_INCLUDE)
    if(_src)
      target_include_directories(${name} PUBLIC ${_dir}/${PALLADOR_OS_FOLDER})
    else()
      target_include_directories(${name} INTERFACE ${_dir}/${PALLADOR_OS_FOLDER})
    endif()
  endif()
  if(L_OS_LIBRARY)
    if(NOT _os)
      message(FATAL_ERROR "${name}: no sources in ${_dir}/${PALLADOR_OS_FOLDER}/ for ${L_OS_LIBRARY}")
    endif()
    add_library(${L_OS_LIBRARY} STATIC ${_os})
    target_link_libraries(${L_OS_LIBRARY} PUBLIC ${name} PRIVATE pallador_warnings)
  endif()
endfunction()
